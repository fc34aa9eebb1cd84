// The listening TCP ports of the connection table (web, LDAP, SIP over TCP and
// TLS, FTP and its passive data ports): one entry per port and address, with
// the connection kind and TLS flag that the accept copies into each
// connection. Each area names the settings of its kind's ports from its start
// function; the ports are reconciled with those settings every 120 seconds, so
// a changed port takes effect without a restart and an unchanged one keeps its
// socket and its connections. No other area opens a TCP listener.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include "net/connection_kind.h"
#include "net/tcp_listener.h"
#include <cstdint>
#include <list>
#include <vector>

class ip_port;

struct listen_port_entry {
    tcp_listener listener;
    bool tls = false;
    str name;   // for the diagnostics
    // What its connections start as: web for the web ports (HTTPS being the
    // TLS flag), ftp, ftp_data, ldap or sip.
    connection_kind kind = connection_kind::web;

    int port() const { return listener.port(); }
    str address() const { return listener.address(); }
    int descriptor() const { return listener.descriptor(); }
};

// Which of a kind's ports a question is about.
enum class port_tls : uint8_t { plain, tls, either };

// One side (plain or TLS) of a kind's ports: the setting whose bind list
// opens them (-1: none), the name of their entries, and the port a bind-list
// item takes that names no port number (reported under the setting).
struct tcp_port_setting {
    int setting = -1;
    const char* name = nullptr;
    int replacement = 0;
};
struct tcp_port_settings {
    tcp_port_setting plain = {};
    tcp_port_setting tls = {};
};

// The settings of the kind's ports, applied from the next reconcile on; false
// (and a log line) when the kind has them already.
bool tcp_ports_register(connection_kind kind, const tcp_port_settings& settings);
// Every kind's settings forgotten (tests).
void tcp_ports_registrations_clear();
// Raised before each reconcile, before any port's lines: an area whose
// service the settings leave without a port says so.
extern named_event<> tcp_ports_reconciling;
// Raised after each reconcile, once every kind's ports are as their settings
// say: the lines of where services listen follow a change.
extern named_event<> tcp_ports_reconciled;

std::list<listen_port_entry>& listen_ports();
// Applies every registered kind's settings, in the order of the kinds, the
// plain side before the TLS one, and arms itself again in 120 seconds. (Its
// name and its timer's, http_set_port, are from when the web ports came
// first: it opens every kind's.)
void http_set_port();
// Reconciles the entries of the kind and TLS flag with the setting text:
// entries no longer listed go, new ones open, matching ones stay. A kind
// without settings on that side opens nothing. Any kind's, whatever its name.
void http_set_port2(const str& text, bool tls, connection_kind kind);
// The bind list of a port setting: "address/port" per socket to open.
std::vector<str> listen_address_list(const str& text);
// One bind-list item read back, a port that is no number replaced by the
// side's replacement (reported under its setting).
ip_port parse_listen_address(const str& item, bool tls, connection_kind kind);
// Adds one entry; false (and no entry) when the port cannot be opened.
bool listen_port_open(int port, const str& address, connection_kind kind, bool tls, const char* name);
void listen_ports_close();
// Accepts one pending connection of the entry into a new connection of the
// connection table.
void accept_pending_connection(listen_port_entry& entry);
// The port of the first entry of the kind whose bound address has as many
// bytes as the given one and whose TLS flag fits; 0 when none.
int tcp_port_for(connection_kind kind, port_tls tls, const str& address);
