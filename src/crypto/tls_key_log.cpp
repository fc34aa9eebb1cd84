#include "crypto/tls_key_log.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "util/encoding.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

str key_log_file;
int udp_fd = -1;
sockaddr_storage destination{};
socklen_t destination_length = 0;

void log_line(int level, const str& text) { LOG_AT(log_general, level, 0, text); }

str c_text(const str& s) { return s + str(char(0)); }

// Appends with owner-only permission, also when the file was removed while
// running: the secrets must never land in a file others can read.
void append_line(const str& path, const str& line) {
    str name = c_text(path);
    int fd = open(name.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_line(1, format_text("Could not open %s for writing", {format_arg_str(path)}));
        return;
    }
    ssize_t n = write(fd, line.data(), size_t(line.length()));
    if (n != ssize_t(line.length())) log_line(1, format_text("Could not write %s", {format_arg_str(path)}));
    close(fd);
}

}  // namespace

void tls_key_log_set_file(const str& path) { key_log_file = path; }

bool tls_key_log_open_address(const str& text) {
    str host, port_text;
    if (text.starts_with("[")) {
        int close_at = text.find(']');
        if (close_at > 0) {
            host = text.substr(1, close_at - 1);
            str rest = text.substr(close_at + 1);
            if (rest.starts_with(":")) port_text = rest.substr(1);
        }
    } else {
        int colon = text.find(':');
        host = colon < 0 ? text : text.left(colon);
        if (colon >= 0) port_text = text.substr(colon + 1);
    }
    int port = port_text.to_int();
    sockaddr_storage address{};
    socklen_t length = 0;
    str host_c = c_text(host);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, host_c.data(), &v4->sin_addr) == 1 && v4->sin_addr.s_addr != 0) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host_c.data(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        length = sizeof(sockaddr_in6);
    }
    if (length == 0 || port <= 0 || port > 65535) {
        log_line(1, format_text("Cannot parse key logging destination %s", {format_arg_str(text)}));
        return false;
    }
    int fd = socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        log_line(1, format_text("Key logging: cannot open a UDP socket: %s", {format_arg_cstr(strerror(errno))}));
        return false;
    }
    if (udp_fd >= 0) close(udp_fd);
    udp_fd = fd;
    destination = address;
    destination_length = length;
    return true;
}

bool tls_key_log_address_open() { return udp_fd >= 0; }

void tls_key_log_close_address() {
    if (udp_fd >= 0) close(udp_fd);
    udp_fd = -1;
}

void tls_key_log_record(const str& session_file, const str& suite_name, const str& client_random,
                        const str& master_secret) {
    if (!session_file.empty() && !key_log_file.empty())
        append_line(key_log_file, str("CLIENT_RANDOM ") + hex_encode(client_random, false) + " " +
                                      hex_encode(master_secret, false) + "\n");
    if (udp_fd < 0) return;
    str datagram = format_text("{\"cipher\":\"%s\",\"sessionid\":\"%s\",\"mastersecret\":\"%s\"}",
                               {format_arg_str(suite_name), format_arg_str(hex_encode(client_random, false)),
                                format_arg_str(hex_encode(master_secret, false))});
    // A datagram that cannot go is dropped: the handshake goes on.
    ssize_t ignored = sendto(udp_fd, datagram.data(), size_t(datagram.length()), 0,
                             reinterpret_cast<const sockaddr*>(&destination), destination_length);
    (void)ignored;
}
