// The bodies behind tcp_socket and tcp_listener handles, shared by the two units
// of the network layer that open, accept and release them. Not for other areas.
#pragma once
#include "core/str.h"
#include "net/ip_port.h"
#include <deque>

struct tcp_listener_body {
    int fd = -1;
    int refs = 1;            // listener handles plus connections accepted on it
    int backlog = 0;
    bool listening = false;  // listen() done on the current descriptor
    int port = 0;
    str address;
};

struct tcp_socket_body {
    int fd = -1;
    int tunnel_id = 0;
    str tunnel_name;
    int refs = 1;
    std::deque<str> chunks;
    str output;
    tcp_listener_body* listener = nullptr;
    ip_port remote;
    ip_port local;
    bool connecting = false;
    bool ended = false;       // a receive saw the end of the stream or a hard error
    bool capture = false;     // no descriptor: output is kept for take_output
};

// Drops one share of a listener body; the last one closes and frees it.
void tcp_listener_body_release(tcp_listener_body* body);
