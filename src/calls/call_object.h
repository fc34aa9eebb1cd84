// The call object and first leg of an admitted incoming call: what the
// routing learned is written on both, charging, notifications, codec choice
// and packet capture start, CO lines and queue outbound lists are tied to the
// call. Also the call's language and its caller-ID restriction.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <vector>

struct incoming_call;
struct routing_state;

// The new call object; 0 when the routing ended here (the call object hung up).
int create_incoming_call_object(const incoming_call& call, routing_state& r);
// The prompt language of a call: the tenant's lang_patterns for a "+" number,
// else the extension's lang_audio, else the tenant's.
str call_language(int tenant, int account, const str& number);
// Writes and returns the call object's clip ("true" once set stays).
str cobj_set_clip(int call_object, const str& privacy);
// History-Info lists of legs: entries (name-addrs without display name, with
// an "index" parameter) joined with single blanks in a leg's "history".
void history_info_split(const str& text, std::vector<str>& entries);
str history_info_join(const std::vector<str>& entries);
// An entry for the URI below the list's last entry: its index, "." and the
// number, or the number alone when the list (or its last index) is empty.
str history_info_entry(const std::vector<str>& entries, const str& uri, int number);
void history_info_append(std::vector<str>& entries, const str& uri, int number);
// A request target: index "1" for an empty list, else one entry below the last
// unless that entry names the URI already.
void history_info_add_target(std::vector<str>& entries, const str& uri);
// Received entries as the list keeps them: each re-written without display
// name; one that does not parse, or still holds a blank, is dropped, so that
// splitting the stored text at blanks gives the entries back.
std::vector<str> history_info_received(const std::vector<str>& received);
// The History-Info entries of a new leg of the call toward the target URI:
// the primary leg's entries and one more for the target, numbered below the
// last one (the group call features keep the numbering). The leg is unused;
// a reason goes into the target's Reason header.
extern provider<void(int call_object, int leg, const str& target, const str& reason, std::vector<str>& entries)>
    cobj_history_info;

// ---- what the areas above take over ----
// The active-leg count of an extension or door account (daemon statistics).
extern provider<void(int account)> account_call_count_update;
// The leg count of a trunk (daemon statistics).
extern provider<void(int trunk)> trunk_usage_update;
// A rate for an inbound trunk call (tenant, destination account, trunk,
// outbound flag, destination, its global form): connect charge, period
// seconds (0: no rate), period price, rate name. Set by billing; without it no
// call is charged.
// Filled by rates and billing.
extern provider<void(int tenant, int account, int trunk, bool outbound, const str& destination, const str& global,
                     str& connect_charge, int& period, str& price, str& rate_name)>
    trunk_call_rate;
// A queue outbound-list entry changed status (tenant, queue, row, status);
// the queue's callback list changed. Set by the buttons and the queues.
// Filled by the phone buttons and dialog subscriptions.
extern provider<void(int tenant, int queue, int row, const str& status)> outbound_list_notify;
// Filled by the call queues.
extern provider<void(int tenant, int queue)> acd_update_callback_notification;
