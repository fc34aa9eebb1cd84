/*
 * Places calls on behalf of an account and steers them until they end or another application takes
 * them over. A start method stores the kind of call and its parameters through launch(), start()
 * rings the first party, and the handlers registered under "caller" then choose their action by
 * the stored kind. The object itself is a view: the kind lives in the record's app_phase and the
 * parameters in an originator_state tied to the record, so a later event finds them again. Handing
 * the call over means setting the member call to 0 first, after which the view leaves the call's
 * state alone.
 */
#include "calls/call_originator.h"
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/call_shared.h"
#include "calls/call_star_codes.h"
#include "calls/caller_screening.h"
#include "calls/dial_number.h"
#include "calls/extension_calls.h"
#include "calls/outbound_call.h"
#include "calls/ring_devices.h"
#include "calls/spoken_prompts.h"
#include "calls/trunk_failover.h"
#include "clients/action_url.h"
#include "clients/admin_notifications.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "calls/pms_postings_hooks.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "sip/leg_control.h"
#include "sip/call_port_interface.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/timezone.h"
#include "calls/call_records.h"
#include <climits>
#include <map>

// These three hooks let an answered call pass to the queues or the conferences without this code
// including their headers. They are optional, so the program can run without a provider for them.
provider<void(int call_object, int queue, int row)> originated_queue_call("originated_queue_call",
                                                                        provider_need::optional);
provider<void(int call_object, int queue, int leg, int primary)> originated_queue_hangup("originated_queue_hangup",
                                                                                       provider_need::optional);
provider<void(int call_object, int schedule, int account, const str& number)> originated_conference_join(
    "originated_conference_join", provider_need::optional);

namespace {

str number_text(int n) { return n ? str(n) : str(); }

void app_log(int tenant, int level, const str& text) { LOG_AT_WITH_DOMAIN(log_app, level, tenant, text); }

// The local hour and minute of the account's time zone now.
void local_hour_minute(int account, int& hour, int& minute) {
    // The time zone is that of the account, not the server, so a wake-up prompt and the snooze
    // time agree with the clock in the guest's room.
    local_time_fields f = time_to_local_fields(int64_t(usec_time::now().seconds()), timezone_of_account(account));
    hour = f.hour;
    minute = f.minute;
}

// The registrations a devices-only start may ring: SIP phones, not the
// browsers (their push-token rows and "wrtc-" Call-IDs).
void keep_sip_phones(registration_sets& sets) {
    sets.teams.clear();
    sets.push.clear();
    int_set kept;
    // The phones to keep are gathered in a second set, so contacts is not changed while the loop
    // walks over it.
    for (int r : sets.contacts) {
        if (sets.webrtc_push.contains(r)) continue;
        if (registrations::rows.get(r, registrations::callid).starts_with("wrtc-")) continue;
        kept.insert(r);
    }
    sets.contacts = kept;
    // Cleared last because the loop above still needs webrtc_push to tell which contacts belong to
    // browsers.
    sets.webrtc_push.clear();
}

}  // namespace

