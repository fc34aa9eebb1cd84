// Shared by the tests that run a peer on the loopback addresses: free ports on
// an address of 127.0.0.0/8, whether the peer's process holds a socket there (so
// a test waits for its peer's socket rather than for a time), and a whole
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

// A port of that socket type on the address nobody uses (the socket is closed again).
inline int free_port(const char* adr, int type) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a = address(adr, 0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}
inline int free_udp_port(const char* adr = "127.0.0.1") { return free_port(adr, SOCK_DGRAM); }
inline int free_tcp_port(const char* adr = "127.0.0.1") { return free_port(adr, SOCK_STREAM); }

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
