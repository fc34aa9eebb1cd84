#include "features/door_opener.h"
#include "calls/call_dispatch.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_prompts.h"
#include "calls/call_shared.h"
#include "calls/dial_number.h"
#include "calls/ring_devices.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/doors.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/timer.h"
#include "sip/name_addr.h"
#include "sip/registrar.h"
#include "sip/registration_contacts.h"
#include "sip/registrations.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <map>
#include <vector>

namespace {

const str col_id("id"), col_leg("leg"), col_iu("iu"), col_is("is"), col_if("if"), col_ext("ext"), col_melody("melody");

struct door_control {
    bool recorded = false;
    bool open = false;
    bool held = false;   // open for a service flag, until it goes off
    timer close_timer;
};

// Keyed by the door account; map nodes stay put, so an armed timer is never moved.
std::map<int, door_control>& controls() {
    static std::map<int, door_control> m;
    return m;
}

void close_timer_fired(int door) { door_close(door); }

bool is_type(int account, const char* type) { return account > 0 && users::rows.get(account, users::type) == type; }

void station_call(int call) {
    call_object* record = cobjs.record(call);
    if (!record) return;
    door_session view(*record);
    view.call_door();
}

void state_on_register(int account) {
    if (is_type(account, "doors")) door_send_state(account);
}

}  // namespace

namespace {

const str door_phase_texts[] = {str(), str("calling"), str("no_device"), str("permission_denied"), str("opened"),
                                str("closed")};

}  // namespace

door_phase door_phase_of(const str& text) { return call_app_phase_of<door_phase>(door_phase_texts, text); }

const str& door_phase_text(door_phase phase) { return door_phase_texts[int(phase)]; }

door_session::door_session(call_object& record_)
    : record(record_), call(record_.row), leg(record_.primary_leg), account(record_.app_account) {
    port = legs.get(leg, leg_col::port_key);
    domain = account > 0 ? account_domain_id(account) : 0;
}

door_phase door_session::state() const { return door_phase_of(record.app_phase); }

void door_session::on_leg(int leg_id) {
    if (!leg_id || leg_id == leg) return;
    leg = leg_id;
    port = legs.get(leg, leg_col::port_key);
}

void door_session::on_leg_dtmf(int leg_id, const str& digits) {
    on_leg(leg_id);
    on_dtmf(digits);
}

void door_session::on_leg_timeout(int leg_id, const str&, const str&) {
    on_leg(leg_id);
    on_timeout();
}

bool door_session::caller_permitted() const {
    int caller = legs.get(leg, leg_col::account);
    return is_type(caller, "extensions") && group_permission_for(domain, caller, account, str("door"));
}

void door_session::open_by_call() {
    if (!caller_permitted()) {
        cobj_log(call, log_app, 5, domain, str("Extension must have permission \"door\""), str());
        set_state(door_phase::permission_denied);
        return;
    }
    int caller = legs.get(leg, leg_col::account);
    LOG_AT(log_general, 5, domain,
           format_text("Manually opening door %s from extension %s",
                       {format_arg_str(account_name(account)), format_arg_str(account_name(caller))}));
    str open = account_setting(account, doors::open).trim(str(" \t"));
    if (open.empty() || !open.is_integer()) {
        door_open_for(account, door_default_open_seconds);
        set_state(door_phase::opened);
    } else {
        door_open_for(account, open.to_int());
        set_state(door_phase::closed);
    }
}

void door_session::call_door() {
    if (!caller_permitted()) {
        set_state(door_phase::permission_denied);
        return;
    }
    cobjs.set(record, cobj_col::ring_melody, ringtone_name_by_type(str("intercom")));
    name_addr door = name_addr::from_text(account_name_addr(account, str()));
    // The door's devices see the door itself, never an anonymous caller.
    int_set created = ring_account_devices(account_call_registrations(account), {.call_object = call,
                                                                                 .calling_leg = leg,
                                                                                 .from = door,
                                                                                 .to = door,
                                                                                 .language_account = account,
                                                                                 .called_account = account,
                                                                                 .keep_identity = true});
    set_state(created.empty() ? door_phase::no_device : door_phase::calling);
}