namespace {

// Answers a numbered cell from the live state, with the record's own cell text passed along. The
// cast from void* holds because this function is installed just in originator_state::kind. Cells 1
// and 7 have no case here and return false, as does an unknown number.
bool originator_cell(const void* state, const call_object& record, int n, str& out) {
    const originator_state& s = *static_cast<const originator_state*>(state);
    switch (n) {
    case 2: return call_app_kept_text(number_text(s.answer_limit), record.app_cell2, out);
    case 3: return call_app_kept_text(s.second_party, record.app_cell3, out);
    case 4: return call_app_kept_text(s.first_party, record.app_cell4, out);
    case 5: return call_app_kept_text(number_text(s.reference), record.app_cell5, out);
    case 6: return call_app_kept_text(s.presented_number, record.app_cell6, out);
    case 8: return call_app_kept_text(s.fax.progress, record.app_cell8, out);
    default: return false;
    }
}

// The counterpart of originator_cell, with the same cell numbers. A cell added to one has to be
// added to the other and to the constructor from a record, or a value would be lost on one of the
// ways.
bool originator_set_cell(void* state, int n, const str& value) {
    originator_state& s = *static_cast<originator_state*>(state);
    switch (n) {
    case 2: s.answer_limit = value.to_int(); return true;
    case 3: s.second_party = value; return true;
    case 4: s.first_party = value; return true;
    case 5: s.reference = value.to_int(); return true;
    case 6: s.presented_number = value; return true;
    case 8: s.fax.progress = value; return true;
    default: return false;
    }
}

// Indexed by the enum's value, so the order must match originator_phase exactly: "cb" is entry 8
// and callback is the ninth enumerator, counted from 0. A kind inserted in the middle of one list
// alone would shift the meaning of those after it.
const str originator_phase_texts[] = {str(),      str("camp"), str("mwi"), str("c2d"), str("c2d2"), str("jc"),
                                      str("wakeup"), str("acd"), str("cb"),  str("ccb"), str("fax")};

}  // namespace

const call_app_state_kind originator_state::kind{originator_cell, originator_set_cell, call_app_destroy<originator_state>};

// Builds the state from the texts in the record's cells, the reverse of originator_cell. The
// account in app_cell1 is left out because the view reads it directly from the record.
originator_state::originator_state(const call_object& record)
    : answer_limit(record.app_cell2.to_int()), second_party(record.app_cell3), first_party(record.app_cell4),
      reference(record.app_cell5.to_int()), presented_number(record.app_cell6) {
    fax.progress = record.app_cell8;
}

originator_phase originator_phase_of(const str& text) {
    return call_app_phase_of<originator_phase>(originator_phase_texts, text);
}

// Returns a reference into the static table, so it stays valid for the whole run. The phase must
// be one of the enumerators, since the index is not checked.
const str& originator_phase_text(originator_phase phase) { return originator_phase_texts[int(phase)]; }

fax_sending_state* fax_sending_of(int call) {
    call_object* record = cobjs.record(call);
    originator_state* state = record ? call_app_state_if<originator_state>(*record) : nullptr;
    return state && state->fax.account ? &state->fax : nullptr;
}

// The public members answer_limit to presented_number are references into the kept state, so
// assigning to them changes what the next event sees. This relies on kept being declared before
// them in the class, as members are initialised in declaration order. port stays empty while the
// call has no primary leg, which is the case until one is set.
call_originator::call_originator(call_object& record_)
    : record(record_), call(record_.row), leg(record_.primary_leg), account(record_.app_cell1.to_int()),
      kept(call_app_state_of<originator_state>(record_)), answer_limit(kept->answer_limit),
      second_party(kept->second_party), first_party(kept->first_party), reference(kept->reference),
      presented_number(kept->presented_number) {
    if (leg) port = legs.get(leg, leg_col::port_key);
}

call_originator::~call_originator() {
    // Between events only a placed call keeps the state; a call of another
    // type keeps its cells in the record.
    if (call && cobjs.record(call) == &record && kept.held_by(record.app) && !(record.app_name == "caller"))
        call_app_state_release(record);
}

originator_phase call_originator::state() const { return originator_phase_of(record.app_phase); }

// Does nothing after a hand-over, so a late call cannot overwrite the phase of the application
// that now owns the call.
void call_originator::set_state(originator_phase phase) {
    if (call) call_app_store_phase(record, originator_phase_text(phase));
}

