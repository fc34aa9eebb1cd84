// The least program doing the system calls and memory moves of callers
// waiting in a queue, the floor under the queue_waiting_cpu budget: one
// thread holds a UDP socket per caller, takes each caller's 20 ms packet
// (one recv per packet, found by epoll_wait) and sends each caller a 172-byte
// RTP packet of music every 20 ms (a copy of the prepared payload behind a
// fresh header, one sendto per caller), waking once per 20 ms. The callers'
// packets come from a second thread, which also takes the music back, as
// sipp's streams would; only the first thread's CPU time counts (over
// loopback it carries the delivery of what it sends, as a server does).
// Prints the CPU microseconds per waiting caller-second: no ratio, it is the
// floor a budget may not go below.
// Then the floor under mailbox_record: the same streams
// with each caller's payload kept and written to a file of its own once a
// second (8,000 bytes, one write), as the least recorder does, for the 200
// callers of that benchmark.
#include "bench/core/pool_locks.h"
#include "bench/core/server_process.h"
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// As many callers as the benchmark each floor is for holds.
// make bench's quick mode: 20 callers, 2 s measured.
int callers = bench::sized(1000, 20);
const int measured_seconds = bench::sized(20, 2);
constexpr int packet_bytes = 172;

int bound_socket(sockaddr_in& a) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        fprintf(stderr, "queue_waiting_floor: no socket: %s\n", strerror(errno));
        exit(1);
    }
    return s;
}

int64_t now_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Every 20 ms: one packet on each of the sockets to its peer address, the
// payload copied behind a header with the next sequence number, then what
// arrived is taken, one recv per packet. With files, the payload of each packet from socket i is kept and written
// to files[i] in pieces of a second.
void stream(const std::vector<int>& sockets, const std::vector<sockaddr_in>& peers, std::atomic<bool>& running,
            std::atomic<long>& received, const std::vector<int>* files = nullptr) {
    std::vector<std::string> kept(files ? sockets.size() : 0);
    int ep = epoll_create1(0);
    for (size_t i = 0; i < sockets.size(); i++) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = uint32_t(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, sockets[i], &e);
    }
    unsigned char payload[packet_bytes - 12];
    memset(payload, 0xff, sizeof payload);
    unsigned char packet[packet_bytes];
    uint16_t sequence = 0;
    int64_t next = now_us();
    std::vector<epoll_event> ready(256);
    // The least wake-ups: one per 20 ms tick, which sends every caller its
    // packet and takes whatever arrived since, in as few epoll_waits as hold it.
    while (running.load(std::memory_order_relaxed)) {
        packet[0] = 0x80;
        packet[1] = 0;
        sequence++;
        for (size_t i = 0; i < sockets.size(); i++) {
            memcpy(packet + 2, &sequence, 2);
            memcpy(packet + 12, payload, sizeof payload);
            sendto(sockets[i], packet, sizeof packet, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&peers[i]),
                   sizeof peers[i]);
        }
        for (;;) {
            int n = epoll_wait(ep, ready.data(), int(ready.size()), 0);
            for (int k = 0; k < n; k++) {
                unsigned char in[2048];
                uint32_t i = ready[k].data.u32;
                ssize_t got = recv(sockets[i], in, sizeof in, MSG_DONTWAIT);
                if (got <= 0) continue;
                received.fetch_add(1, std::memory_order_relaxed);
                if (!files || got <= 12) continue;
                kept[i].append(reinterpret_cast<const char*>(in) + 12, size_t(got - 12));
                if (kept[i].size() >= 8000) {
                    if (write((*files)[i], kept[i].data(), kept[i].size()) < 0) fprintf(stderr, "write failed\n");
                    kept[i].clear();
                }
            }
            if (n < int(ready.size())) break;
        }
        next += 20000;
        int64_t wait = next - now_us();
        if (wait > 0) usleep(useconds_t(wait));
    }
    close(ep);
}

}  // namespace

// One floor: false when its streams did not arrive (said on stderr).
bool measure(bool record) {
    callers = record ? 200 : 1000;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> server(callers), caller(callers);
    std::vector<sockaddr_in> server_adr(callers), caller_adr(callers);
    for (int i = 0; i < callers; i++) {
        server[i] = bound_socket(server_adr[i]);
        caller[i] = bound_socket(caller_adr[i]);
    }
    std::atomic<bool> running{true};
    std::atomic<long> at_callers{0}, at_server{0};
    std::thread callers_thread([&] { stream(caller, server_adr, running, at_callers); });
    std::vector<int> files;
    char tmpl[] = "/tmp/quilm_floor_XXXXXX";
    std::string dir = record && mkdtemp(tmpl) ? tmpl : "";
    for (int i = 0; record && i < callers; i++)
        files.push_back(open((dir + "/msg" + std::to_string(i) + ".raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    std::thread server_thread([&] { stream(server, caller_adr, running, at_server, record ? &files : nullptr); });
    // The server thread's CPU clock, read from here.
    pthread_t handle = server_thread.native_handle();
    clockid_t clock;
    pthread_getcpuclockid(handle, &clock);
    auto cpu_seconds = [&] {
        timespec t{};
        clock_gettime(clock, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    sleep(2);   // both streams under way
    long received_start = at_server;
    double cpu_start = cpu_seconds();
    sleep(measured_seconds);
    double cpu_end = cpu_seconds();
    long received_end = at_server;
    running = false;
    server_thread.join();
    callers_thread.join();
    for (int f : files) close(f);
    if (record) {
        std::string remove = "rm -rf " + dir;
        if (system(remove.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
    long expected = long(callers) * measured_seconds * 50;
    long got = received_end - received_start;
    if (got < expected * 9 / 10) {
        fprintf(stderr, "queue_waiting_floor failed: %ld of %ld caller packets arrived\n", got, expected);
        return false;
    }
    double us = (cpu_end - cpu_start) * 1e6 / (double(callers) * measured_seconds);
    if (record)
        printf("floor: mailbox_record %.4f cpu-s per recorded message-minute (%.1f us per caller-second, %d callers, "
               "%ld packets in, %d s)\n", us * 60 / 1e6, us, callers, got, measured_seconds);
    else
        printf("floor: queue_waiting_cpu %.1f us per waiting caller-second (%d callers, %ld packets in, %d s)\n", us,
               callers, got, measured_seconds);
    return true;
}

// Both floors; "waiting" or "record" as the argument for one of them.
int main(int argc, char** argv) {
    bench::lock_pool_for_threads();
    const char* only = argc > 1 ? argv[1] : "";
    bool ok = true;
    if (strcmp(only, "record") != 0) ok = measure(false) && ok;
    if (strcmp(only, "waiting") != 0) ok = measure(true) && ok;
    return ok ? 0 : 1;
}
