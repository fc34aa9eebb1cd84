// What the floor programs share: they do a daemon's system calls on one
// thread and count that thread's CPU time.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace bench {

// A socket bound to a port of loopback; its address in a when named (a
// media port's is not looked at, as quilmd does not).
inline int udp_socket(sockaddr_in& a, bool named = true) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        (!named || getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0))
        return s;
    if (s >= 0) close(s);
    return -1;
}

inline double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

}  // namespace bench