call_originator call_originator::create(int account_id, const str& from, const str& to, const str& call_id) {
    int tenant = account_domain_id(account_id);
    call_object& made = cobj_new_call(call_id, tenant, from, to);
    // The account must be in app_cell1 before the view is built at the end, because the
    // constructor takes its account from there. The setting for the audio language is asked of
    // extensions alone; other accounts, and extensions without one, get the domain's language.
    int c = made.row;
    cobjs.set(made, cobj_col::app_cell1, str(account_id));
    str language = account_is_extension(account_id) ? account_setting(account_id, extensions::lang_audio) : str();
    cobjs.set(made, cobj_col::language, language.empty() ? domain_audio_language(tenant) : language);
    call_set_context(c, 0, str("caller"), 0);
    cobj_set_state(c, str("idle"));
    // The class cannot be copied, so this depends on the object being built directly in the
    // caller's variable. No temporary view exists whose destructor could release the state.
    return call_originator(made);
}

// The flag is held in this view and not in the record, so it has to be set on the same object
// before its start method is called.
void call_originator::sip_devices_only() { devices_only = true; }

int call_originator::domain() const { return cobjs.get(call, cobj_col::domain); }

// Has two ways to ring: a first party that is no extension of the account's domain is dialled as
// an outside number, while an extension has its registered devices rung and, with cell_c2d on, a
// cell phone of the account too. False can come back after devices have begun to ring, so the
// caller must then hang up, as launch() does.
bool call_originator::start(bool intercom_melody, int dial_plan) {
    int tenant = account_domain_id(account);
    int first = account_find_by_alias(tenant, first_party);
    cobjs.set(record, cobj_col::dial_plan, dial_plan ? dial_plan : account_dial_plan_id(account));
    if (!account_is_extension(first)) {
        int new_leg = 0;
        // INT_MIN stands where on_failure passes the failed leg's trunk priority. On this first
        // attempt no trunk has been tried, so there is no priority to go on from.
        if (place_outbound_call(call, leg, account, first_party, INT_MIN, false, new_leg) != 0) return false;
        cobj_set_phase(call, str("dr"));
        dialog_state_schedule_update(account);
        return true;
    }
    str cell_c2d = account_is_extension(account) ? account_setting(account, extensions::cell_c2d) : str();
    registration_sets sets = account_call_registrations(first);
    // With devices_only at least one SIP phone must remain, even if a cell phone could be called.
    // Otherwise an extension without registrations is still acceptable when cell_c2d is "true",
    // because the cell phone placed further down can answer.
    if (devices_only) {
        keep_sip_phones(sets);
        if (sets.empty()) return false;
    } else if (sets.empty() && !(cell_c2d == "true")) {
        return false;
    }
    if (!account_can_take_call(first, true, false, 1)) return false;
    cobj_mark_private(call, first);
    // A camp-on call shows the record's from and to as they are. The other kinds swap them, so
    // that the rung phone sees the record's to as the caller. Only these local copies are changed
    // by the address book names.
    bool camp = state() == originator_phase::camp_on;
    name_addr from = name_addr::from_text(camp ? record.from : record.to);
    name_addr to = name_addr::from_text(camp ? record.to : record.from);
    int first_tenant = account_domain_id(first);
    from = caller_with_address_book_name(first_tenant, first, from);
    to = caller_with_address_book_name(first_tenant, first, to);
    cobjs.set(record, cobj_col::ring_melody, intercom_melody ? str("intercom") : default_ring_melody(true));
    int_set rung = ring_account_devices(sets, {.call_object = call,
                                               .calling_leg = leg,
                                               .from = std::move(from),
                                               .to = std::move(to),
                                               .language_account = first,
                                               .called_account = first});
    // The mark goes to the device legs in rung; the cell phone leg placed below is not among them.
    originator_phase phase = state();
    if (phase == originator_phase::click_to_dial || phase == originator_phase::click_to_dial_direct)
        for (int l : rung) legs.set(l, leg_col::inbound, str("true"));
    // Calls one cell phone at most: the first row of the account whose out is not "false". With
    // rows set to "false", "" and "true", the second is dialled and the loop ends. If no row
    // qualifies, the start fails although devices may already be ringing.
    if (cell_c2d == "true") {
        bool called = false;
        for (int row : cells::rows.find_all(cells::user, str(account))) {
            if (cells::rows.get(row, cells::out) == "false") continue;
            int new_leg = 0;
            if (place_outbound_call(call, leg, account, cells::rows.get(row, cells::number), INT_MIN, true, new_leg) != 0)
                return false;
            legs.set(new_leg, leg_col::account, account);
            cobjs.add_id(record, cobj_col::accounts, account);
            called = true;
            break;
        }
        if (!called) return false;
    }
    cobj_set_phase(call, str("dr"));
    return true;
}

