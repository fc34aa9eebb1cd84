// The server's listening TCP ports: one entry per port and address family, with
// the protocol kind and TLS flag that the accept path copies into each new
// connection. Opened from the port settings at start and after a restart; each
// entry's socket is in the server loop's descriptor table while it exists.
#pragma once
#include "core/str.h"
#include "net/tcp_listener.h"
#include <list>

// Protocol kinds of the listening entries.
constexpr int listen_kind_http = 0;
constexpr int listen_kind_https = 1;
constexpr int listen_kind_ftp = 3;
constexpr int listen_kind_ldap = 5;
constexpr int listen_kind_sip = 7;

struct listen_port_entry {
    tcp_listener listener;
    bool tls = false;
    str name;
    int kind = listen_kind_http;

    int port() const { return listener.port(); }
};

std::list<listen_port_entry>& listen_ports();
// Closes every entry and opens the ports of the settings again: HTTP, HTTPS,
// LDAP, LDAPS, SIP over TCP, SIP over TLS and FTP, each for IPv4 and IPv6 as in
// use. A port that cannot be opened leaves no entry (the listener logs why).
void http_set_port();
// Adds one entry; false (and no entry) when the port cannot be opened.
bool listen_port_open(int port, const str& address, int kind, bool tls, const char* name);
void listen_ports_close();
