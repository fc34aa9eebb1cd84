/*
 * Carries each response to a called leg through to a decision of the call's application and acts
 * on that decision. handle_leg_response finds the leg and its call, stores code and times, then
 * branches on the code into ringing, answer or failure. For an answer, on_answer asks the
 * application and then joins, records and charges according to its result and the call's type. The
 * join cancels the other forks before it connects the two ports. The state lives in the leg and
 * call rows, which the application may remove, so the call is tested again before charging and a
 * failed leg before its hangup.
 */
#include "calls/leg_responses.h"
#include "calls/call_callbacks.h"
#include "calls/call_charging.h"
#include "calls/call_dispatch.h"
#include "calls/dial_number.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/call_recording.h"
#include "calls/call_transcription.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "calls/call_objects.h"
#include "config/call_hooks.h"
#include "config/columns/audiofiles.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/hunts.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/call_ports.h"
#include "sip/leg_control.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "calls/call_records.h"

provider<void(int, const str&)> answer_scheduled_calls_remove("answer_scheduled_calls_remove",
                                                              provider_need::optional);

namespace {

const str col_id("id"), col_ref("ref"), col_state("state"), col_code("code"), col_ext("ext");

int leg_account(int leg) { return leg ? legs.get(leg, leg_col::account) : 0; }

// The digits of a port index; -1 for any other text.
int index_of_key(const str& key) {
    // Nine digits at most keep the number inside an int: 999999999 fits, while ten digits might
    // not. A Call-ID gives -1 here.
    if (key.empty() || key.length() > 9) return -1;
    for (int i = 0; i < key.length(); i++)
        if (key.at(i) < '0' || key.at(i) > '9') return -1;
    return key.to_int();
}

// The port took an answer (and acknowledged it) that no call wants any more:
// the leg moved on, ended, or its call is gone. Left alone, the device would
// stay in a dialog nobody talks in.
void release_unwanted_answer(const leg_response& response) {
    // Only a 2xx from the network leaves a dialog open on the device; results made up by the
    // system and other codes need no bye.
    if (response.internal || response.code < 200 || response.code > 299) return;
    call_port* port = call_port_find(index_of_key(response.id));
    // A port that is already hanging up must not be told to do so a second time.
    if (!port || port->hangup_pending) return;
    port_log(port->index, log_sip, 5, port->domain_id, str("Answer for a call that moved on: ending the dialog"),
             empty_str);
    port->hangup(str("bye"));
}

void record_on_answer(int leg, const char* direction, int owner, int second, column setting, column tenant_setting) {
    // An owner of 0 means the leg has no account, as with a missing primary leg, and then there is
    // nobody to record for.
    if (owner <= 0 || !answer_account_recording_enabled(owner, setting, tenant_setting)) return;
    answer_leg_start_recording(leg, str(direction), owner, second);
}

void stop_primary_music(const str& primary_key) {
    if (!primary_key.empty()) port_play_music(primary_key, str(), str(), 65536, 4);
}

void join_by_default(int call, int primary, const str& primary_key, int leg, const leg_response& r) {
    call_set_context(call, cobjs.get(call, cobj_col::app_account), cobjs.get(call, cobj_col::app_name), 0);
    cobj_connect_answered_leg(call, primary, primary_key, leg, r);
}

void on_answer(int call, int leg, int primary, const str& primary_key, const str& type, const leg_response& r) {
    usec_time now = call_phases_now();
    // Set by the first answer only, so a further one cannot move the start of the conversation.
    if (!legs.has_value(leg, leg_col::connect_time)) {
        legs.set(leg, leg_col::connect_time, now);
        leg_update_transcription(leg);
    }
    if (!r.contact.empty()) {
        name_addr contact = name_addr::from_text(r.contact);
        // The peer's address is kept as transport:host:port; a Contact without a transport
        // parameter counts as udp.
        str transport = contact.uri.get_parameter(str("transport")).to_lower();
        if (transport.empty()) transport = str("udp");
        legs.set(leg, leg_col::remote_address, format_text("%s:%s:%s", {format_arg_str(transport),
                                                               format_arg_str(contact.uri.get_host_lower()),
                                                               format_arg_str(contact.uri.get_port())}));
    }
    if (type != "acd") stop_primary_music(primary_key);
    cobjs.set(call, cobj_col::status_code, 200);
    // A negative result means that the type has no answer handler. For attendant and hunt calls 1
    // means that the answer is accepted and joined below, and any other result leaves the legs
    // unjoined here.
    int result = call_dispatch_answer(call, leg, r);
    int caller_account = leg_account(primary), answer_account = leg_account(leg);
    if (result < 0) {
        // A type without an answer handler takes the default: the answer joins.
        join_by_default(call, primary, primary_key, leg, r);
    } else if (type == "attendant") {
        if (result == 1) {
            cobjs.set(call, cobj_col::missed, str());
            cobj_connect_answered_leg(call, primary, primary_key, leg, r);
            // Both sides must allow recording before either is recorded. The caller's leg then
            // goes out as "o" under the caller's settings and the answering leg as "i" under its
            // own.
            if (answer_account_recording_allowed(caller_account) && answer_account_recording_allowed(answer_account)) {
                record_on_answer(primary, "o", caller_account, 0, extensions::rec_internal, domains::rec_internal);
                record_on_answer(leg, "i", answer_account, 0, extensions::rec_extension, domains::rec_extension);
            }
        }
    } else if (type == "extcall") {
        // The application joined the answering leg itself, before its timers.
        if (caller_account > 0) {
            // An emergency call is recorded on the caller's leg under the 911 settings, any other
            // external call on the answering leg under the external ones.
            if (cobjs.get(call, cobj_col::priority) == "911")
                record_on_answer(primary, "o", caller_account, 0, extensions::rec_911, domains::rec_911);
            else
                record_on_answer(leg, "o", caller_account, 0, extensions::rec_external, domains::rec_external);
        }
        // When the answering leg belongs to an account too, that account's own external setting is
        // applied in addition to the caller's.
        record_on_answer(leg, "i", answer_account, 0, extensions::rec_external, domains::rec_external);
    } else if (type == "hunt") {
        if (result == 1) {
            cobjs.set(call, cobj_col::missed, str());
            cobj_connect_answered_leg(call, primary, primary_key, leg, r);
            int group = cobjs.get(call, cobj_col::app_account);
            int member = cobjs.get(call, cobj_col::handling_account);
            // "rec" and "rec_hunt" are one decision for a hunt group.
            if (group > 0 && answer_account_recording_enabled(group, hunts::rec, domains::rec_hunt))
                answer_leg_start_recording(primary, str("i"), group, member);
            if (group > 0) dialog_state_schedule_update(group);
        }
    } else if (type == "acd") {
        // The queue joins its agent itself.
        if (result == 1) cobjs.set(call, cobj_col::missed, str());
    } else if (type != "hoot" && type != "caller" && type != "ivrnode") {
        // Remaining types are joined here whatever their handler returned; "hoot", "caller" and
        // "ivrnode" are left out and get no join from this function.
        join_by_default(call, primary, primary_key, leg, r);
    }
    // The application or the join may have ended the call, and charging and the duration limit
    // need a live one.
    if (!cobj_exists(call)) return;
    charge_tick(call, primary, primary_key, money_amount::parse(legs.get(leg, leg_col::cost)), true, true);
    cobj_arm_max_call_duration(call);
    str wakeup = cobjs.get(call, cobj_col::wakeup_room);
    if (!wakeup.empty()) {
        int tenant = cobj_domain(call);
        int account = account_find_by_alias(tenant, wakeup);
        // The wake-up counts as done only when the extension that answered is the one the room
        // alias leads to; an answer by another account leaves it in place.
        if (account > 0 && users::rows.get(account, users::type) == "extensions" && account == answer_account) {
            LOG_AT(log_app, 5, tenant, format_text("Clearing wakeup for %s", {format_arg_str(wakeup)}));
            answer_scheduled_calls_remove(account, str("wakeup"));
            cobjs.clear_cell(call, cobj_col::wakeup_room);
        }
    }
}

}  // namespace

