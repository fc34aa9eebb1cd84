// A live page to fifty phones: sipp as extension 100 pages group 400, whose
// members 101 to 150 are sipp phones on addresses of their own that answer
// every call; the caller talks for 5 s and hangs up, the members get the end
// prompt and their BYE. The figure is quilmd's CPU microseconds per page and
// member against a budget of 400. No fair peer: a proxy neither answers the
// caller, nor mixes, nor plays prompts.
#include "bench/calls/call_scenarios.h"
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

constexpr int pages = 6;
constexpr int members = 50;

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

struct member {
    std::string ip;
    int port = 0;
    pid_t pid = 0;
};

void stop_members(std::vector<member>& ms) {
    for (member& m : ms)
        if (m.pid > 0) bench::stop(m.pid);
}

bool start_members(const std::string& dir, int server_port, std::vector<member>& ms) {
    for (int i = 0; i < members; i++) {
        member& m = ms[size_t(i)];
        m.ip = "127.0.0." + std::to_string(4 + i);
        m.port = bench::start_holding(
            SOCK_DGRAM, "sipp as a paged phone (Debian package sip-tester)", m.pid,
            [&](int port) {
                return bench::spawn({"sipp", "-sf", dir + "/phone.xml", "-i", m.ip, "-p", std::to_string(port), "-aa",
                                     "-nostdin", "-l", "1000"},
                                    dir + "/member" + std::to_string(i) + ".out");
            },
            m.ip.c_str());
        if (m.port <= 0) return false;
        if (!call_bench::register_phone(dir, server_port, m.port, std::to_string(101 + i), m.ip)) return false;
    }
    return true;
}

}  // namespace

int main(int, char** argv) {
    if (system("command -v sipp >/dev/null 2>&1") != 0) {
        fprintf(stderr, "sipp is missing: install the Debian package sip-tester\n");
        return 1;
    }
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_page_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // The caller holds the page 5 s and waits 2 s after it, so that every
    // member's leg is gone before the next page rings them.
    bench::write_text(dir + "/pager.xml",
                      replace_all(replace_all(call_bench::caller_scenario(5000), "102@pbx.test", "400@pbx.test"),
                                  "</scenario>", "<pause milliseconds=\"2000\"/>\n</scenario>"));
    bench::write_text(dir + "/phone.xml", call_bench::phone_scenario());

    for (const char* d : {"/accesslist", "/domains", "/domain_alias", "/users", "/user_alias", "/extensions", "/hoots",
                          "/groups", "/group_permissions"})
        mkdir((dir + d).c_str(), 0755);
    auto row = [&](const std::string& path, const std::string& cells) {
        bench::write_text(dir + "/" + path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + cells + "</row>");
    };
    row("accesslist/1.xml", "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>");
    row("domains/1.xml", "<name>pbx.test</name>");
    row("domain_alias/1.xml", "<domain>1</domain><name>pbx.test</name>");
    std::string list;
    for (int ext = 100; ext <= 100 + members; ext++) {
        std::string id = std::to_string(ext - 99), name = std::to_string(ext);
        row("users/" + id + ".xml",
            "<alias>" + id + "</alias><domain>1</domain><id>" + id + "</id><type>extensions</type>");
        row("user_alias/" + id + ".xml",
            "<domain>1</domain><name>" + name + "</name><type>acc</type><user>" + id + "</user>");
        row("extensions/" + id + ".xml", "<password>pw" + name + "secret</password>");
        if (ext > 100) list += (list.empty() ? "" : " ") + name;
    }
    row("users/200.xml", "<alias>200</alias><domain>1</domain><id>1</id><type>hoots</type>");
    row("user_alias/200.xml", "<domain>1</domain><name>400</name><type>acc</type><user>200</user>");
    row("hoots/1.xml", "<ext>" + list + "</ext><playback>false</playback>");
    row("groups/1.xml", "<domain>1</domain><name>pagers</name><members>{\"specific\":[\"100\"]}</members>");
    row("group_permissions/1.xml", "<ref>1</ref><name>page</name><scope>{\"specific\":[\"400\"]}</scope>");
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> settings = {
        {"max_udp_invite", "0"}, {"log_event_general", "0"}, {"log_event_sip", "0"},
        {"log_event_app", "0"},  {"log_event_trunk", "0"},   {"log_event_media", "0"}};
    int port = bench::quilmd_first_start(bin + "quilmd", dir, args, settings);
    args.insert(args.end(), {"--ipv6", "false"});
    pid_t ours = bench::quilmd_spawn(args, dir, dir + "/quilmd.out", port);
    std::vector<member> ms(members);
    if (!start_members(dir, port, ms)) {
        stop_members(ms);
        bench::stop(ours);
        return 1;
    }
    auto run = [&](int count) {
        std::string command = "cd " + dir + " && sipp -sf " + dir + "/pager.xml -m " + std::to_string(count) +
                              " -r 1 -l 1" + call_bench::caller_options() +
                              " -timeout 120 -timeout_error -recv_timeout 20000 127.0.0.1:" + std::to_string(port) +
                              " >" + dir + "/caller.out 2>&1";
        return system(command.c_str()) == 0;
    };
    double per_second = bench::sipp_calls_per_cpu_second(ours, pages, dir + "/caller.out", run,
                                                         "no page through port " + std::to_string(port),
                                                         "sipp through port " + std::to_string(port), "pages");
    stop_members(ms);
    bench::stop(ours);
    double us_per_member = per_second > 0 ? 1e6 / per_second / members : 0;
    bench::print_budget("page_fanout_50", us_per_member, 400, "us");
    std::string remove = "rm -rf " + dir;
    return system(remove.c_str()) == 0 ? 0 : 1;
}
