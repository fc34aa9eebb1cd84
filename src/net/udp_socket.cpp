#include "net/udp_socket.h"
#include "core/format.h"
#include "core/log.h"
#include "net/interfaces.h"
#include "util/address.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool all_zero(const str& a) {
    for (int i = 0; i < a.length(); i++)
        if (a.at(i) != 0) return false;
    return true;
}

void log_plain(int level, const char* text) { LOG_AT(log_general, level, 0, str(text)); }

void log_ipv4_socket_failure(int e) {
    switch (e) {
    case ENFILE: log_plain(0, "UDP (IPv4): Could not open socket (ENFILE)"); break;
    case EMFILE: log_plain(0, "UDP (IPv4): Could not open socket (EMFILE)"); break;
    case ENOMEM: log_plain(0, "UDP (IPv4): Could not open socket (ENOMEM)"); break;
    default: log_plain(0, "UDP (IPv4): Could not open socket"); break;
    }
}

// The IPv4 address to bind: the any address for an empty text or one that
// inet_addr() cannot read.
in_addr_t ipv4_bind_address(const str& text) {
    if (text.empty()) return htonl(INADDR_ANY);
    str z = text;
    z += zero_byte_str;
    in_addr_t a = inet_addr(z.data());
    return a == INADDR_NONE ? htonl(INADDR_ANY) : a;
}

int bound_port(int fd) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

}  // namespace

unsigned target_address(const ip_port& target, bool v6, sockaddr_storage& ss) {
    memset(&ss, 0, sizeof ss);
    if (v6) {
        target.to_sockaddr_in6(*reinterpret_cast<sockaddr_in6*>(&ss));
        return sizeof(sockaddr_in6);
    }
    target.to_sockaddr_in(*reinterpret_cast<sockaddr_in*>(&ss));
    return sizeof(sockaddr_in);
}

unsigned udp_source_control(const char* adr, int length, bool v6, char* control) {
    static_assert(CMSG_SPACE(sizeof(in6_pktinfo)) <= udp_source_control_room &&
                  CMSG_SPACE(sizeof(in_pktinfo)) <= udp_source_control_room);
    memset(control, 0, udp_source_control_room);
    cmsghdr* c = reinterpret_cast<cmsghdr*>(control);
    if (v6) {
        if (length != 16) return 0;
        in6_pktinfo info;
        memset(&info, 0, sizeof info);
        memcpy(&info.ipi6_addr, adr, 16);
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof info);
        memcpy(CMSG_DATA(c), &info, sizeof info);
        return unsigned(CMSG_SPACE(sizeof info));
    }
    if (length != 4) return 0;
    in_pktinfo info;
    memset(&info, 0, sizeof info);
    memcpy(&info.ipi_spec_dst, adr, 4);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof info);
    memcpy(CMSG_DATA(c), &info, sizeof info);
    return unsigned(CMSG_SPACE(sizeof info));
}

udp_socket::udp_socket(udp_socket&& other) noexcept
    : ipv6(other.ipv6), arrivals_learned(other.arrivals_learned), fd(other.fd), destination(other.destination),
      local(other.local), source_to_local(static_cast<source_map&&>(other.source_to_local)),
      last_source(other.last_source) {
    other.last_source = nullptr;
    other.fd = -1;
    other.close();
}

void udp_socket::move_assign(udp_socket& other) {
    if (&other == this) return;
    close();
    ipv6 = other.ipv6;
    fd = other.fd;
    destination = other.destination;
    local = other.local;
    source_to_local.swap(other.source_to_local);
    arrivals_learned = other.arrivals_learned;
    last_source = other.last_source;
    other.last_source = nullptr;
    other.fd = -1;
    other.close();
}

int udp_socket::release() {
    int held = fd;
    fd = -1;
    close();
    return held;
}

void udp_socket::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    ipv6 = false;
    destination = ip_port();
    local = ip_port();
    last_source = nullptr;
    source_to_local.clear();
    arrivals_learned = false;
}