// Replaces just the user part of the caller's address, so the display name and host stay as they
// were. It works through call and must therefore run before a hand-over sets that to 0.
void call_originator::present_number() {
    if (presented_number.empty()) return;
    name_addr from = name_addr::from_text(cobjs.get(call, cobj_col::from));
    int tenant = domain();
    str global = phone_number_forms::domain_global_number(tenant, presented_number);
    from.uri.set_user(global);
    cobjs.set(call, cobj_col::from, from.to_text_compact());
}

// The order matters: present_number() and domain() need the call, so both come before it is set to
// 0. number may refer to the state's own second_party, and the local copy normalized does not
// depend on that state while the dialling takes the call over.
void call_originator::dial_second_party(const str& number) {
    present_number();
    str normalized = account_normalize_phone_number(domain(), number);
    int target = call;
    call = 0;
    cobj_dial_number(account, account_dial_plan_id(account), target, normalized);
}

void call_originator::hang_up() { cobj_hangup(call, 486, str("Busy Here"), false); }

// Returns the prompt list for the answered leg, built at the moment of the answer, so a wake-up
// call speaks the current time. The kinds without a text here, such as click_to_dial_direct and
// queue_callback, leave on_answer before it asks for a prompt.
str call_originator::prompt() {
    originator_phase phase = state();
    if (phase == originator_phase::camp_on)
        return str("$a/aa_extension.wav ") + text_spelling_prompts(account_name(account)) +
               str(" $a/aa_now_available.wav space50");
    if (phase == originator_phase::message_waiting) return str("$a/mb_your_mailbox.wav space50");
    if (phase == originator_phase::click_to_dial)
        return str("$a/aa_clickdial.wav ") + phone_number_prompts(call, domain(), second_party) +
               str(" $a/bi_press_1.wav space50");
    if (phase == originator_phase::conference_join) return str("$a/co_welcome_conference.wav $a/co_join.wav space50");
    if (phase == originator_phase::callback) return str("space20");
    if (phase == originator_phase::wakeup) {
        int hour = 0, minute = 0;
        local_hour_minute(account, hour, minute);
        // Without leading zeros, five past seven becomes "7:5", the same form wakeup_snooze_time
        // produces.
        str now = format_text("%d:%d", {format_arg_int(hour), format_arg_int(minute)});
        return str("$a/wk_call.wav space10 $a/wk_curr_time.wav ") +
               time_of_day_prompts(now, cobjs.get(call, cobj_col::language)) + str(" space10 $a/wk_snooze.wav $a/bi_press_1.wav space50");
    }
    if (phase == originator_phase::fax) return str("$m/bi_cng.wav space35");
    return str();
}

