#include "net/udp_socket.h"
#include "core/format.h"
#include "core/log.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

socklen_t to_sockaddr(const str& adr, int port, sockaddr_storage& ss) {
    memset(&ss, 0, sizeof ss);
    if (adr.length() == 16) {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(uint16_t(port));
        memcpy(&s6->sin6_addr, adr.data(), 16);
        return sizeof(sockaddr_in6);
    }
    auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(uint16_t(port));
    if (adr.length() == 4) memcpy(&s4->sin_addr, adr.data(), 4);
    return sizeof(sockaddr_in);
}

ip_port from_sockaddr(const sockaddr_storage& ss) {
    if (ss.ss_family == AF_INET6) {
        auto* s6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        return ip_port(str(reinterpret_cast<const char*>(&s6->sin6_addr), 16), ntohs(s6->sin6_port));
    }
    auto* s4 = reinterpret_cast<const sockaddr_in*>(&ss);
    return ip_port(str(reinterpret_cast<const char*>(&s4->sin_addr), 4), ntohs(s4->sin_port));
}

}  // namespace

bool udp_socket::open(const char* name, int port, const str& local_adr, int) {
    close();
    if (port < 0 || port > 65535) {
        if (log_enabled(log_general, 1))
            log_message(log_general, 1, 0, format_text("UDP: Illegal port number for %s", {format_arg_cstr(name)}));
        return false;
    }
    fam = local_adr.length() == 16 ? AF_INET6 : AF_INET;
    fd = ::socket(fam, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (log_enabled(log_general, 1))
            log_message(log_general, 1, 0,
                        format_text("UDP: Could not create socket for %s (errno %d)",
                                    {format_arg_cstr(name), format_arg_int(errno)}));
        return false;
    }
    sockaddr_storage ss;
    socklen_t len = to_sockaddr(local_adr, port, ss);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        int e = errno;
        ::close(fd);
        fd = -1;
        if (log_enabled(log_general, 1))
            log_message(log_general, 1, 0,
                        format_text("UDP: Could not bind %s to port %d (errno %d)",
                                    {format_arg_cstr(name), format_arg_int(port), format_arg_int(e)}));
        return false;
    }
    return true;
}

void udp_socket::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

ip_port udp_socket::local_address() const {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return ip_port();
    return from_sockaddr(ss);
}

bool udp_socket::send(const str& text) { return send(text, text.length()); }

bool udp_socket::send(const str& text, int n) {
    if (fd < 0 || text.empty() || n <= 0) return false;
    if (n > text.length()) n = text.length();
    sockaddr_storage ss;
    socklen_t len = to_sockaddr(destination.adr, destination.port, ss);
    ssize_t sent = ::sendto(fd, text.data(), size_t(n), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), len);
    return sent == n;
}

bool udp_socket::receive(str& data, ip_port& from) {
    if (fd < 0) return false;
    char buf[65536];
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&ss), &len);
    if (n < 0) return false;
    data = str(buf, int(n));
    from = from_sockaddr(ss);
    return true;
}
