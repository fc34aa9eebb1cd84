/*
 * Sends and receives data over a connection whose state is in a counted body shared by copies of
 * the handle. The body may use a descriptor, a tunnel known by id or name, or capture its output
 * for take_output(). Outgoing data is queued as chunks, merged into one output buffer and from
 * there given to the kernel or the tunnel; what the kernel does not take waits for the next
 * send(). connect() does not wait for the handshake: finish_connect() reports its progress, and
 * send() calls it before the first data goes out.
 */
#include "net/tcp_socket.h"
#include "core/format.h"
#include "core/log.h"
#include "net/interfaces.h"
#include "net/tcp_body.h"
#include "util/address.h"
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The empty value the address operations give for an empty handle.
const ip_port no_address;

void close_descriptor(tcp_socket_body* b) {
    // Can be called twice, as the descriptor is set to -1 after closing. Queued output is left
    // alone.
    if (b->fd >= 0) ::close(b->fd);
    b->fd = -1;
    b->connecting = false;
}

// Moves queued chunks into the output buffer while it holds at most 64 KiB - 1,
// so that many small chunks leave in few send() calls.
void merge_chunks(tcp_socket_body* b) {
    // Chunks are not split, so the last one may carry the buffer past the limit: with 65000 bytes
    // in it a chunk of 10000 still goes in, and the loop stops at 75000.
    while (!b->chunks.empty() && b->output.length() <= 65535) {
        b->output += b->chunks.front();
        b->chunks.pop_front();
    }
}

// A peer decides where these connections go and when they fail (a Via, a
// reset): their lines are limited per address.
const log_limit_site socket_failed_site{}, connect_failed_site{}, connect_ended_site{}, send_closed_site{},
    send_failed_site{};

void log_remote(const log_limit_site& site, int level, const char* format, int length, const ip_port& remote, int code,
                bool with_code) {
    // Checked first, so no text is built for a line that would not be written. The format needs
    // "%d" and "%s", and a further "%d" exactly when with_code is set.
    if (!log_enabled(log_general, level)) return;
    str adr = ip_adr_to_text(remote.adr, true);
    str text = with_code ? format_text(format, {format_arg_int(length), format_arg_str(adr), format_arg_int(code)})
                         : format_text(format, {format_arg_int(length), format_arg_str(adr)});
    log_limited_message(site, adr, log_limit_system, log_general, level, 0, text);
}

void log_address(const log_limit_site& site, int level, const char* format, const ip_port& value) {
    if (!log_enabled(log_general, level)) return;
    log_limited_message(site, ip_adr_to_text(value.adr, true), log_limit_system, log_general, level, 0,
                        format_text(format, {format_arg_ip_port(value)}));
}

}  // namespace

// These carry the output of tunnelled sockets. The id or name selects the tunnel, the address
// tells which connection the data belongs to, and an empty string means that it closed.
provider<void(int, const ip_port&, const str&)> tunnel_server_send("tunnel_server_send", provider_need::optional);
provider<void(const str&, const ip_port&, const str&)> tunnel_client_send("tunnel_client_send", provider_need::optional);

tcp_socket::tcp_socket(const tcp_socket& other) : body(other.body) {
    if (body) body->refs++;
}

tcp_socket& tcp_socket::operator=(const tcp_socket& other) {
    // Without this test self-assignment would lose the body, because release() empties the very
    // handle that is read afterwards.
    if (other.body == body) return *this;
    if (other.body) other.body->refs++;
    release();
    body = other.body;
    return *this;
}

tcp_socket& tcp_socket::operator=(tcp_socket&& other) noexcept {
    if (&other == this) return *this;
    // The other handle's share moves over and the count stays as it is. Two handles of one body
    // work too: release() takes the count from 2 to 1, and the remaining share changes hands.
    release();
    body = other.body;
    other.body = nullptr;
    return *this;
}

void tcp_socket::release() {
    tcp_socket_body* b = body;
    if (!b) return;
    // The handle is emptied first, so code reached through the tunnel calls below finds no body in
    // it. Output still queued when the last share goes is dropped unsent.
    body = nullptr;
    if (--b->refs > 0) return;
    close_descriptor(b);
    // An empty record tells the far end of the tunnel that this connection closed.
    if (b->tunnel_id != 0) tunnel_server_send(b->tunnel_id, b->remote, str());
    if (!b->tunnel_name.empty()) tunnel_client_send(b->tunnel_name, b->remote, str());
    if (b->listener) tcp_listener_body_release(b->listener);
    delete b;
}