// Works on a copy whose id is the port index and whose internal and joined marks are cleared, so
// that a response from the network is never taken for a result of the system.
void port_leg_response(int port_index, const leg_response& response) {
    leg_response r = response;
    r.id = str(port_index);
    r.internal = false;
    r.joined = false;
    handle_leg_response(r);
}

void handle_leg_response(const leg_response& r) {
    int leg = leg_of_port(r.id);
    if (!leg) {
        release_unwanted_answer(r);
        return;
    }
    str state = legs.get(leg, leg_col::state);
    if (state == "terminated") {
        release_unwanted_answer(r);
        return;
    }
    // A connected or held leg takes only internal results; a repeated 200 from its port must not
    // run the answer steps again.
    if ((state == "onhold" || state == "connected") && !r.internal) return;
    int call = legs.get(leg, leg_col::call);
    if (!call || !cobj_exists(call)) {
        release_unwanted_answer(r);
        return;
    }
    if (!r.user_agent.empty() && legs.get(leg, leg_col::user_agent).empty()) legs.set(leg, leg_col::user_agent, r.user_agent);
    str refnot = legs.get(leg, leg_col::refer_notify_leg);
    if (!refnot.empty()) {
        // Only the status line goes to the leg that asked for the transfer, with its line end
        // included (hence the 2); a text without a line end is not passed on.
        int crlf = r.text.find(str("\r\n"));
        if (crlf >= 0) ReferResponse(refnot, r.text.left(crlf + 2));
    }
    int tenant = cobj_domain(call);
    int primary = cobj_primary_leg(call);
    str type = cobjs.get(call, cobj_col::app_name);
    // The primary leg is the caller's side, so a response on it decides nothing, except in an
    // "ivrnode" call.
    if (leg == primary && type != "ivrnode") {
        cobj_log(call, log_sip, 7, tenant, str("Received response for primary call"), empty_str);
        return;
    }
    str primary_key = primary ? legs.get(primary, leg_col::port_key) : str();
    // A provisional code may be replaced, a final one stays: 180 followed by 200 stores 200, and a
    // later 486 leaves the 200 alone.
    if (legs.get(leg, leg_col::status_code) <= 199) legs.set(leg, leg_col::status_code, r.code);
    // Any response, even a 100, shows that the other side is there, so the timeout for an
    // unanswered request is dropped.
    if (cobj_has_callback(call, str("request-timeout"))) {
        LOG_AT(log_trunk, 5, tenant,
               format_text("Clear request timeout because of %d response", {format_arg_int(r.code)}));
        cobj_clear_callback(call, "request-timeout");
    }
    // Codes below 180 match none of the branches and go no further than the steps above; 183
    // counts as ringing just as 180 does.
    if (r.code >= 180 && r.code <= 199) {
        // The first ringing response fixes the ring time; later ones keep it.
        if (!legs.has_value(leg, leg_col::ring_time)) legs.set(leg, leg_col::ring_time, call_phases_now());
        leg_set_state(leg, str("alerting"));
        if (type != "acd" && type != "caller" && type != "hoot") stop_primary_music(primary_key);
        call_dispatch_ringing(call, leg, r);
    } else if (r.code >= 200 && r.code <= 299) {
        on_answer(call, leg, primary, primary_key, type, r);
    } else if (r.code >= 300) {
        cobjs.set(call, cobj_col::status_code, r.code);
        // The application sees the failure while the leg still exists and may remove it itself, so
        // the leg is tested again before it is hung up.
        call_dispatch_failure(call, leg, r);
        if (legs.exists(leg)) leg_hangup(call, leg, 486, str("Busy Here"));
    }
}

