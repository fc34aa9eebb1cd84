// CSTA over TCP on the web ports, as a protocol of the connection table: a
// connection whose first bytes are a CSTA frame keeps its CSTA side here,
// under the connection's id, from its first frame until it goes.
#pragma once
#include "core/str.h"
#include <vector>

class tcp_connection;

// What a CSTA connection keeps between its frames.
struct csta_connection {
    // The key of its application session in the web session store; empty
    // until one began.
    str session_id;
    // Set while a request is handled: event frames wait in pending and
    // follow the reply.
    bool busy = false;
    std::vector<str> pending;
};

// The CSTA side of the connection, made on first use; nullptr for an id
// without one.
csta_connection& csta_connection_of(tcp_connection& connection);
csta_connection* csta_connection_find(int id);
// Registers CSTA on the connection table: its first bytes, its input, its
// end, and what goes with a connection (csta_start; tests).
void csta_protocol_register();
