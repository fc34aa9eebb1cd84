// Busy lamps under load. blf_fanout: dialog-info NOTIFYs received per second
// of the server's CPU while 1,000 sipp watchers (each answering every NOTIFY
// with 200) watch extension 102 and extension 100 calls it 100 times (the
// call benchmarks' caller and answering phone: ring, answer, BYE).
// blf_subscription_memory: the server's memory growth per dialog subscription
// over 10,000 held subscriptions of 10,000 watchers, as each allocator counts
// what is in use (quilmd's heap bytes in use, Kamailio's used shared memory),
// read once the subscriptions' own transactions have ended. A resident size
// would not tell: read after the fan-out, it hid the subscriptions in memory
// the fan-out left free, or counted memory given back meanwhile. The peer: Kamailio 5.6 as registrar and
// record-routing proxy of the same calls to the same phone, with the dialog
// module, pua_dialoginfo publishing each call's state to its own presence
// server (subscriptions in memory, subs_db_mode 0) and presence_dialoginfo;
// it checks the watchers' digest but has no watch rights, pickup targets or
// per-phone adjustments.
#include "bench/calls/call_scenarios.h"
#include "bench/core/bench_ratio.h"
#include "bench/rest/rest_bench_client.h"
#include <sys/wait.h>
#include <functional>
#include <sys/resource.h>

namespace {

// make bench's quick mode: 10 and 20 watchers, 5 calls, 8 s of quiet.
const int fanout_watchers = bench::sized(1000, 10);
const int memory_watchers = bench::sized(10000, 20);
constexpr int first_watcher = 20000;   // watcher names 20000, 20001, ...
const int calls = bench::sized(100, 5);
const int quiet_ms = bench::sized(45000, 8000);
// A SUBSCRIBE's server transaction outlives its answer by up to 32 s over
// UDP, and either server keeps it as long: the held subscriptions' memory is
// read after that, so that it counts what they hold, not their setting up.
const int transactions_end_s = bench::sized(35, 2);
// quilmd's root, whose status gives its heap figure.
const char* const root_password = "bench-root";

// SUBSCRIBE, its challenge, the SUBSCRIBE with credentials, the 200; then
// (loop) every NOTIFY is answered until none came for 45 s: the wait for a
// quiet server (at most 30 s) and the 100 calls (ten seconds) come after the
// first NOTIFYs; or (held) the first is answered and the subscription stays.
std::string watcher_scenario(bool loop) {
    std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"watcher\">\n";
    for (int cseq : {1, 2}) {
        s += "<send retrans=\"500\">\n<![CDATA[\n\nSUBSCRIBE sip:102@pbx.test SIP/2.0\n"
             "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
             "From: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:102@pbx.test>\n"
             "Call-ID: [call_id]\nCSeq: " + std::to_string(cseq) + " SUBSCRIBE\nMax-Forwards: 70\n"
             "Contact: <sip:[field0]@[local_ip]:[local_port]>\nExpires: 3600\nEvent: dialog\n"
             "Accept: application/dialog-info+xml\n" + (cseq == 2 ? "[authentication]\n" : "") +
             "Content-Length: 0\n\n]]>\n</send>\n";
        s += cseq == 1 ? "<recv response=\"401\" auth=\"true\"/>\n" : "<recv response=\"200\"/>\n";
    }
    const char* ok = "<![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n"
                     "[last_CSeq:]\nContent-Length: 0\n\n]]>\n";
    if (loop)
        s += "<label id=\"1\"/>\n<recv request=\"NOTIFY\" timeout=\"" + std::to_string(quiet_ms) +
             "\" ontimeout=\"2\"/>\n<send next=\"1\">\n" + ok + "</send>\n<label id=\"2\"/>\n";
    else
        s += std::string("<recv request=\"NOTIFY\"/>\n<send>\n") + ok + "</send>\n";
    return s + "</scenario>\n";
}

void write_watcher_rows(const std::string& dir) {
    for (const char* d : {"/users", "/user_alias", "/extensions", "/groups", "/group_permissions"})
        mkdir((dir + d).c_str(), 0755);
    auto row = [&](const std::string& path, const std::string& cells) {
        bench::write_text(dir + "/" + path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + cells + "</row>");
    };
    std::string members;
    std::string fanout_csv = "SEQUENTIAL\n", memory_csv = "SEQUENTIAL\n";
    for (int i = 0; i < fanout_watchers + memory_watchers; i++) {
        std::string id = std::to_string(i + 3), name = std::to_string(first_watcher + i);
        row("users/" + id + ".xml",
            "<alias>" + id + "</alias><domain>1</domain><id>" + id + "</id><type>extensions</type>");
        row("user_alias/" + id + ".xml",
            "<domain>1</domain><name>" + name + "</name><type>acc</type><user>" + id + "</user>");
        row("extensions/" + id + ".xml", "<password>pw" + name + "secret</password>");
        members += (members.empty() ? "\"" : ",\"") + name + "\"";
        (i < fanout_watchers ? fanout_csv : memory_csv) += name + ";pw" + name + "secret\n";
    }
    row("groups/1.xml", "<name>lamps</name><domain>1</domain><members>{\"specific\":[" + members + "]}</members>");
    row("group_permissions/1.xml", "<ref>1</ref><name>blf</name><scope>{\"except\":[]}</scope>");
    bench::write_text(dir + "/fanout.csv", fanout_csv);
    bench::write_text(dir + "/memory.csv", memory_csv);
}

std::string sipp_watchers(const std::string& dir, const char* scenario, const char* csv, int count, int port) {
    return "cd " + dir + " && sipp -sf " + dir + "/" + scenario + " -inf " + dir + "/" + csv +
           " -au '[field0]' -ap '[field1]' -m " + std::to_string(count) + " -r 500 -l " + std::to_string(count) +
           " -i 127.0.0.5 -timeout 900 -recv_timeout 30000 -nd -nostdin -skip_rlimit -trace_counts -fd 1 127.0.0.1:" +
           std::to_string(port);
}

// The NOTIFYs received by the watchers, from the last line of sipp's counts
// file, which the watchers write every second (-fd 1).
long notifies_received(const std::string& dir) {
    std::string listing = "ls " + dir + "/watcher_*_counts.csv > " + dir + "/counts.txt 2>/dev/null";
    if (system(listing.c_str()) != 0) return -1;
    std::string file = bench::read_text(dir + "/counts.txt");
    file = file.substr(0, file.find('\n'));
    std::string text = bench::read_text(file);
    size_t header_end = text.find('\n');
    size_t last = text.find_last_not_of('\n');
    if (header_end == std::string::npos || last == std::string::npos || last <= header_end) return -1;
    auto fields = [](const std::string& line) {
        std::vector<std::string> out;
        for (size_t at = 0;;) {
            size_t end = line.find(';', at);
            out.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) return out;
            at = end + 1;
        }
    };
    std::vector<std::string> names = fields(text.substr(0, header_end));
    size_t line_start = text.rfind('\n', last) + 1;
    std::vector<std::string> values = fields(text.substr(line_start, last + 1 - line_start));
    long total = 0;
    for (size_t i = 0; i < names.size() && i < values.size(); i++)
        if (names[i].find("NOTIFY") != std::string::npos && names[i].find("Recv") != std::string::npos)
            total += strtol(values[i].c_str(), nullptr, 10);
    return total;
}

