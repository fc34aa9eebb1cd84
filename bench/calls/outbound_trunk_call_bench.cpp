// Outside calls through the dial plan: sipp as extension 100 (digest
// challenge, INVITE with credentials) calls 2125550123; the dial plan's rule
// takes it over a trunk to a sipp far end on 127.0.0.4, which rings and
// answers; ACK and BYE follow. quilmd runs the whole placement per call
// (permission, do-not-call lists, dial plan, limits, CO lines, the trunk's
// header templates) and both legs with their media ports. The figure is the
// server's CPU milliseconds per completed call, against a budget. Printed
// beside it, with no target: Kamailio (one worker) doing the same digest
// check, the prefix test and a stateful relay to the far end, the SIP floor
// of the work; a proxy keeps no dialog and no media.
#include "bench/calls/call_scenarios.h"
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int calls = 2000;
constexpr int rate = 200;              // calls per second
constexpr double budget_ms = 3.0;      // CPU per call the placement may take
const char* const called = "2125550123";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

bool run_caller(const std::string& dir, int port, int count, int call_rate) {
    std::string command = "cd " + dir + " && sipp -sf " + dir + "/outside.xml -m " + std::to_string(count) + " -r " +
                          std::to_string(call_rate) + " -l 500" + call_bench::caller_options() +
                          " -timeout 120 -timeout_error -recv_timeout 10000 127.0.0.1:" + std::to_string(port) + " >" +
                          dir + "/caller.out 2>&1";
    return system(command.c_str()) == 0;
}

// CPU milliseconds of the server per call that completed.
double cpu_ms_per_call(const std::string& dir, pid_t server, int port) {
    auto run = [&](int count) { return run_caller(dir, port, count, count == 1 ? 1 : rate); };
    double per_second = bench::sipp_calls_per_cpu_second(server, calls, dir + "/caller.out", run,
                                                         "no call through port " + std::to_string(port),
                                                         "sipp through port " + std::to_string(port), "calls");
    return per_second > 0 ? 1000.0 / per_second : 0;
}

void row(const std::string& dir, const std::string& path, const std::string& cells) {
    mkdir((dir + "/" + path.substr(0, path.find('/'))).c_str(), 0755);
    bench::write_text(dir + "/" + path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + cells + "</row>");
}

// The tenant in the North American plan, extension 100 with its caller
// number, the trunk to the far end and the dial plan whose rule takes 212
// numbers there.
void write_rows(const std::string& dir, int far_port) {
    row(dir, "accesslist/1.xml", "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>");
    row(dir, "domains/1.xml",
        "<name>pbx.test</name><country_code>1</country_code><area_code>212</area_code><default_dialplan>1"
        "</default_dialplan>");
    row(dir, "domain_alias/1.xml", "<domain>1</domain><name>pbx.test</name>");
    row(dir, "users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type><ani>+12125550100</ani>");
    row(dir, "user_alias/1.xml", "<domain>1</domain><name>100</name><type>acc</type><user>1</user>");
    row(dir, "extensions/1.xml", "<password>pw100secret</password>");
    row(dir, "trunks/1.xml",
        "<domain>1</domain><name>Carrier</name><type>gateway</type><reg_registrar>127.0.0.4:" +
            std::to_string(far_port) +
            "</reg_registrar><glob>noplus</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht>"
            "<hpai>&lt;sip:{ani-plus}@{trunk-host}&gt;</hpai>");
    row(dir, "dial_plan/1.xml", "<domain>1</domain><name>Main</name>");
    row(dir, "dial_plan_entry/1.xml",
        "<id>1</id><preference>10</preference><trunk>1</trunk><pattern>212*</pattern><replacement>1212*"
        "</replacement>");
}

