/*
 * Keeps the state of calls and legs in the rows of cobjs and legs and passes each change on
 * through the providers defined at the top. leg_create adds a row to an existing call; from then
 * on leg_set_state and cobj_set_state write the states, independently of each other, so a caller
 * that answers a call sets both. A leg counts as active until its state is "terminated", even
 * though its row lives on, and the active-leg sets are computed afresh from the rows on each
 * request. The other functions are readers with fallbacks for values that a row may lack.
 */
#include "calls/call_legs.h"
#include "calls/call_queries.h"
#include "calls/cdr_records.h"
#include "config/account_settings.h"
#include "calls/call_objects.h"
#include "config/columns/colines.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "media/call_port_media.h"
#include "sip/call_ports.h"
#include "storage/table.h"
#include "util/random.h"
#include "calls/call_records.h"

provider<void(int)> dialog_state_schedule_update("dialog_state_schedule_update", provider_need::optional);
provider<void(int)> schedule_websocket_calls_notify("schedule_websocket_calls_notify", provider_need::optional);
provider<void(int)> notify_user_change("notify_user_change", provider_need::optional);
provider<void(int, const str&, bool)> star_code_dialog_set("star_code_dialog_set", provider_need::optional);
provider<void(int, int, int, int, int)> call_stats_max("call_stats_max", provider_need::optional);
provider<void(int, int, bool, const str&, const str&, int)> call_event_ringing("call_event_ringing",
                                                                               provider_need::optional);
provider<bool(int, int)> call_event_has("call_event_has", provider_need::optional);
provider<void(int, int)> call_event_connected("call_event_connected", provider_need::optional);
provider<void(int, int, int, const str&)> call_event_terminated("call_event_terminated", provider_need::optional);
provider<void(int, int)> emergency_call_notify("emergency_call_notify", provider_need::optional);
provider<void(int, int, int)> outbound_call_answered("outbound_call_answered", provider_need::optional);

namespace {

const str col_state("state"), col_ext("ext"), col_ref("ref"), col_domain("domain"), col_leg("leg");
const str state_terminated("terminated"), state_connected("connected");


// Builds a new set, so a caller can end legs while walking the result. A leg that has no state yet
// counts as active.
int_set active_of(const int_set& rows) {
    int_set out;
    for (int leg : rows)
        if (legs.get(leg, leg_col::state) != state_terminated) out.insert(leg);
    return out;
}

// Account 0, meaning no account, and ids whose row has gone give false, so callers need not check
// first.
bool is_extension(int account) {
    if (account <= 0 || !users::rows.exists(account)) return false;
    return users::rows.get(account, users::type) == "extensions";
}

bool is_group_account(int account) {
    if (account <= 0 || !users::rows.exists(account)) return false;
    str type = users::rows.get(account, users::type);
    return type == "acds" || type == "hunts";
}

}  // namespace

// Reads the state from the row, so the new state has to be stored before the call, as
// cobj_set_state does. Legs already terminated are passed over; their lamps were refreshed by
// leg_state_notify when they ended.
void cobj_signal_state(int call_object) {
    str state = cobjs.get(call_object, cobj_col::state);
    int tenant = cobjs.get(call_object, cobj_col::domain);
    cobj_log(call_object, log_app, 8, tenant, format_text("Notify state %s", {format_arg_str(state)}), empty_str);
    int called = cobjs.get(call_object, cobj_col::app_account);
    if (called) dialog_state_schedule_update(called);
    for (int leg : cobj_active_legs(call_object)) {
        int ext = legs.get(leg, leg_col::account);
        if (ext) dialog_state_schedule_update(ext);
    }
}

namespace {

void leg_state_notify(int leg) {
    int ext = legs.get(leg, leg_col::account);
    if (ext) {
        dialog_state_schedule_update(ext);
        schedule_websocket_calls_notify(legs.get(leg, leg_col::domain));
        notify_user_change(ext);
    }
    // The leg may also occupy a coline, whose owner can be another account than the leg's
    // extension. That owner's lamps need the update too, even when the leg has no extension.
    int coline = colines::rows.find(colines::leg, str(leg));
    if (coline) {
        int owner = colines::rows.get(coline, colines::user).to_int();
        if (owner) dialog_state_schedule_update(owner);
    }
}

// Looks at ports, legs and call objects, since an id may be present in one of them before or after
// the others.
bool call_id_in_use(const str& call_id) {
    return call_port_index.count(call_id) != 0 || legs.find(leg_col::sip_call_id, call_id) != 0 ||
           cobjs.find(cobj_col::call_id, call_id) != 0;
}

}  // namespace