struct figures {
    double notifies_per_cpu_second = 0;
    double bytes_per_subscription = 0;
};

// One server with the phone registered: the watchers, the calls, the held
// subscriptions. memory() is the server's figure of memory in use (-1 when it
// cannot be read); the resident size of its process is told beside.
bool measure(const std::string& dir, pid_t server, int port, const char* what, const std::function<long()>& memory,
             figures& f) {
    unlink((dir + "/counts.txt").c_str());
    std::string clear = "rm -f " + dir + "/watcher_*_counts.csv";
    if (system(clear.c_str()) != 0) {
        fprintf(stderr, "blf: could not remove the watchers' counts in %s\n", dir.c_str());
        return false;
    }
    pid_t watchers = bench::spawn({"sh", "-c", sipp_watchers(dir, "watcher.xml", "fanout.csv", fanout_watchers, port)},
                                  dir + "/watchers.out");
    for (int i = 0; i < 600 && notifies_received(dir) < fanout_watchers; i++) usleep(100000);
    long initial = notifies_received(dir);
    bench::wait_until_quiet(server, 30);
    long before = bench::tree_ticks(server);
    std::string command = "cd " + dir + " && sipp -sf " + dir + "/calling.xml -m " + std::to_string(calls) +
                          " -r 10 -l 10" + call_bench::caller_options() +
                          " -timeout 600 -recv_timeout 10000 -nostdin 127.0.0.1:" + std::to_string(port) + " >" + dir +
                          "/caller.out 2>&1";
    bool every_call = system(command.c_str()) == 0;
    bench::wait_until_quiet(server, 60);
    long ticks = bench::tree_ticks(server) - before;
    int status = 0;
    waitpid(watchers, &status, 0);
    long received = notifies_received(dir) - initial;
    if (ticks <= 0) ticks = 1;
    f.notifies_per_cpu_second = double(received) / (double(ticks) / double(sysconf(_SC_CLK_TCK)));
    long placed = bench::sipp_successful_calls(bench::read_text(dir + "/caller.out"));
    fprintf(stderr, "blf_fanout through %s: %ld NOTIFYs after the first %ld, %ld calls\n", what, received, initial,
            placed);
    // Ten calls at once ask either server for more NOTIFYs than it sends in
    // time: a caller's INVITE can wait past sipp's retransmissions. The
    // NOTIFYs still count per CPU-second; the lost calls are named.
    if (!every_call)
        fprintf(stderr, "blf_fanout through %s: %ld of %d calls lost to INVITE time-outs under the NOTIFY load\n",
                what, calls - placed, calls);

    long used_before = memory();
    long resident_before = bench::rss_bytes(server);
    std::string held = sipp_watchers(dir, "subscribed.xml", "memory.csv", memory_watchers, port) + " >" + dir +
                       "/held.out 2>&1";
    if (system(held.c_str()) != 0) fprintf(stderr, "blf_subscription_memory: sipp reported failed subscriptions\n");
    long subscribed = bench::sipp_successful_calls(bench::read_text(dir + "/held.out"));
    bench::wait_until_quiet(server, 60);
    long used_quiet = memory();
    sleep(transactions_end_s);
    long used_after = memory();
    long growth = used_after - used_before;
    f.bytes_per_subscription = subscribed > 0 ? double(growth) / double(subscribed) : 0;
    fprintf(stderr,
            "blf_subscription_memory through %s: %ld subscriptions, %ld bytes more in use (%ld when the load went "
            "quiet, before its transactions ended); its main process %ld bytes more resident\n",
            what, subscribed, growth, used_quiet - used_before, bench::rss_bytes(server) - resident_before);
    if (used_before < 0 || used_quiet < 0 || used_after < 0) {
        fprintf(stderr, "blf_subscription_memory failed through %s: no figure of the memory in use\n", what);
        return false;
    }
    // A server that lost some calls under the NOTIFY load still counts its
    // NOTIFYs per CPU-second; one that placed under half the calls or holds
    // too few subscriptions measured something else.
    if (subscribed < memory_watchers * 9 / 10 || received <= 0 || placed < calls / 2) {
        fprintf(stderr, "blf failed through %s: %ld of %d subscriptions held, %ld NOTIFYs counted, %ld of %d calls; "
                        "its files are in %s\n",
                what, subscribed, memory_watchers, received, placed, calls, dir.c_str());
        return false;
    }
    return true;
}

