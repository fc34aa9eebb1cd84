// The small network services as the start-up reaches them: the resolver's DNS
// sockets, the NTP server (net/ntp_server), the SNMP agent (net/snmp_agent), the
// syslog receiver, the DHCP monitor (net/dhcp_monitor), and the counts of
// automatic blocking. Each opens its sockets and enters them in the server
// loop's descriptor table itself.
#pragma once

class str;

// ---- DNS resolver sockets ----
// Opens the resolver's socket of the family on the any address, named "DNS".
bool dns_socket_open(bool ipv6);
void dns_sockets_close();

// ---- NTP server ----
// Opens the "NTP" sockets on the port of ip_ntp_port when it is a number, IPv4
// and IPv6 as the families in use.
void ntp_open_sockets();

// ---- SNMP agent ----
// One socket per entry of ip_snmp_port ("address:port", or a bare port on the
// any address of each family in use); only a text other than the one applied
// last closes the earlier sockets and opens anew.
void snmp_open_ports();

// ---- syslog receiver ----
// Opens the syslog UDP port of ip_syslog_port; each datagram goes to the
// syslog collector.
void syslog_ports_open();
void syslog_ports_close();

// ---- DHCP monitor ----
// Opens the DHCP monitor socket (IPv4, broadcast) on the port of
// ip_dhcp_monitor unless it is 0 or no number.
void open_dhcp_monitor();
void dhcp_monitor_close();


// ---- automatic blocking, for the memory statistics ----
int authentication_failures_count();
int authentication_list_count();
