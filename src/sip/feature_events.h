// What a phone asks from its own menu through its as-feature-event
// subscription (call forwarding, do-not-disturb, queue agent state), and the
// client address an activity-log entry of such a change records.
#pragma once
#include "config/event_log.h"
#include "core/registry.h"

class str;

// The kinds of feature state a feature-event notification carries.
enum feature_event_kind : unsigned {
    feature_event_dnd = 1,
    feature_event_forward_all = 2,
    feature_event_forward_busy = 4,
    feature_event_forward_no_answer = 8,
    feature_event_all = 15,
};

// Sends the account's current state of the kinds to its as-feature-event
// subscriptions, or to the one registrations row given (0: all of them). The
// voicemail and message layer registers it; without it nothing is sent.
extern provider<void(int account, unsigned kinds, int row)> notify_feature_event;
// Sends the account's message summary to its message-summary subscriptions and
// phones, or to the one registrations row given (0: all of them). The voicemail
// layer registers it; without it nothing is sent.
extern provider<void(int account, int row)> mwi_notify;
// Sets ("true") or clears ("false") an extension's do-not-disturb with no
// duration, forward destination or reason. The call layer registers it
// (account_set_dnd_simple); without it nothing changes.
extern provider<void(int account, const str& source, const str& value)> dnd_set_simple;

// Applies the SetForwarding, SetDoNotDisturb or SetAgentState request of the
// body (the first of them that is there, in that order) to the account, or
// to the extension that hot-desks at its phone, with the phone's address in
// the activity log.
void feature_event_from_phone(int account, int row, const str& body);
// The origin of a change made through the registration row: its address.
event_origin registration_address_session(int row);
