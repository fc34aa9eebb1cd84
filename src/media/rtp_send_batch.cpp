#include "media/rtp_send_batch.h"
#include "net/ip_port.h"
#include "net/udp_socket.h"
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

void rtp_send_batch::add(const udp_socket& socket, const str& datagram, const ip_port& to) {
    sockaddr_storage ss;
    unsigned length = target_address(to, socket.is_ipv6(), ss);
    entries.push_back(entry{socket.descriptor(), datagram, uint32_t(addresses.size()), length});
    const char* a = reinterpret_cast<const char*>(&ss);
    addresses.insert(addresses.end(), a, a + length);
}

int rtp_send_batch::flush() {
    int taken = 0;
    if (entries.empty()) return 0;
    // Grouped by socket, queue order kept inside each group: the descriptor
    // and the queue index packed in one integer key sort to that order with
    // plain comparisons instead of a comparator reading both entries.
    order.resize(entries.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = uint64_t(uint32_t(entries[i].fd)) << 32 | uint64_t(uint32_t(i));
    std::sort(order.begin(), order.end());
    mmsghdr messages[most_per_call];
    iovec vectors[most_per_call];
    size_t at = 0;
    while (at < order.size()) {
        uint64_t group = order[at] >> 32;
        int fd = entries[uint32_t(order[at])].fd;
        unsigned n = 0;
        while (at + n < order.size() && n < most_per_call && (order[at + n] >> 32) == group) {
            const entry& e = entries[uint32_t(order[at + n])];
            vectors[n].iov_base = const_cast<char*>(e.datagram.data());
            vectors[n].iov_len = size_t(e.datagram.length());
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
    addresses.clear();
    return taken;
}

void rtp_send_batch_open() { window_open = true; }

void rtp_send_batch_close() {
    window_open = false;
    thread_batch.flush();
}

rtp_send_batch* rtp_send_batch_current() { return window_open ? &thread_batch : nullptr; }
