// The handle of one TCP connection: a real non-blocking socket, or a connection
// carried inside a tunnel. Copies share one counted body; the last handle to let
// go closes it. Output is queued and sent without ever blocking.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include "net/ip_port.h"

struct tcp_socket_body;
class tcp_listener;

// A descriptor is valid when it is not negative; every closed socket carries -1.
inline bool fd_is_valid(int fd) { return fd >= 0; }

// The most bytes one tcp_socket::send writes, and one tcp_socket::receive reads.
constexpr int tcp_send_most = 65536;
constexpr int tcp_receive_most = 32768;

class tcp_socket {
public:
    tcp_socket() = default;
    tcp_socket(const tcp_socket& other);
    tcp_socket& operator=(const tcp_socket& other);
    tcp_socket(tcp_socket&& other) noexcept : body(other.body) { other.body = nullptr; }
    tcp_socket& operator=(tcp_socket&& other) noexcept;
    ~tcp_socket() { release(); }

    // Drops this handle's share; the last share closes the connection and tells
    // its tunnel (if any) that it closed. The handle is empty afterwards.
    void release();

    bool is_open() const;
    bool is_empty() const { return body == nullptr; }
    int descriptor() const;                  // -1 for an empty handle
    bool has_pending_output() const;
    // Bytes queued and not yet sent (or, tunnelled, not yet handed on).
    int pending_output_length() const;
    bool is_tunnelled() const;

    // Replaces the body by a new non-blocking connection towards the destination.
    // The connect usually completes later: while is_connecting, poll the
    // descriptor for writing and call finish_connect when it is writable.
    void connect(const ip_port& destination);
    bool is_connecting() const;
    // 1 connected (the kernel reports no error), 0 still in progress, -1 failed
    // (logged, descriptor closed). A connection that never was connecting, or an
    // empty handle without descriptor, answers 1 or -1 by whether it is open.
    int finish_connect();

    // Fills this (emptied) handle with one connection accepted on the listener.
    void accept(tcp_listener& listener);

    // Makes the handle a connection carried inside a server-side tunnel (by the
    // tunnel connection's id) or inside a client tunnel (by the tunnel's name).
    void set_tunnel_connection(int tunnel_id, const ip_port& remote, const ip_port& local);
    void set_tunnel_client(const str& tunnel_name, const ip_port& remote, const ip_port& local);

    // Makes the handle a stand-in without descriptor whose output is kept, for
    // a request that runs inside another one and answers through it.
    void set_capture(const ip_port& remote);
    // The output kept so far, taken out.
    str take_output();

    // Appends to the output queue without sending.
    void queue_chunk(const str& data);
    // Queues the data (may be empty) and sends what can go now, at most
    // tcp_send_most bytes. False for an empty handle, a closed descriptor or a
    // hard send error; true when the rest is merely pending.
    bool send(const str& data);
    // One recv() of at most tcp_receive_most bytes; empty when nothing came. An
    // empty result with peer_closed() true means the stream ended or broke; with
    // peer_closed() false there was merely nothing to read yet.
    str receive();
    bool peer_closed() const;
    void discard_output();

    ip_port remote_adr() const;
    // Learned from the socket once and kept; 0.0.0.0 is replaced by the
    // system's own address towards the remote.
    ip_port local_adr();

    // TCP_KEEPCNT, TCP_KEEPIDLE, TCP_KEEPINTVL, then SO_KEEPALIVE on.
    void set_keepalive(int probes, int idle_seconds, int interval_seconds);

private:
    tcp_socket_body* body = nullptr;
    friend class tcp_listener;
};

// Where tunnelled connections deliver their bytes: the web server's tunnel
// connections (by id) and the client tunnels (by name). Empty data tells the far
// end that the connection closed. Registered by the layers that own the tunnels;
// without them tunnelled output is dropped.
// Filled by the tunnel server.
extern provider<void(int tunnel_id, const ip_port& remote, const str& data)> tunnel_server_send;
extern provider<void(const str& tunnel_name, const ip_port& remote, const str& data)> tunnel_client_send;
