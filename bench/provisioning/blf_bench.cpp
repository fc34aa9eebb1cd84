// Busy lamps under load. blf_fanout: dialog-info NOTIFYs received per second
// of the server's CPU while 1,000 sipp watchers (each answering every NOTIFY
// with 200) watch extension 102 and extension 100 calls it 100 times (the
// call benchmarks' caller and answering phone: ring, answer, BYE).
// blf_subscription_memory: the server's resident growth per dialog
// subscription over 10,000 held subscriptions of 10,000 watchers. The peer
// Kamailio with its presence modules is not set up here yet: both figures are
// printed against a budget.
#include "bench/calls/call_scenarios.h"
#include "bench/core/bench_ratio.h"
#include <sys/wait.h>
#include <sys/resource.h>

namespace {

constexpr int fanout_watchers = 1000;
constexpr int memory_watchers = 10000;
constexpr int first_watcher = 20000;   // watcher names 20000, 20001, ...
constexpr int calls = 100;
// The budgets: NOTIFYs per CPU-second (higher is better) and bytes per held
// subscription (lower is better).
constexpr double fanout_budget = 20000;
constexpr double memory_budget = 4096;

// SUBSCRIBE, its challenge, the SUBSCRIBE with credentials, the 200; then
// (loop) every NOTIFY is answered until none came for 60 s, or (held) the
// first is answered and the subscription stays.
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
        s += std::string("<label id=\"1\"/>\n<recv request=\"NOTIFY\" timeout=\"60000\" ontimeout=\"2\"/>\n"
                         "<send next=\"1\">\n") + ok + "</send>\n<label id=\"2\"/>\n";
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
           " -i 127.0.0.5 -timeout 900 -recv_timeout 30000 -nd -nostdin -skip_rlimit -trace_counts 127.0.0.1:" +
           std::to_string(port);
}

// The NOTIFYs received by the watchers, from the last line of sipp's counts file.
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
    call_bench::write_scenarios(dir);
    bench::write_text(dir + "/watcher.xml", watcher_scenario(true));
    bench::write_text(dir + "/held.xml", watcher_scenario(false));
    write_watcher_rows(dir);
    int port = 0, phone_port = 0;
    pid_t phone = 0;
    pid_t ours = call_bench::start_quilmd_with_phone(bin + "quilmd", dir, port, phone_port, phone,
                                                     {{"max_expires", "7200"}});
    if (ours < 0) return 1;
    bench::wait_until_quiet(ours, 120);

    // The watchers subscribe and stay until their NOTIFYs end.
    pid_t watchers = bench::spawn({"sh", "-c", sipp_watchers(dir, "watcher.xml", "fanout.csv", fanout_watchers, port)},
                                  dir + "/watchers.out");
    for (int i = 0; i < 600 && notifies_received(dir) < fanout_watchers; i++) usleep(100000);
    long initial = notifies_received(dir);
    bench::wait_until_quiet(ours, 30);
    long before = bench::tree_ticks(ours);
    std::string command = "cd " + dir + " && sipp -sf " + dir + "/caller.xml -m " + std::to_string(calls) +
                          " -r 10 -l 10" + call_bench::caller_options() +
                          " -timeout 600 -recv_timeout 10000 -nostdin 127.0.0.1:" + std::to_string(port) + " >" + dir +
                          "/caller.out 2>&1";
    if (system(command.c_str()) != 0) fprintf(stderr, "blf_fanout: sipp reported failed calls\n");
    bench::wait_until_quiet(ours, 60);
    long ticks = bench::tree_ticks(ours) - before;
    int status = 0;
    waitpid(watchers, &status, 0);
    long received = notifies_received(dir) - initial;
    if (ticks <= 0) ticks = 1;
    double fanout = double(received) / (double(ticks) / double(sysconf(_SC_CLK_TCK)));
    fprintf(stderr, "blf_fanout: %ld NOTIFYs after the first %ld, %ld calls\n", received, initial,
            bench::sipp_successful_calls(bench::read_text(dir + "/caller.out")));

    // Held subscriptions: the resident growth over 10,000 of them.
    long rss_before = bench::rss_bytes(ours);
    std::string held = sipp_watchers(dir, "held.xml", "memory.csv", memory_watchers, port) + " >" + dir +
                       "/held.out 2>&1";
    if (system(held.c_str()) != 0) fprintf(stderr, "blf_subscription_memory: sipp reported failed subscriptions\n");
    long subscribed = bench::sipp_successful_calls(bench::read_text(dir + "/held.out"));
    bench::wait_until_quiet(ours, 60);
    long growth = bench::rss_bytes(ours) - rss_before;
    bench::stop(phone);
    bench::stop(ours);
    if (subscribed < memory_watchers * 9 / 10 || received <= 0) {
        fprintf(stderr, "blf: %ld of %d subscriptions held, %ld NOTIFYs counted\n", subscribed, memory_watchers,
                received);
        return 1;
    }
    printf("bench-ratio: blf_fanout ours=%.4g peer=budget:%g unit=notifies/cpu-s ratio=%.3f target=1\n", fanout,
           fanout_budget, fanout / fanout_budget);
    bench::print_budget("blf_subscription_memory", double(growth) / double(subscribed), memory_budget,
                        "bytes/subscription");
    std::string remove = "rm -rf " + dir;
    return system(remove.c_str()) == 0 ? 0 : 1;
}