bool udp_socket::open(const str& name, int port, const str& address, bool report, bool verbose) {
    if (port < 0 || port > 65535) {
        if (verbose && log_enabled(log_general, 0))
            log_message(log_general, 0, 0, format_text("UDP: Illegal port number for %s", {format_arg_str(name)}));
        return false;
    }
    close();
    str text = address.empty() ? str() : ip_adr_to_text(address, true);
    int announce = report ? 7 : 9;
    int used_port = port;
    if (address.length() == 16) {
        int s = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            if (verbose) log_plain(0, "UDP (IPv6): Could not open socket");
            return false;
        }
        fd_set_nonblocking(s);
        int on = 1;
        if (all_zero(address)) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 sa;
        ip_port(address, port).to_sockaddr_in6(sa);
        if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            int e = errno;
            ::close(s);
            if (report && verbose && log_enabled(log_general, 0))
                log_message(log_general, 0, 0, format_text("UDP (IPv6): bind() to port %s:%d failed (errno=%d)",
                                        {format_arg_str(text), format_arg_int(port), format_arg_int(e)}));
            return false;
        }
        if (port == 0) {
            used_port = bound_port(s);
            if (verbose && log_enabled(log_general, announce))
                log_message(log_general, announce, 0, format_text("UDP (IPv6): Opening socket on %s", {format_arg_str(text)}));
        } else if (verbose && log_enabled(log_general, announce)) {
            log_message(log_general, announce, 0, format_text("UDP (IPv6): Opening socket on %s:%d", {format_arg_str(text), format_arg_int(port)}));
        }
        if (used_port < 0) {
            ::close(s);
            return false;
        }
        ipv6 = true;
        fd = s;
    } else {
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            if (verbose) log_ipv4_socket_failure(errno);
            return false;
        }
        fd_set_nonblocking(s);
        sockaddr_in sa;
        ip_port().to_sockaddr_in(sa);
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = ipv4_bind_address(text);
        if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(s);
            if (report && verbose && log_enabled(log_general, 0)) {
                if (text.empty())
                    log_message(log_general, 0, 0, format_text("UDP (IPv4): bind() to port %d failed", {format_arg_int(port)}));
                else
                    log_message(log_general, 0, 0, format_text("UDP (IPv4): bind() to port %s:%d failed",
                                            {format_arg_str(text), format_arg_int(port)}));
            }
            return false;
        }
        if (port == 0) {
            used_port = bound_port(s);
            if (verbose && log_enabled(log_general, announce))
                log_message(log_general, announce, 0, format_text("UDP (IPv4): Opening socket on %s", {format_arg_str(text)}));
        } else if (verbose && log_enabled(log_general, announce)) {
            log_message(log_general, announce, 0, format_text("UDP (IPv4): Opening socket on %s:%d", {format_arg_str(text), format_arg_int(port)}));
        }
        if (used_port < 0) {
            ::close(s);
            return false;
        }
        fd = s;
    }
    local = ip_port(address, used_port);
    LOG_AT(log_general, 7, 0, format_text("UDP: Open port %d for %s", {format_arg_int(port), format_arg_str(name)}));
    return true;
}

bool udp_socket::open_broadcast(int port) {
    if (port < 0 || port > 65535) {
        log_plain(0, "UDP: Illegal port number");
        return false;
    }
    close();
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) {
        log_plain(0, "UDP (IPv4): Could not open broadcast socket");
        return false;
    }
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    fd_set_nonblocking(s);
    sockaddr_in sa;
    ip_port().to_sockaddr_in(sa);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(s);
        LOG_AT(log_general, 0, 0, format_text("UDP (IPv4): bind() to broadcast port %d failed", {format_arg_int(port)}));
        return false;
    }
    fd = s;
    local = ip_port(str('\0', 4), port);
    LOG_AT(log_general, 7, 0, format_text("UDP (IPv4): Opening broadcast socket on %d", {format_arg_int(port)}));
    return true;
}

