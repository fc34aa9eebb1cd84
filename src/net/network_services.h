// The small network services as the start-up and the server loop reach them:
// the resolver's DNS sockets, the NTP server, the SNMP agent, the syslog
// receiver, the DHCP monitor, and the counts of automatic blocking. Each entry
// does the least it must until its service is built; the loop never needs to
// change for them.
#pragma once

class str;
class poll_set;
class ip_port;
class udp_socket;

// ---- DNS resolver sockets (start-up step and loop group 5) ----
// Opens the resolver's socket of the family on the any address, named "DNS".
bool dns_socket_open(bool ipv6);
void dns_sockets_close();
int dns_socket_descriptor(bool ipv6);
void dns_sockets_poll_add(poll_set& set);
int dns_sockets_serve(poll_set& set);

// ---- NTP server (group 6) ----
// Opens the "NTP" sockets on the port of ip_ntp_port when it is a number.
void ntp_open_sockets();
int ntp_socket_descriptor(bool ipv6);
void ntp_sockets_poll_add(poll_set& set);
int ntp_sockets_serve(poll_set& set);

// ---- SNMP agent (group 3) ----
void snmp_open_ports();
void snmp_sockets_poll_add(poll_set& set);
int snmp_sockets_serve(poll_set& set);
bool snmp_sockets_have(int fd);

// ---- syslog receiver (group 4) ----
// Opens the syslog UDP port of ip_syslog_port.
void syslog_ports_open();
void syslog_ports_close();
void syslog_sockets_poll_add(poll_set& set);
int syslog_sockets_serve(poll_set& set);
bool syslog_sockets_have(int fd);

// ---- DHCP monitor (group 10) ----
// Opens the DHCP monitor socket on the port of ip_dhcp_monitor unless it is 0
// or no number.
void open_dhcp_monitor();
udp_socket& dhcp_monitor_socket();
void dhcp_monitor_poll_add(poll_set& set);
int dhcp_monitor_serve(poll_set& set);

// ---- automatic blocking, for the memory statistics ----
int authentication_failures_count();
int authentication_list_count();
