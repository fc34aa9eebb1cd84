// The small UDP services under load, each against the Debian daemon that does
// the same job: NTP replies per server CPU-second (quilmd against chronyd) and
// SNMP v1 GetRequests with three bindings per server CPU-second (quilmd against
// snmpd). One load client on loopback keeps a window of requests in flight;
// the servers' CPU time comes from /proc. quilmd's main loop answers the NTP
// requests that have arrived when it wakes: per wake-up one wait, a receive
// call per 8 requests and a send call per 32 replies (a lone reply by sendto),
// 48 bytes each way and a request. A third line sets ours against the least
// server that answers that way, run here on the same load, the floor of the
// loop's rule.
#include "bench/core/pool_locks.h"
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <atomic>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::cpu_ticks;
using bench::read_text;
using bench::spawn;
using bench::stop;
using bench::write_text;

// Sends `total` requests with up to `window` in flight; the replies received.
long load(int port, const std::string& request, long total, int window) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    long sent = 0, received = 0;
    int in_flight = 0;
    char buf[2048];
    while (received < total) {
        while (in_flight < window && sent < total) {
            if (send(fd, request.data(), request.size(), 0) < 0) break;
            sent++;
            in_flight++;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 500) <= 0) {
            // Lost datagrams: the window opens again.
            if (sent >= total) break;
            in_flight = 0;
            continue;
        }
        while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
            received++;
            in_flight--;
        }
    }
    close(fd);
    return received;
}

// Replies per CPU-second of the server process; 0 when it did not answer.
double replies_per_cpu_second(pid_t server, int port, const std::string& request, long total) {
    if (load(port, request, 200, 8) < 150) return 0;   // the server answers, caches are warm
    long t0 = cpu_ticks(server);
    long replies = load(port, request, total, 32);
    long t1 = cpu_ticks(server);
    double seconds = double(t1 - t0) / double(sysconf(_SC_CLK_TCK));
    if (seconds <= 0) seconds = 1.0 / double(sysconf(_SC_CLK_TCK));
    return double(replies) / seconds;
}

std::string ber(int tag, const std::string& content) {
    return std::string(1, char(tag)) + std::string(1, char(content.size())) + content;
}

std::string oid(const std::vector<unsigned>& arcs) {
    std::string c(1, char(arcs[0] * 40 + arcs[1]));
    for (size_t i = 2; i < arcs.size(); i++) {
        unsigned v = arcs[i];
        std::string b(1, char(v & 0x7f));
        while (v >>= 7) b.insert(b.begin(), char(0x80 | (v & 0x7f)));
        c += b;
    }
    return ber(6, c);
}

std::string snmp_get(const std::string& community, const std::vector<std::vector<unsigned>>& oids) {
    std::string bindings;
    for (const auto& o : oids) bindings += ber(0x30, oid(o) + std::string("\x05\x00", 2));
    std::string pdu = ber(2, "\x01") + ber(2, std::string(1, '\0')) + ber(2, std::string(1, '\0')) + ber(0x30, bindings);
    return ber(0x30, ber(2, std::string(1, '\0')) + ber(4, community) + ber(0xA0, pdu));
}

