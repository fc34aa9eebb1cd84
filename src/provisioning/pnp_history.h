// What each device fetched over HTTP, kept in memory per tenant and MAC and
// bounded by count and age (settings provhistsize and provhistduration), for
// the REST resource of a tenant's generated files; and which plug-and-play
// patterns the requests hit, the most frequent of them logged now and then.
#pragma once
#include "core/str.h"
#include <cstdint>

// One served request.
struct pnp_history_entry {
    int64_t time = 0;   // wall clock, microseconds since 1970
    str header;         // request header text, Authorization masked
    str ip;             // the device's address, 4 or 16 raw bytes
    str filename;
    str templ;          // definition (template) name
    str body;           // what was sent with secrets masked; empty when longer than 1048575 bytes
    str encoding;
    str transport;      // "http", "https" or "tftp"
    uint32_t size = 0;  // length of the recorded text
    int id = 0;
};

// The most bytes of a history entry's body.
constexpr int pnp_history_body_most = 1048575;

void pnp_history_add(int tenant, const str& mac, const pnp_history_entry& entry);
// {"count":N,"pairing":S,"history":[...]}.
str pnp_history_json(int tenant, const str& mac);
// The number of device records removed (0 or 1).
int pnp_history_forget(int tenant, const str& mac);
// The subscriber of phone_forgotten: a phone whose row went takes its history along.
void pnp_history_forget_phone(int tenant, const str& mac);
str pnp_history_body(int tenant, const str& mac, int id);
str pnp_history_content_type(int tenant, const str& mac, int id);
// The next entry id, from 0.
int pnp_history_next_id();
// A tenant's records go (the tenant was deleted).
void pnp_history_forget_tenant(int tenant);
// The pattern a request path matched is counted; at every 10000th request, or
// with 1000 patterns counted, the ten most frequent are logged and the counts
// start again.
void pnp_count_request(const str& pattern);
// Everything back to the state at start (tests).
void pnp_history_reset();
