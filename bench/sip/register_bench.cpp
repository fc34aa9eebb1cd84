// REGISTER with digest per second of the server's CPU time: quilmd against
// Kamailio (one UDP listener on the loopback, one worker, contacts in memory
// only, a route that challenges a REGISTER without credentials, checks them
// against one fixed password for every user, saves the contact and answers
// 200). sipp registers the same 20,000 accounts once each on both at the same
// fixed rate; the CPU time is utime + stime of every server process. Also the
// memory each active registration costs quilmd (RSS growth over the run).
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "bench/sip/register_row_floor.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

const int accounts = bench::sized(20000, 200);
constexpr int first_user = 10000;
// Registrations per second, the same for both servers: well within what
// either serves on a loaded machine (quilmd some 3,000 per CPU-second), and
// no slower, as the run's wall time is all waiting at the rate.
constexpr int rate = 600;
const char* const domain = "pbx.test";
const char* const password = "bench-Secret-17";

// REGISTER, its challenge, the REGISTER with credentials from the injection
// file, the 200. The credentials come through -au/-ap: sipp 3.6 renders field
// keywords nested inside [authentication ...] into the wrong place.
const char* const scenario_text = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register">
  <send retrans="500">
    <![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:[field0]@pbx.test>
Call-ID: [call_id]
CSeq: 1 REGISTER
Max-Forwards: 70
Contact: <sip:[field0]@[local_ip]:[local_port]>
Expires: 3600
Content-Length: 0

    ]]>
  </send>
  <recv response="401" auth="true"/>
  <send retrans="500">
    <![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:[field0]@pbx.test>
Call-ID: [call_id]
CSeq: 2 REGISTER
Max-Forwards: 70
Contact: <sip:[field0]@[local_ip]:[local_port]>
Expires: 3600
[authentication]
Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
</scenario>
)";

void write_row(const std::string& dir, const std::string& table, int id, const std::string& fields) {
    write_text(dir + "/" + table + "/" + std::to_string(id) + ".xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + fields + "</row>");
}

// Runs sipp over the accounts of the injection file; the registrations that
// got their 200.
long run_sipp(const std::string& dir, int port, int count) {
    std::string command = "cd " + dir + " && sipp -sf register.xml -inf accounts.csv -au '[field0]' -ap '[field1]' -m " +
                          std::to_string(count) + " -r " + std::to_string(rate) + " -l 2000 -i 127.0.0.1" +
                          " -timeout 300 -recv_timeout 5000 -nostdin -skip_rlimit 127.0.0.1:" + std::to_string(port) +
                          " >" + dir + "/sipp.out 2>&1";
    if (system(command.c_str()) < 0) return 0;
    std::string out = read_text(dir + "/sipp.out");
    return bench::sipp_successful_calls(out);
}

struct figures {
    double registrations_per_cpu_second = 0;
    long rss_growth = 0;
};

figures measure(const std::string& dir, pid_t server, int port) {
    // Waits until the server answers a first REGISTER (its account is
    // registered again by the run, a refresh of the same binding).
    write_text(dir + "/accounts.csv",
               "SEQUENTIAL\n" + std::to_string(first_user) + ";" + password + "\n");
    bool up = false;
    for (int i = 0; i < 100 && !up; i++) {
        up = run_sipp(dir, port, 1) == 1;
        if (!up) usleep(300000);
    }
    if (!up) {
        fprintf(stderr, "no REGISTER answer on port %d: %s\n", port, read_text(dir + "/sipp.out").c_str());
        // The server would outlive the benchmark.
        stop(server);
        exit(1);
    }
    std::string csv = "SEQUENTIAL\n";
    for (int i = 0; i < accounts; i++) csv += std::to_string(first_user + i) + ";" + password + "\n";
    write_text(dir + "/accounts.csv", csv);
    // quilmd stores each account's secrets in their stored form at its start,
    // writing every row again behind the first answers.
    bench::wait_until_quiet(server, 300);
    figures f;
    long rss_before = rss_bytes(server);
    long before = tree_ticks(server);
    long registered = run_sipp(dir, port, accounts);
    long ticks = tree_ticks(server) - before;
    usleep(500000);
    f.rss_growth = rss_bytes(server) - rss_before;
    if (ticks <= 0) ticks = 1;
    // Only the registrations that got their 200 count: a datagram lost on a
    // loaded machine costs the server nothing.
    if (registered < accounts * 9 / 10) {
        fprintf(stderr, "sipp against port %d: %ld of %d registered: %s\n", port, registered, accounts,
                read_text(dir + "/sipp.out").c_str());
        exit(1);
    }
    f.registrations_per_cpu_second = double(registered) / (double(ticks) / double(sysconf(_SC_CLK_TCK)));
    return f;
}

}  // namespace

