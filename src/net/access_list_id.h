// Which access list judges a sender (net/access_list.h), in a header of its
// own: the protocols' rows and automatic blocking name a list without the
// lists' code.
#pragma once
#include <cstdint>

// The lists of timed entries, by the senders they judge: SIP over UDP; SIP
// over TCP, TLS and WebSocket; every other service (the web ports, LDAP,
// CSTA, FTP, relays, TFTP, SNMP), which the listings and the blocks' keys
// call "http". The numbers are the lists' own in the REST interface's entries.
enum class access_list_id : uint8_t { sip_udp = 1, sip_tcp = 2, services = 3 };
