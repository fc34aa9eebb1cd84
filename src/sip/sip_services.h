// What the start-up and the memory statistics reach of the SIP transport, the
// registrar and the trunks: the port set-up, the watch list, the trunk start
// and re-registration, and the counts of the registrar. The SIP UDP sockets and
// the outbound SIP connections will enter the server loop's descriptor table
// when the transport opens them.
#pragma once

class str;

// Does nothing until the SIP transport exists.
void sip_udp_set_port();
// Whether SIP traffic of the address is logged; false until the watch list exists.
bool sip_watchlist_contains(const str& address);
// Keep-alive step. Does nothing until the trunk client exists.
void trunks_reregister_check();
// Does nothing until the tunnel client exists.
void tunnel_client_configure();

// Counts for the memory statistics: 0, and "{}" for the statistics object,
// until the registrar and the trunk client exist.
int registrar_instance_count();
int registrar_address_count();
int trunk_object_count();
int pending_callid_count();
int pending_packet_count();
str registration_statistics_json();
