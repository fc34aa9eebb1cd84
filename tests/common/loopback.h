// Shared by the tests that run a peer on the loopback addresses: free ports on
// an address of 127.0.0.0/8, whether the kernel lists a socket there (so a test
// waits for its peer's socket rather than for a time), and a whole file's text.
#pragma once
#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <iterator>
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

// Whether /proc/net/<table> lists a socket on the IPv4 address and port;
// with a state ("0A": listening) only in that state.
inline bool socket_listed(const char* table, const char* adr, int port, const char* state = nullptr) {
    in_addr a{};
    inet_pton(AF_INET, adr, &a);
    char want[32];
    snprintf(want, sizeof want, "%08X:%04X", a.s_addr, port);
    std::ifstream f(std::string("/proc/net/") + table);
    std::string line;
    while (std::getline(f, line))
        if (line.find(want) != std::string::npos && (!state || line.find(std::string(" ") + state + " ") != std::string::npos))
            return true;
    return false;
}
inline bool udp_bound(const char* adr, int port) { return socket_listed("udp", adr, port); }
inline bool tcp_listening(const char* adr, int port) { return socket_listed("tcp", adr, port, "0A"); }

inline std::string file_text(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace test_loopback