// The first leg to answer becomes the primary one and the others are ended. Kinds that need no key
// from the party are handed on at once; the rest get their prompt and wait for a key or the end of
// playback. An event for a leg that no longer exists is ignored.
void call_originator::on_answer(const str& port_key) {
    int answered = leg_of_port(port_key);
    if (!answered || !legs.exists(answered)) return;
    originator_phase phase = state();
    leg = answered;
    port = legs.get(leg, leg_col::port_key);
    call = legs.get(leg, leg_col::call);
    cobjs.set(call, cobj_col::primary_leg, leg);
    // Several devices may have been rung for one call, so the losers are told 487 and stop
    // ringing.
    for (int other : cobj_active_legs(call)) {
        if (other == leg) continue;
        leg_set_code_and_play(other, legs.get(other, leg_col::port_key), str(), false, false, false, str(), 1487,
                              str("Request Terminated"), false);
    }
    // The limit is in seconds and the timer in milliseconds: 20 becomes 20000. It starts at the
    // answer, so ringing time does not count against it.
    cobj_set_callback(call, answer_limit * 1000, record.app_phase, str(), false);
    if (phase == originator_phase::click_to_dial_direct) {
        // Leg and call go back to a blank, idle state, like that of a new call, before the second
        // number is dialled from them.
        legs.set(leg, leg_col::state, str());
        legs.set(leg, leg_col::previous_state, str());
        cobj_set_state(call, str("idle"));
        dial_second_party(second_party);
        return;
    }
    if (phase == originator_phase::queue_callback) {
        call_set_context(call, account, str("acd"), 0);
        cobjs.set(call, cobj_col::outbound_entry, reference);
        // The row number is kept in target because call must be 0 before the queue gets the call;
        // the destructor then no longer treats it as this view's.
        int target = call;
        call = 0;
        originated_queue_call(target, account, reference);
        return;
    }
    if (phase == originator_phase::cell_callback) {
        // A configured destination is dialled directly. Without one, the domain's code_cm is run
        // as a star code as if the extension had dialled it, and domain() is asked for it while
        // call is still set.
        str destination = account_setting(account, extensions::cell_callback_dest);
        if (!destination.empty()) {
            cobj_set_state(call, str("idle"));
            dial_second_party(destination);
            return;
        }
        str code = domains::rows.get(domain(), domains::code_cm);
        call_set_context(call, account, str("starcode"), 0);
        int target = call;
        call = 0;
        starcode_process_code(target, leg, account, code);
        return;
    }
    cobj_set_state(call, str("connected"));
    cobj_set_phase(call, str("dw"));
    // These two kinds move on when playback ends, so their prompt is played once with its end
    // reported. The others wait for a key and get the two flags the other way round.
    bool once = phase == originator_phase::callback || phase == originator_phase::fax;
    leg_set_code_and_play(leg, port, prompt(), !once, once, false, str(), 200, str("Ok"), false);
}

void call_originator::on_playback_end() {
    originator_phase phase = state();
    if (phase == originator_phase::callback) {
        connect_callback();
        return;
    }
    if (phase == originator_phase::fax) call_port_fax(port, str(), fax_direction::send, true);
}

// Reached from the end of the short prompt or from a single key, whichever comes first. The
// context is set to the account in reference, whose dialling rights apply, while app_cell1 names
// the account the call was placed for. The record is looked up again after the change of context,
// and the local name hides the member of the same name.
void call_originator::connect_callback() {
    call_set_context(call, reference, str("extcall"), 0);
    cobjs.set(call, cobj_col::app_cell1, account_name(account));
    int target = call, answered = leg;
    call = 0;
    call_object* record = cobjs.record(target);
    if (!record) return;
    outbound_call view(*record, answered);
    view.start_without_pin();
}

