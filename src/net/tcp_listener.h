// The handle of one listening TCP socket on IPv4 or IPv6. Copies share a counted
// body, and every connection accepted on it holds a share too, so the listening
// descriptor stays open until the last of them is gone.
#pragma once
#include "core/str.h"

struct tcp_listener_body;
class tcp_socket;

// The longest accept queue a listener asks for; open() listens with it.
constexpr int tcp_listener_backlog_max = 128;

class tcp_listener {
public:
    // A fresh body: not listening (descriptor -1), backlog 0, port 0.
    tcp_listener();
    tcp_listener(const tcp_listener& other);
    tcp_listener& operator=(const tcp_listener& other);
    ~tcp_listener() { release(); }

    // Drops this handle's share (the last one closes the descriptor); the handle
    // is empty afterwards and every operation on it does nothing.
    void release();
    // Closes the descriptor; the body and the shares stay.
    void close();
    // Binds (address: empty or 4 bytes IPv4, 16 bytes IPv6, all zero for every
    // interface) and listens with tcp_listener_backlog_max. True once bound; a
    // failed listen shows as descriptor -1. Port 0 takes the kernel's choice,
    // kept as port().
    bool open(int port, const str& address);
    // (Re)starts listening with the backlog clamped to 0..tcp_listener_backlog_max.
    void listen(int backlog);
    // Empties the handle, then accepts one pending connection into it.
    void accept(tcp_socket& connection);

    int descriptor() const;     // -1 when not listening or empty
    int port() const;           // 0 before opening or when empty
    int backlog() const;
    str address() const;        // as given to open
    bool is_ipv6() const;
    bool is_empty() const { return body == nullptr; }

private:
    tcp_listener_body* body = nullptr;
    friend class tcp_socket;
};
