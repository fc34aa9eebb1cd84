// Codes a user dials on a second line to hand the other call on: park it,
// transfer it, send it to the own cell phone; and the codes that only start
// a keypad menu.
#include "features/codes/code_families.h"
#include "calls/call_expiry.h"
#include "calls/call_legs.h"
#include "calls/call_queries.h"
#include "calls/caller_id_updates.h"
#include "calls/dial_number.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/conferences.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "core/int_set.h"
#include "config/catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_objects.h"
#include "features/codes/code_support.h"
#include "features/group/conference_call.h"
#include "sip/name_addr.h"
#include "util/timezone.h"
#include "features/codes/starcode_call.h"
#include "features/group/call_park.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {

void app_log(const starcode_call& view, const str& text) { LOG_AT_WITH_DOMAIN(log_app, 5, view.domain, text); }

// The first active leg of the leg's call other than the leg; 0 when none.
int far_party(int leg) {
    int call = legs.get(leg, leg_col::call);
    for (int l : cobj_active_legs(call))
        if (l != leg) return l;
    return 0;
}

// The far party's call is freed for the destination: the caller's own leg of
// it goes, and the far party is called to the destination.
void free_for(const starcode_call& view, int far, const str& destination) {
    int call = legs.get(far, leg_col::call);
    cobjs.set(call, cobj_col::primary_leg, far);
    cobj_hangup_other_legs(call, far, 486, str("Busy Here"));
    cobj_dial_number(view.account, account_dial_plan_id(view.account), call, destination);
}

starcode_phase park(starcode_call& view, const str& argument) {
    if (!argument.empty()) app_log(view, code_text("Attempting to park call on %s", argument));
    str orbits = account_setting(view.account, extensions::orbits);
    if (orbits.empty()) orbits = domains::rows.get(view.domain, domains::orbits);
    if (!orbits.empty()) app_log(view, code_text("Using park orbits %s", orbits));
    if (argument.empty() && orbits == "*") return starcode_phase::pe;
    int orbit = orbit_park(view.domain, view.account, view.leg, argument);
    if (orbit == 0) return starcode_phase::park_failed;
    view.keyed = account_name(orbit);
    leg_update_caller_id(legs.get(view.leg, leg_col::port_key), code_shown_identity(orbit));
    return starcode_phase::park;
}

starcode_phase transfer(starcode_call& view, const str& argument, bool& go_on) {
    if (argument.empty()) {
        app_log(view, str("Transfer: No destination behind the code"));
        return starcode_phase::unavail;
    }
    // The other call is the one put on hold last, whatever the caller's other lines do.
    int other = account_last_held_leg(view.account, view.leg);
    if (other == 0) return starcode_phase::unavail;
    str destination = account_normalize_phone_number(view.domain, argument);
    int far = far_party(other);
    if (far == 0) {
        go_on = true;
        return starcode_phase::other;
    }
    free_for(view, far, destination);
    return starcode_phase::trans;
}

starcode_phase cell_phone(starcode_call& view) {
    str cell = domains::rows.get(view.domain, domains::code_callcell);
    if (account_setting(view.account, extensions::cell_dis).empty() || cell.empty()) return starcode_phase::unavail;
    int other = account_last_held_leg(view.account, view.leg);
    if (other == 0 || !legs.get(other, leg_col::trunk).empty()) return starcode_phase::unavail;
    int far = far_party(other);
    if (far == 0) return starcode_phase::unavail;
    str destination = cell;
    destination += account_name(view.account);
    free_for(view, far, destination);
    return starcode_phase::trans;
}

// The conference room named by the argument when it is open to all; the
// caller's own personal room for none.
int conference_room(const starcode_call& view, const str& argument) {
    if (argument.empty()) return view.account;
    int room = code_lookup(view, argument);
    if (room == 0 || !(users::rows.get(room, users::type) == conferences_table_name)) return 0;
    int row = users::rows.get(room, users::id).to_int();
    return conferences::rows.get(row, conferences::type) == "open" ? room : 0;
}

