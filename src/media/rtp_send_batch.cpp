#include "media/rtp_send_batch.h"
#include "net/ip_port.h"
#include <algorithm>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

int system_sendmmsg(int fd, mmsghdr* messages, unsigned count, int flags) {
    return ::sendmmsg(fd, messages, count, flags);
}

// The kernel takes at most this many messages per call (UIO_MAXIOV is 1024).
constexpr unsigned most_per_call = 64;

rtp_send_batch thread_batch;
bool window_open = false;

}  // namespace

rtp_send_batch::rtp_send_batch() : sender(system_sendmmsg) {}

void rtp_send_batch::add(int fd, bool ipv6, const str& datagram, const ip_port& to) {
    entry e;
    e.fd = fd;
    e.offset = uint32_t(bytes.size());
    e.length = uint32_t(datagram.length());
    bytes.insert(bytes.end(), datagram.data(), datagram.data() + datagram.length());
    e.address = uint32_t(addresses.size());
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    if (ipv6) {
        to.to_sockaddr_in6(*reinterpret_cast<sockaddr_in6*>(&ss));
        e.address_length = sizeof(sockaddr_in6);
    } else {
        to.to_sockaddr_in(*reinterpret_cast<sockaddr_in*>(&ss));
        e.address_length = sizeof(sockaddr_in);
    }
    const char* a = reinterpret_cast<const char*>(&ss);
    addresses.insert(addresses.end(), a, a + e.address_length);
    entries.push_back(e);
}

int rtp_send_batch::flush() {
    int taken = 0;
    if (entries.empty()) return 0;
    order.resize(entries.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = uint32_t(i);
    // Grouped by socket, queue order kept inside each group.
    std::stable_sort(order.begin(), order.end(),
                     [this](uint32_t a, uint32_t b) { return entries[a].fd < entries[b].fd; });
    mmsghdr messages[most_per_call];
    iovec vectors[most_per_call];
    size_t at = 0;
    while (at < order.size()) {
        int fd = entries[order[at]].fd;
        unsigned n = 0;
        while (at + n < order.size() && n < most_per_call && entries[order[at + n]].fd == fd) {
            const entry& e = entries[order[at + n]];
            vectors[n].iov_base = bytes.data() + e.offset;
            vectors[n].iov_len = e.length;
            memset(&messages[n], 0, sizeof messages[n]);
            messages[n].msg_hdr.msg_name = addresses.data() + e.address;
            messages[n].msg_hdr.msg_namelen = e.address_length;
            messages[n].msg_hdr.msg_iov = &vectors[n];
            messages[n].msg_hdr.msg_iovlen = 1;
            n++;
        }
        // A short count means the kernel stopped at a message: the next call
        // starts there, and a message refused again is dropped, as a failed
        // sendto drops it.
        unsigned done = 0;
        while (done < n) {
            int sent = sender(fd, messages + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent <= 0) {
                done++;
                continue;
            }
            taken += sent;
            done += unsigned(sent);
        }
        at += n;
    }
    entries.clear();
    bytes.clear();
    addresses.clear();
    return taken;
}

void rtp_send_batch_open() { window_open = true; }

void rtp_send_batch_close() {
    window_open = false;
    thread_batch.flush();
}

rtp_send_batch* rtp_send_batch_current() { return window_open ? &thread_batch : nullptr; }
