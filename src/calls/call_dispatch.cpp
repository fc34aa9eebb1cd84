/*
 * Turns an event for a call into a call of the matching function in a static table, whose slot is
 * found from the call's type at each event. Event functions take the call's id, fetch the handlers
 * first and the record second, and fall back to their default when the function pointer is empty.
 * Port events are first mapped to a leg by index or Call-ID. Hold and resume do more: they update
 * the leg's state and the call's hold time, ask the application whether the other leg follows, and
 * then switch music and media links themselves.
 */
#include "calls/call_dispatch.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/call_objects.h"
#include "config/call_hooks.h"
#include "config/columns/trunks.h"
#include "config/moh_prompts.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/call_ports.h"
#include "sip/leg_control.h"
#include "storage/table.h"
#include "calls/call_records.h"

provider<int(int)> leg_ringing_code("leg_ringing_code", provider_need::required);
provider<void(const str&)> port_unlink("port_unlink", provider_need::optional);

namespace {

// A name's position is its slot in the handler table: "acd" is 0 and "door" is 12. The table takes
// its size from this list, so a new name gets its slot without another change.
const char* const call_types[] = {"acd",     "hunt",     "hoot",  "attendant",  "extcall", "caller", "starcode",
                                  "ivrnode", "mailbox",  "conference", "orbit", "srvflag", "door"};
constexpr int call_type_count = int(sizeof call_types / sizeof call_types[0]);

// Slots start with empty handlers. A known type that has registered nothing therefore yields a
// valid pointer with null members, which is why the dispatch functions test both the pointer and
// the member.
call_app_handlers registered[call_type_count];

const str col_id("id"), col_ref("ref"), col_cid("cid"), col_leg("leg"), col_type("type"), col_state("state");

int type_slot(const str& type) {
    for (int i = 0; i < call_type_count; i++)
        if (type == call_types[i]) return i;
    return -1;
}

// The handlers of the call's type; nullptr for an unknown type.
const call_app_handlers* handlers_of(int call) {
    int slot = type_slot(cobjs.get(call, cobj_col::app_name));
    return slot < 0 ? nullptr : &registered[slot];
}

// The record of a call whose handlers were found: a call without one has no type.
call_object& record_of(int call) { return *cobjs.record(call); }

// The digits of a port index; -1 for any other text.
int index_of_key(const str& key) {
    // Nine digits at most keep the value within an int: 999999999 fits, while ten digits could
    // overflow. Longer digit strings count as other text and are looked up as a Call-ID.
    if (key.empty() || key.length() > 9) return -1;
    for (int i = 0; i < key.length(); i++)
        if (key.at(i) < '0' || key.at(i) > '9') return -1;
    return key.to_int();
}

}  // namespace

int leg_of_port(int port_index) {
    if (port_index < 0) return 0;
    str key(port_index);
    // The newest leg first: a leg made for the live port comes after any leg
    // left over from an earlier use of the index. It is nearly always the
    // answer, so the others are gathered only when it is not.
    int newest = legs.find_last(leg_col::port_key, key);
    if (newest == 0) return 0;
    const call_port* port = call_port_find(port_index);
    // Only two known and different Call-IDs rule a leg out. With a live port of Call-ID "b2", a
    // leftover leg with "a1" is refused, but a leg that has no Call-ID yet is accepted.
    auto of_port = [&](int leg) {
        if (!port) return true;
        str cid = legs.get(leg, leg_col::sip_call_id);
        return cid.empty() || port->call_id.empty() || cid == port->call_id;
    };
    if (of_port(newest)) return newest;
    int_set candidates = legs.find_all(leg_col::port_key, key);
    // Walked from the back, so that of several matching legs the latest is taken, in line with the
    // first try above.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
        if (*it != newest && of_port(*it)) return *it;
    return 0;
}

int leg_of_port(const str& port_key) {
    int index = index_of_key(port_key);
    // An index goes through the check against the live port; a Call-ID is matched directly on the
    // leg's own column.
    if (index >= 0) return leg_of_port(index);
    if (port_key.empty()) return 0;
    return legs.find(leg_col::sip_call_id, port_key);
}

int port_leg_detach(int port_index) {
    int leg = leg_of_port(port_index);
    // From here on a search by index misses this leg, so callers that still need it must use the
    // returned id.
    if (leg) legs.set(leg, leg_col::port_key, str());
    return leg;
}

bool call_type_known(const str& type) { return type_slot(type) >= 0; }

