// INVITEs from a trunk's address to numbers the trunk maps to nothing: quilmd
// screens and routes each and answers 404, against Kamailio (one worker, tm
// and an in-memory usrloc) trusting the address, failing a location lookup
// and answering 404 statefully. sipp sends both the same INVITEs at one rate
// from 127.0.0.3, to one server after the other in rounds; the figure is
// answers per CPU-second of the server. Also printed: the bytes one call
// object takes with its first leg and a 50-line call log.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "bench/calls/call_scenarios.h"
#include "calls/call_log.h"
#include "calls/call_object.h"
#include "calls/route_incoming_call.h"
#include "core/format.h"
#include "core/pool.h"
#include "core/log.h"
#include "sip/incoming_call.h"
#include "storage/object_store.h"
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs of both servers alternate, so that a change in the machine's speed
// during the benchmark weighs on both alike.
constexpr int calls = 5000;   // per server, over all rounds (10 a run in make bench's quick mode)
const int rounds = bench::sized(4, 1);
constexpr int rate = 500;     // per second

bool run_sipp(const std::string& dir, int port, int count) {
    std::string command = "cd " + dir + " && sipp -sf " + dir + "/refuse.xml -m " + std::to_string(count) + " -r " +
                          std::to_string(rate) + " -i 127.0.0.3" +
                          " -timeout 120 -timeout_error -recv_timeout 5000 127.0.0.1:" + std::to_string(port) + " >" +
                          dir + "/sipp.out 2>&1";
    return system(command.c_str()) == 0;
}

// Bytes of one call object with its first leg and 50 lines of call log: the
// heap's and the string pool's.
double bytes_per_call_object() {
    const int objects = bench::sized(2000, 50);
    int64_t before = int64_t(mallinfo2().uordblks) + str_pool_bytes_in_use();
    for (int i = 0; i < objects; i++) {
        incoming_call call;
        call.call_id = str(i + 1);
        call.sip_id = format_text("%d-8c3f1a2b@192.0.2.10", {format_arg_int(i)});
        call.uri = sip_uri::from_text(str("sip:101@pbx.test"));
        call.to = name_addr::from_text(str("<sip:101@pbx.test>"));
        call.user_agent = str("Phone/7.2.1");
        call.transport = str("udp:192.0.2.10:5060");
        routing_state r;
        r.tenant = 1;
        r.caller = name_addr::from_text(str("\"Alice\" <sip:100@pbx.test>"));
        r.rewritten_caller = r.shown_caller = r.caller;
        r.rewritten_callee = r.shown_callee = call.to;
        r.destination = str("101");
        r.score = str("0");
        int c = create_incoming_call_object(call, r);
        for (int line = 1; line < 50; line++)
            call_object_log(c, log_app, 5, 0, format_text("Routing step %d of the call done", {format_arg_int(line)}), str());
    }
    return double(int64_t(mallinfo2().uordblks) + str_pool_bytes_in_use() - before) / objects;
}

}  // namespace

int main(int, char** argv) {
    if (!bench::sipp_and_kamailio_present()) return 1;
    double object_bytes = bytes_per_call_object();
    printf("invite_route: %.0f bytes per call object with its first leg and a 50-line log\n", object_bytes);

    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    bench::write_text(dir + "/refuse.xml", call_bench::refuse_scenario());

    // quilmd: tenant pbx.test with one extension, the trunk at 127.0.0.3, the
    // loopback white-listed (blocking would count the refusals).
    for (const char* d : {"/accesslist", "/domains", "/domain_alias", "/trunks", "/users", "/user_alias", "/extensions"})
        mkdir((dir + d).c_str(), 0755);
    auto row = [&](const std::string& path, const std::string& cells) {
        bench::write_text(dir + "/" + path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + cells + "</row>");
    };
    row("accesslist/1.xml", "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>");
    row("domains/1.xml", "<name>pbx.test</name>");
    row("domain_alias/1.xml", "<domain>1</domain><name>pbx.test</name>");
    row("users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>");
    row("user_alias/1.xml", "<domain>1</domain><name>100</name><type>acc</type><user>1</user>");
    row("extensions/1.xml", "<password>pw100secret</password>");
    row("trunks/1.xml", "<domain>1</domain><name>Carrier</name><aadr>127.0.0.3</aadr>");
    std::vector<std::string> args;
    // No limit on new calls per second (Kamailio has none either), and the
    // log as quiet as Kamailio's debug=0.
    int ours_port = bench::quilmd_first_start(bin + "quilmd", dir, args,
                                              {{"max_udp_invite", "0"}, {"log_event_general", "0"},
                                               {"log_event_sip", "0"}, {"log_event_app", "0"},
                                               {"log_event_trunk", "0"}});
    pid_t ours = bench::quilmd_spawn(args, dir, dir + "/quilmd.out", ours_port);

    // Kamailio: the source address trusted, a location lookup that fails, 404 from tm.
    mkdir((dir + "/kamailio").c_str(), 0755);
    pid_t peer = 0;
    int peer_port = bench::start_holding(SOCK_DGRAM, "kamailio", peer, [&](int port) {
        bench::write_text(dir + "/kamailio/kamailio.cfg",
                          "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
                          "listen=udp:127.0.0.1:" + std::to_string(port) + "\n"
                          "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\nloadmodule \"sl.so\"\n"
                          "loadmodule \"tm.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
                          "modparam(\"usrloc\", \"db_mode\", 0)\n"
                          "request_route {\n"
                          "  if (method == \"ACK\") {\n    if (t_check_trans()) exit;\n    drop;\n  }\n"
                          "  if (method != \"INVITE\" || src_ip != 127.0.0.3) {\n"
                          "    sl_send_reply(\"403\", \"Forbidden\");\n    exit;\n  }\n"
                          "  t_newtran();\n"
                          "  if (!lookup(\"location\")) {\n    t_reply(\"404\", \"Not Found\");\n    exit;\n  }\n"
                          "  t_reply(\"480\", \"Temporarily Unavailable\");\n}\n");
        return bench::spawn({"kamailio", "-f", dir + "/kamailio/kamailio.cfg", "-DD", "-E", "-Y", dir + "/kamailio",
                             "-m", "64", "-M", "8"},
                            dir + "/kamailio.out");
    });
    bench::alternating_server our_server, peer_server;
    our_server.name = "quilmd";
    our_server.port = ours_port;
    peer_server.name = "kamailio";
    peer_server.port = peer_port;
    std::string screen = dir + "/sipp.out";
    auto load = [&](const bench::alternating_server& server) {
        return [&dir, port = server.port](int n) { return run_sipp(dir, port, n); };
    };
    bench::wait_until_answering(our_server, ours, screen, "404", load(our_server));
    bench::wait_until_answering(peer_server, peer, screen, "404", load(peer_server));
    for (int r = 0; r < rounds; r++) {
        bench::measured_run(our_server, screen, calls / rounds, load(our_server));
        bench::measured_run(peer_server, screen, calls / rounds, load(peer_server));
    }
    bench::stop(ours);
    bench::stop(peer);
    double ours_rate = our_server.answers_per_cpu_second();
    double peer_rate = peer_server.answers_per_cpu_second();

    bench::print_ratio("invite_route_refuse", ours_rate, "kamailio-5.6.3", peer_rate, "answers/cpu-s", 1.5);
    bench::remove_folder(dir);
    return 0;
}
