// Shared by the tests that run a peer on the loopback addresses: ports on an
// address of 127.0.0.0/8, bound at once or tried again while another program
// takes them first; whether the peer's process holds a socket there (so a
// test waits for its peer's socket rather than for a time); and a whole
// file's text.
#pragma once
#include <arpa/inet.h>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace test_loopback {

inline sockaddr_in address(const char* adr, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, adr, &a.sin_addr);
    a.sin_port = htons(uint16_t(port));
    return a;
}

// How one try on a port went: bound; taken by another program meanwhile, so
// that another port is worth a try; or failed for another reason.
enum class port_try { bound, taken, failed };

namespace detail {
// A port the kernel hands out on the address right now. Only a candidate:
// the socket is closed again, and anything may take the port next.
inline int candidate_port(const char* adr, int type) {
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) return 0;
    sockaddr_in a = address(adr, 0);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}
inline port_try outcome(bool bound) { return bound ? port_try::bound : port_try::taken; }
inline port_try outcome(port_try t) { return t; }
}  // namespace detail

// For what takes a port number rather than a bound socket (code under test
// that reads its port from a setting, a peer that binds its own): open(port)
// binds on a candidate port of the address and answers a port_try, or true
// when bound. Anything on the machine may take a candidate before it is bound,
// so a taken one (or false) is followed by another, 30 tries at most. The port
// bound, or 0.
template <class Open>
int bind_retrying(const char* adr, int type, Open&& open) {
    for (int attempt = 0; attempt < 30; attempt++) {
        int port = detail::candidate_port(adr, type);
        if (port <= 0) continue;
        port_try t = detail::outcome(open(port));
        if (t == port_try::bound) return port;
        if (t == port_try::failed) return 0;
    }
    return 0;
}

// A socket of the type bound on the address, on a port the kernel picks, and
// that port; -1 when none could be had.
inline int bound_socket(const char* adr, int type, int& port) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a = address(adr, 0);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Whether the process owns a socket that /proc/net/<table> lists on the IPv4
// address and port; with a state ("0A": listening) only in that state.
inline bool socket_owned_by(pid_t pid, const char* table, const char* adr, int port, const char* state = nullptr) {
    in_addr a{};
    inet_pton(AF_INET, adr, &a);
    char want[32];
    snprintf(want, sizeof want, "%08X:%04X", a.s_addr, port);
    std::ifstream f(std::string("/proc/net/") + table);
    std::string line;
    std::set<std::string> inodes;
    while (std::getline(f, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (local == want && (!state || st == state)) inodes.insert("socket:[" + inode + "]");
    }
    if (inodes.empty()) return false;
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        char target[256];
        ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
        if (n > 0 && inodes.count(std::string(target, size_t(n)))) found = true;
    }
    closedir(d);
    return found;
}

inline std::string file_text(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace test_loopback
