// Shared by the tests that run a peer on the loopback addresses: ports on an
// address of 127.0.0.0/8, bound at once or tried again while another program
// takes them first; whether the peer's process holds a socket there, or
// which port it was given where it bound port 0 (so a test waits for its
// peer's socket rather than for a time); and a whole file's text.
#pragma once
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <netinet/in.h>
#include <set>
#include <sstream>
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

// A TCP client connected to the port on 127.0.0.1; -1 when refused.
inline int connect_tcp(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = address("127.0.0.1", port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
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

namespace detail {
// The inodes of the sockets among the process's descriptors: a handful,
// where the tables of /proc/net list every socket of the machine (tens of
// thousands on a busy one).
inline std::set<unsigned long> socket_inodes_of(pid_t pid) {
    std::set<unsigned long> inodes;
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (!d) return inodes;
    while (dirent* e = readdir(d)) {
        char target[64];
        ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        unsigned long inode = 0;
        if (sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    closedir(d);
    return inodes;
}

// The port of the first socket of /proc/net/<table> among the inodes whose
// local address is one of adrs (network order) and, with a state ("0A":
// listening), in that state; with want_port, only on that port. 0 when none.
inline int table_port(const char* table, const std::set<unsigned long>& inodes, std::initializer_list<in_addr_t> adrs,
                      const char* state, int want_port) {
    if (inodes.empty()) return 0;
    FILE* f = fopen((std::string("/proc/net/") + table).c_str(), "r");
    if (!f) return 0;
    unsigned want_state = state ? unsigned(strtoul(state, nullptr, 16)) : 0;
    char line[512];
    int found = 0;
    while (!found && fgets(line, sizeof line, f)) {
        unsigned adr = 0, port = 0, st = 0;
        unsigned long inode = 0;
        if (sscanf(line, " %*d: %x:%x %*x:%*x %x %*x:%*x %*x:%*x %*x %*u %*u %lu", &adr, &port, &st, &inode) != 4)
            continue;
        if (!inodes.count(inode) || (state && st != want_state) || (want_port && int(port) != want_port)) continue;
        for (in_addr_t a : adrs)
            if (adr == a) found = int(port);
    }
    fclose(f);
    return found;
}
}  // namespace detail

// Whether the process owns a socket that /proc/net/<table> lists on the IPv4
// address and port; with a state ("0A": listening) only in that state. The
// table is read only once the process has a socket at all.
inline bool socket_owned_by(pid_t pid, const char* table, const char* adr, int port, const char* state = nullptr) {
    in_addr a{};
    inet_pton(AF_INET, adr, &a);
    return port > 0 && detail::table_port(table, detail::socket_inodes_of(pid), {a.s_addr}, state, port) == port;
}

// The port of a socket the process owns that /proc/net/<table> lists on the
// IPv4 address or the any address (with a state, only in that state): the
// port a peer told to bind port 0 was given. 0 when it has none (yet).
inline int port_owned_by(pid_t pid, const char* table, const char* adr, const char* state = nullptr) {
    in_addr a{};
    inet_pton(AF_INET, adr, &a);
    return detail::table_port(table, detail::socket_inodes_of(pid), {a.s_addr, htonl(INADDR_ANY)}, state, 0);
}

inline std::string file_text(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace test_loopback
