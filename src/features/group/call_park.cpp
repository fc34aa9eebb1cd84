#include "features/group/call_park.h"
#include "calls/blind_transfer.h"
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_expiry.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/call_port_glue.h"
#include "calls/call_star_codes.h"
#include "calls/dial_number.h"
#include "calls/leg_events.h"
#include "calls/refer_handling.h"
#include "calls/ring_devices.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/orbits.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/lookup.h"
#include "config/moh_prompts.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "features/call_handler.h"
#include "sip/name_addr.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <vector>

namespace {

const str col_iu("iu"), col_ia("ia"), col_leg("leg"), col_type("type"), col_hs("hs"), col_ref("ref"),
    col_state("state"), col_id("id");

void call_line(int call, int level, const str& text) { cobj_log(call, log_app, level, cobj_domain(call), text, str()); }

void account_line(int tenant, int level, const str& text) { LOG_AT_WITH_DOMAIN(log_app, level, tenant, text); }

bool cannot_move(int account, const char* what) {
    str euse = account_setting(account, extensions::euse);
    if (!(euse == "hotel" || euse == "resident" || euse == "hotdesk")) return false;
    account_line(account_domain_id(account), 4,
                 format_text(what, {format_arg_str(account_name(account)), format_arg_str(euse)}));
    return true;
}

uint64_t held_since(int leg) { return cobjs.get(legs.get(leg, leg_col::call), cobj_col::hold_start).value(); }

// The leg whose call was put on hold last (the lower id on equal times), else
// the highest id; 0 for none.
int latest_held(const std::vector<int>& candidates) {
    int best = 0, highest = 0;
    uint64_t best_time = 0;
    bool any_hold = false;
    for (int l : candidates) {
        highest = l;
        if (!cobjs.has_value(legs.get(l, leg_col::call), cobj_col::hold_start)) continue;
        uint64_t t = held_since(l);
        if (!any_hold || t > best_time) {
            best = l;
            best_time = t;
        }
        any_hold = true;
    }
    return any_hold ? best : highest;
}

int choose_to_park(const int_set& active, int current) {
    std::vector<int> others;
    for (int l : active) {
        if (l == current) continue;
        str state = legs.get(l, leg_col::state);
        if (state == "connected") return l;
        if (state == "terminated") continue;
        others.push_back(l);
    }
    return latest_held(others);
}

std::vector<str> orbit_list(int account, int tenant) {
    str list = account_setting(account, extensions::orbits);
    if (list.empty()) list = domains::rows.get(tenant, domains::orbits);
    std::vector<str> out;
    for (const str& n : str_split(list, ' ', -1))
        if (!n.empty()) out.push_back(n);
    return out;
}

// The park places a list names, in its order; "*" (a new tenant's list)
// stands for every orbit of the tenant, in the order they were made: a park
// that cannot ask for the orbit (a phone's Park key, a transfer to the park
// code) takes the first free one.
std::vector<int> orbit_places(const std::vector<str>& list, int tenant) {
    std::vector<int> places;
    for (const str& name : list) {
        if (name == "*") {
            for (int b : users::rows.find_all(users::domain, str(tenant), users::type, orbits_table_name).to_ordered_set())
                places.push_back(b);
            continue;
        }
        int b = account_find_by_alias(tenant, name);
        if (account_is_orbit(b)) places.push_back(b);
    }
    return places;
}

str orbit_cell(int place, column field) {
    if (!account_is_orbit(place)) return str();
    return orbits::rows.get(users::rows.get(place, users::id).to_int(), field);
}

bool occupied(int place) { return cobjs.find(cobj_col::app_account, place) != 0; }

// An orbit with groups gives its calls only to the accounts those let pick
// up from it; other orbits are open to the tenant.
bool may_retrieve(int tenant, int place, int account) {
    if (orbit_cell(place, orbits::groups).empty()) return true;
    return pickup_permitted(tenant, place, account);
}

void detach_media(int leg) {
    if (leg && legs.exists(leg) && port_unlink.provided()) port_unlink(legs.get(leg, leg_col::port_key));
}

// By name the state answers its three cells; one it has not changed since
// it was made from the record answers from the record.
bool orbit_cell_of(const void* state, const call_object& record, int n, str& out) {
    const orbit_state& s = *static_cast<const orbit_state*>(state);
    if (n == 1) return call_app_kept_text(s.digit, record.app_cell1, out);
    if (n == 3) return call_app_kept_text(s.caller, record.app_cell3, out);
    if (n == 8) return call_app_kept_text(s.parked_type, record.app_cell8, out);
    return false;
}

bool orbit_set_cell(void* state, int n, const str& value) {
    orbit_state& s = *static_cast<orbit_state*>(state);
    str* cell = n == 1 ? &s.digit : n == 3 ? &s.caller : n == 8 ? &s.parked_type : nullptr;
    if (!cell) return false;
    *cell = value;
    return true;
}

// A hang-up or a prompt's end leaves the parked call as it is, its digit too.
void orbit_hangup(call_object&, int, int) {}
void orbit_playback_end(call_object&) {}

// The call's orbit state while it holds one; nullptr else.
const orbit_state* held_orbit_state(const call_object* record) {
    return record ? call_app_state_if<orbit_state>(*record) : nullptr;
}

}  // namespace

