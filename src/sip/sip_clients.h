// The system's own SIP connections: when a message must go over TCP (or TLS)
// to an address the system holds no connection to, it connects as a client.
// The connection stays open for every later message to that address for the
// same tenant and hands what the peer sends into the SIP transport entry under
// the key "ctcp:ID" (or "ctls:ID"), so that answers and in-dialog requests go
// back on it. The server loop drives the clients through the descriptor table.
#pragma once
#include "core/str.h"
#include "core/timer.h"
#include "crypto/tls.h"
#include "net/ip_port.h"
#include "net/tcp_socket.h"
#include "sip/printer.h"
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

// Bytes of received text that may wait for the end of one SIP message; a peer
// that sends more without completing one loses the connection, as on the
// accepted SIP connections.
constexpr int sip_client_input_limit = 65536;

struct sip_client_message {
    int tenant = 0;
    int call_port_index = -1;
    sip_packet_lines lines;
};

struct sip_client {
    ip_port remote_address;
    str local_name;        // the tenant's domain name; with the address the key of reuse
    uint32_t id = 0;
    uint32_t local_port = 0;
    tcp_socket socket;
    tls session;           // client side, started when the connect completes
    bool use_tls = false;
    str server_name;       // the name the server's certificate is checked against
    bool connected = false;
    bool closed = false;
    str input;
    std::deque<sip_client_message> queue;
    std::set<str> trunk_keys;
    timer connect_timer;   // a connect not done by then fails
    // The trunk's registrar name when a certificate is held for it: the
    // session presents that certificate instead of local_name's.
    str certificate_name;
    // The Call-IDs of the messages the session holds until its handshake is
    // through: when it never is, their transactions move on at once.
    std::vector<str> held_call_ids;

    // Starts the connection; `closed` when it could not even start.
    void connect(const ip_port& remote, bool tls, const str& server, const str& local, const str& trunk_key);
    // Queues the message and writes the queue when connected.
    void send(int tenant, int call_port_index, const sip_packet_lines& lines);
    void on_readable();
    int descriptor() const { return socket.descriptor(); }
    bool is_open() const { return !closed; }
    bool is_closed() const { return closed; }
    bool wants_write() const;
    // "ctcp:ID" or "ctls:ID".
    str connection_key() const;
};

// The clients by id; ids count from 1.
std::map<uint32_t, sip_client>& sip_clients();
sip_client* sip_client_find(uint32_t id);
// The open client for a message to the address: the same transport, tenant
// name and, over TLS, the same server name, since the connection's
// certificate was checked against that name only. Null when none.
sip_client* sip_client_reusable(const ip_port& remote, bool tls, const str& server_name, const str& local_name);
// A new client connecting to the address; its id. The client may already be
// closed when the connect could not start.
uint32_t sip_client_connect(const ip_port& remote, bool tls, const str& server_name, const str& local_name,
                            const str& trunk_key);
// Completes the connect at the first writability (the socket's own error
// decides) and writes what is queued. A failed connect closes the client.
void sip_client_flush(sip_client& client);
// Closes and removes every client the trunk used, also shared ones.
void disconnect_sip_clients(const str& trunk_key);
// The port announced on the client's connection; 0 when there is no such client.
uint32_t sip_client_local_port(uint32_t id);
// The client's id of a "ctcp:ID" or "ctls:ID" key; false for other keys.
bool sip_client_id(const str& key, uint32_t& id);
// Removes the clients that closed outside the loop's service of them (before
// each pass of the server loop).
void sip_clients_remove_closed();
// Every client goes and the ids start again at 1 (tests, stop).
void sip_clients_clear();