int udp_socket::allocate_port(const str& name, int port, const str& address) {
    if (port < 0 || port > 65535) {
        log_plain(0, "UDP: Illegal port number");
        return -1;
    }
    bool v6 = address.length() == 16;
    int s;
    bool bound;
    if (v6) {
        s = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) {
            log_plain(0, "UDP (IPv6): Could not open socket");
            return -1;
        }
        int on = 1;
        if (all_zero(address)) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 sa;
        ip_port(address, port).to_sockaddr_in6(sa);
        bound = ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        if (bound) {
            setsockopt(s, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
            setsockopt(s, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
        }
    } else {
        s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) {
            log_ipv4_socket_failure(errno);
            return -1;
        }
        sockaddr_in sa;
        ip_port().to_sockaddr_in(sa);
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = ipv4_bind_address(address.empty() ? str() : ip_adr_to_text(address, false));
        bound = ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        if (bound) {
            int on = 1;
            setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
            setsockopt(s, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
        }
    }
    if (!bound) {
        ::close(s);
        s = -1;
    }
    LOG_AT(log_general, 7, 0, format_text(v6 ? "UDPv6: Allocate port %d for %s" : "UDPv4: Allocate port %d for %s",
           {format_arg_int(port), format_arg_str(name)}));
    return s;
}

void udp_socket::attach(int port, int descriptor, bool is_v6) {
    close();
    if (descriptor < 0) return;
    fd = descriptor;
    ipv6 = is_v6;
    local = ip_port(str(), port);
}

bool udp_socket::send(const str& data) { return send_prefix(data, data.length()); }

bool udp_socket::send_prefix(const str& data, int n) {
    if (data.empty() || n <= 0) return false;
    if (n > data.length()) n = data.length();
    return send_bytes(data.data(), n);
}

bool udp_socket::send_bytes(const void* bytes, int length) {
    if (fd < 0 || destination.port == 0 || length < 0) return false;
    sockaddr_storage ss;
    socklen_t len = target_address(destination, ipv6, ss);
    ssize_t sent = ::sendto(fd, bytes, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), len);
    return sent == length;
}

bool udp_socket::send_to(const str& data, const ip_port& target) {
    if (fd < 0 || target.port == 0) return false;
    sockaddr_storage ss;
    socklen_t len = target_address(target, ipv6, ss);
    if (const ip_port* from = arrival_address(target)) {
        alignas(cmsghdr) char control[udp_source_control_room];
        iovec part;
        part.iov_base = const_cast<char*>(data.data());
        part.iov_len = size_t(data.length());
        msghdr m;
        memset(&m, 0, sizeof m);
        m.msg_name = &ss;
        m.msg_namelen = len;
        m.msg_iov = &part;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = udp_source_control(from->adr.data(), from->adr.length(), ipv6, control);
        ssize_t sent = ::sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return sent == data.length();
        // An address the machine no longer has: the kernel's own choice then.
        if (errno != EINVAL && errno != EADDRNOTAVAIL) return false;
    }
    ssize_t sent = ::sendto(fd, data.data(), size_t(data.length()), MSG_NOSIGNAL | MSG_DONTWAIT,
                            reinterpret_cast<sockaddr*>(&ss), len);
    return sent == data.length();
}

