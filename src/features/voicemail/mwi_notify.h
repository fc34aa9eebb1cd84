// The message-waiting and feature-event notices of an account: the bodies
// (RFC 3842 message summary, ECMA-323 DoNotDisturbEvent and ForwardingEvent)
// and their fan-out to the account's subscriptions and registered phones.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include "sip/feature_events.h"

// "Messages-Waiting", "Message-Account" and, when vm_indicator is set,
// "Voice-Message" lines, each ended by CR LF.
str mwi_summary_body(int account);

// The as-feature-event body of the kinds and its content type; an empty body
// when no kind is set. A multipart body uses the given boundary.
struct feature_event_body {
    str content_type;
    str body;
};
feature_event_body feature_event_bodies(int account, unsigned kinds, const str& boundary);

// Sends the body of the event to the subscription (0: every target of the
// account for that event) in ascending row order.
void account_notify_subscribers(int account, int subscription, const str& event, const str& content_type,
                                const str& body);

// Whether a phone of that user agent takes unsolicited message-summary
// NOTIFYs (the tenant's, else the system's provisioning patterns). Absent:
// none does.
// Filled by the provisioning definitions.
extern provider<bool(int tenant, const str& user_agent)> mwi_unsolicited_user_agent;

// Registers mwi_notify and notify_feature_event, and follows vm_indicator and
// call-forwarding changes with their notices.
void mwi_notify_start();
