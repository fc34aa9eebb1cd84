// Routing of a new incoming call: its tenant, calling account or trunk,
// rewritten numbers, hot desking, dial plan and destination; then the
// admission checks, the call object with its first leg, and the hand-over to
// the destination. A step that refuses the call ends the routing.
#pragma once
#include "core/str.h"
#include "sip/name_addr.h"

struct incoming_call;

// What the routing steps learn and hand on to the next.
struct routing_state {
    int tenant = 0;
    int account = 0;     // the calling account
    int trunk = 0;
    bool loopback = false;
    name_addr caller;                // as associated (hot desking applied)
    name_addr rewritten_caller, rewritten_callee, rewritten_diversion;
    name_addr shown_caller, shown_callee;
    bool emergency = false;          // the called number is an emergency number
    int dial_plan = 0;
    str destination;
    // Admission
    int destination_account = 0;
    bool destination_emergency = false;
    int co_line = 0;
    str score;
    str melody;
};

// What the screening of a trunk call has already worked out from the same
// request: its association and the numbers in the tenant's form, with the
// trunk's destination for them. The routing takes them instead of doing the
// same look-ups a second time.
struct screened_trunk_call {
    int tenant = 0;
    int account = 0;
    int trunk = 0;
    name_addr caller;                // as associated
    name_addr rewritten_caller, rewritten_callee, rewritten_diversion;
    name_addr called;                // the Request-URI (or P-Called-Party-ID) in the tenant's form
    str destination;                 // trunk_call_destination's for the numbers above
};

// screened: the screening's results for this very call, or nullptr.
void route_incoming_call(const incoming_call& call, const str& score, const str& melody,
                         const screened_trunk_call* screened = nullptr);
// The final answer to the call's INVITE on its port (no leg, no prompt); the
// cause is why, for the port's line naming the caller.
void answer_incoming_call(const incoming_call& call, int status, const str& reason, const str& cause);
// The Call-ID of a Replaces value (its first ";"-separated field).
str replaces_call_id(const str& replaces);
