// Datagrams the media thread sends while it serves the sockets that were
// ready in one pass, handed to the kernel together at the end of the pass:
// one sendmmsg per socket instead of one sendto per datagram. Each socket's
// datagrams leave in the order they were queued.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <vector>

struct ip_port;
struct mmsghdr;
class udp_socket;

class rtp_send_batch {
public:
    using send_function = int (*)(int fd, mmsghdr* messages, unsigned count, int flags);

    // Holds a reference to the datagram (no copy of its bytes); the address is
    // of the socket's family.
    void add(const udp_socket& socket, const str& datagram, const ip_port& to);
    // Sends everything queued and empties the batch; the number of datagrams
    // the kernel took. A datagram the kernel refuses is dropped, as a failed
    // sendto drops it, and the ones after it are still sent.
    int flush();
    int size() const { return int(entries.size()); }
    // The system call, replaced by tests.
    send_function sender;

    rtp_send_batch();

private:
    struct entry {
        int fd;
        str datagram;
        uint32_t address;  // into addresses
        uint32_t address_length;
    };
    std::vector<entry> entries;
    std::vector<char> addresses;
    std::vector<uint64_t> order;   // scratch: descriptor and queue index, sorted
};

// The media thread's batch; open only while a pass serves ready sockets.
// Outside that window sends go out at once.
void rtp_send_batch_open();
// Sends what was queued and closes the window.
void rtp_send_batch_close();
// The open batch, nullptr outside the window.
rtp_send_batch* rtp_send_batch_current();
