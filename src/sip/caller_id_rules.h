// The caller-ID of calls that leave the system: a rule set (of the outbound
// trunk, or a default) chooses the number and display name an account
// presents, and the tenant's number policy then checks the number against the
// numbers the system, the tenant or the trunk owns.
#pragma once
#include "core/registry.h"
#include "core/str.h"

class str;
class name_addr;

// The name-addr a group call presents in a display mode (original, id,
// display, name, number, anonymous); the group features register it. Without
// it a group call presents the call's first From.
extern provider<name_addr(int tenant, int call, int account, const str& name, const str& mode)>
    caller_presentation_for_mode;

struct outbound_ani_request {
    int tenant = 0;
    int account = 0;       // on whose behalf the call goes out; 0 for none
    int trunk = 0;         // the outbound trunk; 0 for none
    int call = 0;          // the call object; 0 for none
    bool emergency = false;
    bool clip = false;     // the caller's identity is withheld
};

// What the selection reads of the request's call: its type and flag, its From
// and original From, the group it was routed to (its account) and the alias
// row it was dialled by, and the trunk ("lo" for a call between this
// system's own accounts; empty when none) and extension (0 when none) of its
// originating leg.
struct outbound_ani_call {
    str type, flag, from, ofrom;
    int group = 0;
    int alias = 0;
    str leg_trunk;
    int leg_ext = 0;
};
// Filled by the call handling; without it every call reads empty.
extern provider<void(int call, outbound_ani_call& out)> outbound_ani_call_facts;

// The rule engine: true when a rule decided ANI and display; otherwise both
// stay as given. An emergency call without a deciding rule falls back to the
// regular selection with its number check.
bool select_outbound_ani(const outbound_ani_request& request, const str& destination, str& ani, str& display);
// The selection, then the number check of the tenant's policy ("system",
// "domain" or "trunk"); the result is the selection's.
bool validate_outbound_ani(const outbound_ani_request& request, const str& destination, str& ani, str& display);
// The first applicable entry of an ANI list, normalised: a plain number; a
// global prefix ":" number when the destination begins with the prefix; a
// trunk name ":" number for the outbound trunk of that name. Empty for none.
str ani_list_pick(int tenant, int trunk, const str& list, const str& destination);
