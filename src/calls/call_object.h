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
// The History-Info entries with one for the URI added (the next index)
// unless the last entry names it already; and their text for a leg. (Least
// form until the group call features own History-Info.)
void history_info_append(std::vector<str>& entries, const str& uri);
str history_info_text(const std::vector<str>& entries);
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
