// Directory searches per server CPU-second: OpenLDAP's ldapsearch binds and
// asks for "(cn=a*)" with five attributes, 200 times against quilmd (2,000
// entries in the tenant's address book) and as often against slapd (the mdb
// back end holding the same 2,000 entries, with equality and substring
// indexes on cn), the two servers' turns interleaved. Both answer the same 80
// entries; the CPU time each server used comes from its own /proc entry.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// make bench's quick mode: 200 entries, 5 searches.
const int entries = bench::sized(2000, 200);
const int searches = bench::sized(200, 5);
// Just one of the 25 names starts with A, so "(cn=a*)" matches every 25th entry. Another name with
// A would break the expected count in main.
const char* const first_names[] = {"Anna",  "Bert",  "Carl", "Dora",  "Emil", "Frida", "Gustav", "Hanna", "Ivo",
                                   "Jana",  "Karl",  "Lena", "Moritz", "Nina", "Otto",  "Paula",  "Quirin", "Rosa",
                                   "Sven",  "Tina",  "Udo",  "Vera", "Willi", "Xenia", "Yvonne"};
constexpr int first_name_count = int(sizeof first_names / sizeof first_names[0]);
const char* const password = "Ldap-Bench-9x";

// Four digits keep all names equally long, as in "Name0025", and the index makes each full name
// unique even though first names repeat.
std::string last_name(int i) {
    char b[16];
    snprintf(b, sizeof b, "Name%04d", i);
    return b;
}
std::string number(int i) { return std::to_string(5550000 + i); }

// Runs one ldapsearch to its end; the count of entries it printed, -1 when it failed.
int ldapsearch(int port, const std::string& output) {
    // The bind name and base are the same for both servers, so each must hold an account 201 under
    // dc=t1 with this password. -LLL leaves comments and the version line out of the output that
    // is counted below.
    std::vector<std::string> args = {"ldapsearch", "-x", "-LLL", "-H", "ldap://127.0.0.1:" + std::to_string(port),
                                     "-D", "cn=201,dc=t1", "-w", password, "-b", "dc=t1", "(cn=a*)", "cn", "sn",
                                     "givenName", "telephoneNumber", "mail"};
    pid_t pid = bench::spawn(args, output);
    int status = 0;
    waitpid(pid, &status, 0);
    // A search killed by a signal counts as failed, just like one with a non-zero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    std::string text = bench::read_text(output);
    int count = 0;
    // Each entry starts with one "dn: " line; moving on by 4 steps past the match just found.
    for (size_t at = 0; (at = text.find("dn: ", at)) != std::string::npos; at += 4) count++;
    return count;
}

// Writes the tenant's rows as files before the daemon starts, then spawns it and hands back its
// pid and, through ldap_port, its LDAP port.
pid_t start_quilmd(const std::string& bin, const std::string& dir, int& ldap_port) {
    for (const char* d : {"/accesslist", "/domains", "/domain_alias", "/users", "/user_alias", "/extensions", "/adrbook"})
        mkdir((dir + d).c_str(), 0755);
    // The cells are inserted as they are, so callers must pass valid XML with special characters
    // already escaped.
    auto row = [&](const std::string& path, const std::string& cells) {
        bench::write_text(dir + "/" + path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + cells + "</row>");
    };
    row("accesslist/1.xml", "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>");
    row("domains/1.xml", "<name>t1</name><include_local>false</include_local>");
    row("domain_alias/1.xml", "<domain>1</domain><name>t1</name>");
    // The rows refer to each other by number: alias 201 names user 1, whose type and id lead to
    // extensions/1.xml, where the password for the LDAP bind is kept.
    row("users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>");
    row("user_alias/1.xml", "<domain>1</domain><name>201</name><type>acc</type><user>1</user>");
    row("extensions/1.xml", std::string("<password>Sip-Bench-9x</password><ldap_pass>") + password + "</ldap_pass>");
    for (int i = 0; i < entries; i++) {
        std::string last = last_name(i);
        // Row files count from 1 while i counts from 0: i = 25 gives adrbook/26.xml with Anna,
        // Name0025 and 5550025.
        row("adrbook/" + std::to_string(i + 1) + ".xml",
            std::string("<domain>1</domain><first>") + first_names[i % first_name_count] + "</first><name>" + last +
                "</name><number>" + number(i) + "</number><email>" + last + "@example.com</email>");
    }
    std::vector<std::string> args;
    int sip_port = bench::quilmd_first_start(bin + "quilmd", dir, args,
                                             {{"log_event_general", "0"}, {"log_event_ldap", "0"}});
    pid_t pid = bench::quilmd_spawn(args, dir, dir + "/quilmd.out", sip_port);
    // The port is taken from the settings file in the folder, not chosen here.
    ldap_port = atoi(bench::setting_element(bench::read_text(dir + "/pbx.xml"), "ip_ldap_port").c_str());
    return pid;
}