void udp_socket::send_many(const udp_datagram* items, bool* sent, int n) {
    constexpr int chunk = 32;
    mmsghdr messages[chunk];
    iovec parts[chunk];
    sockaddr_storage names[chunk];
    for (int i = 0; i < n; i++) sent[i] = false;
    if (fd < 0) return;
    int done = 0;
    while (done < n) {
        int count = 0;
        int first = done;
        for (int i = first; i < n && count < chunk; i++) {
            if (items[i].target->port == 0) {
                if (count > 0) break;
                first = done = i + 1;
                continue;
            }
            mmsghdr& m = messages[count];
            memset(&m, 0, sizeof m);
            parts[count].iov_base = const_cast<char*>(items[i].text->data());
            parts[count].iov_len = size_t(items[i].text->length());
            m.msg_hdr.msg_name = &names[count];
            m.msg_hdr.msg_namelen = target_address(*items[i].target, ipv6, names[count]);
            m.msg_hdr.msg_iov = &parts[count];
            m.msg_hdr.msg_iovlen = 1;
            count++;
        }
        if (count == 0) break;
        bool taken[chunk];
        udp_send_messages(fd, messages, count, nullptr, taken);
        for (int k = 0; k < count; k++)
            sent[first + k] = taken[k] && messages[k].msg_len == unsigned(items[first + k].text->length());
        done = first + count;
    }
}

int udp_send_messages(int fd, mmsghdr* messages, int count, udp_send_call call, bool* taken) {
    if (taken)
        for (int k = 0; k < count; k++) taken[k] = false;
    if (!call && count == 1 && !messages[0].msg_hdr.msg_controllen) {
        const msghdr& h = messages[0].msg_hdr;
        ssize_t r = ::sendto(fd, h.msg_iov[0].iov_base, h.msg_iov[0].iov_len, MSG_NOSIGNAL | MSG_DONTWAIT,
                             static_cast<const sockaddr*>(h.msg_name), h.msg_namelen);
        messages[0].msg_len = r > 0 ? unsigned(r) : 0;
        if (taken) taken[0] = r >= 0;
        return r >= 0 ? 1 : 0;
    }
    int took = 0;
    int done = 0;
    while (done < count) {
        int r = call ? call(fd, messages + done, unsigned(count - done), MSG_NOSIGNAL | MSG_DONTWAIT)
                     : ::sendmmsg(fd, messages + done, unsigned(count - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r <= 0) {
            msghdr& h = messages[done].msg_hdr;
            if (h.msg_controllen && (errno == EINVAL || errno == EADDRNOTAVAIL)) {
                h.msg_control = nullptr;
                h.msg_controllen = 0;
                continue;
            }
            done++;
            continue;
        }
        if (taken)
            for (int k = done; k < done + r; k++) taken[k] = true;
        took += r;
        done += r;
    }
    return took;
}

namespace {

// A failed receive: the source is unknown, so the socket's own address tells
// which socket failed.
void log_receive_error(const ip_port& local, int e) {
    if (!log_enabled(log_general, 5)) return;
    str where = local.to_text();
    const char* m = nullptr;
    switch (e) {
    case EBADF: m = "UDP: recvfrom %s returns EBADF"; break;
    case ECONNREFUSED: m = "UDP: recvfrom returns ECONNREFUSED %s"; break;
    case ENOTCONN: m = "UDP: recvfrom %s returns ENOTCONN"; break;
    case ENOTSOCK: m = "UDP: recvfrom %s returns ENOTSOCK"; break;
    case EINTR: m = "UDP: recvfrom %s returns EINTR"; break;
    case EFAULT: m = "UDP: recvfrom %s returns EFAULT"; break;
    case EINVAL: m = "UDP: recvfrom %s returns EINVAL"; break;
    case ENOENT: m = "UDP: recvfrom %s returns ENOENT"; break;
    }
    if (m) log_message(log_general, 5, 0, format_text(m, {format_arg_str(where)}));
    else log_message(log_general, 5, 0, format_text("UDP: recvfrom %s returns error %d", {format_arg_str(where), format_arg_int(e)}));
}

// Datagrams taken per system call; each slot holds the largest datagram.
constexpr int receive_batch = 8;
constexpr size_t receive_slot = 65536;

}  // namespace

bool udp_socket::receive(str& data, ip_port& source) {
    static thread_local char buffer[65536];
    return receive_into(data, source, buffer, int(sizeof buffer));
}

bool udp_socket::receive_into(str& data, ip_port& source, char* buffer, int size) {
    sockaddr_storage ss;
    socklen_t family_size = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    socklen_t len = family_size;
    ssize_t n = ::recvfrom(fd, buffer, size_t(size), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), &len);
    if (n < 0) {
        int e = errno;
        data.clear();
        source = ip_port();
        if (e == EAGAIN || e == EWOULDBLOCK) return false;
        log_receive_error(local, e);
        return true;
    }
    if (len != family_size) {
        LOG_AT(log_general, 0, 0, format_text("UDP: from size = %d", {format_arg_int(int(len))}));
        source = ip_port();
    } else if (ipv6) {
        source.from_sockaddr_in6(*reinterpret_cast<sockaddr_in6*>(&ss));
    } else {
        source.from_sockaddr_in(*reinterpret_cast<sockaddr_in*>(&ss));
    }
    data = str(buffer, int(n));
    return true;
}

