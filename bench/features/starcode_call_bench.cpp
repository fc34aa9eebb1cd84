// Star-code calls: sipp as extension 100 dials "*72" (forwarding off) 200
// times; each call switches the forwarding off, is answered with its prompt
// queued and hung up by sipp after 200 ms. sipp sends no media, and a prompt
// on an answered call waits for the caller's, so no prompt audio is sent. The
// figure is quilmd's CPU microseconds per call against a budget of 3000; no
// program here runs these codes, so there is no peer.
#include "bench/calls/call_scenarios.h"
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int calls = 200;
constexpr int rate = 20;

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

double cpu_us_per_call(const std::string& dir, pid_t server, int port) {
    auto run = [&](int count) {
        std::string command = "cd " + dir + " && sipp -sf " + dir + "/caller.xml -m " + std::to_string(count) + " -r " +
                              std::to_string(count == 1 ? 1 : rate) + " -l 50" + call_bench::caller_options() +
                              " -timeout 120 -timeout_error -recv_timeout 10000 127.0.0.1:" + std::to_string(port) +
                              " >" + dir + "/caller.out 2>&1";
        return system(command.c_str()) == 0;
    };
    double per_second = bench::sipp_calls_per_cpu_second(server, calls, dir + "/caller.out", run,
                                                         "no call through port " + std::to_string(port),
                                                         "sipp through port " + std::to_string(port), "calls");
    return per_second > 0 ? 1e6 / per_second : 0;
}

}  // namespace

int main(int, char** argv) {
    if (system("command -v sipp >/dev/null 2>&1") != 0) {
        fprintf(stderr, "sipp is missing: install the Debian package sip-tester\n");
        return 1;
    }
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_starcode_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    bench::write_text(dir + "/caller.xml", replace_all(call_bench::caller_scenario(200), "102@pbx.test", "*72@pbx.test"));
    for (const char* d : {"/accesslist", "/domains", "/domain_alias", "/users", "/user_alias", "/extensions"})
        mkdir((dir + d).c_str(), 0755);
    auto row = [&](const std::string& path, const std::string& cells) {
        bench::write_text(dir + "/" + path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + cells + "</row>");
    };
    row("accesslist/1.xml", "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>");
    row("domains/1.xml", "<name>pbx.test</name><code_cfad>*72</code_cfad>");
    row("domain_alias/1.xml", "<domain>1</domain><name>pbx.test</name>");
    row("users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>");
    row("user_alias/1.xml", "<domain>1</domain><name>100</name><type>acc</type><user>1</user>");
    row("extensions/1.xml", "<password>pw100secret</password><cfa>555</cfa>");
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> settings = {
        {"max_udp_invite", "0"}, {"log_event_general", "0"}, {"log_event_sip", "0"},
        {"log_event_app", "0"},  {"log_event_trunk", "0"},   {"log_event_media", "0"}};
    int port = bench::quilmd_first_start(bin + "quilmd", dir, args, settings);
    args.insert(args.end(), {"--ipv6", "false"});
    pid_t ours = bench::quilmd_spawn(args, dir, dir + "/quilmd.out", port);
    double us = cpu_us_per_call(dir, ours, port);
    bench::stop(ours);
    if (us <= 0) bench::fail("no figure: the calls did not go through (the reason above)");
    bench::print_budget("starcode_call_cfad", us, 3000, "us");
    bench::remove_folder(dir);
    return 0;
}
