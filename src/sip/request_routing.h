// Request routing: every request that passed the transport-level receive is
// authenticated by its TLS registration where it can be, given its To tag,
// tested for loops, and handed to the registrar, to its call port or to a new
// one after the admission checks (hop count, new-call rate, CPU load, free
// ports); what is left is answered here statelessly.
#pragma once
#include "core/registry.h"

class str;
class sip_message;
class ip_port;

// A request answered statelessly may give its fields to the answer: the
// caller drops it afterwards.
void travel_forward(sip_message& request);
// The To tag: the first 10 characters of the MD5 hex digest of the Request-URI
// text, a blank and the Call-ID, so that repetitions get the same tag.
void set_stateless_to_tag(sip_message& message);
// True when a new call is refused for rate (max_udp_invite per second);
// records the call otherwise. This exchange-wide budget takes the calls of
// no tenant and those of floods past what the budgets below keep apart.
bool new_call_rate_exceeded();
// The same budget for each tenant of its own: a call that authenticated (or
// came vouched for) takes from its tenant's, so that one tenant's burst is
// refused before another tenant's call; tenant 0 takes the exchange-wide one.
bool tenant_call_rate_exceeded(int tenant);
// An INVITE nobody vouches for yet (to be challenged) counts against a budget
// of its source address (an IPv6 one's /64) of the same size per second
// instead, so that unanswered challenges cannot use up real callers' budget.
bool challenged_call_rate_exceeded(const ip_port& remote);
// The refusal of a new call for rate: the log line (in the tenant's log) and the answer.
void refuse_new_call_for_rate(const sip_message& request, int tenant = 0);
// True when a new call is refused for CPU load (performance_limit).
bool cpu_limit_exceeded(const str& from_text, const str& to_text);
// The hash behind a request's branch parameter.
str sip_branch_hash(const sip_message& request);
// The value of a ";"-separated parameter after the sent-by of a Via value (name
// without regard to case, quotes respected, trimmed); empty when absent.
str via_parameter(const str& via, const str& name);
// Back to the state at start (tests): the rate ring empty.
void request_routing_reset();
// The option tags of Require that the system supports.
bool sip_option_supported(const str& tag);
// A request that cannot be taken as it stands (RFC 3261, RFC 4475) is answered
// 505 for another SIP version, 400 for broken framing or missing or repeated
// singular headers or a CSeq method that is not the request's, 416 for a
// Request-URI scheme other than sip, sips and tel, 420 (with Unsupported) for
// a Require it does not support; an ACK gets no answer. True when refused.
bool refuse_malformed_request(const sip_message& request);

// The reason phrase and the seconds of Retry-After of a refused new call:
// 503 tells the caller that the refusal is passing.
constexpr int new_call_refused_retry_after = 5;

// ---- what the routing reaches in the layers above it ----
// Records a plug-and-play device (source address bytes, MAC, vendor, model,
// version); provisioning registers it.
extern provider<void(const str& address, const str& mac, const str& vendor, const str& model, const str& version)>
    pnp_device_seen;
// Hands an instant message to the messaging side (From, To, content type,
// body, subject, sender registration); true when it took it. The messaging
// side registers it.
// Filled by the instant messages.
extern provider<bool(const str& from, const str& to, const str& content_type, const str& body, const str& subject,
                     const str& sender_registration)>
    deliver_sip_instant_message;
// The media thread's CPU meter in whole percent; the media side registers it.
extern provider<int()> media_cpu_usage;