int udp_socket::receive_some(int most, datagram_handler handler, void* context) {
    // One recvmmsg takes every datagram waiting up to the batch, and a short
    // batch tells that the queue is empty, so a busy socket costs one call per
    // batch instead of one per datagram plus the call that finds nothing.
    static thread_local char* buffers = nullptr;
    if (!buffers) buffers = static_cast<char*>(malloc(receive_batch * receive_slot));
    int count = 0;
    str data;
    ip_port source;
    socklen_t family_size = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    // A closed descriptor fails every read alike; one attempt says so.
    while (count < most && fd >= 0) {
        if (!buffers) {
            if (!receive(data, source)) break;
            count++;
            if (handler) handler(context, *this, data, source);
            continue;
        }
        int want = most - count < receive_batch ? most - count : receive_batch;
        mmsghdr messages[receive_batch];
        iovec parts[receive_batch];
        sockaddr_storage names[receive_batch];
        memset(messages, 0, sizeof(mmsghdr) * size_t(want));
        for (int i = 0; i < want; i++) {
            parts[i].iov_base = buffers + size_t(i) * receive_slot;
            parts[i].iov_len = receive_slot;
            messages[i].msg_hdr.msg_name = &names[i];
            messages[i].msg_hdr.msg_namelen = family_size;
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int n = ::recvmmsg(fd, messages, unsigned(want), MSG_DONTWAIT, nullptr);
        if (n < 0) {
            int e = errno;
            if (e == EAGAIN || e == EWOULDBLOCK) break;
            log_receive_error(local, e);
            count++;
            if (handler) handler(context, *this, str(), ip_port());
            continue;
        }
        for (int i = 0; i < n; i++) {
            const msghdr& h = messages[i].msg_hdr;
            if (h.msg_namelen != family_size) {
                LOG_AT(log_general, 0, 0, format_text("UDP: from size = %d", {format_arg_int(int(h.msg_namelen))}));
                source = ip_port();
            } else if (ipv6) {
                source.from_sockaddr_in6(*reinterpret_cast<sockaddr_in6*>(&names[i]));
            } else {
                source.from_sockaddr_in(*reinterpret_cast<sockaddr_in*>(&names[i]));
            }
            data = str(static_cast<const char*>(parts[i].iov_base), int(messages[i].msg_len));
            count++;
            if (handler) handler(context, *this, data, source);
        }
        if (n < want) break;
    }
    return count;
}

namespace {

constexpr int media_datagram_room = 1500;

}  // namespace

// The packet information and time stamp of one received message.
void udp_socket::take_info(msghdr& msg, const ip_port& source, ip_port& local_out, usec_time& stamp) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO && c->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
            in6_pktinfo info;
            memcpy(&info, CMSG_DATA(c), sizeof info);
            local_out = ip_port(str(reinterpret_cast<const char*>(&info.ipi6_addr), 16), local.port);
            remember_local(source, local_out);
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO && c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
            in_pktinfo info;
            memcpy(&info, CMSG_DATA(c), sizeof info);
            local_out = ip_port(str(reinterpret_cast<const char*>(&info.ipi_addr), 4), local.port);
            remember_local(source, local_out);
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP && c->cmsg_len >= CMSG_LEN(sizeof(timeval))) {
            timeval tv;
            memcpy(&tv, CMSG_DATA(c), sizeof tv);
            stamp = usec_time(uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec));
        }
    }
}

