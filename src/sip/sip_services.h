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
// The device-to-account map of the registrar: the accounts of a macs row
// change from the old blank-separated list to the new one. Does nothing until
// the registrar keeps the map.
void user2mac_replace(int mac_row, const str& old_users, const str& new_users);
// Registers the trunk (row id as decimal text) anew. Does nothing until the
// trunk client exists.
void trunk_reregister(const str& trunk_id);
// Starts the client tunnel to the server of the setting tunnel_server
// ("host:port", port 80 when missing or out of range).
void tunnel_client_configure();

// Counts for the memory statistics: 0, and "{}" for the statistics object,
// until the registrar and the trunk client exist.
int registrar_instance_count();
int registrar_address_count();
int trunk_object_count();
int pending_callid_count();
int pending_packet_count();
str registration_statistics_json();