void call_originator::on_dtmf(const str& key) {
    originator_phase phase = state();
    int tenant = domain();
    // An empty key or one of several characters is logged and dropped before it can match a kind
    // or stop the timer.
    if (key.length() != 1) {
        app_log(tenant, 0, format_text("Caller: Received unknown DTMF %s", {format_arg_str(key)}));
        return;
    }
    // A key without meaning leaves the answer limit armed: otherwise a party
    // that keeps pressing it would hold the leg (a trunk's, often) for ever.
    bool first_key = phase == originator_phase::camp_on || phase == originator_phase::message_waiting ||
                     phase == originator_phase::click_to_dial || phase == originator_phase::conference_join ||
                     phase == originator_phase::wakeup;
    // Key 1 acts for the five kinds that wait for it, key 2 just declines a camp-on, and a
    // callback accepts any single key. Pressing 5 during a wake-up call changes nothing and the
    // time limit runs on.
    bool acts = (key == "1" && first_key) || (key == "2" && phase == originator_phase::camp_on) ||
                phase == originator_phase::callback;
    if (!acts) return;
    // The party has acted, so the answer limit must not end the call while it is connected
    // further.
    cobj_clear_callbacks(call, false);
    if (phase == originator_phase::camp_on && key == "1") {
        call_set_context(call, 0, str("attendant"), 0);
        int target = call;
        call = 0;
        call_handler_call_extension(target, account, false, 0);
    } else if (phase == originator_phase::camp_on) {
        hang_up();
    } else if (phase == originator_phase::message_waiting) {
        int target = call;
        call = 0;
        cobj_enter_mailbox(target, account, str("follow-me"), 0);
    } else if (phase == originator_phase::click_to_dial) {
        // The same reset as for the direct kind in on_answer, here after the party has confirmed
        // with 1.
        legs.set(leg, leg_col::state, str());
        legs.set(leg, leg_col::previous_state, str());
        cobj_set_state(call, str("idle"));
        dial_second_party(second_party);
    } else if (phase == originator_phase::conference_join) {
        call_set_context(call, account, str("conference"), 0);
        int target = call;
        call = 0;
        originated_conference_join(target, reference, account, first_party);
    } else if (phase == originator_phase::wakeup) {
        int hour = 0, minute = 0;
        local_hour_minute(account, hour, minute);
        // Snoozing overwrites the account's wake-up setting with a time five minutes ahead, and
        // this call then ends. Pressed at 23:57, it stores "0:2".
        account_set_setting(account, extensions::wakeup, wakeup_snooze_time(hour, minute));
        hang_up();
    } else if (phase == originator_phase::callback) {
        connect_callback();
    }
}

void call_originator::on_timeout(const str&, const str&, int leg_id) {
    originator_phase phase = state();
    app_log(domain(), 6, str("Caller: No answer from called party, hanging up"));
    // Without a leg there is no notice, since the extension it concerns is read from the leg.
    if (leg_id && phase == originator_phase::wakeup) wakeup_failure_notice(call, leg_id, str("timeout"));
    // The call is moved to the queue's context before it is ended, so the hang-up happens under
    // "acd" and not "caller". on_failure does the same.
    if (phase == originator_phase::queue_callback) call_set_context(call, account, str("acd"), 0);
    hang_up();
}

// Tries another trunk first when the failed leg used one, and ends the call only when no other leg
// is left. The phase is read early because the context may change before the hang-up.
void call_originator::on_failure(int code, const str& port_key, const str& reason) {
    int failed = leg_of_port(port_key);
    if (!failed || !legs.exists(failed)) return;
    originator_phase phase = state();
    int trunk = legs.get(failed, leg_col::trunk).to_int();
    str number = legs.get(failed, leg_col::dialled_number);
    if (trunk && trunk_failover_allowed_run(trunk, code, number, reason)) {
        int new_leg = 0;
        // The retry passes the failed leg's priority and keeps its cell phone flag, so the new leg
        // is treated like the one it replaces. If it is placed, the call goes on and nothing is
        // reported.
        if (place_outbound_call(call, failed, account, number, legs.get(failed, leg_col::trunk_priority),
                                !legs.get(failed, leg_col::cell_phone_state).empty(), new_leg) == 0)
            return;
    }
    // The failed leg is itself still counted, so 1 means it was the last. When one of three
    // ringing phones rejects, the size is 3 and the other two keep ringing.
    if (cobj_active_legs(call).size() != 1) return;
    cobjs.set(call, cobj_col::primary_leg, failed);
    app_log(domain(), 6, str("Caller: Called party rejected or did not press any DTMF after connecting"));
    if (phase == originator_phase::wakeup) wakeup_failure_notice(call, failed, str("error"));
    if (phase == originator_phase::queue_callback) call_set_context(call, account, str("acd"), 0);
    hang_up();
}

