// The server's listening sockets: the TCP listeners of the shared ports (web,
// LDAP, SIP over TCP and TLS, FTP), one entry per port and address, with the
// protocol kind and TLS flag that the accept path copies into each connection;
// and the SIP UDP sockets by index. The TCP listeners are reconciled with their
// settings every 120 seconds, so a changed port takes effect without a restart
// and an unchanged one keeps its socket and its connections.
#pragma once
#include "core/str.h"
#include "net/connection_kind.h"
#include "net/ip_port.h"
#include "net/tcp_listener.h"
#include <list>
#include <map>
#include <vector>

struct descriptor_ready;
class udp_socket;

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

std::list<listen_port_entry>& listen_ports();
// What an operator needs once the server listens, one line per protocol:
// where phones (SIP over UDP, TCP and TLS) and browsers (HTTP and HTTPS)
// reach it, "Listening for %s on %s", or "Not listening for %s: no port
// could be opened" when no port of it is open; then the same for every other
// service whose setting asks for a port (LDAP, LDAPS, FTP, TFTP, SNMP,
// syslog, DHCP, NTP).
std::vector<str> listening_lines();
// The line of one protocol ("SIP on UDP", "HTTPS"...) for its "adr:port" texts.
str listening_line(const char* what, const str& addresses);
// Applies the seven TCP port settings (HTTP, HTTPS, LDAP, LDAPS, SIP over TCP,
// SIP over TLS, FTP) and arms itself again in 120 seconds.
void http_set_port();
// Reconciles the entries of the kind and TLS flag with the setting text:
// entries no longer listed go, new ones open, matching ones stay. A port that
// is none is reported under the setting of that index (none: -1).
void http_set_port2(const str& text, bool tls, connection_kind kind, int setting = -1);
// The bind list of a port setting: "address/port" per socket to open.
std::vector<str> listen_address_list(const str& text);
// One bind-list item read back, with an invalid port replaced: 5061 and 5060
// for SIP over TLS and TCP, 443 and 80 for the others; the replacement is
// reported under the setting of that index (setting_port).
ip_port parse_listen_address(const str& item, bool tls, connection_kind kind, int setting = -1);
// Adds one entry; false (and no entry) when the port cannot be opened.
bool listen_port_open(int port, const str& address, connection_kind kind, bool tls, const char* name);
void listen_ports_close();
// The host and port for links to the web interface, as seen from the raw
// destination address: the system's own address towards it (IPv6 in
// brackets; "localhost" when it has none) and, unless it is the scheme's
// default, ":" and the port of the last web entry with that TLS flag (0 when
// there is none).
str http_identity(const str& destination, bool https);
// Accepts one pending connection of the entry into a new connection of the
// connection table.
void accept_pending_connection(listen_port_entry& entry);
// The port of the first web entry whose bound address has as many bytes as
// the given one and whose TLS flag fits (1 TLS, 0 plain, other any); 0 when
// none.
int get_http_port(int want_tls, const str& address);
// The same for LDAP entries, as decimal text; empty when none.
str get_ldap_port(int want_tls, const str& address);

// The SIP UDP sockets by index, in the order of the bind list of
// ip_sip_udp_port; the index is the one of the "udp:N" connection keys.
// Reopened only when the setting's text changed since the last time.
void sip_udp_set_port();
udp_socket* sip_udp_socket(int index);
const std::map<int, udp_socket>& sip_udp_sockets();
// The first SIP UDP socket of the address family of the raw address; -1 when none.
int sip_udp_socket_for_family(const str& address);
void sip_udp_sockets_close();

// Connects the tunnel client to the host and port of tunnel_server (port 80
// when outside 1 to 65535); nothing for an empty setting or host.
void tunnel_set_server();
