// What the start-up and the memory statistics reach of the SIP transport, the
// registrar and the trunks: the port set-up, the watch list, the trunk start
// and re-registration, and the counts of the registrar. The SIP UDP sockets and
// the outbound SIP connections will enter the server loop's descriptor table
// when the transport opens them.
#pragma once

class str;

// Opens the SIP UDP sockets of ip_sip_udp_port when its text changed.
void sip_udp_set_port();
bool sip_watchlist_contains(const str& address);
// Starts every trunk with its status cells emptied and installs the change
// handler of the trunks table.
void trunks_start_all();
// Keep-alive step: trunks whose registration timed out register again.
void trunks_reregister_check();
// The tunnel client towards the setting tunnel_server.
void tunnel_client_configure();

// Counts for the memory statistics.
int registrar_instance_count();
int registrar_address_count();
int trunk_object_count();
int pending_callid_count();
int pending_packet_count();
str registration_statistics_json();