bool cobj_exists(int call_object) { return call_object > 0 && cobjs.exists(call_object); }

int leg_create(bool inbound, const str& port_key, const str& call_id, const str& from, const str& to,
               const str& user_agent, int call_object) {
    usec_time now = usec_time::now();
    int tenant = cobjs.get(call_object, cobj_col::domain);
    // The first leg claims the call's CDR key. The count has to be taken before the new row gets
    // its call column, otherwise it would never be 0 here.
    if (legs.count(leg_col::call, call_object) == 0) cobj_claim_cdr_key(call_object);
    // A leg's port carries the call's media and its quality report.
    open_media_port_of(port_key);
    int leg = legs.new_row();
    legs.set(leg, leg_col::port_key, port_key);
    // A call without a tenant leaves the leg's empty too.
    if (cobjs.has_value(call_object, cobj_col::domain)) legs.set(leg, leg_col::domain, tenant);
    legs.set(leg, leg_col::sip_call_id, call_id);
    legs.set(leg, leg_col::call, call_object);
    legs.set(leg, leg_col::inbound, str(inbound ? "true" : "false"));
    legs.set(leg, leg_col::from, from);
    legs.set(leg, leg_col::to, to);
    legs.set(leg, leg_col::user_agent, user_agent);
    legs.set(leg, leg_col::start_time, now);
    // Reported last, so that the new leg is included in both the system and the tenant figures.
    call_stats_max(tenant, cobjs.size(), legs.size(), cobjs.count(cobj_col::domain, tenant),
                   legs.count(leg_col::domain, tenant));
    return leg;
}

void cobj_set_state(int call_object, const str& state) {
    if (!cobj_exists(call_object)) return;
    // Repeating the current state sends no notification, but the times below are still filled in
    // if they are missing.
    if (cobjs.get(call_object, cobj_col::state) != state) {
        cobjs.set(call_object, cobj_col::state, state);
        cobj_signal_state(call_object);
    }
    // The start time is stamped by the first state the call gets and is not moved by later ones.
    if (!cobjs.has_value(call_object, cobj_col::start_time)) cobjs.set(call_object, cobj_col::start_time, usec_time::now());
    // The connect time is written once. A call going from "connected" to another state and back
    // keeps its first connect time, and a "911" call is therefore announced once.
    if (state == state_connected && !cobjs.has_value(call_object, cobj_col::connect_time)) {
        cobjs.set(call_object, cobj_col::connect_time, usec_time::now());
        if (cobjs.get(call_object, cobj_col::priority) == "911")
            emergency_call_notify(cobjs.get(call_object, cobj_col::domain), call_object);
    }
}

void leg_set_state(int leg, const str& state) {
    if (!legs.exists(leg)) return;
    str old = legs.get(leg, leg_col::state);
    if (old == state) return;
    // "terminated" is final for the row: a later state is not written and the lamps are not told.
    // previous_state holds the state just left, so "connected" followed by "terminated" leaves
    // "connected" there.
    if (old != state_terminated) {
        legs.set(leg, leg_col::previous_state, old);
        legs.set(leg, leg_col::state, state);
        leg_state_notify(leg);
    }
    int ext = legs.get(leg, leg_col::account);
    if (!is_extension(ext)) return;
    int call_object = legs.get(leg, leg_col::call);
    bool inbound = legs.get(leg, leg_col::inbound) != "false";
    // An extension not yet in the call's script event record is entered as ringing first, even
    // when the leg goes straight to "connected", so that a connected event has an entry to refer
    // to. For an inbound leg the local party is the "to" side, for an outbound one the "from"
    // side.
    if (state != state_terminated && !call_event_has(call_object, ext)) {
        str local = legs.get(leg, (inbound ? leg_col::to : leg_col::from));
        str remote = legs.get(leg, (inbound ? leg_col::from : leg_col::to));
        int called = cobjs.get(call_object, cobj_col::app_account);
        call_event_ringing(call_object, ext, inbound, local, remote, is_group_account(called) ? called : 0);
    }
    if (state == state_connected) {
        call_event_connected(call_object, ext);
        int outbound = cobjs.get(call_object, cobj_col::outbound_entry);
        if (outbound) outbound_call_answered(outbound, ext, call_object);
    }
    // The leg's row is already "terminated" here, so it no longer counts itself. An extension with
    // two legs in the call, say on two phones, is reported as gone only when the second one ends.
    if (state == state_terminated && cobj_active_legs_where(call_object, leg_col::account, ext).empty())
        call_event_terminated(call_object, ext, 400, str("Unknown Reason"));
}

