// OPTIONS from a trunk's address answered per second of the server's CPU
// time, among 1,000 trunks whose matching one is scored last: quilmd, which
// identifies the trunk and answers only then, against Kamailio (one UDP
// listener, one worker) answering OPTIONS statelessly only for sources in a
// 1,000-entry dispatcher list. sipp sends both the same count of OPTIONS at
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

    // quilmd: 1,000 trunks of one tenant, each with its own address; the
    // last in key order (scored last) is the loopback's. The loopback is
    // white-listed (blocking counts OPTIONS).
    constexpr int trunk_count = 1000;
    auto trunk_address = [](int i) {
        return i == trunk_count - 1 ? std::string("127.0.0.1")
                                    : "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
    };
    mkdir((dir + "/domains").c_str(), 0755);
    mkdir((dir + "/domain_alias").c_str(), 0755);
    mkdir((dir + "/trunks").c_str(), 0755);
    write_text(dir + "/domains/1.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><name>pbx.bench</name></row>");
    write_text(dir + "/domain_alias/1.xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><domain>1</domain><name>pbx.bench</name></row>");
    // Key text order: "999" is visited last.
    std::string dispatcher;
    for (int i = 0; i < trunk_count; i++) {
        int key = i == trunk_count - 1 ? 999 : i == trunk_count - 2 ? 1000 : i + 1;
        write_text(dir + "/trunks/" + std::to_string(key) + ".xml",
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><domain>1</domain><name>T" + std::to_string(key) +
                       "</name><type>gateway</type><aadr>" + trunk_address(i) + "</aadr></row>");
        dispatcher += "1 sip:" + trunk_address(i) + ":5060\n";
    }
    mkdir((dir + "/accesslist").c_str(), 0755);
    write_text(dir + "/accesslist/1.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                          "<row><adr>127.0.0.0</adr><mask>8</mask><type>true</type></row>");
    std::vector<std::string> args;
    int ours_port = bench::quilmd_first_start(bin + "quilmd", dir, args);
    pid_t ours = bench::quilmd_spawn(args, dir, dir + "/quilmd.out", ours_port);

    // Kamailio: one UDP listener, one worker, stateless 200 to OPTIONS from
    // a source in the dispatcher list (address and any port).
    mkdir((dir + "/kamailio").c_str(), 0755);
    write_text(dir + "/kamailio/dispatcher.list", dispatcher);
    pid_t peer = 0;
    int peer_port = bench::start_holding(SOCK_DGRAM, "kamailio", peer, [&](int port) {
        write_text(dir + "/kamailio/kamailio.cfg",
                   "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
                   "listen=udp:127.0.0.1:" + std::to_string(port) + "\n"
                   "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\nloadmodule \"sl.so\"\n"
                   "loadmodule \"tm.so\"\nloadmodule \"dispatcher.so\"\n"
                   "modparam(\"dispatcher\", \"list_file\", \"" + dir + "/kamailio/dispatcher.list\")\n"
                   "modparam(\"dispatcher\", \"ds_ping_interval\", 0)\n"
                   "request_route {\n  if (method == \"OPTIONS\" && ds_is_from_list(\"-1\", \"3\")) {\n"
                   "    sl_send_reply(\"200\", \"OK\");\n    exit;\n  }\n"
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
    bench::options_rounds(our_server, peer_server, dir, scenario, calls, rate, rounds, nullptr);
    stop(ours);
    stop(peer);

    bench::print_ratio("trunk_options", our_server.answers_per_cpu_second(), "kamailio-5.6.3",
                       peer_server.answers_per_cpu_second(), "answers/cpu-s", 1.0);
    bench::remove_folder(dir);
    return 0;
}
