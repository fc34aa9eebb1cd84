// A UDP socket of either address family: opened and bound non-blocking, with a
// destination for its sends. Listening loops read it through the poll set.
#pragma once
#include "core/str.h"
#include "net/ip_port.h"

class udp_socket {
public:
    udp_socket() = default;
    ~udp_socket() { close(); }
    udp_socket(const udp_socket&) = delete;
    udp_socket& operator=(const udp_socket&) = delete;

    // Closes a descriptor that is open, then opens a non-blocking socket of the
    // family of local_adr (4 or 16 raw bytes; all zero for every interface) bound
    // to the port (0 for any). name is used in log lines. flags: none defined yet.
    bool open(const char* name, int port, const str& local_adr, int flags = 0);
    void close();
    bool is_open() const { return fd >= 0; }
    int descriptor() const { return fd; }
    int family() const { return fam; }
    ip_port local_address() const;

    void set_destination(const ip_port& to) { destination = to; }
    const ip_port& get_destination() const { return destination; }
    // The whole text (or its first n bytes) as one datagram to the destination.
    bool send(const str& text);
    bool send(const str& text, int n);
    // One waiting datagram, or false when none is waiting.
    bool receive(str& data, ip_port& from);

private:
    int fd = -1;
    int fam = 0;
    ip_port destination;
};