bool call_app_register(const str& type, const call_app_handlers& handlers) {
    int slot = type_slot(type);
    if (slot < 0) {
        LOG_AT(log_app, 2, 0, format_text("Unknown call type %s not registered", {format_arg_str(type)}));
        return false;
    }
    // The handlers are copied as a whole: registering a type again replaces the earlier set, and
    // members left empty in the new one go back to their defaults.
    registered[slot] = handlers;
    return true;
}

void call_app_unregister(const str& type) {
    int slot = type_slot(type);
    // The type itself stays known; only its handlers are emptied.
    if (slot >= 0) registered[slot] = call_app_handlers();
}

bool call_dispatch_enter(int call) {
    const call_app_handlers* h = handlers_of(call);
    if (!h || !h->on_enter) return false;
    // The record can be dereferenced here because handlers are found only for a call whose type
    // could be read. True means that the handler ran, not that the call still exists.
    h->on_enter(record_of(call));
    return true;
}

void call_dispatch_ringing(int call, int leg, const leg_response& response) {
    const call_app_handlers* h = handlers_of(call);
    if (h && h->on_ringing) {
        h->on_ringing(record_of(call), leg, response);
        return;
    }
    int primary = cobj_primary_leg(call);
    if (!primary || !legs.exists(primary)) return;
    int code = leg_ringing_code(primary);
    // Any code but 183 becomes 180, so the code and the reason text chosen from it below always
    // agree.
    if (code != 183) code = 180;
    leg_set_code_and_play(primary, legs.get(primary, leg_col::port_key), str("$t/ringback.wav"), true, false, true, str(), code,
                          str(code == 180 ? "Ringing" : "Session Progress"), false);
}

int call_dispatch_answer(int call, int leg, const leg_response& response) {
    const call_app_handlers* h = handlers_of(call);
    if (!h || !h->on_answer) return -1;
    // The handler's bool becomes 1 or 0, which keeps a declined answer apart from the -1 of a type
    // without a handler.
    return h->on_answer(record_of(call), leg, response) ? 1 : 0;
}

void call_dispatch_failure(int call, int leg, const leg_response& response) {
    const call_app_handlers* h = handlers_of(call);
    if (h && h->on_failure) {
        h->on_failure(record_of(call), leg, response.code, response);
        return;
    }
    // With two active legs the failure ends the call; with three or more nothing happens here and
    // the remaining legs carry on.
    if (cobj_active_legs(call).size() < 3) cobj_hangup(call, response.code, response.reason, false);
}

void call_dispatch_hangup(int call, int leg, int primary) {
    const call_app_handlers* h = handlers_of(call);
    if (h && h->on_hangup) {
        h->on_hangup(record_of(call), leg, primary);
        return;
    }
    cobj_hangup(call, 486, str("Busy Here"), false);
}

void call_dispatch_playback_end(int call, int leg, const str& port_index) {
    const call_app_handlers* h = handlers_of(call);
    if (!h) return;
    // There is no fallback between the two handlers: an end on the primary leg is dropped when
    // on_playback_end is empty, even if on_leg_playback_end is set.
    if (leg == cobj_primary_leg(call)) {
        if (h->on_playback_end) h->on_playback_end(record_of(call));
        return;
    }
    if (h->on_leg_playback_end) h->on_leg_playback_end(record_of(call), leg, port_index);
}

void call_dispatch_dtmf(int call, int leg, const str& digit) {
    const call_app_handlers* h = handlers_of(call);
    if (!h) return;
    if (leg == cobj_primary_leg(call)) {
        if (h->on_dtmf) h->on_dtmf(record_of(call), leg, digit);
        return;
    }
    // Only the applications that take another leg's digits (the call
    // handler, hunt groups, queues) register on_leg_dtmf.
    if (h->on_leg_dtmf) h->on_leg_dtmf(record_of(call), leg, digit);
}

bool call_dispatch_timeout(int call, int leg, const str& name, const str& argument) {
    const call_app_handlers* h = handlers_of(call);
    // False leaves the timeout to the caller.
    if (!h || !h->on_timeout) return false;
    h->on_timeout(record_of(call), leg, name, argument);
    return true;
}