const call_app_state_kind orbit_state::kind{orbit_cell_of, orbit_set_cell, call_app_destroy<orbit_state>};

orbit_state::orbit_state(const call_object& record)
    : digit(record.app_cell1), caller(record.app_cell3), parked_type(record.app_cell8) {}

str orbit_parked_caller(int call) {
    const call_object* record = cobjs.record(call);
    const orbit_state* s = held_orbit_state(record);
    return s ? s->caller : record ? record->app_cell3 : str();
}

str orbit_parked_type(int call) {
    const call_object* record = cobjs.record(call);
    const orbit_state* s = held_orbit_state(record);
    return s ? s->parked_type : record ? record->app_cell8 : str();
}

orbit_call::orbit_call(call_object& record_)
    : record(record_), call(record_.row), leg(record_.primary_leg), kept(call_app_state_of<orbit_state>(record_)),
      digit(kept->digit), parked_type(kept->parked_type), caller(kept->caller) {
    call_id = legs.get(leg, leg_col::port_key);
    place = record_.app_account;
    tenant = account_domain_id(place);
    if (!tenant) tenant = cobj_domain(call);
    parker = record_.handling_account;
}

void orbit_call::forget_digit() {
    if (call && !digit.empty()) digit = str();
}

void orbit_call::hold_music(int, int, str& source, str& seek, int& volume, int& row) {
    music_source(source, seek, volume, row);
    forget_digit();
}

void orbit_call::on_timeout(int, const str& name, const str& argument) {
    on_callback(name, argument);
    forget_digit();
}

void orbit_call::on_key(int leg_id, const str& key) {
    if (leg_id) {
        leg = leg_id;
        call_id = legs.get(leg, leg_col::port_key);
    }
    on_dtmf(key);
}

void orbit_call::music_source(str& source, str& seek, int& volume, int& row) const {
    str moh = orbit_cell(place, orbits::moh);
    int m = moh.is_integer() ? moh.to_int() : 0;
    if (m > 0 && moh_row_source(m, tenant, source, seek, volume)) {
        row = m;
        return;
    }
    domain_music_on_hold(tenant, source, seek, volume, row);
}

void orbit_call::start(bool keep_others) {
    if (!keep_others) cobj_hangup_other_legs(call, leg, 486, str("Busy Here"));
    cobj_clear_callbacks(call, true);
    cobj_set_phase(call, str("dw"));
    parked_type = record.app_name;
    leg_set_code_and_play(leg, call_id, str(), false, false, false, str(), 200, str("Ok"), false);
    cobj_set_state(call, str("connected"));
    str source, seek;
    int volume = 100, row = 0;
    music_source(source, seek, volume, row);
    port_play_music(call_id, source, seek, volume * 65536 / 100, 4);
    if (account_is_extension(parker)) {
        str reminder = orbit_cell(place, orbits::reminder);
        if (reminder.empty()) reminder = domains::rows.get(tenant, domains::park_reminder);
        if (!reminder.empty() && !(reminder == "false")) {
            int seconds = reminder.to_int();
            if (seconds < 1) seconds = 60;
            cobj_set_callback(call, seconds * 1000, str("park_reminder"), str(), false);
        }
    }
    forget_digit();
    name_addr from = name_addr::from_text(record.from);
    name_addr to = name_addr::from_text(record.to);
    if (legs.get(leg, leg_col::inbound) == "true") {
        bool mine = account_find_by_alias(tenant, from.uri.get_user()) == parker && parker != 0;
        caller = mine ? record.to : record.from;
    } else {
        bool mine = account_find_by_alias(tenant, to.uri.get_user()) == parker && parker != 0;
        caller = mine ? record.from : record.to;
    }
}

void orbit_call::on_dtmf(const str& digits) {
    if (digits.length() == 1) {
        digit = digits;
        return;
    }
    call_line(call, 1, format_text("Received unknown DTMF %s", {format_arg_str(digits)}));
    forget_digit();
}

