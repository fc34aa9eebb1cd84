// A live page to fifty phones: sipp as extension 100 pages group 400, whose
// members 101 to 150 are sipp phones on addresses of their own that answer
// every call; the caller talks for 5 s and hangs up, the members get the end
// prompt and their BYE. The figure is quilmd's CPU microseconds per page and
// member against a budget of 400. A loop replaying the sends of the 5 s held
// (250 RTP datagrams of 172 bytes to each member, one connected socket per
// member, as a port has) is printed beside it for information: no floor, and
// never the budget. No fair peer: a proxy neither answers the caller, nor
// mixes, nor plays prompts.
#include "bench/calls/call_scenarios.h"
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>
#include <vector>

namespace {

// make bench's quick mode: one page of 1 s to 3 members.
const int pages = bench::sized(6, 1);
const int members = bench::sized(50, 3);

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

double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// CPU microseconds per member of sending one page's 250 packets from a socket
// of its own to a socket of the member's; 0 when no socket could be made.
double send_floor_us() {
    constexpr int packets = 250;
    std::vector<int> from(members, -1), to(members, -1);
    bool made = true;
    for (int i = 0; i < members && made; i++) {
        to[size_t(i)] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        from[size_t(i)] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        int room = 1 << 22;
        made = to[size_t(i)] >= 0 && from[size_t(i)] >= 0 &&
               setsockopt(to[size_t(i)], SOL_SOCKET, SO_RCVBUF, &room, sizeof room) == 0 &&
               bind(to[size_t(i)], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
               getsockname(to[size_t(i)], reinterpret_cast<sockaddr*>(&a), &length) == 0 &&
               connect(from[size_t(i)], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    double least = 0;
    unsigned char packet[172] = {0x80};
    char drain[2048];
    for (int round = 0; made && round < 5; round++) {
        double t0 = thread_cpu_us();
        for (int p = 0; p < packets; p++)
            for (int i = 0; i < members; i++)
                if (send(from[size_t(i)], packet, sizeof packet, 0) < 0) made = false;
        double us = (thread_cpu_us() - t0) / members;
        if (round == 0 || us < least) least = us;
        for (int i = 0; i < members; i++)
            while (recv(to[size_t(i)], drain, sizeof drain, MSG_DONTWAIT) > 0) {
            }
    }
    for (int i = 0; i < members; i++) {
        if (from[size_t(i)] >= 0) close(from[size_t(i)]);
        if (to[size_t(i)] >= 0) close(to[size_t(i)]);
    }
    return made ? least : 0;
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
                      replace_all(replace_all(call_bench::caller_scenario(bench::sized(5000, 1000)), "102@pbx.test", "400@pbx.test"),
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
    double floor_us = send_floor_us();
    printf("page_fanout_50: %.0f us of CPU per member, %.0f us to send a member its 250 packets (information, no "
           "floor)\n",
           us_per_member, floor_us);
    bench::print_budget("page_fanout_50", us_per_member, 400, "us");
    bench::remove_folder(dir);
    return 0;
}