// Fills the database offline with slapadd and starts slapd only after the load has ended well, so
// the server opens a complete database.
pid_t start_slapd(const std::string& dir, int& port) {
    std::string db = dir + "/slapd-db";
    mkdir(db.c_str(), 0700);
    // The index lines are in place before slapadd runs with this same file, so the load itself
    // builds the indexes.
    bench::write_text(dir + "/slapd.conf",
                      "include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n"
                      "include /etc/ldap/schema/inetorgperson.schema\npidfile " + dir + "/slapd.pid\n"
                      "modulepath /usr/lib/ldap\nmoduleload back_mdb\nloglevel 0\n"
                      "database mdb\nmaxsize 104857600\nsuffix \"dc=t1\"\nrootdn \"cn=admin,dc=t1\"\n"
                      "directory " + db + "\nindex cn eq,sub\nindex objectClass eq\n");
    // The suffix entry comes first because a parent must exist before its children, and the blank
    // line after each entry separates it from the next.
    std::string ldif = "dn: dc=t1\nobjectClass: dcObject\nobjectClass: organization\ndc: t1\no: t1\n\n"
                       "dn: cn=201,dc=t1\nobjectClass: inetOrgPerson\ncn: 201\nsn: 201\nuserPassword: " +
                       std::string(password) + "\n\n";
    for (int i = 0; i < entries; i++) {
        std::string first = first_names[i % first_name_count], last = last_name(i);
        // Uses the same helpers as the address book rows, so both servers return the same names,
        // numbers and mail addresses.
        ldif += "dn: cn=" + first + " " + last + ",dc=t1\nobjectClass: inetOrgPerson\ncn: " + first + " " + last +
                "\nsn: " + last + "\ngivenName: " + first + "\ntelephoneNumber: " + number(i) + "\nmail: " + last +
                "@example.com\n\n";
    }
    bench::write_text(dir + "/entries.ldif", ldif);
    pid_t load = bench::spawn({"slapadd", "-q", "-f", dir + "/slapd.conf", "-l", dir + "/entries.ldif"},
                              dir + "/slapadd.out");
    int status = 0;
    waitpid(load, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "ldap_search: slapadd failed (Debian package slapd): %s\n",
                bench::read_text(dir + "/slapadd.out").substr(0, 500).c_str());
        exit(1);
    }
    pid_t pid = 0;
    // The port comes from start_holding and has to reach the URL unchanged. With -d slapd stays in
    // the foreground, so the spawned pid remains the server's.
    port = bench::start_holding(SOCK_STREAM, "slapd (Debian package slapd)", pid, [&](int p) {
        return bench::spawn({"slapd", "-d", "0", "-f", dir + "/slapd.conf", "-h", "ldap://127.0.0.1:" + std::to_string(p) + "/"},
                            dir + "/slapd.out");
    });
    return pid;
}

}  // namespace

int main(int, char** argv) {
    std::string self = argv[0];
    // Keeps the slash, so "quilmd" can be appended directly. Without a slash rfind gives npos,
    // npos + 1 wraps to 0, and bin is empty.
    std::string bin = self.substr(0, self.rfind('/') + 1);
    if (system("command -v ldapsearch >/dev/null && command -v slapd >/dev/null") != 0) {
        fprintf(stderr, "ldap_search: ldapsearch and slapd are missing (Debian packages ldap-utils and slapd)\n");
        return 1;
    }
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/quilm_ldap_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    int ours_port = 0, peer_port = 0;
    pid_t ours = start_quilmd(bin, dir, ours_port);
    pid_t peer = start_slapd(dir, peer_port);
    // Lets the work of starting up end first, so that it is not charged to the searches.
    bench::wait_until_quiet(ours, 10);
    std::string out = dir + "/search.out";
    // One untimed search on each server checks the answers before any CPU time is counted.
    int ours_found = ldapsearch(ours_port, out), peer_found = ldapsearch(peer_port, out);
    // Rounds up, since Anna opens each block of 25: (2000 + 24) / 25 is 80, and 200 entries in
    // quick mode give 8.
    int expected = (entries + first_name_count - 1) / first_name_count;
    if (ours_found != expected || peer_found != expected) {
        fprintf(stderr, "ldap_search: the servers found %d and %d entries, %d expected\n", ours_found, peer_found,
                expected);
        bench::stop(ours);
        bench::stop(peer);
        return 1;
    }
    long long ours_cpu = 0, peer_cpu = 0;
    bool failed = false;
    for (int i = 0; i < searches && !failed; i++) {
        // Only the server's CPU time is read before and after the search; what the ldapsearch
        // process itself uses stays out of the figure.
        long long t0 = bench::cpu_ns(ours);
        failed = ldapsearch(ours_port, out) != expected;
        ours_cpu += bench::cpu_ns(ours) - t0;
        t0 = bench::tree_cpu_ns(bench::process_tree(peer));
        // After a failure on the first server this search is skipped, and the loop condition then
        // ends the run.
        failed = failed || ldapsearch(peer_port, out) != expected;
        peer_cpu += bench::tree_cpu_ns(bench::process_tree(peer)) - t0;
    }
    bench::stop(ours);
    bench::stop(peer);
    // Also keeps a zero CPU time from becoming a divisor below.
    if (failed || ours_cpu <= 0 || peer_cpu <= 0) {
        fprintf(stderr, "ldap_search: a search failed\n");
        return 1;
    }
    // The times are in nanoseconds: 200 searches that cost 0.5 s of CPU give 400 per second.
    bench::print_ratio("ldap_search", searches / (double(ours_cpu) / 1e9), "slapd",
                       searches / (double(peer_cpu) / 1e9), "searches/cpu-s", 1);
    // Comes after both servers have been stopped, as their data lies in this folder.
    bench::remove_folder(dir);
    return 0;
}