// Asks about the descriptor alone: a tunnelled or capturing socket may have none and still accept
// data in send().
bool tcp_socket::is_open() const { return body && body->fd >= 0; }

int tcp_socket::descriptor() const { return body ? body->fd : -1; }

bool tcp_socket::has_pending_output() const { return body && (!body->chunks.empty() || !body->output.empty()); }

int tcp_socket::pending_output_length() const {
    if (!body) return 0;
    int n = body->output.length();
    for (const str& c : body->chunks) n += c.length();
    return n;
}

bool tcp_socket::is_tunnelled() const { return body && (body->tunnel_id != 0 || !body->tunnel_name.empty()); }

bool tcp_socket::is_connecting() const { return body && body->fd >= 0 && body->connecting; }

void tcp_socket::connect(const ip_port& destination) {
    release();
    body = new tcp_socket_body;
    // Set before anything can fail, so remote_adr() gives the destination even after a failed
    // connect.
    body->remote = destination;
    bool v6 = destination.adr.length() == 16;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_address(socket_failed_site, 0, "Could not open a socket for %s", destination);
        return;
    }
    body->fd = fd;
    // Has to come before connect(), which would otherwise wait for the handshake.
    fd_set_nonblocking(fd);
    int rc;
    if (v6) {
        sockaddr_in6 sa;
        destination.to_sockaddr_in6(sa);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        if (rc == 0 || errno == EINPROGRESS) body->remote.from_sockaddr_in6(sa);
    } else {
        sockaddr_in sa;
        destination.to_sockaddr_in(sa);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        if (rc == 0 || errno == EINPROGRESS) body->remote.from_sockaddr_in(sa);
    }
    if (rc == 0) return;
    if (errno == EINPROGRESS) {
        body->connecting = true;
        return;
    }
    log_address(connect_failed_site, 3, "Could not connect to %s", destination);
    close_descriptor(body);
}

