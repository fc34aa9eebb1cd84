// A UDP socket of either address family: opened and bound non-blocking, with a
// destination for its sends, the arrival address of each remote source, and the
// media receive path with packet information and kernel time stamps.
#pragma once
#include "core/clock.h"
#include "core/str.h"
#include "net/ip_port.h"
#include <map>

struct msghdr;
struct mmsghdr;
struct sockaddr_storage;

// The most datagrams a loop should read from one socket in one pass, so that a
// flood on one socket cannot starve the others.
constexpr int udp_datagrams_per_pass = 64;

// One datagram of a batch: its bytes and where they go, both held by the caller.
struct udp_datagram {
    const str* text;
    const ip_port* target;
};

// The one way prepared datagrams of a socket reach the kernel, whoever built
// them: in order, in as few calls as it takes; taken (when given) tells per
// message whether the kernel took it, its msg_len then how many bytes went.
// A short count goes on at the
// message the kernel stopped at; a refused message is dropped and the ones
// after it still go; one whose source address (packet information) the
// machine no longer has goes once more from the kernel's own choice, as
// send_to sends it. A lone message without control information goes by
// sendto, sparing the kernel the message vector. The number the kernel took.
// call replaces sendmmsg (tests); with it every call goes through it.
using udp_send_call = int (*)(int fd, mmsghdr* messages, unsigned count, int flags);
int udp_send_messages(int fd, mmsghdr* messages, int count, udp_send_call call = nullptr, bool* taken = nullptr);

// The socket address of the target for a socket of the family (IPv6 or not);
// its length.
unsigned target_address(const ip_port& target, bool v6, sockaddr_storage& ss);

// Room for the control message that names a datagram's source address.
constexpr unsigned udp_source_control_room = 40;
// Writes into control (udp_source_control_room bytes) the packet information
// that sends a datagram of a socket of the family from the address (its raw
// 4 or 16 bytes); its length, 0 for an address of the other family.
unsigned udp_source_control(const char* adr, int length, bool v6, char* control);

class udp_socket {
public:
    using source_map = std::map<ip_port, ip_port>;

    udp_socket() = default;
    ~udp_socket() { close(); }
    // A copy would close the same descriptor twice; ownership moves instead.
    udp_socket(const udp_socket&) = delete;
    udp_socket& operator=(const udp_socket&) = delete;
    udp_socket(udp_socket&& other) noexcept;
    udp_socket& operator=(udp_socket&& other) noexcept { move_assign(other); return *this; }
    // Closes this socket and takes the other's descriptor, addresses and source
    // map; the other is left closed and empty.
    void move_assign(udp_socket& other);

    // Closes any open descriptor, then opens a non-blocking socket of the family
    // of the address (16 bytes IPv6, else IPv4; all zero or empty for every
    // interface) bound to the port (0: the kernel's choice). name is used in log
    // lines; verbose switches the messages on, report also the bind failures.
    bool open(const str& name, int port, const str& address, bool report = true, bool verbose = true);
    // IPv4 with SO_BROADCAST, bound to the any address and the port.
    bool open_broadcast(int port);
    // Media ports: one bind attempt on exactly this port; the descriptor (with
    // packet information and time stamps on) or -1. Wrap it with attach.
    static int allocate_port(const str& name, int port, const str& address);
    // Closes, then takes over a descriptor (when not negative) with its port.
    void attach(int port, int fd, bool ipv6);
    void close();
    // Gives the descriptor up without closing it (another owner holds it now);
    // the socket is left closed and empty. The descriptor, -1 when none.
    int release();

    bool is_open() const { return fd >= 0; }
    int descriptor() const { return fd; }
    bool is_ipv6() const { return ipv6; }

