#include "calls/hand_over.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_prompts.h"
#include "calls/ring_devices.h"
#include "calls/route_incoming_call.h"
#include "config/accounts.h"
#include "config/call_objects.h"
#include "config/catalogue.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "sip/incoming_call.h"
#include "sip/registrar.h"
#include "storage/object_store.h"

void route_hand_over(const incoming_call& call, routing_state& r, int call_object) {
    int leg = cobj_primary_leg(call_object);
    // The destination may have changed since the admission looked up its
    // account (a hot-desk phone sent to the log-in code); an emergency number
    // that is also an alias stays without account.
    int account = r.destination_emergency ? 0 : account_find_by_alias(r.tenant, r.destination);
    if (!account) {
        cobj_hangup(call_object, 404, str("Not Found"), false);
        return;
    }
    cobjs.set(call_object, str("iu"), str(account));
    int_set rung = ring_account_devices(account_call_registrations(account), call_object, leg, r.shown_caller,
                                        r.shown_callee, call.p_preferred_identity, account, account, 0, 0);
    if (rung.empty()) {
        // Nothing rings and nothing else takes the call yet: the caller hears
        // a final answer instead of ringing for ever.
        cobj_hangup(call_object, 480, str("Temporarily Unavailable"), false);
        return;
    }
    cobj_set_state(call_object, str("alerting"));
    leg_set_code_and_play(leg, call.call_id, str(), false, false, false, str(), 180, str("Ringing"), false);
}