// Acts for queue callbacks alone. The context is set first because the queue's hang-up handling
// expects a call in "acd".
void call_originator::on_hangup(int ended_leg, int primary) {
    if (state() != originator_phase::queue_callback) return;
    call_set_context(call, account, str("acd"), 0);
    originated_queue_hangup(call, account, ended_leg, primary);
}

bool call_originator::on_hold(bool) { return false; }

// ---- the kinds ----

bool call_originator::launch(originator_phase phase, int limit, const str& first, const str& second, int reference_id,
                             bool intercom_melody, int dial_plan) {
    // The kind and its values must be stored before start(), which reads the phase for the order
    // of the addresses and the marks on click-to-dial legs, and first_party for whom to ring.
    // Start methods without a second party or reference pass the current members, which leaves
    // them unchanged.
    set_state(phase);
    answer_limit = limit;
    first_party = first;
    second_party = second;
    reference = reference_id;
    if (start(intercom_melody, dial_plan)) return true;
    // A failed start may have left devices ringing, for example when the cell phone could not be
    // dialled after them; this ends those too.
    hang_up();
    return false;
}

bool call_originator::start_camp_on(const str& first, int limit) {
    return launch(originator_phase::camp_on, limit, first, second_party, reference, false, 0);
}

bool call_originator::start_mwi(const str& number, int limit) {
    return launch(originator_phase::message_waiting, limit, number, second_party, reference, false, 0);
}

bool call_originator::start_click_to_dial(const str& destination, const str& own, const str& presented, int limit) {
    // Set ahead of launch(), which has no parameter for it. It takes effect later, when
    // dial_second_party() rewrites the caller's address.
    presented_number = presented;
    if (launch(originator_phase::click_to_dial, limit, own, destination, reference, false, 0)) return true;
    app_log(account_domain_id(account), 5,
            format_text("Click to dial: Initiate new call from %s to %s failed",
                        {format_arg_str(destination), format_arg_str(own)}));
    return false;
}

bool call_originator::start_click_to_dial_direct(const str& destination, const str& own, const str& presented,
                                                 int limit) {
    presented_number = presented;
    // Unlike the other kinds this one rings with the intercom melody, passed as true here.
    if (launch(originator_phase::click_to_dial_direct, limit, own, destination, reference, true, 0)) return true;
    app_log(account_domain_id(account), 5,
            format_text("Click to dial: Creating new call for user %s from %s to %s failed",
                        {format_arg_str(account_name(account)), format_arg_str(destination), format_arg_str(own)}));
    return false;
}

bool call_originator::start_conference_join(const str& number, const str& account_name_text, int schedule, int limit) {
    // The number is needed twice: start() rings it, and on_dtmf passes it to the conference when
    // the party presses 1.
    return launch(originator_phase::conference_join, limit, number, account_name_text, schedule, false, 0);
}

bool call_originator::start_wakeup(const str& name, const str& room, int limit) {
    return launch(originator_phase::wakeup, limit, name, room, reference, false, 0);
}

bool call_originator::start_queue_callback(const str& number, const str& queue_name, int row, int limit,
                                           int dial_plan) {
    // No number is presented for a queue callback, so one left in the state is removed. A
    // dial_plan of 0 falls back to the plan of the account.
    presented_number = str();
    return launch(originator_phase::queue_callback, limit, number, queue_name, row, false, dial_plan);
}

bool call_originator::start_callback(const str& number, const str& text, int rights_account, int limit) {
    // rights_account goes into reference, where connect_callback picks it up as the account for
    // the outgoing call.
    return launch(originator_phase::callback, limit, number, text, rights_account, false, 0);
}

bool call_originator::start_cell_callback(const str& number, const str& text, int rights_account, int limit) {
    // The number to connect is not fixed here: on_answer reads the account's cell_callback_dest,
    // so a change made while the phone rings still counts.
    return launch(originator_phase::cell_callback, limit, number, text, rights_account, false, 0);
}

