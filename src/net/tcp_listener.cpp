/*
 * Opens listening TCP sockets on IPv4 or IPv6 and accepts connections from them, keeping their
 * state in a counted body. open() closes the former descriptor, binds a new one, stores it in the
 * body and lets listen() start the queue; listen() closes it again if the kernel refuses. accept()
 * leads into tcp_socket::accept(), which takes a share of the listener's body before it asks the
 * kernel for a connection. One spare descriptor serves all the listeners: open() reserves it, and
 * an accept that runs out of descriptors spends and renews it.
 */
#include "net/tcp_listener.h"
#include "core/format.h"
#include "core/log.h"
#include "net/ip_port.h"
#include "net/tcp_body.h"
#include "net/tcp_socket.h"
#include "util/address.h"
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One descriptor held in reserve: when accept() fails for want of descriptors,
// the pending connection would keep the listener readable and the loop would
// spin. Giving up the spare lets us accept that connection and close it at once.
int spare_fd = -1;

void spare_reserve() {
    // A spare still held is kept. If the open fails, spare_fd stays -1 and the next call tries
    // again.
    if (spare_fd < 0) spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void shed_pending_connection(int listen_fd) {
    if (spare_fd >= 0) {
        ::close(spare_fd);
        spare_fd = -1;
    }
    // The listener is non-blocking, so this returns at once if the connection has gone in the
    // meantime.
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) ::close(c);
    spare_reserve();
}

const char* bind_error_suffix(int e) {
    switch (e) {
    case EACCES: return " (EACCES)";
    case EADDRINUSE: return " (EADDRINUSE)";
    case EINVAL: return " (EINVAL)";
    default: return "";
    }
}

bool all_zero(const str& a) {
    for (int i = 0; i < a.length(); i++)
        if (a.at(i) != 0) return false;
    return true;
}

int bound_port(int fd) {
    // Room for either family, as the kernel fills in the one the socket has. A failed query gives
    // port 0.
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

}  // namespace

void tcp_listener_body_release(tcp_listener_body* body) {
    // The count drops before it is tested: with two shares, 2 becomes 1 and the body stays; the
    // next call makes it 0, closes the descriptor and deletes the body.
    if (!body || --body->refs > 0) return;
    if (body->fd >= 0) ::close(body->fd);
    delete body;
}

tcp_listener::tcp_listener() : body(new tcp_listener_body) {}

tcp_listener::tcp_listener(const tcp_listener& other) : body(other.body) {
    if (body) body->refs++;
}

tcp_listener& tcp_listener::operator=(const tcp_listener& other) {
    // Needed for self-assignment: release() sets this handle's body to null, and other.body, being
    // the same field, would then be read as null and the share lost.
    if (other.body == body) return *this;
    if (other.body) other.body->refs++;
    release();
    body = other.body;
    return *this;
}

void tcp_listener::release() {
    tcp_listener_body* b = body;
    body = nullptr;
    tcp_listener_body_release(b);
}

void tcp_listener::close() {
    if (!body) return;
    if (body->fd >= 0) ::close(body->fd);
    // The body is shared, so each copy of this handle sees -1 from here on. Connections already
    // accepted have descriptors of their own and go on.
    body->fd = -1;
    body->listening = false;
}

int tcp_listener::descriptor() const { return body ? body->fd : -1; }
int tcp_listener::port() const { return body ? body->port : 0; }
int tcp_listener::backlog() const { return body ? body->backlog : 0; }
str tcp_listener::address() const { return body ? body->address : str(); }
bool tcp_listener::is_ipv6() const { return body && body->address.length() == 16; }

