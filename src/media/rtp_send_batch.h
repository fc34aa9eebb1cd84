// Datagrams the media thread sends while it serves the sockets that were
// ready in one pass, handed to the kernel together at the end of the pass:
// one sendmmsg per socket instead of one sendto per datagram. Each socket's
// datagrams leave in the order they were queued, the sockets in the order of
// their descriptors.
#pragma once
#include "core/str.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ip_port;
struct mmsghdr;
class udp_socket;

class rtp_send_batch {
public:
    using send_function = int (*)(int fd, mmsghdr* messages, unsigned count, int flags);

    // Queues a copy of the datagram; the address is of the socket's family.
    // It leaves from the address at which the target's datagrams arrived,
    // as the socket's own send_to sends it.
    void add(const udp_socket& socket, const str& datagram, const ip_port& to);
    // Queues a datagram of `length` bytes and hands back the room for them,
    // which the caller fills before it queues anything else: a packet built
    // there costs no buffer of its own.
    char* add_room(const udp_socket& socket, int length, const ip_port& to);
    // Sends everything queued and empties the batch; the number of datagrams
    // the kernel took. A datagram the kernel refuses is dropped, as a failed
    // sendto drops it, and the ones after it are still sent.
    int flush();
    int size() const { return int(entries.size()); }
    // Replaces the system call (tests); nullptr: the kernel's.
    send_function sender = nullptr;

private:
    static constexpr uint32_t none = 0xFFFFFFFFu;
    struct entry {
        int fd;
        uint32_t next;      // the socket's next entry, none at its last
        uint32_t offset;    // of the datagram in bytes
        uint32_t length;
        uint32_t address_length;
        alignas(4) char address[28];   // a sockaddr_in or sockaddr_in6
        // The address the target's datagrams arrived at, which answers them
        // (udp_socket::send_to); 0 bytes: the kernel's choice.
        uint32_t source_length;
        char source[16];
        bool ipv6;
    };
    std::vector<entry> entries;
    // The datagrams' bytes, kept between passes; a room is not cleared first.
    std::unique_ptr<char[]> bytes;
    size_t bytes_used = 0;
    size_t bytes_room = 0;
    // By descriptor: the first and last queued entry of each socket, and one
    // bit per descriptor with datagrams queued, scanned in order at the flush.
    std::vector<uint32_t> first;
    std::vector<uint32_t> last;
    std::vector<uint64_t> queued;
};

// The media thread's batch; open only while a pass serves ready sockets.
// Outside that window sends go out at once.
void rtp_send_batch_open();
// Sends what was queued and closes the window.
void rtp_send_batch_close();
// The open batch, nullptr outside the window.
rtp_send_batch* rtp_send_batch_current();
