/*
 * Gives the SIP layer access to stream connections by id or key, so that it holds no pointer to
 * one. The functions look the id up anew on each call, and a connection that is gone gives false,
 * zero, an empty address or no action.
 */
#include "sip/stream_connections.h"
#include "core/str.h"
#include "crypto/tls.h"
#include "net/ip_port.h"
#include "net/tcp_connection.h"
#include <climits>
#include <cstdint>

bool stream_connection_send(int id, const str& data) {
    tcp_connection* c = tcp_connection_find(id);
    // False when the connection is gone as well as when its send reports failure.
    return c && c->send(data);
}

bool stream_connection_exists(int id) { return tcp_connection_exists(id); }

ip_port stream_connection_local_address(int id) {
    tcp_connection* c = tcp_connection_find(id);
    return c ? c->socket.local_adr() : ip_port();
}

ip_port stream_connection_remote_address(int id) {
    tcp_connection* c = tcp_connection_find(id);
    return c ? c->socket.remote_adr() : ip_port();
}

void stream_connection_keep_open(int id, int seconds) {
    tcp_connection* c = tcp_connection_find(id);
    if (!c) return;
    // Multiplied in 64 bits and then capped, as the timer takes 32: 3000000 seconds would be
    // 3000000000 ms and become 2147483647.
    int64_t ms = int64_t(seconds) * 1000;
    c->remove_after(ms > INT32_MAX ? INT32_MAX : int32_t(ms), true);
}

bool stream_connection_websocket(int id) {
    tcp_connection* c = tcp_connection_find(id);
    return c && c->kind == connection_kind::websocket;
}

void stream_connection_renew_tls_session(int id) {
    tcp_connection* c = tcp_connection_find(id);
    // A connection without a TLS session has nothing to renew.
    if (c && c->tls_session) c->tls_session->apply_session_duration();
}

bool stream_connection_other_protocol(int id) {
    tcp_connection* c = tcp_connection_find(id);
    if (!c) return false;
    connection_kind k = c->kind;
    return k == connection_kind::http || k == connection_kind::csta || k == connection_kind::ftp ||
           k == connection_kind::ftp_data || k == connection_kind::ldap;
}

int stream_connection_account(int id) {
    tcp_connection* c = tcp_connection_find(id);
    return c ? c->account_id : 0;
}

bool stream_connection_id(const str& key, int& id) {
    // Both prefixes are four characters long, which the cut below relies on. On false id is left
    // unchanged.
    if (!key.starts_with("tcp:") && !key.starts_with("tls:")) return false;
    id = key.substr(4).to_int();
    return true;
}

void keep_connection_open(const str& key, int seconds) {
    int id = 0;
    if (stream_connection_id(key, id) && stream_connection_exists(id)) stream_connection_keep_open(id, seconds);
}