starcode_phase conference(starcode_call& view, const str& argument) {
    int room = conference_room(view, argument);
    if (room == 0) {
        app_log(view, str("Conference: No suitable conference room found"));
        return starcode_phase::unavail;
    }
    int_set own_legs = account_active_legs(view.account);
    if (own_legs.size() == 0) {
        app_log(view, str("Conference: No calls found"));
        return starcode_phase::unavail;
    }
    bool own_room = room == view.account;
    for (int l : own_legs) {
        if (l == view.leg) continue;
        int other = legs.get(l, leg_col::call);
        int far = far_party(l);
        if (far == 0) continue;
        if (cobjs.get(other, cobj_col::app_name) == "conference" && cobjs.get(other, cobj_col::app_account) == room) continue;
        cobjs.set(other, cobj_col::primary_leg, far);
        cobj_set_phase(view.call, str());
        cobj_hangup_other_legs(other, far, 486, str("Busy Here"));
        str port = legs.get(far, leg_col::port_key);
        leg_set_code_and_play(far, port, str(), false, false, false, str(), 200, str("Ok"), false);
        port_play_music(port, str(), str(), 0, -512);
        call_set_context(other, room, str("conference"), 0);
        cobjs.set(other, cobj_col::handling_account, legs.get(far, leg_col::account));
        if (call_object* record = cobjs.record(other)) {
            conference_call joined(*record);
            joined.join_ad_hoc(view.account, false);
        }
    }
    if (own_room) {
        for (int c : cobjs.find_all(cobj_col::app_name, str("conference"), cobj_col::app_account, room)) {
            if (c == view.call || !(cobjs.get(c, cobj_col::handling_account) == view.account)) continue;
            cobj_log(c, log_app, 3, view.domain, str("Other call will take over this conference call"), str());
            cobj_hangup(c, 410, str("Gone"), false);
        }
    }
    int handed = view.call;
    view.call = 0;
    cobj_set_phase(handed, str());
    call_set_context(handed, room, str("conference"), 0);
    cobjs.set(handed, cobj_col::handling_account, legs.get(view.leg, leg_col::account));
    name_addr shown;
    if (own_room) {
        shown = name_addr::from_text(format_text(
            "<sip:%s@%s>", {format_arg_str(domains::rows.get(view.domain, domains::code_conf)),
                            format_arg_str(domain_name(view.domain))}));
        str word = dict_translate(str("g"), str("conference"), cobjs.get(handed, cobj_col::language));
        shown.set_display_name(word.empty() ? str("Conference") : word);
    } else {
        shown = name_addr::from_text(code_shown_identity(room));
    }
    str text = shown.to_text_compact();
    cobjs.set(handed, cobj_col::to, text);
    leg_update_caller_id(legs.get(view.leg, leg_col::port_key), text);
    if (call_object* record = cobjs.record(handed)) {
        conference_call entered(*record);
        entered.join_ad_hoc(view.account, own_room);
    }
    return starcode_phase::trans;
}

}  // namespace

starcode_phase handoff_code(starcode_call& view, const str& column, str&, const str& argument, bool& go_on) {
    go_on = false;
    // The target of an intercom call, the orbit of a retrieve and the choices
    // of the call-management menu are keyed in the states that follow.
    if (column == "code_intercom") return argument.empty() ? starcode_phase::ie : starcode_phase::not_allowed;
    if (column == "code_park") return park(view, argument);
    if (column == "code_retrieve") return starcode_phase::re;
    if (column == "code_conf") return conference(view, argument);
    if (column == "code_transfer") return transfer(view, argument, go_on);
    if (column == "code_c2" || column == "code_c3") return cell_phone(view);
    if (column == "code_credit") return starcode_phase::credit;
    if (column == "code_cm") {
        view.party = str();
        return starcode_phase::cm;
    }
    if (column == "code_ob") {
        int queue = code_lookup(view, argument);
        if (queue == 0) {
            go_on = true;
            return starcode_phase::other;
        }
        view.keyed = str(queue);
        return starcode_phase::ob;
    }
    if (column == "code_echo") return starcode_phase::echo;
    return starcode_phase::unavail;
}
