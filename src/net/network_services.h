// The small network services as the start-up reaches them: the resolver's DNS
// sockets, the NTP server, the SNMP agent, the syslog receiver, the DHCP
// monitor, and the counts of automatic blocking. Each opens its sockets and
// enters them in the server loop's descriptor table itself; each does the least
// it must until its service is built.
#pragma once

class str;

// ---- DNS resolver sockets ----
// Opens the resolver's socket of the family on the any address, named "DNS".
bool dns_socket_open(bool ipv6);
void dns_sockets_close();

// ---- NTP server ----
// Opens the "NTP" sockets on the port of ip_ntp_port when it is a number. Until
// the NTP server exists, each datagram is read and dropped without counting.
void ntp_open_sockets();

// ---- SNMP agent ----
// Does nothing until the SNMP agent exists.
void snmp_open_ports();

// ---- syslog receiver ----
// Opens the syslog UDP port of ip_syslog_port; each datagram goes to the
// syslog collector.
void syslog_ports_open();
void syslog_ports_close();

// ---- DHCP monitor ----
// Opens the DHCP monitor socket on the port of ip_dhcp_monitor unless it is 0
// or no number. Until the DHCP monitor exists, each datagram is read and
// dropped.
void open_dhcp_monitor();
void dhcp_monitor_close();

// ---- tunnel client ----
// Connects the tunnel client to the host and port; "Tunnel: Address is empty"
// for an empty host. Connects nothing until the tunnel client exists.
void tunnel_client_connect(const str& host, int port);

// ---- automatic blocking, for the memory statistics ----
int authentication_failures_count();
int authentication_list_count();