bool tcp_listener::open(int port, const str& address) {
    if (!body) return false;
    // Comes first, so an open() that fails further down leaves the listener with descriptor -1 and
    // not with its former socket.
    close();
    spare_reserve();
    str text = address.empty() ? str() : ip_adr_to_text(address, true);
    int fd;
    int used_port = port;
    if (address.length() == 16) {
        fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            LOG_AT(log_general, 0, 0, str("(IPv6)Could not open socket"));
            return false;
        }
        fd_set_nonblocking(fd);
        int on = 1;
        if (all_zero(address)) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        // Lets the port be bound while earlier connections on it are still in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in6 sa;
        ip_port(address, port).to_sockaddr_in6(sa);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            // Saved before close() and the logging, which may overwrite errno.
            int e = errno;
            ::close(fd);
            LOG_AT(log_general, 0, 0, format_text("TCP (IPv6): Could not bind socket to port %d on IP %s%s",
                   {format_arg_int(port), format_arg_str(text), format_arg_cstr(bind_error_suffix(e))}));
            return false;
        }
        // Port 0 takes the kernel's choice, which the owner needs to announce.
        if (port == 0) used_port = bound_port(fd);
        LOG_AT(log_general, 7, 0, format_text("TCP (IPv6): Opening socket on %s:%d", {format_arg_str(text), format_arg_int(used_port)}));
    } else {
        sockaddr_in sa;
        ip_port().to_sockaddr_in(sa);
        sa.sin_port = htons(static_cast<uint16_t>(port));
        if (!text.empty()) {
            str z = text;
            // inet_addr() reads up to a zero byte, so the copy gets one at its end.
            z += zero_byte_str;
            in_addr_t a = inet_addr(z.data());
            sa.sin_addr.s_addr = a == INADDR_NONE ? htonl(INADDR_ANY) : a;
        }
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            LOG_AT(log_general, 0, 0, str("TCP (IPv4):Could not open socket"));
            return false;
        }
        fd_set_nonblocking(fd);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            int e = errno;
            ::close(fd);
            if (log_enabled(log_general, 0)) {
                if (text.empty())
                    log_message(log_general, 0, 0, format_text("TCP (IPv4): Could not bind socket to port %d%s",
                                            {format_arg_int(port), format_arg_cstr(bind_error_suffix(e))}));
                else
                    log_message(log_general, 0, 0, format_text("TCP (IPv4): Could not bind socket to port %d on IP %s%s",
                                            {format_arg_int(port), format_arg_str(text),
                                             format_arg_cstr(bind_error_suffix(e))}));
            }
            return false;
        }
        if (port == 0) used_port = bound_port(fd);
        LOG_AT(log_general, 7, 0, format_text("TCP (IPv4): Opening socket on %s:%d", {format_arg_str(text), format_arg_int(used_port)}));
    }
    // Stored before listen() is called, which works on body->fd and returns at once while that is
    // negative.
    body->fd = fd;
    body->listening = false;
    // A burst of connects overflows a short queue: the kernel then drops SYNs
    // or answers with cookies the loop never sees, and clients wait for their
    // one-second retransmits. Take the longest queue the clamp allows.
    listen(tcp_listener_backlog_max);
    body->port = used_port;
    body->address = address;
    return true;
}

void tcp_listener::listen(int backlog) {
    if (!body || body->fd < 0) return;
    if (backlog < 0) backlog = 0;
    if (backlog > tcp_listener_backlog_max) backlog = tcp_listener_backlog_max;
    // Repeating the current backlog costs no system call. A different one runs ::listen() again on
    // the bound socket, which changes the queue length without a new bind. A request for 500 is
    // clamped to 128 first, so it matches a queue opened with 128.
    if (body->listening && body->backlog == backlog) return;
    body->backlog = backlog;
    if (::listen(body->fd, backlog) != 0) {
        ::close(body->fd);
        body->fd = -1;
        body->listening = false;
        LOG_AT(log_general, 0, 0, str("Could not listen"));
        return;
    }
    body->listening = true;
}

void tcp_listener::accept(tcp_socket& connection) {
    connection.release();
    connection.accept(*this);
}

void tcp_socket::accept(tcp_listener& listener) {
    release();
    tcp_listener_body* lb = listener.body;
    if (!lb) return;
    body = new tcp_socket_body;
    body->listener = lb;
    // The share is taken before the accept and kept even if that fails; release() of the socket
    // gives it back.
    lb->refs++;
    bool v6 = lb->address.length() == 16;
    sockaddr_storage ss;
    socklen_t len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    int fd = ::accept4(lb->fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        // Saved first, because shedding a connection makes system calls that overwrite errno, and
        // the log line below needs the accept's own error.
        int e = errno;
        if (e == EMFILE || e == ENFILE) shed_pending_connection(lb->fd);
        if (log_enabled(log_general, 8)) {
            const char* m;
            switch (e) {
            case EAGAIN: m = v6 ? "Accept6 would block" : "Accept would block"; break;
            case ECONNABORTED: m = v6 ? "Accept6 connection already aborted" : "Accept connection already aborted"; break;
            case EMFILE: m = "Too many open file descriptors"; break;
            case ENFILE: m = "Too many open files"; break;
            default: m = v6 ? "Accept6 failed" : "Accept failed"; break;
            }
            log_message(log_general, 8, 0, str(m));
        }
        return;
    }
    body->fd = fd;
    if (v6) body->remote.from_sockaddr_in6(*reinterpret_cast<sockaddr_in6*>(&ss));
    else body->remote.from_sockaddr_in(*reinterpret_cast<sockaddr_in*>(&ss));
    // Called for its effect: it asks for the local address while the descriptor is open and keeps
    // it in the body. It chooses the address family by the remote address, so that has to be set
    // before.
    local_adr();
}