// Kamailio as the extension's proxy: the digest of 100, the prefix test and
// a stateful relay to the far end, record-routed so that ACK and BYE pass it.
std::string kamailio_config(int port, int far_port) {
    std::string cfg = "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
                      "listen=udp:127.0.0.1:" + std::to_string(port) + "\n"
                      "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n";
    for (const char* m : {"sl", "tm", "rr", "siputils", "pv", "auth", "textops"})
        cfg += "loadmodule \"" + std::string(m) + ".so\"\n";
    cfg += "request_route {\n"
           "  if (has_totag()) {\n"
           "    if (loose_route()) {\n      t_relay();\n      exit;\n    }\n"
           "    if (method == \"ACK\" && t_check_trans()) t_relay();\n    exit;\n  }\n"
           "  if (method == \"CANCEL\") {\n    if (t_check_trans()) t_relay();\n    exit;\n  }\n"
           "  if (method != \"INVITE\") {\n    sl_send_reply(\"405\", \"Method Not Allowed\");\n    exit;\n  }\n"
           "  $var(pw) = \"pw\" + $fU + \"secret\";\n"
           "  if (!pv_proxy_authenticate(\"pbx.test\", \"$var(pw)\", \"0\")) {\n"
           "    proxy_challenge(\"pbx.test\", \"0\");\n    exit;\n  }\n"
           "  consume_credentials();\n"
           "  if (!($rU =~ \"^212\")) {\n    sl_send_reply(\"404\", \"Not Found\");\n    exit;\n  }\n"
           "  $du = \"sip:127.0.0.4:" + std::to_string(far_port) + "\";\n"
           "  record_route();\n  t_relay();\n}\n";
    return cfg;
}

}  // namespace

int main(int, char** argv) {
    if (!bench::sipp_and_kamailio_present()) return 1;
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    call_bench::write_scenarios(dir);
    bench::write_text(dir + "/outside.xml", replaced(call_bench::caller_scenario(0), "sip:102@", "sip:" + std::string(called) + "@"));

    int far_port = 0;
    pid_t far = call_bench::start_phone(dir, far_port);
    write_rows(dir, far_port);
    std::vector<std::string> args;
    int ours_port = bench::quilmd_first_start(bin + "quilmd", dir, args,
                                              {{"max_udp_invite", "0"},
                                               {"log_event_general", "0"},
                                               {"log_event_sip", "0"},
                                               {"log_event_app", "0"},
                                               {"log_event_trunk", "0"},
                                               {"log_event_media", "0"}});
    args.insert(args.end(), {"--ipv6", "false"});
    pid_t ours = bench::quilmd_spawn(args, dir, dir + "/quilmd.out", ours_port);
    double ours_ms = cpu_ms_per_call(dir, ours, ours_port);
    bool seen = call_bench::phone_saw_calls(dir, "quilmd");
    bench::stop(far);
    bench::stop(ours);
    if (!seen) return 1;

    mkdir((dir + "/kamailio").c_str(), 0755);
    far = call_bench::start_phone(dir, far_port);
    pid_t peer = 0;
    int peer_port = bench::start_holding(SOCK_DGRAM, "kamailio", peer, [&](int port) {
        bench::write_text(dir + "/kamailio/kamailio.cfg", kamailio_config(port, far_port));
        return bench::spawn({"kamailio", "-f", dir + "/kamailio/kamailio.cfg", "-DD", "-E", "-Y", dir + "/kamailio",
                             "-m", "64", "-M", "8"},
                            dir + "/kamailio.out");
    });
    double peer_ms = cpu_ms_per_call(dir, peer, peer_port);
    seen = call_bench::phone_saw_calls(dir, "kamailio");
    bench::stop(far);
    bench::stop(peer);
    if (!seen) return 1;

    printf("outbound_trunk_call: kamailio-5.6 %.3f cpu-ms per call as the SIP floor (a proxy keeps no dialog and no "
           "media; no target)\n",
           peer_ms);
    // Lower is better: the ratio is the budget over what a call took.
    printf("bench-ratio: outbound_trunk_call ours=%.3f peer=budget:%g unit=cpu-ms/call ratio=%.3f target=1\n", ours_ms,
           budget_ms, ours_ms > 0 ? budget_ms / ours_ms : 0.0);
    bench::remove_folder(dir);
    return 0;
}