int account_last_held_leg(int account, int leg) {
    std::vector<int> others;
    for (int l : account_active_legs(account))
        if (l != leg) others.push_back(l);
    return latest_held(others);
}

int account_call_to_park(int account, int leg) {
    str reg = legs.get(leg, leg_col::registration);
    if (leg && !reg.empty()) {
        int chosen = choose_to_park(account_active_legs_where(account, leg_col::registration, reg), leg);
        if (chosen) return chosen;
    }
    return choose_to_park(account_active_legs(account), leg);
}

int account_connected_leg(int account) {
    for (int l : account_active_legs(account))
        if (legs.get(l, leg_col::state) == "connected") return l;
    return 0;
}

int orbit_park(int tenant, int account, int leg, const str& orbit) {
    if (cannot_move(account, "User %s (%s) cannot park a call")) return 0;
    int parked_leg = account_call_to_park(account, leg);
    if (!parked_leg) {
        account_line(tenant, 5, format_text("Could not find call of user %s that should be parked",
                                            {format_arg_str(account_name(account))}));
        return 0;
    }
    int call = legs.get(parked_leg, leg_col::call);
    if (account) call_line(call, 5, format_text("Park call from user %s", {format_arg_str(account_name(account))}));
    else if (!orbit.empty()) call_line(call, 5, format_text("Park call to %s", {format_arg_str(orbit)}));
    else call_line(call, 5, str("Park call"));
    int place = 0;
    if (!orbit.empty()) {
        int b = account_find_by_alias(tenant, orbit);
        if (account_is_orbit(b)) {
            if (occupied(b)) {
                call_line(call, 8, format_text("There is already a parked call in the orbit %s", {format_arg_str(orbit)}));
                return 0;
            }
            call_line(call, 8, format_text("Parking call on orbit %s", {format_arg_str(orbit)}));
            place = b;
        }
    } else {
        std::vector<str> list = orbit_list(account, tenant);
        for (int b : orbit_places(list, tenant)) {
            if (!occupied(b)) {
                place = b;
                break;
            }
        }
        if (!place && !list.empty()) {
            str written = account_setting(account, extensions::orbits);
            if (written.empty()) written = domains::rows.get(tenant, domains::orbits);
            call_line(call, 5,
                      format_text("The call of user %s cannot be parked as there was no free orbit available in %s",
                                  {format_arg_str(account_name(account)), format_arg_str(written)}));
            return 0;
        }
    }
    if (!place) {
        call_line(call, 5, format_text("No orbit found for %s", {format_arg_str(orbit)}));
        return 0;
    }
    int waiting = 0;
    for (int l : cobj_active_legs(call))
        if (l != parked_leg) {
            waiting = l;
            break;
        }
    if (!waiting) {
        call_line(call, 5, format_text("Could not find call of user %s that should be parked",
                                       {format_arg_str(account_name(account))}));
        return 0;
    }
    orbit_park_call_run(tenant, account, call, waiting, parked_leg, place, 0);
    dialog_state_schedule_update(place);
    return place;
}

int orbit_park_call_run(int, int parker, int call_object, int waiting_leg, int parking_leg, int place, int keep_others) {
    cobjs.set(call_object, cobj_col::handling_account, parker);
    cobjs.set(call_object, cobj_col::primary_leg, waiting_leg);
    cobj_set_phase(call_object, str());
    call_set_context(call_object, place, str("orbit"), 0);
    if (auto* record = cobjs.record(call_object)) {
        orbit_call view(*record);
        view.start(keep_others != 0);
    }
    detach_media(parking_leg);
    detach_media(waiting_leg);
    return call_object;
}

int orbit_retrieve(int account, int, const str& orbit) {
    if (cannot_move(account, "User %s (%s) cannot retrieve a call")) return 0;
    int tenant = account_domain_id(account);
    auto parked_on = [&](int place) {
        int c = cobjs.find(cobj_col::app_account, place);
        return c && may_retrieve(tenant, place, account) ? c : 0;
    };
    if (!orbit.empty()) {
        int b = account_find_by_alias(tenant, orbit);
        if (account_is_orbit(b)) return parked_on(b);
        if (users::rows.get(b, users::type) == "ivrnodes") return cobjs.find(cobj_col::app_account, b);
        return 0;
    }
    std::vector<str> list = orbit_list(account, tenant);
    if (!list.empty()) {
        for (const str& name : list) {
            int b = account_find_by_alias(tenant, name);
            if (!account_is_orbit(b)) continue;
            int c = parked_on(b);
            if (c) return c;
        }
        return 0;
    }
    int c = cobjs.find(cobj_col::domain, tenant, cobj_col::app_name, str("orbit"));
    if (!c) return 0;
    int place = cobjs.get(c, cobj_col::app_account);
    if (place != 0 && account_is_extension(place)) return 0;
    if (place != 0 && !may_retrieve(tenant, place, account)) return 0;
    return c;
}