// Kamailio's configuration: the call benchmarks' registrar and proxy with the
// dialog module, and the presence server its own dialogs are published to.
std::string kamailio_presence(const std::string& dir, int port) {
    std::string cfg = call_bench::kamailio_registrar_proxy(port, 0, true);
    std::string p = std::to_string(port), db = "sqlite://" + dir + "/kamailio/kam.db";
    std::string modules;
    for (const char* m : {"db_sqlite", "presence", "presence_dialoginfo", "pua", "pua_dialoginfo", "ctl"})
        modules += "loadmodule \"" + std::string(m) + ".so\"\n";
    modules += "modparam(\"presence\", \"db_url\", \"" + db + "\")\n"
               "modparam(\"presence\", \"subs_db_mode\", 0)\n"
               "modparam(\"presence\", \"server_address\", \"sip:127.0.0.1:" + p + "\")\n"
               "modparam(\"pua\", \"db_url\", \"" + db + "\")\n"
               "modparam(\"pua\", \"db_mode\", 0)\n"
               "modparam(\"pua\", \"outbound_proxy\", \"sip:127.0.0.1:" + p + "\")\n"
               "modparam(\"ctl\", \"binrpc\", \"unix:" + dir + "/kamailio/ctl\")\n";
    size_t at = cfg.find("modparam(");
    cfg.insert(at, modules);
    // PUBLISH from its own dialogs; SUBSCRIBE challenged like REGISTER.
    std::string route = "request_route {\n  $var(pw) = \"pw\" + $fU + \"secret\";\n";
    at = cfg.find(route) + route.size();
    cfg.insert(at, "  if (method == \"PUBLISH\") {\n"
                   "    if (!t_newtran()) { sl_reply_error(); exit; }\n"
                   "    handle_publish();\n    t_release();\n    exit;\n  }\n"
                   "  if (method == \"SUBSCRIBE\") {\n"
                   "    if (!pv_www_authenticate(\"pbx.test\", \"$var(pw)\", \"0\")) {\n"
                   "      www_challenge(\"pbx.test\", \"0\");\n      exit;\n    }\n"
                   "    if (!t_newtran()) { sl_reply_error(); exit; }\n"
                   "    handle_subscribe();\n    t_release();\n    exit;\n  }\n");
    return "#!KAMAILIO\nalias=\"pbx.test\"\n" + cfg.substr(cfg.find('\n') + 1);
}