// A steady stream from one source arrives at the same local address: the map
// is written only when that changes.
void udp_socket::remember_local(const ip_port& source, const ip_port& local_out) {
    arrivals_learned = true;
    // That source is as a rule the one of the last datagram: found again
    // without a walk of the map.
    if (!last_source || !(last_source->first == source)) {
        auto it = source_to_local.find(source);
        if (it == source_to_local.end()) it = source_to_local.emplace(source, local_out).first;
        last_source = &*it;
    }
    if (!(last_source->second == local_out)) last_source->second = local_out;
}

bool udp_socket::receive_with_info(str& data, ip_port& source, ip_port& local_out, usec_time& stamp) {
    char buffer[media_datagram_room];
    sockaddr_storage ss;
    alignas(cmsghdr) char control[256];
    iovec iov;
    iov.iov_base = buffer;
    iov.iov_len = sizeof buffer;
    msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = &ss;
    msg.msg_namelen = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n <= 0) return false;
    data = str(buffer, int(n));
    if (ipv6) source.from_sockaddr_in6(*reinterpret_cast<sockaddr_in6*>(&ss));
    else source.from_sockaddr_in(*reinterpret_cast<sockaddr_in*>(&ss));
    take_info(msg, source, local_out, stamp);
    return true;
}

int udp_socket::receive_some_with_info(int most, info_datagram_handler handler, void* context) {
    constexpr int batch = 16;
    if (most > batch) most = batch;
    if (most <= 0 || fd < 0) return 0;
    // The RTP thread's own buffers: only that thread reads media sockets.
    static thread_local char buffers[batch][media_datagram_room];
    alignas(cmsghdr) static thread_local char controls[batch][256];
    mmsghdr messages[batch];
    iovec parts[batch];
    sockaddr_storage names[batch];
    memset(messages, 0, sizeof(mmsghdr) * size_t(most));
    for (int i = 0; i < most; i++) {
        parts[i].iov_base = buffers[i];
        parts[i].iov_len = media_datagram_room;
        msghdr& h = messages[i].msg_hdr;
        h.msg_name = &names[i];
        h.msg_namelen = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        h.msg_iov = &parts[i];
        h.msg_iovlen = 1;
        h.msg_control = controls[i];
        h.msg_controllen = sizeof controls[i];
    }
    int n = ::recvmmsg(fd, messages, unsigned(most), MSG_DONTWAIT, nullptr);
    if (n <= 0) return 0;
    int handed = 0;
    for (int i = 0; i < n; i++) {
        if (messages[i].msg_len == 0) continue;   // an empty datagram, as receive_with_info
        str data(buffers[i], int(messages[i].msg_len));
        ip_port source, local_out;
        usec_time stamp;
        if (ipv6) source.from_sockaddr_in6(*reinterpret_cast<sockaddr_in6*>(&names[i]));
        else source.from_sockaddr_in(*reinterpret_cast<sockaddr_in*>(&names[i]));
        take_info(messages[i].msg_hdr, source, local_out, stamp);
        handed++;
        if (!handler(context, data, source, local_out, stamp)) break;
    }
    return handed;
}

namespace {

bool can_send_from(const str& adr) {
    if (adr.length() == 4) {
        unsigned first = adr.at(0);
        if (first >= 224 || all_zero(adr)) return false;   // multicast, the broadcast address, reserved
        return true;
    }
    // A link-local address would need the interface it arrived on as well.
    if (adr.length() == 16) return adr.at(0) != 0xFF && !(adr.at(0) == 0xFE && (adr.at(1) & 0xC0) == 0x80) && !all_zero(adr);
    return false;
}

}  // namespace