bool call_tap(int target_leg, int supervisor_leg, const str& mode) {
    int call = legs.get(target_leg, leg_col::call);
    str x = legs.get(target_leg, leg_col::port_key), s = legs.get(supervisor_leg, leg_col::port_key);
    int y_leg = 0;
    for (int l : cobj_active_legs(call))
        if (l != target_leg) y_leg = l;
    str y = legs.get(y_leg, leg_col::port_key);
    legs.set(supervisor_leg, leg_col::listen_mode, mode);
    bool barge = mode == "barge";
    leg_set_code_and_play(supervisor_leg, s, str(barge ? "$m/dingdong.wav" : ""), false, false, false, str(), 200,
                          str("Ok"), false);
    if (barge) {
        if (cobj_active_legs(call).size() == 2) {
            port_play_files(x, str("$m/dingdong.wav"), false, false, str());
            if (y_leg) port_play_files(y, str("$m/dingdong.wav"), false, false, str());
        }
        port_link_media(s, x);
        if (y_leg) port_link_media(s, y);
        port_link_media(x, s);
        if (y_leg) port_link_media(y, s);
    } else if (mode == "teach") {
        port_link_media(s, x);
        port_link_media(x, s);
        if (y_leg) port_link_media(y, s);
    } else if (mode == "mixin") {
        port_link_media(s, x);
    } else {
        port_change_listeners(x, s, str());
    }
    // Every supervisor goes with the tapped leg: one left listening to the
    // other party after the user hung up or transferred would overhear it.
    legs.set(supervisor_leg, leg_col::listened_leg, target_leg);
    return true;
}

bool extension_is_idle(int account) {
    if (!account_is_extension(account) || legs.find(leg_col::account, account)) return false;
    if (extension_in_dnd(account, 0)) return false;
    if (account_call_registrations(account).empty()) return false;
    return account_can_take_call(account, true, false, 1);
}

void orbit_call::on_callback(const str& name, const str&) {
    if (!(name == "park_reminder")) return;
    cobj_log(call, log_app, 7, tenant,
             format_text("Park reminder for extension \"%s\" and user \"%s\"",
                         {format_arg_str(account_name(legs.get(leg, leg_col::account))),
                          format_arg_str(account_name(place))}),
             str());
    int orbit_row = users::rows.get(place, users::type) == "orbits" ? users::rows.get(place, users::id).to_int() : 0;
    str destination = orbit_row ? orbits::rows.get(orbit_row, orbits::destination) : str();
    int target = parker;
    bool available = false;
    if (destination.empty()) {
        available = account_is_extension(parker) && extension_is_idle(parker);
    } else {
        int b = account_find_by_alias(tenant, destination);
        if (account_is_extension(b)) {
            available = extension_is_idle(b);
            if (available) target = b;
        } else if (b && users::rows.exists(b)) {
            cobj_dial_number(parker, account_dial_plan_id(parker), call,
                             account_normalize_phone_number(tenant, destination));
            call = 0;
            return;
        }
    }
    if (available) {
        cobj_log(call, log_app, 5, tenant, str("Park reminder"), str());
        int parked = call;
        call_set_context(parked, 0, str("attendant"), 0);
        call_set_diversion(parked, place, str("no-answer"));
        call = 0;
        call_handler_call_extension_run(parked, target, false, 0);
        return;
    }
    cobj_log(call, log_app, 5, tenant, str("Park reminder failed, retry in 20 seconds"), str());
    cobj_clear_callback(call, "park_reminder");
    cobj_set_callback(call, 20000, str("park_reminder"), str(place), false);
}

void call_park_start() {
    orbit_park_user_call.provide(orbit_park);
    orbit_park_call.provide(orbit_park_call_run);
    park_retrieve_call.provide(orbit_retrieve);
    call_app_handlers handlers;
    handlers.on_dtmf = call_app_event<&orbit_call::on_key>;
    handlers.on_hangup = orbit_hangup;
    handlers.on_playback_end = orbit_playback_end;
    handlers.hold_music = call_app_event<&orbit_call::hold_music>;
    handlers.on_timeout = call_app_event<&orbit_call::on_timeout>;
    call_app_register(str("orbit"), handlers);
}