// Draws ids until one is free. The id is not reserved: it counts as in use only once a port, leg
// or call object carries it, so the caller should store it before asking for another.
str new_call_id() {
    for (;;) {
        str id;
        for (int i = 0; i < 7; i++) {
            // The mask keeps the number between 0 and 65535, so the remainder cannot be negative.
            // For example 4660 % 36 is 16, which becomes 'g'; 0 to 9 stay digits and 35 is 'z'.
            int digit = (random_int() & 0xffff) % 36;
            id += char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        }
        id += str("@pbx");
        if (!call_id_in_use(id)) return id;
    }
}

template <class T>
int_set account_active_legs_where(int account, record_field<call_leg, T> column, const record_value_t<T>& value) {
    return active_of(legs.find_all(leg_col::account, account, column, value));
}

template <class T>
bool account_has_active_leg_where(int account, record_field<call_leg, T> column, const record_value_t<T>& value) {
    // Tests the legs one by one without building the set that account_active_legs_where returns.
    for (int leg : legs.find_all(leg_col::account, account, column, value))
        if (legs.get(leg, leg_col::state) != state_terminated) return true;
    return false;
}

int_set cobj_active_legs(int call_object) { return active_of(legs.find_all(leg_col::call, call_object)); }

template <class T>
int_set cobj_active_legs_where(int call_object, record_field<call_leg, T> column, const record_value_t<T>& value) {
    return active_of(legs.find_all(leg_col::call, call_object, column, value));
}

// The template bodies are in this source file, so other files can link only against the column
// types instantiated here, text and int. A column of another type needs its own line.
template int_set account_active_legs_where(int, leg_field, const str&);
template int_set account_active_legs_where(int, record_field<call_leg, int>, const int&);
template bool account_has_active_leg_where(int, leg_field, const str&);
template bool account_has_active_leg_where(int, record_field<call_leg, int>, const int&);
template int_set cobj_active_legs_where(int, leg_field, const str&);
template int_set cobj_active_legs_where(int, record_field<call_leg, int>, const int&);

int cobj_other_leg(int call_object, int leg) {
    // If the call has no primary leg either, leg stays 0 and the first active leg is returned.
    if (leg == 0) leg = cobj_primary_leg(call_object);
    for (int other : cobj_active_legs(call_object))
        if (other != leg) return other;
    return 0;
}

int cobj_primary_leg(int call_object) { return cobj_exists(call_object) ? cobjs.get(call_object, cobj_col::primary_leg) : 0; }

// A merged call is filed under merged_cdr_call_id, which takes precedence over the call's own
// Call-ID when it is set.
str cobj_cdr_call_id(int call_object) {
    str merged = cobjs.get(call_object, cobj_col::merged_cdr_call_id);
    return merged.empty() ? cobjs.get(call_object, cobj_col::call_id) : merged;
}

// The far end is the "from" side of an inbound leg and the "to" side of an outbound one.
str leg_remote_party(int leg) {
    return legs.get(leg, legs.get(leg, leg_col::inbound) == "true" ? leg_col::from : leg_col::to);
}

str cobj_audio_language(int call_object) {
    if (call_object) {
        str lang = cobjs.get(call_object, cobj_col::language);
        if (!lang.empty()) return lang;
    }
    // Call 0 is allowed and asks for the language of tenant 0; a call without a language of its
    // own uses its tenant's.
    return domain_audio_language(call_object ? cobjs.get(call_object, cobj_col::domain) : 0);
}