const ip_port* udp_socket::arrival_address(const ip_port& remote) const {
    if (!arrivals_learned) return nullptr;
    const ip_port* found = nullptr;
    if (last_source && last_source->first == remote) {
        found = &last_source->second;
    } else {
        auto it = source_to_local.find(remote);
        if (it == source_to_local.end()) return nullptr;
        found = &it->second;
    }
    return can_send_from(found->adr) ? found : nullptr;
}

ip_port udp_socket::local_address_for(const ip_port& remote) {
    static const str any4('\0', 4), any6('\0', 16);
    if (local.adr != any4 && local.adr != any6) return local;
    if (last_source && last_source->first == remote) return last_source->second;
    auto it = source_to_local.find(remote);
    if (it == source_to_local.end()) it = source_to_local.emplace(remote, ip_port(get_ip_adr(remote.adr), local.port)).first;
    last_source = &*it;
    return it->second;
}

int tos_from_text(const str& dscp) {
    int v = 0;
    int n = dscp.length();
    if (dscp.is_integer()) {
        v = dscp.to_int();
    } else if (n == 3 && (dscp.at(0) | 0x20) == 'c' && (dscp.at(1) | 0x20) == 's') {
        v = (dscp.at(2) - '0') * 32;
    } else if (n == 4 && (dscp.at(0) | 0x20) == 'a' && (dscp.at(1) | 0x20) == 'f') {
        v = ((dscp.at(2) - '0') * 4 + (dscp.at(3) - '0')) * 8;
    } else if (n == 2 && (dscp.at(0) | 0x20) == 'e' && (dscp.at(1) | 0x20) == 'f') {
        v = 184;
    }
    if (v < 0) v = 0;
    if (v > 224) v = 224;
    return v;
}

void set_socket_tos(int fd, const str& dscp, bool ipv6) {
    int value = tos_from_text(dscp);
    unsigned char tos = static_cast<unsigned char>(value);
    int result = ipv6 ? setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value)
                      : setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    if (result != 0) log_plain(1, "UDP: TOS could not be set");
}

void udp_socket::set_tos(const str& dscp) { set_socket_tos(fd, dscp, ipv6); }

void udp_socket::set_multicast_ttl(int value) {
    if (ipv6) setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &value, sizeof value);
    else {
        // One byte on the wire: a larger value would wrap (256 gives 0).
        unsigned char ttl = static_cast<unsigned char>(value > 255 ? 255 : value < 0 ? 0 : value);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
}

bool udp_socket::join_multicast(const str& group, const str& interface_adr, failure_line line, const char* missed) {
    ip_mreq req;
    memset(&req, 0, sizeof req);
    for (int i = 0; i < 4; i++) reinterpret_cast<unsigned char*>(&req.imr_multiaddr)[i] = static_cast<unsigned char>(group.at(i));
    if (interface_adr.length() == 4) {
        LOG_AT(log_general, 4, 0, format_text("Join multicast group on address %s", {format_arg_str(ip_adr_to_text(interface_adr, false))}));
        memcpy(&req.imr_interface, interface_adr.data(), 4);
    } else {
        req.imr_interface.s_addr = htonl(INADDR_ANY);
    }
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req) != 0) {
        int e = errno;
        if (line == failure_line::left_out || !log_enabled(log_general, 0)) return false;
        // The kernel found no interface for the group: the machine has no
        // multicast route (a default route would do).
        const char* reason = e == ENODEV ? "no multicast route" : strerror(e);
        str text = format_text("Could not join multicast group %s (%s)",
                               {format_arg_str(ip_adr_to_text(group, false)), format_arg_cstr(reason)});
        if (missed) text += str(": ") + str(missed);
        log_message(log_general, 0, 0, text);
        return false;
    }
    LOG_AT(log_general, 8, 0, format_text("Joined multicast group %s", {format_arg_str(ip_adr_to_text(group, false))}));
    return true;
}
