// A replay of one attended transfer as quilmd does it: the system calls
// and memory moves that strace -f counted in quilmd over 200 transfers of
// attended_transfer_bench (per transfer, rounded), done by one thread and
// nothing else:
//   SIP: 12 datagrams in (epoll_wait, recvmmsg of one), 15 sent by sendto and
//     2 sendmmsg of two, 500 bytes each;
//   media: 8 sockets made (socket, bind, 3 setsockopt; epoll_ctl, close),
//     4 getrandom, 59 RTP packets of 172 bytes (the ring-back and the answered
//     audio), 3 RTCP of 32 and 1 of 28, each by sendto; 15 timed waits of the
//     10 ms clock (epoll_wait that sleeps);
//   the threads' notices: 8 pipe writes of 392 bytes and 7 of 172, each read
//     back after its epoll_wait; 2 log lines written;
//   call record rows: 7 files of 3,400 bytes made unnamed (O_TMPFILE), written,
//     linked under their names and closed; 2 index files written under a
//     temporary name and renamed; 2 save-log headers (pwrite of 16 bytes,
//     fdatasync), 2 madvise, 2 statx, 1 fdatasync more and a syncfs every
//     second transfer; 3 files flushed (open, statx, sync_file_range,
//     fdatasync, close) and 3 directories (open, fsync, close);
//   5 statx, 1 newfstatat and 2 failed opens of the main loop.
// Its CPU time per transfer is printed for information: it replays quilmd's
// own design (its notices, log lines, files and looks), not the least a
// transfer needs, so it is no floor and never the line's budget; the peer (a
// second thread feeding the SIP datagrams and draining what is sent) is not
// counted.
#pragma once
#include "bench/core/floor_sockets.h"
#include "bench/core/stable_rounds.h"
#include "bench/core/pool_locks.h"
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <string>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace transfer_floor {

constexpr int sip_in = 12, sip_out = 15, sip_out_pairs = 2, sip_bytes = 500;
constexpr int media_sockets = 8, media_random = 4, rtp_packets = 59, rtp_bytes = 172, rtcp_packets = 3,
              rtcp_bytes = 32, clock_waits = 15;
constexpr int notices_out = 8, notice_out_bytes = 392, notices_in = 7, notice_in_bytes = 172, log_lines = 2;
constexpr int rows = 7, row_bytes = 3400, index_files = 2, log_headers = 2, flushed_files = 3, flushed_dirs = 3;
constexpr int main_statx = 5, failed_opens = 2;

using bench::thread_cpu_us;
using bench::udp_socket;

// The CPU microseconds per transfer of the least work of transfers
// transfers, made in a fresh folder under /tmp (where the benchmark's daemon
// keeps its rows); 0 when the sockets, pipes or files could not be made.
inline double round_us(int transfers) {
    char tmpl[] = "/tmp/quilm_transfer_floor_XXXXXX";
    if (!mkdtemp(tmpl)) {
        fprintf(stderr, "attended_transfer_floor: no folder under /tmp: %s\n", strerror(errno));
        return 0;
    }
    std::string dir = tmpl, rows_dir = dir + "/cdr", index_dir = rows_dir + "/index";
    mkdir(rows_dir.c_str(), 0755);
    mkdir(index_dir.c_str(), 0755);
    sockaddr_in sip_adr{}, sink_adr{}, peer_adr{};
    int sip = udp_socket(sip_adr), sink = udp_socket(sink_adr), peer = udp_socket(peer_adr);
    int big = 8 << 20;
    setsockopt(sink, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    setsockopt(sip, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    int notice[2] = {-1, -1};
    int ep = epoll_create1(EPOLL_CLOEXEC), clock_ep = epoll_create1(EPOLL_CLOEXEC);
    int log_fd = open((dir + "/quilmd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int header_fd = open((rows_dir + "/save.log").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (sip < 0 || sink < 0 || peer < 0 || pipe2(notice, O_CLOEXEC | O_NONBLOCK) != 0 || ep < 0 || clock_ep < 0 ||
        log_fd < 0 || header_fd < 0) {
        fprintf(stderr, "attended_transfer_floor: could not make its sockets and files: %s\n", strerror(errno));
        return 0;
    }
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = sip;
    epoll_ctl(ep, EPOLL_CTL_ADD, sip, &e);
    e.data.fd = notice[0];
    epoll_ctl(ep, EPOLL_CTL_ADD, notice[0], &e);

    // The peer: keeps up to a transfer's SIP datagrams waiting ahead of the
    // loop, and drains what the loop sends.
    std::atomic<long> taken{0};
    std::atomic<bool> running{true};
    bench::lock_pool_for_threads();
    std::thread feeder([&] {
        char out[sip_bytes];
        memset(out, 'S', sizeof out);
        char in[2048];
        long sent = 0, total = long(transfers) * sip_in;
        while (running.load(std::memory_order_relaxed)) {
            while (sent < total && sent - taken.load(std::memory_order_relaxed) < sip_in) {
                sendto(peer, out, sizeof out, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sip_adr), sizeof sip_adr);
                sent++;
            }
            while (recv(sink, in, sizeof in, MSG_DONTWAIT) > 0) {}
            usleep(50);
        }
    });

    char sip_text[sip_bytes], rtp[rtp_bytes], row_text[row_bytes], notice_text[notice_out_bytes], in[4096];
    memset(sip_text, 'S', sizeof sip_text);
    memset(rtp, 0x7f, sizeof rtp);
    memset(row_text, 'r', sizeof row_text);
    memset(notice_text, 'n', sizeof notice_text);
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const sockaddr* sink_to = reinterpret_cast<const sockaddr*>(&sink_adr);
    epoll_event ready[64];
    long row_number = 0;
    bool ok = true;
    double start = thread_cpu_us();
    for (int t = 0; t < transfers && ok; t++) {
        // SIP in and out.
        for (int i = 0; i < sip_in; i++) {
            bool got = false;
            while (!got) {
                int n = epoll_wait(ep, ready, 64, 1000);
                if (n <= 0) {
                    ok = false;
                    break;
                }
                mmsghdr m{};
                iovec v{in, sizeof in};
                m.msg_hdr.msg_iov = &v;
                m.msg_hdr.msg_iovlen = 1;
                got = recvmmsg(sip, &m, 1, MSG_DONTWAIT, nullptr) == 1;
            }
            if (!ok) break;
            taken.fetch_add(1, std::memory_order_relaxed);
        }
        for (int i = 0; i < sip_out; i++) sendto(sip, sip_text, sizeof sip_text, MSG_DONTWAIT | MSG_NOSIGNAL, sink_to, sizeof sink_adr);
        for (int i = 0; i < sip_out_pairs; i++) {
            mmsghdr m[2]{};
            iovec v[2] = {{sip_text, sizeof sip_text}, {sip_text, sizeof sip_text}};
            for (int k = 0; k < 2; k++) {
                m[k].msg_hdr.msg_iov = &v[k];
                m[k].msg_hdr.msg_iovlen = 1;
                m[k].msg_hdr.msg_name = &sink_adr;
                m[k].msg_hdr.msg_namelen = sizeof sink_adr;
            }
            sendmmsg(sip, m, 2, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        // The media ports' sockets and their packets.
        int media[media_sockets];
        for (int i = 0; i < media_sockets; i++) {
            sockaddr_in a{};
            media[i] = udp_socket(a, false);
            int one = 1, tos = 0xb8;
            setsockopt(media[i], SOL_IP, IP_PKTINFO, &one, sizeof one);
            setsockopt(media[i], SOL_SOCKET, SO_TIMESTAMP, &one, sizeof one);
            setsockopt(media[i], SOL_IP, IP_TOS, &tos, sizeof tos);
            epoll_event me{};
            me.events = EPOLLIN;
            me.data.fd = media[i];
            epoll_ctl(clock_ep, EPOLL_CTL_ADD, media[i], &me);
        }
        uint32_t ssrc = 0;
        for (int i = 0; i < media_random; i++) getrandom(&ssrc, sizeof ssrc, 0);
        for (int i = 0; i < rtp_packets; i++) {
            if (i % 4 == 0 && i / 4 < clock_waits) epoll_wait(clock_ep, ready, 64, 1);
            rtp[2] = char(i >> 8);
            rtp[3] = char(i);
            sendto(media[(i % 4) * 2], rtp, sizeof rtp, MSG_DONTWAIT | MSG_NOSIGNAL, sink_to, sizeof sink_adr);
        }
        for (int i = 0; i < rtcp_packets; i++)
            sendto(media[i * 2 + 1], rtp, rtcp_bytes, MSG_DONTWAIT | MSG_NOSIGNAL, sink_to, sizeof sink_adr);
        sendto(media[7], rtp, 28, MSG_DONTWAIT | MSG_NOSIGNAL, sink_to, sizeof sink_adr);
        for (int s : media) close(s);
        // The notices between the loop and the media thread.
        for (int i = 0; i < notices_out + notices_in; i++) {
            size_t n = i < notices_out ? notice_out_bytes : notice_in_bytes;
            if (write(notice[1], notice_text, n) != ssize_t(n)) ok = false;
            epoll_wait(ep, ready, 64, 0);
            if (read(notice[0], in, sizeof in) != ssize_t(n)) ok = false;
        }
        for (int i = 0; i < log_lines; i++)
            if (write(log_fd, notice_text, 70) != 70) ok = false;
        // The call record rows.
        for (int i = 0; i < rows; i++) {
            int fd = open(rows_dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0640);
            if (fd < 0 || write(fd, row_text, sizeof row_text) != ssize_t(sizeof row_text)) ok = false;
            char self[40], name[4200];
            snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
            snprintf(name, sizeof name, "%s/%ld.xml", rows_dir.c_str(), ++row_number);
            if (linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) != 0) ok = false;
            close(fd);
        }
        std::string index_path = rows_dir + "/index.txt";
        for (int i = 0; i < index_files; i++) {
            std::string tmp = index_path + ".tmp-" + std::to_string(t) + "-" + std::to_string(i);
            int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
            if (fd < 0 || write(fd, "1\n", 2) != 2) ok = false;
            close(fd);
            int old = open(index_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_PATH);
            if (rename(tmp.c_str(), index_path.c_str()) != 0) ok = false;
            if (old >= 0) close(old);
        }
        struct stat st;
        for (int i = 0; i < log_headers; i++) {
            fstat(header_fd, &st);
            madvise(page, 4096, MADV_DONTNEED);
            if (pwrite(header_fd, notice_text, 16, 0) != 16) ok = false;
            fdatasync(header_fd);
        }
        fdatasync(header_fd);
        if (t % 2 == 0) syncfs(header_fd);
        std::string flushed = index_dir + "/0.bin";
        for (int i = 0; i < flushed_files; i++) {
            int fd = open(flushed.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
            if (fd < 0 || write(fd, row_text, 64) != 64) ok = false;
            fstat(fd, &st);
            sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            fdatasync(fd);
            close(fd);
        }
        for (int i = 0; i < flushed_dirs; i++) {
            int fd = open(index_dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
            fsync(fd);
            close(fd);
        }
        // The main loop's looks at files.
        for (int i = 0; i < main_statx; i++) fstat(log_fd, &st);
        stat(dir.c_str(), &st);
        for (int i = 0; i < failed_opens; i++) {
            int fd = open((dir + "/none.js").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) close(fd);
        }
    }
    double used = thread_cpu_us() - start;
    running = false;
    feeder.join();
    munmap(page, 4096);
    for (int fd : {sip, sink, peer, notice[0], notice[1], ep, clock_ep, log_fd, header_fd}) close(fd);
    std::string remove = "rm -rf " + dir;
    if (system(remove.c_str()) != 0) fprintf(stderr, "attended_transfer_floor: could not remove %s\n", dir.c_str());
    if (!ok) {
        fprintf(stderr, "attended_transfer_floor: a datagram, notice or file did not go through\n");
        return 0;
    }
    return used / transfers;
}

// The transfers of a round.
inline int round_transfers() { return bench::sized(200, 20); }

// The least of three rounds.
inline double floor_us(int transfers = round_transfers()) {
    return bench::least_of_rounds(3, [&] { return round_us(transfers); });
}

}  // namespace transfer_floor
