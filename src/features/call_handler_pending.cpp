// Least forms of the ringing half of the call handler (ringing, redirects,
// forwarding conditions, outcomes), so that calls to extensions work before
// it exists. The ringing half replaces this whole file.
#include "calls/call_callbacks.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "calls/ring_devices.h"
#include "config/accounts.h"
#include "config/call_objects.h"
#include "config/catalogue.h"
#include "config/lookup.h"
#include "core/format.h"
#include "features/call_handler.h"
#include "sip/name_addr.h"
#include "sip/registrar.h"
#include "storage/object_store.h"
#include "storage/table.h"

// Least ringing: every registered device of the target rings at once; a
// target with nothing to ring is unavailable.
void call_handler::ring(int depth) {
    (void)depth;
    if (!target) {
        unavailable();
        return;
    }
    name_addr from = name_addr::from_text(cobjs.get(call, str("from")));
    name_addr to = name_addr::from_text(account_name_addr(target, str()));
    int_set started = ring_account_devices(account_call_registrations(target), call, leg, from, to, str(), target,
                                           target, 0, 0);
    if (started.empty()) {
        unavailable();
        return;
    }
    state = str("ringing");
}

// Least redirect: the destination is dialled as the forwarding extension with
// its own dial plan, and every redirect counts towards the loop limit.
void call_handler::redirect(const str& destination, const str& reason) {
    log(5, format_text("Redirect to %s (reason=%s)", {format_arg_str(destination), format_arg_str(reason)}));
    cobj_clear_callbacks(call, false);
    call_set_diversion(call, target, reason);
    int c = call, from = target;
    call = 0;
    cobj_dial_number(from, account_dial_plan_id(from), c, destination);
}

bool call_handler::forward_leads_to_caller(const str& destination) {
    int dest = account_find_by_alias(domain, destination);
    return dest && dest == legs.get(leg, str("ext")).to_int();
}

void call_handler::unavailable() { cobj_hangup(call, 480, str("Temporarily Unavailable"), false); }

void call_handler::return_to_transferor() { unavailable(); }

void call_handler::arm_hangup_timer() {
    int seconds = attendants.get(attendant, str("hangup")).to_int();
    if (attendant && seconds > 0) arm_timer(seconds, str("timeout"));
}

bool forwarding_condition_met(int call, int tenant, int account, const str& times, int leg, const str& filter) {
    (void)call, (void)tenant, (void)account, (void)times;
    bool internal = legs.get(leg, str("ext")).to_int() != 0;
    if (filter == "internal") return internal;
    if (filter == "external") return !internal;
    return true;
}