int main(int, char** argv) {
    if (!bench::sipp_and_kamailio_present()) return 1;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    write_text(dir + "/register.xml", scenario_text);

    // quilmd: the settings file of a first start with the ports moved.
    std::vector<std::string> args;
    int ours_port = bench::quilmd_first_start(bin + "quilmd", dir, args);

    // One tenant with the accounts as row files; the generator white-listed
    // so that automatic blocking never counts its requests.
    for (const char* table : {"domains", "domain_alias", "users", "user_alias", "extensions", "accesslist"})
        mkdir((dir + "/" + table).c_str(), 0755);
    write_row(dir, "domains", 1, std::string("<name>") + domain + "</name>");
    write_row(dir, "domain_alias", 1, std::string("<domain>1</domain><name>") + domain + "</name>");
    write_row(dir, "accesslist", 1, "<adr>127.0.0.1</adr><mask>32</mask><type>true</type>");
    for (int i = 1; i <= accounts; i++) {
        std::string id = std::to_string(i);
        write_row(dir, "users", i, "<alias>" + id + "</alias><domain>1</domain><id>" + id + "</id><type>extensions</type>");
        write_row(dir, "user_alias", i,
                  "<domain>1</domain><name>" + std::to_string(first_user + i - 1) + "</name><type>acc</type><user>" +
                      id + "</user>");
        write_row(dir, "extensions", i, std::string("<password>") + password + "</password>");
    }
    pid_t ours = bench::quilmd_spawn(args, dir, dir + "/quilmd.out", ours_port);
    figures ours_figures = measure(dir, ours, ours_port);
    stop(ours);

    // Kamailio: one UDP listener, one worker, usrloc in memory, one password.
    mkdir((dir + "/kamailio").c_str(), 0755);
    pid_t peer = 0;
    int peer_port = bench::start_holding(SOCK_DGRAM, "kamailio", peer, [&](int port) {
        write_text(dir + "/kamailio/kamailio.cfg",
                   "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
                   "listen=udp:127.0.0.1:" + std::to_string(port) + "\n"
                   "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
                   "loadmodule \"sl.so\"\nloadmodule \"tm.so\"\nloadmodule \"pv.so\"\nloadmodule \"maxfwd.so\"\n"
                   "loadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\nloadmodule \"auth.so\"\n"
                   "modparam(\"usrloc\", \"db_mode\", 0)\n"
                   "request_route {\n"
                   "  if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); exit; }\n"
                   "  if (method != \"REGISTER\") { sl_send_reply(\"405\", \"Method Not Allowed\"); exit; }\n"
                   "  if (!pv_auth_check(\"$fd\", \"" + std::string(password) + "\", \"0\", \"0\")) {\n"
                   "    auth_challenge(\"$fd\", \"0\");\n    exit;\n  }\n"
                   "  if (!save(\"location\")) sl_reply_error();\n  exit;\n}\n");
        return spawn({"kamailio", "-f", dir + "/kamailio/kamailio.cfg", "-DD", "-E", "-Y", dir + "/kamailio", "-m",
                      "256", "-M", "8"},
                     dir + "/kamailio.out");
    });
    figures peer_figures = measure(dir, peer, peer_port);
    stop(peer);

    print_ratio("sip_register_digest", ours_figures.registrations_per_cpu_second, "kamailio-5.6.3",
                peer_figures.registrations_per_cpu_second, "registrations/cpu-s", 2.0);
    printf("sip_register_memory: %.0f bytes per active registration (RSS growth over %d registrations)\n",
           double(ours_figures.rss_growth) / accounts, accounts);
    // Each first registration replaces its extension's row file (the last
    // call stamp), one row file per save being how the tables keep their
    // rows: the least SIP work we know of (Kamailio's whole registration) plus
    // that file is the most a server keeping it could do, whatever the
    // target asks.
    std::string floor_folder = dir + "/row-floor";
    double stamp_us = mkdir(floor_folder.c_str(), 0755) == 0 ? register_floor::stamp_us(floor_folder, accounts) : -1;
    if (stamp_us >= 0 && peer_figures.registrations_per_cpu_second > 0) {
        double sip_us = 1e6 / peer_figures.registrations_per_cpu_second;
        double floor_rate = 1e6 / (sip_us + stamp_us);
        printf("floor: sip_register_digest %.4g registrations/cpu-s, Kamailio's whole registration (%.1f cpu-us) and "
               "the row file a first registration replaces (the extension's last call stamp, %.1f cpu-us); ours %.2f "
               "of it\n",
               floor_rate, sip_us, stamp_us, ours_figures.registrations_per_cpu_second / floor_rate);
        print_ratio("sip_register_digest_at_floor", ours_figures.registrations_per_cpu_second, "floor", floor_rate,
                    "registrations/cpu-s", 1.0);
    } else {
        fprintf(stderr, "register benchmark: the row files' floor could not be measured in %s\n", floor_folder.c_str());
    }
    fflush(stdout);
    bench::remove_folder(dir);
    return 0;
}