// The least NTP server under the main loop's rule: a thread that waits for
// its socket, then takes the waiting requests with one recvmmsg per 8 (64 at
// most a wake-up) and sends their 48-byte replies with one sendmmsg per 32, a
// lone one with sendto, and again. Its replies per CPU-second of that thread
// on the same load.
double least_ntp_server_rate(const std::string& request, long total) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        if (fd >= 0) close(fd);
        return 0;
    }
    int port = ntohs(a.sin_port);
    std::atomic<long> tid{0};
    std::atomic<bool> running{true};
    std::thread server([&] {
        tid = long(syscall(SYS_gettid));
        int ep = epoll_create1(EPOLL_CLOEXEC);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
        constexpr int per_receive = 8, per_send = 32, per_wake = 64;
        static char in[per_wake][2048], reply[per_wake][48];
        static sockaddr_in from[per_wake];
        iovec in_parts[per_wake], out_parts[per_wake];
        mmsghdr in_messages[per_wake], out_messages[per_wake];
        while (running) {
            epoll_event ready;
            if (epoll_wait(ep, &ready, 1, 50) <= 0) continue;
            int replies = 0, read = 0;
            while (read < per_wake) {
                int want = per_wake - read < per_receive ? per_wake - read : per_receive;
                memset(in_messages + read, 0, sizeof(mmsghdr) * size_t(want));
                for (int i = read; i < read + want; i++) {
                    in_parts[i] = {in[i], sizeof in[i]};
                    in_messages[i].msg_hdr.msg_name = &from[i];
                    in_messages[i].msg_hdr.msg_namelen = sizeof from[i];
                    in_messages[i].msg_hdr.msg_iov = &in_parts[i];
                    in_messages[i].msg_hdr.msg_iovlen = 1;
                }
                int got = recvmmsg(fd, in_messages + read, unsigned(want), MSG_DONTWAIT, nullptr);
                if (got <= 0) break;
                timespec now{};
                clock_gettime(CLOCK_REALTIME, &now);
                for (int i = read; i < read + got; i++) {
                    if (in_messages[i].msg_len < 48 || (in[i][0] & 7) != 3) continue;
                    char* r = reply[replies];
                    memset(r, 0, 48);
                    r[0] = 0x1C;
                    r[1] = 2;
                    memcpy(r + 24, in[i] + 40, 8);
                    uint32_t seconds = htonl(uint32_t(now.tv_sec + 2208988800u));
                    memcpy(r + 32, &seconds, 4);
                    memcpy(r + 40, &seconds, 4);
                    out_parts[replies] = {r, 48};
                    memset(&out_messages[replies], 0, sizeof out_messages[replies]);
                    out_messages[replies].msg_hdr.msg_name = &from[i];
                    out_messages[replies].msg_hdr.msg_namelen = in_messages[i].msg_hdr.msg_namelen;
                    out_messages[replies].msg_hdr.msg_iov = &out_parts[replies];
                    out_messages[replies].msg_hdr.msg_iovlen = 1;
                    replies++;
                }
                read += got;
                if (got < want) break;
            }
            if (replies == 1)
                sendto(fd, reply[0], 48, MSG_DONTWAIT, static_cast<sockaddr*>(out_messages[0].msg_hdr.msg_name),
                       out_messages[0].msg_hdr.msg_namelen);
            else
                for (int sent = 0; sent < replies; sent += per_send)
                    sendmmsg(fd, out_messages + sent, unsigned(replies - sent < per_send ? replies - sent : per_send),
                             MSG_DONTWAIT);
        }
        close(ep);
    });
    while (tid == 0) usleep(1000);
    double rate = 0;
    if (load(port, request, 200, 8) >= 150) {
        long t0 = bench::thread_cpu_ticks(tid);
        long replies = load(port, request, total, 32);
        long t1 = bench::thread_cpu_ticks(tid);
        double seconds = double(t1 - t0) / double(sysconf(_SC_CLK_TCK));
        if (seconds <= 0) seconds = 1.0 / double(sysconf(_SC_CLK_TCK));
        rate = double(replies) / seconds;
    }
    running = false;
    server.join();
    close(fd);
    return rate;
}

bool have(const char* program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// quilmd in a fresh directory with the given settings added to its settings
// file and its NTP and SNMP ports on candidates, once it holds both; another
// start with other ports when one was taken (ten at most). -1 when it never
// held them.
pid_t start_quilmd(const std::string& quilmd, const std::string& dir, const std::string& settings, int& ntp_port,
                   int& snmp_port) {
    pid_t first = spawn({quilmd, "--no-daemon", "--dir", dir, "--http-port", "0", "--https-port", "0"});
    for (int i = 0; i < 100 && read_text(dir + "/pbx.xml").find("</pbx-config>") == std::string::npos; i++)
        usleep(100000);
    sleep(1);
    stop(first);
    std::string text = read_text(dir + "/pbx.xml");
    size_t end = text.find("</pbx-config>");
    if (end == std::string::npos) return -1;
    text.insert(end, settings);
    for (int attempt = 0; attempt < 10; attempt++) {
        ntp_port = bench::port_candidate(SOCK_DGRAM);
        snmp_port = bench::port_candidate(SOCK_DGRAM);
        std::string placed = text;
        bench::set_setting_element(placed, "ip_ntp_port", std::to_string(ntp_port));
        bench::set_setting_element(placed, "ip_snmp_port", std::to_string(snmp_port));
        write_text(dir + "/pbx.xml", placed);
        pid_t pid = spawn({quilmd, "--no-daemon", "--dir", dir, "--http-port", "0", "--https-port", "0"});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (bench::tree_holds(pid, "udp", ntp_port) && bench::tree_holds(pid, "udp", snmp_port)) return pid;
            usleep(50000);
        }
        stop(pid);
    }
    return -1;
}

}  // namespace

