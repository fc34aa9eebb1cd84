// Supervisors join another user's call: barge in (both parties hear them),
// teach (only the user does), mix in, and listen (nobody does). The right
// toward the user is checked here; the joined supervisor takes no keys.
#include "features/codes/code_families.h"
#include "calls/call_queries.h"
#include "calls/caller_id_updates.h"
#include "calls/call_legs.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/endpoints.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/int_set.h"
#include "core/str.h"
#include "features/codes/code_operations.h"
#include "features/codes/code_support.h"
#include "features/codes/starcode_call.h"
#include "features/group/call_park.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {

bool leg_in_state(int leg, const char* a, const char* b) {
    str state = legs.get(leg, leg_col::state);
    return state == a || (b && state == b);
}

// The legs a barge may join. With the emergency grant alone only the target's
// legs in an emergency call count, so that it never reaches the target's other
// calls.
int_set barge_candidates(const starcode_call& view, int target) {
    int_set out;
    if (!group_permission_for(view.domain, view.account, target, str("barge"))) {
        for (int call : cobjs.find_all(cobj_col::domain, view.domain, cobj_col::priority, cobj_priority_emergency))
            for (int leg : cobj_active_legs(call))
                if (legs.get(leg, leg_col::account) == target) out.insert(leg);
        return out;
    }
    if (account_is_extension(target)) return account_active_legs(target);
    int_set calls = cobjs.find_all(cobj_col::app_account, target);
    if (calls.size() != 1) return out;
    for (int call : calls) out = cobj_active_legs(call);
    return out;
}

starcode_phase barge(starcode_call& view, const str& argument, bool& go_on) {
    int target = code_lookup(view, argument);
    if (target == 0) {
        code_call_log(view, code_text("Call barge in to %s failed, user not found", argument));
        go_on = true;
        return starcode_phase::other;
    }
    if (!barge_permitted(view.domain, view.account, target)) {
        code_call_log(view, code_text("Call barge in to %s failed, permission denied", argument));
        go_on = true;
        return starcode_phase::other;
    }
    int chosen = 0;
    for (int leg : barge_candidates(view, target))
        if (leg_in_state(leg, "connected", "onhold")) {
            chosen = leg;
            break;
        }
    if (chosen == 0) {
        code_call_log(view, str("Call barge in: No call found"));
        go_on = true;
        return starcode_phase::other;
    }
    if (!call_tap(chosen, view.leg, str("barge"))) {
        go_on = true;
        return starcode_phase::other;
    }
    name_addr shown = name_addr::from_text(legs.get(view.leg, leg_col::from));
    shown.set_display_name(account_display_name(target));
    shown.uri.user = account_name(target);
    leg_update_caller_id(legs.get(view.leg, leg_col::port_key), shown.to_text());
    return starcode_phase::tap;
}

struct quiet_mode {
    column code;
    const char* mode;
    const char* no_user;
    const char* refused;
    const char* no_call;
};

const quiet_mode quiet_modes[] = {
    {domains::code_teach, "teach", "Teach to %s failed, user not found", "Teach to %s failed, permission denied",
     "Teach: No call found"},
    {domains::code_mixin, "mixin", "Mixin to %s failed, user not found", "Mixin to %s failed, permission denied",
     "Mixin: No call found"},
    {domains::code_listen, "listen", "Listen to %s failed, user not found", "Listen to %s failed, permission denied",
     "Listen: No call found"},
};

starcode_phase quiet_join(starcode_call& view, const quiet_mode& m, const str& argument) {
    int target = code_lookup(view, argument);
    if (target == 0) {
        code_call_log(view, code_text(m.no_user, argument));
        return starcode_phase::unavail;
    }
    if (!group_permission_for(view.domain, view.account, target, str(m.mode))) {
        code_call_log(view, code_text(m.refused, argument));
        return starcode_phase::unavail;
    }
    int chosen = 0;
    for (int leg : account_active_legs(target))
        if (leg_in_state(leg, "connected", nullptr)) {
            chosen = leg;
            break;
        }
    if (chosen == 0) {
        code_call_log(view, str(m.no_call));
        return starcode_phase::unavail;
    }
    return call_tap(chosen, view.leg, str(m.mode)) ? starcode_phase::tap : starcode_phase::unavail;
}

}  // namespace

starcode_phase supervision_code(starcode_call& view, const str& column, str&, const str& argument, bool& go_on) {
    go_on = false;
    if (column == "code_barge") return barge(view, argument, go_on);
    for (const quiet_mode& m : quiet_modes)
        if (column == m.code.text) return quiet_join(view, m, argument);
    return starcode_phase::unavail;
}
