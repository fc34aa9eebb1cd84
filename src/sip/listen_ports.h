// The server's SIP UDP sockets by index, the lines that say where the server
// listens (the TCP ports are net's, net/tcp_ports.h), and the tunnel client's
// connection to its server.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <map>

class udp_socket;

// The line of one protocol ("SIP on UDP", "HTTPS"...) for its "adr:port" texts.
str listening_line(const char* what, const str& addresses);
// What an operator needs once the server listens, one line per protocol:
// where phones (SIP over UDP, TCP and TLS) and browsers (HTTP and HTTPS)
// reach it, "Listening for %s on %s", or "Not listening for %s: no port
// could be opened" when no port of it is open; then the same for every other
// service whose setting asks for a port (LDAP, LDAPS, FTP, TFTP, SNMP,
// syslog, DHCP, NTP).
// Writes the start's lines (GENERAL, level 1) and keeps what each said: from
// then on a port that a changed setting opens, moves or closes gets its
// service's line again, as a start would write it, or "Not listening for %s:
// its port setting is empty" for one the setting closed.
void listening_lines_log();
// Which ports were just opened again: the TCP ports (every 120 seconds, the
// net's reconcile), or every port that opens at run time (also SIP over UDP
// and TFTP, as after an imported configuration).
enum class listening_scope : int8_t { tcp_ports, every_port };
// Writes the line of each service of the scope whose line changed since it
// was written last; nothing before listening_lines_log.
void listening_changes_log(listening_scope scope);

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