// Returns 1 when connected, 0 while the handshake runs and -1 when there is no connection or it
// failed. A tunnelled socket without a descriptor has no handshake to wait for and counts as
// connected.
int tcp_socket::finish_connect() {
    if (!body) return -1;
    if (body->fd < 0) return is_tunnelled() ? 1 : -1;
    if (!body->connecting) return 1;
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so the error has to be acted on in this call. Once it has
    // closed the descriptor, later calls return -1 from the test above.
    if (getsockopt(body->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) {
        // No error yet is not the same as connected: the handshake may still run.
        sockaddr_storage peer;
        socklen_t plen = sizeof peer;
        if (getpeername(body->fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) {
            if (errno == ENOTCONN) return 0;
            err = errno;
        } else {
            body->connecting = false;
            return 1;
        }
    }
    if (err == EINPROGRESS || err == EALREADY || err == EINTR) return 0;
    log_address(connect_ended_site, 3, "Could not connect to %s", body->remote);
    close_descriptor(body);
    return -1;
}

void tcp_socket::set_tunnel_connection(int tunnel_id, const ip_port& remote, const ip_port& local) {
    // An existing body is reused, so the handles that share it become tunnelled as well. An id of
    // 0 means no tunnel.
    if (!body) body = new tcp_socket_body;
    body->tunnel_id = tunnel_id;
    body->remote = remote;
    body->local = local;
}

void tcp_socket::set_tunnel_client(const str& tunnel_name, const ip_port& remote, const ip_port& local) {
    if (!body) body = new tcp_socket_body;
    body->tunnel_name = tunnel_name;
    body->remote = remote;
    body->local = local;
}

void tcp_socket::set_capture(const ip_port& remote) {
    if (!body) body = new tcp_socket_body;
    // send() tests this flag before the tunnel and the descriptor, so its data stays in the queue
    // until take_output() fetches it.
    body->capture = true;
    body->remote = remote;
}

str tcp_socket::take_output() {
    if (!body) return str();
    // One merge may not empty the queue: of 100 chunks of 1000 bytes, 66 are returned and 34 stay.
    // A caller that wants everything repeats this while has_pending_output() is true.
    merge_chunks(body);
    str out = body->output;
    body->output.clear();
    return out;
}

void tcp_socket::queue_chunk(const str& data) {
    // Nothing is sent here; the chunk goes out with the next send(), which may be given empty data
    // for that purpose.
    if (body && !data.empty()) body->chunks.push_back(data);
}

// True means that the data was accepted, not that it has left: it may still be waiting in the
// body. False means that the connection cannot be used.
bool tcp_socket::send(const str& data) {
    tcp_socket_body* b = body;
    if (!b) return false;
    if (b->capture) {
        if (!data.empty()) b->chunks.push_back(data);
        return true;
    }
    if (b->tunnel_id != 0 || !b->tunnel_name.empty()) {
        if (!data.empty()) b->chunks.push_back(data);
        merge_chunks(b);
        // An empty record would tell the far end that the connection closed, so none is sent from
        // here.
        if (b->output.empty()) return true;
        if (b->tunnel_id != 0) {
            tunnel_server_send(b->tunnel_id, b->remote, b->output);
        } else {
            tunnel_client_send(b->tunnel_name, b->remote, b->output);
        }
        b->output.clear();
        return true;
    }
    if (b->fd < 0) {
        log_remote(send_closed_site, 1, "Could not send via TCP: %d bytes to %s, invalid socket", data.length(),
                   b->remote, 0, false);
        b->chunks.clear();
        b->output.clear();
        return false;
    }
    if (!data.empty()) b->chunks.push_back(data);
    merge_chunks(b);
    if (b->output.empty()) return true;
    // Nothing goes out before the handshake has finished; the output waits.
    if (b->connecting) {
        int state = finish_connect();
        if (state < 0) return false;
        // Still connecting: the merged data stays in the output buffer and a later send() tries
        // again.
        if (state == 0) return true;
    }
    int n = b->output.length();
    if (n > tcp_send_most) n = tcp_send_most;
    // MSG_NOSIGNAL turns a write to a closed connection into an error code; without it SIGPIPE
    // would by default end the process.
    ssize_t sent = ::send(b->fd, b->output.data(), size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
        // The kernel may take a part: if it accepts 4 of 10 bytes, the other 6 stay at the front
        // of the buffer for the next call.
        if (sent >= b->output.length()) b->output.clear();
        else b->output = b->output.substr(int(sent));
        return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    log_remote(send_failed_site, 5, "Could not send %d bytes to %s, error code %d", b->output.length(), b->remote,
               errno, true);
    b->output.clear();
    return false;
}

str tcp_socket::receive() {
    if (!body || body->fd < 0) return str();
    char buf[tcp_receive_most];
    ssize_t n = ::recv(body->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) return str(buf, int(n));
    // An empty result can mean no data yet or the end. The flag set here separates the two, and
    // peer_closed() reports it.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) body->ended = true;
    return str();
}

bool tcp_socket::peer_closed() const {
    if (!body) return true;
    // Captures and tunnels have no peer on a descriptor to watch, so they do not count as closed
    // while they have a body. For the rest, a close by the peer shows once receive() has met it.
    if (body->capture || body->tunnel_id != 0 || !body->tunnel_name.empty()) return false;
    return body->fd < 0 || body->ended;
}

void tcp_socket::discard_output() {
    if (!body) return;
    body->chunks.clear();
    body->output.clear();
}

ip_port tcp_socket::remote_adr() const { return body ? body->remote : no_address; }

ip_port tcp_socket::local_adr() {
    if (!body) return no_address;
    // A nonzero port means that the address is known already, from an earlier call or from the
    // tunnel, and the kernel is not asked again.
    if (body->local.port == 0 && body->fd >= 0) {
        if (body->remote.adr.length() == 16) {
            sockaddr_in6 sa;
            socklen_t len = sizeof sa;
            if (getsockname(body->fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) body->local.from_sockaddr_in6(sa);
        } else {
            sockaddr_in sa;
            socklen_t len = sizeof sa;
            if (getsockname(body->fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && body->local.from_sockaddr_in(sa)) {
                static const str any4('\0', 4);
                if (body->local.adr == any4 && !body->remote.adr.empty() && body->remote.adr != any4)
                    body->local.adr = get_ip_adr(body->remote.adr);
            }
        }
    }
    return body->local;
}

void tcp_socket::set_keepalive(int probes, int idle_seconds, int interval_seconds) {
    if (!body) return;
    int fd = body->fd;
    // With 3 probes, 60 seconds idle and an interval of 10, a silent peer is given up after about
    // 60 + 3 * 10 = 90 seconds. Without a descriptor these calls fail and change nothing.
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_seconds, sizeof interval_seconds);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}
