// What happens to accounts and tenants, kept per tenant: the account event log
// (the audit trail in extlog, seven days), the activity feed an extension's user
// sees (missed calls, messages, chats, automatic resets) and the settings of a
// tenant's own log.
#pragma once
#include "core/clock.h"
#include "core/registry.h"
#include "core/str.h"

// Who made a change: the client address and login name of the writer's web
// session; automatic actions pass an empty origin.
struct event_origin {
    str address;      // the session's "ipadr"
    str login_name;   // the session's "login_name"
};

// Pushes a text to the account's WebSocket connections; true when there was
// one. The WebSocket layer registers it; without it nothing is sent.
// Filled by the WebSocket connections.
extern provider<bool(int account, const str& text)> account_websocket_push;
// Drops the SIP packet log's cached filter of a tenant's sent packets. The SIP
// layer registers it; without it nothing is cached to drop.
extern provider<void(int tenant)> packet_filter_forget;

// ---- account event log ----
// Entries older than this are removed from a scope when it gets a new entry.
constexpr int extlog_keep_seconds = 604800;
void extlog_add_for_account(int account, const event_origin& origin, const str& message);
// Not written when the tenant's newest entry has the same address, login name
// and message.
void extlog_add_for_domain(int tenant, const event_origin& origin, const str& message);
// Not written when the newest system entry has the same address, login name and
// message.
void extlog_add_system(const event_origin& origin, const str& message);
// Delete the scope's entries older than now minus seven days, oldest first.
void extlog_trim_account(int account, usec_time now);
void extlog_trim_domain(int tenant, usec_time now);
void extlog_trim_system(usec_time now);

// ---- activity feed ----
// Adds an entry ("missed-call", "voicemail", "fax", "chat", "reset-dnd", ...),
// folding repeated missed calls and chats of a party into one counted entry,
// and expires the account's entries older than its actdur.
void activity_feed_add(int tenant, int account, const str& kind, const str& party, const str& json);
// Removes an extension's entries of a kind: for "voicemail" and "fax" those whose
// JSON "id" is the key as a number, for other kinds the entry of that party.
void activity_feed_remove(int tenant, int account, const str& kind, const str& key);

// ---- tenant log settings ----
// Hands the tenant's log_level text to its log buffer and its SIP packet
// filter. start is true for the pass at start-up.
void domain_apply_log_settings(int tenant, const str& text, bool start);