// Clears the same callback as handle_leg_response. Whichever runs first removes it, and the other
// then finds none and does nothing.
void port_clear_request_timeout(const str& port_index, int code) {
    int leg = leg_of_port(port_index);
    if (!leg) return;
    int call = legs.get(leg, leg_col::call);
    if (!call || !cobj_has_callback(call, str("request-timeout"))) return;
    LOG_AT(log_trunk, 5, cobj_domain(call),
           format_text("Clear request timeout because of %d response", {format_arg_int(code)}));
    cobj_clear_callback(call, "request-timeout");
}

void cobj_connect_answered_leg(int call, int primary, const str& primary_key, int answering, const leg_response&) {
    int caller_account = leg_account(primary);
    if (caller_account > 0) account_set_setting(caller_account, extensions::call_return, str());
    cobj_clear_callbacks(call, false);
    // The other forks lost to this answer: a code above 1000 cancels them with
    // "Call completed elsewhere", so the devices do not count a missed call.
    for (int other : cobj_active_legs(call))
        if (other != primary && other != answering) leg_hangup(call, other, 1487, str("Request Terminated"));
    str answer_key = legs.get(answering, leg_col::port_key);
    // The ports are connected only when both legs have one; the leg rows below are brought to 200
    // regardless.
    if (!primary_key.empty() && !answer_key.empty()) connect_call_ports(primary_key, answer_key);
    // A call without a primary leg has no caller to update, so only the answering leg takes the
    // 200.
    if (primary) leg_set_code_and_play(primary, primary_key, str(), false, false, false, str(), 200, str("Ok"), false);
    leg_set_code_and_play(answering, answer_key, str(), false, false, false, str(), 200, str("Ok"), false);
}

// Takes the first usable prompt in a fixed order. An extension already in a connected call tries
// its own users::rb, then the tenant's domains::rbb. After that, and for everybody else, come
// users::rf and the tenant's domains::rb. Mind that rb belongs to the busy pair in the users table
// but to the normal pair in the domains table.
str account_ringback_file(int account) {
    auto usable = [](const str& value) -> str {
        if (value.empty()) return str();
        str name = value;
        bool digits = true;
        for (int i = 0; i < value.length(); i++)
            if (value.at(i) < '0' || value.at(i) > '9') digits = false;
        // A value made of digits is the row number of an audio file: "12" stands for the name
        // stored in row 12. A row without a name makes the value unusable, and the next candidate
        // is tried.
        if (digits) name = audiofiles::rows.get(value.to_int(), audiofiles::name);
        if (name.empty()) return str();
        // Folder macros expand per call; plain names must be files with content.
        if (name.starts_with("$") || file_not_empty(name)) return name;
        return str();
    };
    int tenant = users::rows.get(account, users::domain).to_int();
    bool extension = users::rows.get(account, users::type) == "extensions";
    if (extension && account_has_active_leg_where(account, leg_col::state, str("connected"))) {
        for (const str& v : {account_setting(account, users::rb), domains::rows.get(tenant, domains::rbb)})
            if (str name = usable(v); !name.empty()) return name;
    }
    for (const str& v : {account_setting(account, users::rf), domains::rows.get(tenant, domains::rb)})
        if (str name = usable(v); !name.empty()) return name;
    // The last resort is returned without a check for the file.
    return str("$t/ringback.wav");
}
