// A replay of one plain call as quilmd carries it in
// call_setup_teardown_bench (two legs, signalling only): the system calls and
// memory moves that strace -f counted in quilmd over the 2,001 calls of one
// round of that bench (per call, from the first INVITE on), done by one
// thread and nothing else:
//   SIP: 8 datagrams in of 364 bytes on average (recvmmsg after epoll_wait),
//     9 out of 493 bytes on average, 4 by sendto and 5 by one sendmmsg;
//   media: the RTP and RTCP sockets of both legs, 4 made (socket, bind, 3
//     setsockopt, epoll_ctl) and closed;
//   call record rows (cdr, cdri and two cdre): each appended to the table's
//     mapped save log (a memory copy of the record), then written as a file
//     made unnamed (O_TMPFILE), 3,093 bytes, linked under its name and
//     closed; one oldest cdre row file removed (the extension's kept CDRs are
//     full); 2 cdre index appends of 170 bytes (pwrite); the save log synced
//     (fdatasync) once per 14 calls and the file system (syncfs) once per
//     100; an index file flushed (sync_file_range, fdatasync) by 24 calls in
//     100 and an index folder (fsync) by 21.
// What quilmd does beyond it is not floor work: the RTCP it sends, the
// threads' notices, log lines, opening each index file again for every
// append, the failed looks for a script file. Its CPU time per call is
// printed for information: it replays quilmd's own way of doing a call (its
// media sockets, its files per row), so it is no floor of the line; the peer
// (a second thread feeding the SIP datagrams and draining what is sent) is
// not counted.
#pragma once
#include "bench/core/floor_sockets.h"
#include "bench/core/stable_rounds.h"
#include "bench/core/pool_locks.h"
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace call_floor {

constexpr int sip_in = 8, sip_in_bytes = 364, sip_out = 4, sip_out_batched = 5, sip_out_bytes = 493;
constexpr int media_sockets = 4;
constexpr int rows = 4, row_bytes = 3093, removed_rows = 1, index_appends = 2, index_bytes = 170;
// How often per 100 calls the syncs come.
constexpr int log_syncs = 7, fs_syncs = 1, index_flushes = 24, folder_flushes = 21;
constexpr size_t log_bytes = 256 * 1024;

// Whether the call numbered call is one of the per_100 in each 100 calls
// that do a thing, spread evenly.
inline bool due(int call, int per_100) { return (call + 1) * per_100 / 100 > call * per_100 / 100; }

using bench::thread_cpu_us;
using bench::udp_socket;

// The CPU microseconds per call of the least work of calls calls, made in a
// fresh folder under /tmp (where the benchmark's daemon keeps its rows); 0
// when the sockets or files could not be made.
inline double round_us(int calls) {
    char tmpl[] = "/tmp/quilm_call_floor_XXXXXX";
    if (!mkdtemp(tmpl)) {
        fprintf(stderr, "call_setup_teardown_floor: no folder under /tmp: %s\n", strerror(errno));
        return 0;
    }
    std::string dir = tmpl, rows_dir = dir + "/cdre", index_dir = rows_dir + "/index";
    mkdir(rows_dir.c_str(), 0755);
    mkdir(index_dir.c_str(), 0755);
    sockaddr_in sip_adr{}, sink_adr{}, peer_adr{};
    int sip = udp_socket(sip_adr), sink = udp_socket(sink_adr), peer = udp_socket(peer_adr);
    int big = 8 << 20;
    setsockopt(sink, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    setsockopt(sip, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    int ep = epoll_create1(EPOLL_CLOEXEC), media_ep = epoll_create1(EPOLL_CLOEXEC);
    int log_fd = open((rows_dir + "/save.log").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    int index_fd = open((index_dir + "/0.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    char* log_map = nullptr;
    if (log_fd >= 0 && ftruncate(log_fd, off_t(log_bytes)) == 0) {
        void* m = mmap(nullptr, log_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, log_fd, 0);
        if (m != MAP_FAILED) log_map = static_cast<char*>(m);
    }
    if (sip < 0 || sink < 0 || peer < 0 || ep < 0 || media_ep < 0 || index_fd < 0 || !log_map) {
        fprintf(stderr, "call_setup_teardown_floor: could not make its sockets and files: %s\n", strerror(errno));
        return 0;
    }
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = sip;
    epoll_ctl(ep, EPOLL_CTL_ADD, sip, &e);

    // The peer: keeps up to a call's SIP datagrams waiting ahead of the
    // loop, and drains what the loop sends.
    std::atomic<long> taken{0};
    std::atomic<bool> running{true};
    bench::lock_pool_for_threads();
    std::thread feeder([&] {
        char out[sip_in_bytes];
        memset(out, 'S', sizeof out);
        char in[2048];
        long sent = 0, total = long(calls) * sip_in;
        while (running.load(std::memory_order_relaxed)) {
            while (sent < total && sent - taken.load(std::memory_order_relaxed) < sip_in) {
                sendto(peer, out, sizeof out, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sip_adr), sizeof sip_adr);
                sent++;
            }
            while (recv(sink, in, sizeof in, MSG_DONTWAIT) > 0) {}
            usleep(50);
        }
    });

    char sip_text[sip_out_bytes], row_text[row_bytes], index_text[index_bytes], in[sip_in][2048];
    memset(sip_text, 'S', sizeof sip_text);
    memset(row_text, 'r', sizeof row_text);
    memset(index_text, 'i', sizeof index_text);
    const sockaddr* sink_to = reinterpret_cast<const sockaddr*>(&sink_adr);
    epoll_event ready[64];
    size_t log_end = 0;
    off_t index_end = 0;
    long row_number = 0;
    bool ok = true;
    double start = thread_cpu_us();
    for (int c = 0; c < calls && ok; c++) {
        // SIP in, as many at once as are waiting, and out.
        for (int got = 0; got < sip_in && ok;) {
            if (epoll_wait(ep, ready, 64, 1000) <= 0) {
                ok = false;
                break;
            }
            mmsghdr m[sip_in]{};
            iovec v[sip_in];
            for (int k = 0; k < sip_in; k++) {
                v[k] = {in[k], sizeof in[k]};
                m[k].msg_hdr.msg_iov = &v[k];
                m[k].msg_hdr.msg_iovlen = 1;
            }
            int n = recvmmsg(sip, m, unsigned(sip_in - got), MSG_DONTWAIT, nullptr);
            if (n > 0) {
                got += n;
                taken.fetch_add(n, std::memory_order_relaxed);
            }
        }
        if (!ok) break;
        for (int i = 0; i < sip_out; i++)
            sendto(sip, sip_text, sizeof sip_text, MSG_DONTWAIT | MSG_NOSIGNAL, sink_to, sizeof sink_adr);
        mmsghdr m[sip_out_batched]{};
        iovec v[sip_out_batched];
        for (int k = 0; k < sip_out_batched; k++) {
            v[k] = {sip_text, sizeof sip_text};
            m[k].msg_hdr.msg_iov = &v[k];
            m[k].msg_hdr.msg_iovlen = 1;
            m[k].msg_hdr.msg_name = &sink_adr;
            m[k].msg_hdr.msg_namelen = sizeof sink_adr;
        }
        sendmmsg(sip, m, sip_out_batched, MSG_DONTWAIT | MSG_NOSIGNAL);
        // The legs' media sockets.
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
            epoll_ctl(media_ep, EPOLL_CTL_ADD, media[i], &me);
        }
        for (int s : media) close(s);
        // The call record rows: in the save log, then in their files.
        for (int i = 0; i < rows; i++) {
            if (log_end + row_bytes > log_bytes) log_end = 0;
            memcpy(log_map + log_end, row_text, row_bytes);
            log_end += row_bytes;
        }
        for (int i = 0; i < index_appends; i++) {
            if (pwrite(index_fd, index_text, index_bytes, index_end) != index_bytes) ok = false;
            index_end += index_bytes;
        }
        for (int i = 0; i < rows; i++) {
            int fd = open(rows_dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0640);
            if (fd < 0 || write(fd, row_text, sizeof row_text) != ssize_t(sizeof row_text)) ok = false;
            char self[40], name[4200];
            snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
            snprintf(name, sizeof name, "%s/%ld.xml", rows_dir.c_str(), ++row_number);
            if (linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) != 0) ok = false;
            if (fd >= 0) close(fd);
        }
        for (int i = 0; i < removed_rows && row_number > rows; i++) {
            char name[4200];
            snprintf(name, sizeof name, "%s/%ld.xml", rows_dir.c_str(), row_number - rows - i);
            if (unlink(name) != 0) ok = false;
        }
        if (due(c, log_syncs)) fdatasync(log_fd);
        if (due(c, fs_syncs)) syncfs(log_fd);
        if (due(c, index_flushes)) {
            sync_file_range(index_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            fdatasync(index_fd);
        }
        if (due(c, folder_flushes)) {
            int fd = open(index_dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
            if (fd < 0 || fsync(fd) != 0) ok = false;
            if (fd >= 0) close(fd);
        }
    }
    double used = thread_cpu_us() - start;
    running = false;
    feeder.join();
    munmap(log_map, log_bytes);
    for (int fd : {sip, sink, peer, ep, media_ep, log_fd, index_fd}) close(fd);
    std::string remove = "rm -rf " + dir;
    if (system(remove.c_str()) != 0) fprintf(stderr, "call_setup_teardown_floor: could not remove %s\n", dir.c_str());
    if (!ok) {
        fprintf(stderr, "call_setup_teardown_floor: a datagram or file did not go through\n");
        return 0;
    }
    return used / calls;
}

// The calls of a round.
inline int round_calls() { return bench::sized(2000, 100); }

// The least of three rounds.
inline double floor_us(int calls = round_calls()) {
    return bench::least_of_rounds(3, [&] { return round_us(calls); });
}

}  // namespace call_floor
