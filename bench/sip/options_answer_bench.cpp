// OPTIONS answered per second of the server's CPU time: quilmd against
// Kamailio (one UDP listener on the loopback, one worker, a route that answers
// OPTIONS statelessly with 200). sipp sends both the same count of OPTIONS at
// the same fixed rate, to one server after the other, in rounds; the CPU time
// is that of every server process.
#include "bench/core/bench_ratio.h"
#include "bench/sip/sipp_options.h"
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int calls = 10000;
constexpr int rate = 1000;   // per second
constexpr int rounds = 2;

using bench::read_text;
using bench::set_setting_element;
using bench::spawn;
using bench::stop;
using bench::write_text;

}  // namespace

int main(int, char** argv) {
    if (!bench::sipp_and_kamailio_present()) return 1;
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string scenario = dir + "/options.xml";
    write_text(scenario, bench::sipp_options_scenario());

    // quilmd: OPTIONS answered, the loopback white-listed (blocking counts OPTIONS).
    mkdir((dir + "/accesslist").c_str(), 0755);
    write_text(dir + "/accesslist/1.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                          "<row><adr>127.0.0.0</adr><mask>8</mask><type>true</type></row>");
    std::vector<std::string> args;
    int ours_port = bench::quilmd_first_start(bin + "quilmd", dir, args, {{"out_of_dialog_options", "true"}});
    pid_t ours = bench::quilmd_spawn(args, dir, dir + "/quilmd.out", ours_port);

    // Kamailio: one UDP listener, one worker, stateless 200 to OPTIONS.
    mkdir((dir + "/kamailio").c_str(), 0755);
    pid_t peer = 0;
    int peer_port = bench::start_holding(SOCK_DGRAM, "kamailio", peer, [&](int port) {
        write_text(dir + "/kamailio/kamailio.cfg",
                   "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
                   "listen=udp:127.0.0.1:" + std::to_string(port) + "\n"
                   "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\nloadmodule \"sl.so\"\n"
                   "request_route {\n  if (method == \"OPTIONS\") {\n    sl_send_reply(\"200\", \"OK\");\n    exit;\n  }\n"
                   "  drop;\n}\n");
        return spawn({"kamailio", "-f", dir + "/kamailio/kamailio.cfg", "-DD", "-E", "-Y", dir + "/kamailio", "-m",
                      "64", "-M", "8"},
                     dir + "/kamailio.out");
    });
    bench::alternating_server our_server, peer_server;
    our_server.name = "quilmd";
    peer_server.name = "kamailio";
    bench::options_server_ready(our_server, ours, ours_port, dir, scenario, rate);
    bench::options_server_ready(peer_server, peer, peer_port, dir, scenario, rate);
    double pending_bytes = 0;
    bench::options_rounds(our_server, peer_server, dir, scenario, calls, rate, rounds, &pending_bytes);
    stop(ours);
    stop(peer);

    printf("sip_options_answer: %.0f bytes of resident memory per pending answer\n", pending_bytes);
    bench::print_ratio("sip_options_answer", our_server.answers_per_cpu_second(), "kamailio-5.6.3",
                       peer_server.answers_per_cpu_second(), "answers/cpu-s", 1.5);
    bench::remove_folder(dir);
    return 0;
}