    bool set_destination(const ip_port& to) { destination = to; return true; }
    const ip_port& get_destination() const { return destination; }
    // One datagram with all of the data (or its first n bytes) to the destination;
    // false for empty data, no destination, or when not everything went.
    bool send(const str& data);
    bool send_prefix(const str& data, int n);
    bool send_bytes(const void* bytes, int length);
    // A target whose datagrams arrived here with packet information (the
    // media receive path) is answered from the address they were sent to:
    // on a socket bound to every interface the kernel would pick the source
    // by its routes, and an ICE peer takes an answer only from the address
    // it asked.
    bool send_to(const str& data, const ip_port& target);
    // Each datagram of the batch as send_to would send it, in order, in as few
    // system calls as the kernel takes; sent[i] tells whether all of the i-th
    // went. A refused datagram costs only itself.
    void send_many(const udp_datagram* items, bool* sent, int n);

    // One waiting datagram. False only when nothing was waiting; a receive error
    // gives true with empty data and source (and one log line).
    bool receive(str& data, ip_port& source);
    bool receive_into(str& data, ip_port& source, char* buffer, int size);
    // Reads up to `most` datagrams, handing each to the handler, and stops early
    // when nothing more is waiting; the number read (errors included).
    using datagram_handler = void (*)(void* context, udp_socket& socket, const str& data, const ip_port& source);
    int receive_some(int most, datagram_handler handler, void* context);
    // Media path: up to 1,500 bytes, with the local address the datagram was sent
    // to and the kernel's receive time; outputs without information stay as they
    // were. False when nothing (or an empty datagram) was read.
    bool receive_with_info(str& data, ip_port& source, ip_port& local, usec_time& stamp);
    // The same for up to `most` waiting datagrams (at most 16) in one system
    // call, each handed on as read; a handler returning false drops the rest
    // (its socket went). The number handed on. For the RTP thread only.
    using info_datagram_handler = bool (*)(void* context, const str& data, const ip_port& source, const ip_port& local,
                                           usec_time stamp);
    int receive_some_with_info(int most, info_datagram_handler handler, void* context);

    ip_port local_address() const { return local; }
    int local_port() const { return local.port; }
    // The local address at which the remote reaches this socket: the bound one,
    // or for a socket bound to every interface the system's address towards it.
    ip_port local_address_for(const ip_port& remote);
    const source_map& sources() const { return source_to_local; }
    // The address the remote's datagrams last arrived at, learned from packet
    // information, when datagrams can be sent from it (not the any address,
    // a multicast or the broadcast address); nullptr otherwise.
    const ip_port* arrival_address(const ip_port& remote) const;

    void set_tos(const str& dscp);
    void set_multicast_ttl(int value);
    // IPv4 group membership on the interface address, or on any when empty.
    // A failure is logged at level 0 with its reason and, when the caller
    // gives it, what the machine goes without; or not at all for a caller
    // that told it already (the same failure again).
    enum class failure_line : uint8_t { written, left_out };
    bool join_multicast(const str& group, const str& interface_adr, failure_line line = failure_line::written,
                        const char* missed = nullptr);

private:
    void take_info(msghdr& msg, const ip_port& source, ip_port& local_out, usec_time& stamp);
    void remember_local(const ip_port& source, const ip_port& local_out);

    bool ipv6 = false;
    // The source map holds arrival addresses from packet information;
    // otherwise its entries are local_address_for's guesses, which sends
    // never use.
    bool arrivals_learned = false;
    int fd = -1;
    ip_port destination;
    ip_port local;
    source_map source_to_local;
    // The entry of the last remote asked about or heard from: a steady peer is
    // found again without a walk of the map. Map nodes stay put until the map
    // is cleared.
    source_map::value_type* last_source = nullptr;
};

// The type-of-service byte for a DSCP text: a number, "csN", "afNM" or "ef";
// clamped to 0..224.
int tos_from_text(const str& dscp);
// An IPv6 socket takes the byte as its traffic class: IP_TOS there would mark
// only IPv4 packets, which a socket bound for IPv6 alone never sends.
void set_socket_tos(int fd, const str& dscp, bool ipv6 = false);
