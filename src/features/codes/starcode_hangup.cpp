/*
 * Ends a star-code call when a leg leaves, and before it the other orbit calls handled by the same
 * account if the primary leg carries a trunk. The phase is read from the call record's text, so no
 * starcode_call view is needed.
 */
#include "features/codes/starcode_hangup.h"
#include "features/codes/starcode_call.h"
#include "calls/call_objects.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "calls/call_records.h"

void starcode_call_hangup(int call, int leg, int primary) {
    if (leg != primary && starcode_phase_of(cobjs.get(call, cobj_col::app_phase)) != starcode_phase::connected) return;
    int ext = legs.get(primary, leg_col::account);
    if (legs.has_value(primary, leg_col::account) && !legs.get(primary, leg_col::trunk).empty()) {
        int tenant = cobjs.get(call, cobj_col::domain);
        for (int parked : cobjs.find_all(cobj_col::handling_account, ext, cobj_col::app_name, str("orbit"))) {
            // Skipped because the call itself is hung up after the loop.
            if (parked == call) continue;
            cobj_log(call, log_app, 5, tenant,
                     format_text("Starcode hangup related call %d", {format_arg_int(parked)}), empty_str);
            cobj_hangup(parked, 486, str("Busy Here"), false);
        }
    }
    cobj_hangup(call, 486, str("Busy Here"), false);
}

int starcode_call_hold(int, bool, bool) { return 1; }