// Kamailio's shared memory in use, from kamcmd core.shmmem; -1 when it gives none.
long kamailio_shm_used(const std::string& dir) {
    std::string command = "kamcmd -s unix:" + dir + "/kamailio/ctl core.shmmem > " + dir + "/shmmem.txt 2>&1";
    if (system(command.c_str()) != 0) return -1;
    std::string text = bench::read_text(dir + "/shmmem.txt");
    size_t at = text.find("real_used:");
    if (at == std::string::npos) at = text.find("used:");
    if (at == std::string::npos) return -1;
    return strtol(text.c_str() + text.find(':', at) + 1, nullptr, 10);
}

}  // namespace

int main(int, char** argv) {
    if (!bench::sipp_and_kamailio_present()) return 1;
    if (system("test -f /usr/lib/x86_64-linux-gnu/kamailio/modules/presence_dialoginfo.so") != 0 ||
        system("test -f /usr/lib/x86_64-linux-gnu/kamailio/modules/db_sqlite.so") != 0) {
        fprintf(stderr, "Kamailio's presence or SQLite modules are missing: install the Debian packages "
                        "kamailio-presence-modules and kamailio-sqlite-modules\n");
        return 1;
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    call_bench::write_scenarios(dir);
    bench::write_text(dir + "/watcher.xml", watcher_scenario(true));
    bench::write_text(dir + "/subscribed.xml", watcher_scenario(false));
    // Each call rings half a second and is held a second: a lamp sees every
    // state, which a call torn down within one recalculation period would
    // not show.
    std::string ringing = call_bench::phone_scenario();
    ringing.replace(ringing.find("<label id=\"answer\"/>"), 0, "<pause milliseconds=\"500\"/>\n");
    bench::write_text(dir + "/phone.xml", ringing);
    bench::write_text(dir + "/calling.xml", call_bench::caller_scenario(1000));
    write_watcher_rows(dir);

    int port = 0, phone_port = 0;
    pid_t phone = 0;
    int http_port = 0;
    pid_t ours = call_bench::start_quilmd_with_phone(
        bin + "quilmd", dir, port, phone_port, phone,
        {{"max_expires", "7200"}, {"pw_pass", bench::text_of(md5_hex(str(root_password)))}, {"pw_api", "true"}},
        &http_port);
    if (ours < 0) return 1;
    bench::wait_until_quiet(ours, 120);
    figures mine;
    bool ok = measure(dir, ours, port, "quilmd", [http_port] { return bench::quilmd_heap_bytes(http_port, root_password); },
                      mine);
    bench::stop(phone);
    bench::stop(ours);
    if (!ok) return 1;

    mkdir((dir + "/kamailio").c_str(), 0755);
    std::string tables = "/usr/bin/python3 -c \"import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); "
                         "[c.executescript(open(f).read()) for f in sys.argv[2:]]; c.commit()\" " +
                         dir + "/kamailio/kam.db /usr/share/kamailio/db_sqlite/standard-create.sql "
                         "/usr/share/kamailio/db_sqlite/presence-create.sql";
    if (system(tables.c_str()) != 0) {
        fprintf(stderr, "the presence tables could not be made\n");
        return 1;
    }
    pid_t peer = 0;
    int peer_port = bench::start_holding(SOCK_DGRAM, "kamailio", peer, [&](int p) {
        bench::write_text(dir + "/kamailio/kamailio.cfg", kamailio_presence(dir, p));
        return bench::spawn({"kamailio", "-f", dir + "/kamailio/kamailio.cfg", "-DD", "-E", "-Y", dir + "/kamailio",
                             "-m", "512", "-M", "8"},
                            dir + "/kamailio.out");
    });
    phone = call_bench::start_phone(dir, phone_port);
    if (!call_bench::register_phone(dir, peer_port, phone_port)) {
        bench::stop(phone);
        bench::stop(peer);
        return 1;
    }
    figures theirs;
    ok = measure(dir, peer, peer_port, "kamailio", [&dir] { return kamailio_shm_used(dir); }, theirs);
    bench::stop(phone);
    bench::stop(peer);
    if (!ok) return 1;

    bench::print_ratio("blf_fanout", mine.notifies_per_cpu_second, "kamailio-5.6.3", theirs.notifies_per_cpu_second,
                       "notifies/cpu-s", 1.0);
    // Bytes: lower is better, so the ratio is the peer's over ours.
    printf("bench-ratio: blf_subscription_memory ours=%.4g peer=kamailio-5.6.3:%.4g unit=bytes/subscription "
           "ratio=%.3f target=1\n",
           mine.bytes_per_subscription, theirs.bytes_per_subscription,
           mine.bytes_per_subscription > 0 ? theirs.bytes_per_subscription / mine.bytes_per_subscription : 0.0);
    bench::remove_folder(dir);
    return 0;
}