void door_session::set_state(door_phase phase) {
    call_app_store_phase(record, door_phase_text(phase));
    const char* prompt = nullptr;
    bool repeat = false;
    if (phase == door_phase::no_device) prompt = "$a/busy.wav", repeat = true;
    else if (phase == door_phase::permission_denied) prompt = "$a/ex_permission.wav", repeat = true;
    else if (phase == door_phase::opened) prompt = "$m/bi_gong1.wav";
    else if (phase == door_phase::closed) prompt = "$m/bi_gong2.wav";
    if (!prompt) return;
    leg_set_code_and_play(leg, port, str(prompt), repeat, !repeat, false, str(), 200, str("Ok"), false);
}

void door_session::on_playback_end() {
    door_phase phase = state();
    if (phase == door_phase::opened || phase == door_phase::closed) cobj_hangup(call, 486, str("Busy Here"), false);
}

void door_session::on_dtmf(const str&) {}

void door_session::on_timeout() {}

bool door_open(int door) {
    door_control& c = controls()[door];
    c.recorded = true;
    c.open = true;
    c.close_timer.cancel();
    return door_send_signal(door, true);
}

bool door_close(int door) {
    door_control& c = controls()[door];
    c.recorded = true;
    c.open = false;
    c.held = false;
    c.close_timer.cancel();
    return door_send_signal(door, false);
}

bool door_hold_open(int door) {
    door_control& c = controls()[door];
    c.held = true;
    // Whatever the recorded state or the flag shows: the device hears it.
    return door_open(door);
}

bool door_release(int door) { return door_close(door); }

bool door_is_held_open(int door) {
    auto it = controls().find(door);
    return it != controls().end() && it->second.held;
}

bool door_open_for(int door, int seconds) {
    if (door_is_open(door)) return true;
    bool sent = door_open(door);
    if (seconds > 0)
        controls()[door].close_timer.start(control_timer_queue, usec_from_seconds(seconds),
                                            callback_argument(close_timer_fired, door));
    return sent;
}

bool door_is_open(int door) {
    auto it = controls().find(door);
    if (it != controls().end() && it->second.recorded) return it->second.open;
    str flag = account_setting(door, doors::flag).trim(str(" \t"));
    if (flag.empty()) return false;
    int tenant = account_domain_id(door);
    int account = account_find_by_alias(tenant, flag);
    return is_type(account, "srvflags") && account_service_flag_state_text(account) == "true";
}

void door_send_state(int door) { door_send_signal(door, door_is_open(door)); }

bool door_send_signal(int door, bool open) {
    return door_send_alert(door, str(open ? "ALERT=OUT1_SOS" : "ALERT=OUT1_CLR"));
}

bool door_send_alert(int door, const str& body) {
    std::vector<str> call_ids;
    for (int row : account_call_registrations(door).contacts) call_ids.push_back(registrations::rows.get(row, registrations::callid));
    LOG_AT(log_app, 7, account_domain_id(door),
           format_text("Door %s: %s to %d registrations",
                       {format_arg_str(account_name(door)), format_arg_str(body), format_arg_int(int(call_ids.size()))}));
    if (call_ids.empty()) return false;
    str address = account_name_addr(door, str());
    send_request_to_registrations(call_ids, str("MESSAGE"), address, address, new_call_id(), str("text/plain"), body);
    return true;
}

void door_control_reset() { controls().clear(); }

void door_opener_start() {
    callback_function_register("door_close_timer", callback_function_id(close_timer_fired));
    call_app_handlers h;
    h.on_enter = call_app_event<&door_session::on_enter>;
    h.on_playback_end = call_app_event<&door_session::on_playback_end>;
    h.on_dtmf = call_app_event<&door_session::on_leg_dtmf>;
    h.on_timeout = call_app_event<&door_session::on_leg_timeout>;
    call_app_register(str("door"), h);
    door_call_station.provide(station_call);
    door_registered.provide(state_on_register);
}