// Expects a minute from 0 to 59, so one subtraction of 60 is enough. 23:57 gives 62, hence minute
// 2 and hour 24, which wraps to "0:2"; 10:54 gives "10:59" without a carry.
str wakeup_snooze_time(int hour, int minute) {
    minute += 5;
    if (minute >= 60) {
        minute -= 60;
        hour += 1;
        if (hour > 23) hour = 0;
    }
    return format_text("%d:%d", {format_arg_int(hour), format_arg_int(minute)});
}

void wakeup_failure_notice(int call, int leg, const str& reason) {
    int extension = legs.get(leg, leg_col::account);
    // A leg that belongs to no extension ends the notice here, with nothing posted or sent.
    if (!account_is_extension(extension)) return;
    int tenant = account_domain_id(extension);
    if (!tenant) tenant = cobjs.get(call, cobj_col::domain);
    // The hotel side gets "NR" for a timeout and for an error alike; the reason appears only in
    // the e-mail.
    pms_wakeup_result_post(tenant, account_name(extension), str("NR"));
    std::map<str, str> variables;
    variables[str("domain")] = domain_name(tenant);
    variables[str("extension")] = account_name(extension);
    variables[str("email_vmail")] = account_setting(extension, extensions::email_vmail);
    variables[str("email_address")] = account_setting(extension, extensions::email_address);
    variables[str("parm1")] = users::rows.get(extension, users::param1);
    variables[str("parm2")] = users::rows.get(extension, users::param2);
    variables[str("parm3")] = users::rows.get(extension, users::param3);
    // Both action URLs are sent when both are set, the extension's and the domain's. The e-mail
    // address below works differently: the domain's is used only if the extension has none.
    for (const str& settings : {users::rows.get(extension, users::acturl_missedwakeup),
                                domains::rows.get(tenant, domains::acturl_missedwakeup)})
        if (!settings.empty()) send_action_url(tenant, settings, variables);
    str address = account_setting(extension, extensions::wakeup_fail_email);
    if (address.empty()) address = domains::rows.get(tenant, domains::wakeup_fail_email);
    if (!address.empty())
        email_send_plain_text(address,
                              format_text("Wakeup service: %s did not answer the wakeup call.",
                                          {format_arg_str(account_address(extension))}),
                              format_text("Reason %s\n. Please send someone to the guest room and wake them up!",
                                          {format_arg_str(reason)}),
                              str("text/plain"), false);
    // The hotel link's "NR" result comes with the hotel interface.
}

bool call_originator::on_answered(int leg_id, const leg_response& r) {
    // on_answer finds the leg by its port key, so when the response carries no id the key is taken
    // from the leg itself. on_failed does the same.
    on_answer(r.id.empty() ? legs.get(leg_id, leg_col::port_key) : r.id);
    return true;
}

void call_originator::on_failed(int leg_id, int code, const leg_response& r) {
    on_failure(code, r.id.empty() ? legs.get(leg_id, leg_col::port_key) : r.id, r.reason);
}

namespace {

// A placed call has no caller waiting on a leg of its own while a leg rings:
// the leg being rung is the call's first one, so there is nothing to play to.
void ringing_plays_nothing(call_object&, int, const leg_response&) {}

}  // namespace

// Has to run before the first placed call gets an event. The name "caller" must equal the context
// set in create() and the one tested in the destructor, otherwise events would miss these handlers
// or the state would be released too early.
void call_originator_register() {
    call_app_handlers h;
    h.on_ringing = ringing_plays_nothing;
    h.on_answer = call_app_event<&call_originator::on_answered>;
    h.on_failure = call_app_event<&call_originator::on_failed>;
    h.on_hangup = call_app_event<&call_originator::on_leg_hangup>;
    h.on_playback_end = call_app_event<&call_originator::on_playback_end>;
    h.on_dtmf = call_app_event<&call_originator::on_key>;
    h.on_hold = call_app_event<&call_originator::on_hold_change>;
    h.on_timeout = call_app_event<&call_originator::on_timer>;
    call_app_register(str("caller"), h);
}
