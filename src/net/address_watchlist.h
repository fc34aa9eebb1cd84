// The addresses whose traffic is logged in full whatever the log filters say
// (setting log_sip_watchlist): SIP, the web server and the outbound clients
// all ask the same list.
#pragma once

class str;

// Whether the raw address is on the list; entries that are no IP literal are
// ignored.
bool sip_watchlist_contains(const str& address);