void handle_leg_hold(const leg_direction_request& request) {
    const str& port_index = request.leg;
    const str& direction = request.direction;
    int leg = leg_of_port(port_index);
    if (!leg) {
        LOG_AT(log_sip, 1, 0, format_text("Hold: Call %s not found", {format_arg_str(port_index)}));
        return;
    }
    int call = legs.get(leg, leg_col::call);
    // Every other direction, "sendrecv" as well as an empty text, counts as a resume.
    bool hold = direction == "recvonly" || direction == "sendonly" || direction == "inactive";
    str trunk_key = legs.get(leg, leg_col::trunk);
    if (!trunk_key.empty()) {
        int trunk = trunk_key.to_int();
        bool teams = trunk != 0 && trunks::rows.exists(trunk) && trunks::rows.get(trunk, trunks::teams) == "true";
        // A Teams trunk is ignored only when its redirect is "refer"; another trunk is obeyed only
        // when its redirect is "true". A leg whose trunk row is gone is ignored too, and its log
        // line then takes the tenant from the call.
        if (teams) {
            if (trunks::rows.get(trunk, trunks::redirect) == "refer") return;
        } else if (!trunks::rows.exists(trunk) || trunks::rows.get(trunk, trunks::redirect) != "true") {
            if (hold) {
                int tenant = trunks::rows.exists(trunk) ? trunks::rows.get(trunk, trunks::domain).to_int() : cobj_domain(call);
                cobj_log(call, log_app, 6, tenant,
                         str("Ignore call hold from trunk (set \"accept redirect\" to enable it)"), empty_str);
            }
            return;
        }
    }
    if (hold) {
        leg_set_state(leg, str("holding"));
        cobjs.set(call, cobj_col::hold_start, call_phases_now());
    } else {
        leg_set_state(leg, str("connected"));
        // A resume without a recorded start adds no time. Emptying the start after adding the span
        // keeps a second resume from counting the same hold again.
        if (!cobjs.text(call, cobj_col::hold_start).empty()) {
            cobj_add_ms(call, cobj_col::hold_ms, cobjs.get(call, cobj_col::hold_start), call_phases_now());
            cobjs.set_empty(call, cobj_col::hold_start);
        }
    }
    if (!cobj_exists(call)) return;
    int primary = cobj_primary_leg(call);
    const call_app_handlers* h = handlers_of(call);
    // Without an on_hold handler the result is 0: the leg's state and the hold time have changed,
    // but music and links stay as they are.
    int follow = h && h->on_hold ? h->on_hold(record_of(call), leg, leg == primary, hold) : 0;
    // The handler may have ended the call, so it is looked up by id again before its record is
    // used.
    if (follow != 1 || !cobj_exists(call)) return;
    int other = cobj_other_leg(call, leg);
    if (other) {
        str other_key = legs.get(other, leg_col::port_key);
        leg_set_state(other, str(hold ? "onhold" : "connected"));
        if (hold) {
            str source, seek;
            int volume = 100, row = 0;
            int tenant = cobj_domain(call);
            // The handlers exist here, since a result of 1 can only come from on_hold.
            if (h->hold_music) h->hold_music(record_of(call), leg, tenant, source, seek, volume, row);
            else domain_music_on_hold(tenant, source, seek, volume, row);
            // The volume is scaled so that 100 gives 65536 and 50 gives 32768. The 64-bit product
            // avoids an int overflow, which would start at a volume of 32768.
            port_play_music(other_key, source, seek, int(int64_t(volume) * 65536 / 100), 4);
            // The row stored here is what the DTMF code reads to find the key actions of the held
            // party; resume empties it, so the keys lose those actions.
            legs.set(other, leg_col::music_on_hold, row);
            port_unlink(legs.get(leg, leg_col::port_key));
            port_unlink(other_key);
        } else {
            str held_key = legs.get(leg, leg_col::port_key);
            // The music of the hold ends with it: joined again, the party
            // would otherwise hear it under the other's voice.
            port_play_music(other_key, str(), str(), 0, -512);
            connect_call_ports(other_key, held_key);
            leg_set_code_and_play(other, other_key, str(), false, false, false, str(), 200, str("Ok"), false);
            leg_set_code_and_play(leg, held_key, str(), false, false, false, str(), 200, str("Ok"), false);
            legs.set_empty(other, leg_col::music_on_hold);
        }
    }
    // The other leg may be 0 here, when the call has no second leg; it is then skipped, as are
    // legs without an account.
    for (int l : {leg, other}) {
        int account = l ? legs.get(l, leg_col::account) : 0;
        if (account > 0) dialog_state_schedule_update(account);
    }
}
