/*
 * Gathers outgoing datagrams and hands them to the kernel many at a time, instead of one call per
 * packet. Between rtp_send_batch_open and rtp_send_batch_close, rtp_send_batch_current gives out
 * one shared batch; outside that window it returns nullptr and the caller sends directly. Queued
 * payloads lie end to end in one growing buffer, while the entries hold offsets, addresses and a
 * link to the next datagram of the same descriptor. The flush follows those links socket by socket
 * and leaves the batch empty for the next window.
 */
#include "media/rtp_send_batch.h"
#include "net/ip_port.h"
#include "net/udp_socket.h"
#include <cstring>
#include <utility>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// The kernel takes at most this many messages per call (UIO_MAXIOV is 1024).
constexpr unsigned most_per_call = 64;

rtp_send_batch thread_batch;
bool window_open = false;

}  // namespace

void rtp_send_batch::add(const udp_socket& socket, const str& datagram, const ip_port& to) {
    int n = datagram.length();
    char* room = add_room(socket, n, to);
    if (n > 0) memcpy(room, datagram.data(), size_t(n));
}

// The pointer returned is good only until the next add_room, which may move the buffer; the caller
// fills its length bytes before then. A negative length counts as zero.
char* rtp_send_batch::add_room(const udp_socket& socket, int length, const ip_port& to) {
    if (length < 0) length = 0;
    int fd = socket.descriptor();
    uint32_t index = uint32_t(entries.size());
    entries.emplace_back();
    entry& e = entries.back();
    e.fd = fd;
    e.next = none;
    e.offset = uint32_t(bytes_used);
    e.length = uint32_t(length);
    sockaddr_storage ss;
    e.address_length = target_address(to, socket.is_ipv6(), ss);
    if (e.address_length > sizeof e.address) e.address_length = sizeof e.address;
    memcpy(e.address, &ss, e.address_length);
    e.ipv6 = socket.is_ipv6();
    const ip_port* from = socket.arrival_address(to);
    e.source_length = from && from->adr.length() <= int(sizeof e.source) ? uint32_t(from->adr.length()) : 0;
    if (e.source_length) memcpy(e.source, from->adr.data(), e.source_length);
    // A socket without a descriptor never reaches the kernel: what it queued
    // is dropped at the flush, as the kernel would refuse it.
    if (fd >= 0) {
        // Descriptor 70 on empty tables grows first and last to 71 slots and queued to 2 words;
        // its mark is bit 6 of word 1.
        size_t d = size_t(fd);
        if (d >= first.size()) {
            size_t grown = d + 1 + first.size() / 2;
            first.resize(grown, none);
            last.resize(grown, none);
            queued.resize((grown + 63) / 64, 0);
        }
        uint64_t bit = uint64_t(1) << (d & 63);
        if (queued[d / 64] & bit) {
            entries[last[d]].next = index;
        } else {
            // The bit alone says whether first and last hold for this descriptor: a flush leaves
            // their old indexes in place.
            queued[d / 64] |= bit;
            first[d] = index;
        }
        last[d] = index;
    }
    if (bytes_used + size_t(length) > bytes_room) {
        // Doubling keeps copies rare: with 65500 bytes used and 172 more wanted, the room goes
        // from 65536 to 131072.
        size_t room = bytes_room < 65536 ? 65536 : bytes_room;
        while (room < bytes_used + size_t(length)) room *= 2;
        std::unique_ptr<char[]> grown(new char[room]);
        if (bytes_used > 0) memcpy(grown.get(), bytes.get(), bytes_used);
        bytes = std::move(grown);
        bytes_room = room;
    }
    bytes_used += size_t(length);
    return bytes.get() + e.offset;
}

int rtp_send_batch::flush() {
    int taken = 0;
    if (entries.empty()) return 0;
    mmsghdr messages[most_per_call];
    iovec vectors[most_per_call];
    alignas(cmsghdr) char controls[most_per_call][udp_source_control_room];
    // Sockets by ascending descriptor, each one's datagrams in queue order.
    for (size_t word = 0; word < queued.size(); word++) {
        // Taking the lowest set bit and clearing it leaves every word zero, so the next add_room
        // starts new chains.
        while (uint64_t bits = queued[word]) {
            int bit = __builtin_ctzll(bits);
            queued[word] = bits & (bits - 1);
            int fd = int(word * 64 + size_t(bit));
            uint32_t at = first[size_t(fd)];
            while (at != none) {
                unsigned n = 0;
                // A chain of 150 datagrams goes out in calls of 64, 64 and 22.
                for (; at != none && n < most_per_call; at = entries[at].next, n++) {
                    entry& e = entries[at];
                    vectors[n].iov_base = bytes.get() + e.offset;
                    vectors[n].iov_len = e.length;
                    memset(&messages[n], 0, sizeof messages[n]);
                    messages[n].msg_hdr.msg_name = e.address;
                    messages[n].msg_hdr.msg_namelen = e.address_length;
                    messages[n].msg_hdr.msg_iov = &vectors[n];
                    messages[n].msg_hdr.msg_iovlen = 1;
                    if (e.source_length) {
                        messages[n].msg_hdr.msg_control = controls[n];
                        messages[n].msg_hdr.msg_controllen =
                            udp_source_control(e.source, int(e.source_length), e.ipv6, controls[n]);
                    }
                }
                taken += udp_send_messages(fd, messages, int(n), sender);
            }
        }
    }
    // The byte buffer keeps its room for the next round; only the used count returns to zero.
    entries.clear();
    bytes_used = 0;
    return taken;
}

void rtp_send_batch_open() { window_open = true; }

void rtp_send_batch_close() {
    window_open = false;
    thread_batch.flush();
}

rtp_send_batch* rtp_send_batch_current() { return window_open ? &thread_batch : nullptr; }