int main(int, char** argv) {
    bench::lock_pool_for_threads();
    std::string self = argv[0];
    std::string quilmd = self.substr(0, self.rfind('/') + 1) + "quilmd";
    char tmpl[] = "/tmp/quilm_bench_services_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    int status = 0;
    const long requests = 60000;

    int ntp_port = 0, snmp_port = 0;
    std::string settings = "<ip_snmp_community>bench</ip_snmp_community>"
                           "\r\n<snmp_trusted_ip>127.0.0.1</snmp_trusted_ip>\r\n";
    pid_t ours = start_quilmd(quilmd, dir, settings, ntp_port, snmp_port);
    std::string ntp_request(48, '\0');
    ntp_request[0] = 0x23;
    std::string snmp_ours = snmp_get("bench", {{1, 3, 6, 1, 2, 1, 1, 1, 0}, {1, 3, 6, 1, 4, 1, 32473, 1, 1},
                                              {1, 3, 6, 1, 4, 1, 32473, 1, 2}});
    double ntp_ours = ours > 0 ? replies_per_cpu_second(ours, ntp_port, ntp_request, requests) : 0;
    double snmp_ours_rate = ours > 0 ? replies_per_cpu_second(ours, snmp_port, snmp_ours, requests) : 0;
    if (ours > 0) stop(ours);

    double ntp_peer = 0;
    if (have("chronyd")) {
        std::string conf = dir + "/chrony.conf";
        pid_t chrony = 0;
        int port = bench::start_holding(SOCK_DGRAM, "chronyd", chrony, [&](int candidate) {
            write_text(conf, "port " + std::to_string(candidate) + "\nallow 127.0.0.1\ncmdport 0\npidfile " + dir +
                                 "/chronyd.pid\n");
            return spawn({"chronyd", "-x", "-d", "-f", conf});
        });
        ntp_peer = replies_per_cpu_second(chrony, port, ntp_request, requests);
        stop(chrony);
    } else {
        fprintf(stderr, "chronyd is missing: install the Debian package chrony\n");
        status = 1;
    }
    double snmp_peer = 0;
    if (have("snmpd")) {
        std::string conf = dir + "/snmpd.conf";
        write_text(conf, "rocommunity bench 127.0.0.1\n");
        pid_t snmpd = 0;
        int port = bench::start_holding(SOCK_DGRAM, "snmpd", snmpd, [&](int candidate) {
            return spawn({"snmpd", "-f", "-Lo", "-C", "-c", conf, "-p", dir + "/snmpd.pid",
                          "udp:127.0.0.1:" + std::to_string(candidate)});
        });
        std::string request = snmp_get("bench", {{1, 3, 6, 1, 2, 1, 1, 1, 0}, {1, 3, 6, 1, 2, 1, 1, 3, 0},
                                                 {1, 3, 6, 1, 2, 1, 1, 5, 0}});
        snmp_peer = replies_per_cpu_second(snmpd, port, request, requests);
        stop(snmpd);
    } else {
        fprintf(stderr, "snmpd is missing: install the Debian package snmpd\n");
        status = 1;
    }
    double ntp_floor = least_ntp_server_rate(ntp_request, requests);
    bench::print_ratio("ntp_serve", ntp_ours, "chronyd", ntp_peer, "replies/cpu-s", 2);
    if (ntp_floor > 0 && ntp_peer > 0) {
        printf("floor: ntp_serve %.4g replies/cpu-s for the least server answering what arrived per wait (one "
               "recvmmsg per 8 requests, one sendmmsg per 32 replies), %.3f of chronyd's; ours %.3f of that floor\n",
               ntp_floor, ntp_floor / ntp_peer, ntp_ours / ntp_floor);
        bench::print_ratio("ntp_serve_at_floor", ntp_ours, "least-batched-server", ntp_floor, "replies/cpu-s", 0.9);
    } else {
        fprintf(stderr, "ntp_serve: the least server gave no figure\n");
        status = 1;
    }
    bench::print_ratio("snmp_get", snmp_ours_rate, "snmpd", snmp_peer, "replies/cpu-s", 2);
    std::string rm = "rm -rf " + dir;
    if (system(rm.c_str()) != 0) perror("rm");
    return status;
}
