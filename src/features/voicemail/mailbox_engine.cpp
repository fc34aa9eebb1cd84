/*
 * Runs a mailbox call as a state machine driven by the end of playback, keys, timers and hangup.
 * The entry functions reduce the call to one leg, arm an inactivity timer, store the first state
 * and play its prompts. From there mailbox_set_state makes the transitions: it closes what the old
 * state was doing, stores the new one, then plays its prompts or, if it has none, starts its
 * recording. Functions that hand the call to other dialling set view.cobj to 0, after which the
 * view writes nothing more to it. mailbox_call_ended does the closing work on messages, notices
 * and waiting indication.
 */
#include "features/voicemail/mailbox_engine.h"
#include "features/call_outcomes.h"
#include "features/voicemail/callback_delivery.h"
#include "features/voicemail/voicemail_delivery.h"
#include "calls/attended_transfer.h"
#include "calls/call_callbacks.h"
#include "calls/call_control.h"
#include "calls/call_dispatch.h"
#include "calls/call_dtmf.h"
#include "calls/call_expiry.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/call_recording.h"
#include "calls/dial_number.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/messages.h"
#include "config/columns/trunks.h"
#include "config/endpoints.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "config/moh_prompts.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "features/call_handler.h"
#include "features/voicemail/mailbox_call.h"
#include "features/voicemail/mailbox_greetings.h"
#include "features/voicemail/message_records.h"
#include "features/voicemail/voicemail_messages.h"
#include "sip/call_port_interface.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "calls/outbound_call.h"
#include "calls/call_records.h"
#include <cstdlib>
#include <string>

namespace {

const str col_from("from");

bool one_of(mailbox_phase s, std::initializer_list<mailbox_phase> phases) {
    for (mailbox_phase p : phases)
        if (s == p) return true;
    return false;
}

bool reading_state(mailbox_phase s) {
    return one_of(s, {mailbox_phase::read_short, mailbox_phase::read_env, mailbox_phase::read_content});
}
bool recording_state(mailbox_phase s) {
    return one_of(s, {mailbox_phase::record, mailbox_phase::name_rec, mailbox_phase::greet_rec, mailbox_phase::rec2,
                      mailbox_phase::move_rec2});
}

// The owner's domain comes first; the call's own domain stands in when the owner has none.
int view_tenant(mailbox_call& view) {
    int t = account_domain_id(view.owner);
    return t ? t : cobj_domain(view.cobj);
}

void view_log(mailbox_call& view, int level, const str& text) {
    cobj_log(view.cobj, log_app, level, view_tenant(view), text, str());
}

// With the queue "812:1 790:2" this gives 812 and drop_first leaves "790:2". An empty queue gives
// 0, which mark_heard ignores.
int first_queued(const str& queue) { return queue.field(0, ' ').field(0, ':').to_int(); }

str drop_first(const str& queue) {
    int blank = queue.find(' ');
    return blank < 0 ? str() : queue.substr(blank + 1);
}

str compress_format(int tenant) { return str(domains::rows.get(tenant, domains::mb_compress) == "true" ? "true" : "false"); }

// False when the port took no recording (no room on the file system, a port
// that is gone): nothing will be written to the file.
bool record_to(mailbox_call& view, const str& file, const str& format) {
    return port_start_recording(view.port, str("mailbox"), file, format, false, str());
}

// The empty file name is what ends the recording; the name "mailbox" must match the one record_to
// started it with.
void stop_recording(mailbox_call& view) { port_start_recording(view.port, str("mailbox"), str(), str(), false, str()); }

// A recording the port did not take leaves nothing behind that claims a file:
// the message row made for it (made, 0 for none; never a message the view
// only points at) goes. A caller then hears that the mailbox takes no
// message, as a full one says; an owner is back in the menu, told nothing was
// kept by hearing no confirmation of it, and no missed-call notice follows.
void recording_refused(mailbox_call& view, int made) {
    // mailbox_set_state has already stored the new phase when it calls this, so record here means
    // that a caller's message was refused, not that one is running.
    bool caller = view.state() == mailbox_phase::record;
    if (made) {
        // Leaving record below makes mailbox_set_state call mailbox_finish_recording, which works
        // on view.message. With 0 there it returns before touching any row.
        if (view.message == made) view.message = 0;
        if (messages::rows.exists(made)) voicemail_message_delete_run(made);
    }
    view_log(view, 4,
             format_text("Mailbox %s could not record, no message taken", {format_arg_str(account_name(view.owner))}));
    mailbox_set_state(view, caller ? mailbox_phase::full : mailbox_phase::menu);
}

void end_leg_unavailable(mailbox_call& view) {
    cobj_set_phase(view.cobj, str());
    leg_set_code_and_play(view.leg, view.port, str(), false, false, false, str(), 487, str("Temporarily Unavailable"),
                          false);
}

// A message without a call id is handled alone: its new flag, the owner's waiting indication and
// its activity entry. With a call id the whole id is passed on, since rows in other mailboxes can
// share it, as mailbox_next_message shows.
void mark_heard(int message) {
    if (!message || !messages::rows.exists(message)) return;
    str call_id = messages::rows.get(message, messages::callid);
    if (call_id.empty()) {
        messages::rows.set(message, messages::new_, str("false"), true, true);
        mwi_update_state_run(messages::rows.get(message, messages::user).to_int());
        message_activity_remove(message);
        return;
    }
    messages_mark_heard(call_id);
}

// For a trunk leg the trunk's own cell decides, even when it is empty; the system setting serves
// the other legs. Only the text "false" refuses.
bool t38_allowed(int leg) {
    int trunk = legs.get(leg, leg_col::trunk).to_int();
    str value = trunk && trunks::rows.exists(trunk) ? trunks::rows.get(trunk, trunks::t38_enabled) : setting_value(setting_t38_enabled);
    return value != "false";
}

void fax_detection(mailbox_call& view, bool on) { call_port_detect_fax_tone(view.port, on); }

// Each entry leaves the mailbox as the call's only party, with one guard armed.
void prepare_entry(mailbox_call& view) {
    cobj_set_phase(view.cobj, str());
    cobj_hangup_other_legs(view.cobj, view.leg, 486, str("Busy Here"));
    cobj_set_state(view.cobj, str("connected"));
}

// The clearing has to come first, or it would take away the inactivity timer set right after it.
void arm_entry_guard(mailbox_call& view) {
    cobj_clear_callbacks(view.cobj, false);
    mailbox_arm_inactivity(view, 0);
}

// Stores the state directly instead of through mailbox_set_state, as there is no earlier mailbox
// state to close. put_state must come before prompt, which builds the items for the state stored
// at that moment.
void enter_with_prompts(mailbox_call& view, mailbox_phase state) {
    prepare_entry(view);
    cobj_set_phase(view.cobj, mailbox_state_phase(state));
    arm_entry_guard(view);
    view.put_state(state);
    view.set_prompt_text(view.prompt(0));
    mailbox_play_prompts(view);
}

// Missed-call activity goes only to callers the owner can call back.
bool callback_party(int tenant, const str& user) {
    if (user.empty()) return false;
    if (account_find_by_alias(tenant, user)) return true;
    str digits = user.starts_with("+") ? user.substr(1) : user;
    if (digits.length() < 3) return false;
    for (int i = 0; i < digits.length(); i++)
        if (digits.at(i) < '0' || digits.at(i) > '9') return false;
    return true;
}

// A caller who hung up on the greeting left no message, yet called.
void mailbox_missed_call_notice(int owner, int call) { send_missed_call_email(account_domain_id(owner), owner, call); }

// cobj is set to 0 because the dialled destination now has the call, and the view's destructor
// must not write mailbox state over it. A function that needs the call's id afterwards has to copy
// it before this. account and plan_account may differ: key 9 dials with account 0 on the owner's
// dial plan.
void dial_for(mailbox_call& view, int account, int plan_account, const str& number) {
    cobj_dial_number(account, account_dial_plan_id(plan_account), view.cobj, number);
    view.cobj = 0;
}

}  // namespace

// The presence of one prompt file in the call's language selects the menu: with it a forwarded
// message goes to move_mb2, without it to move_confirm.
bool mailbox_newer_forwarding(mailbox_call& view) {
    return prompt_available(str("$a/mb_to_move2.wav"), cobj_audio_language(view.cobj));
}

void mailbox_mark_heard(int message) { mark_heard(message); }

str mailbox_state_phase(mailbox_phase state) { return str(state == mailbox_phase::record ? "dt" : "dw"); }

// A domain value takes precedence and the system setting fills in for an empty one. Zero or less
// means no limit: mailbox_set_state then sets no timer for the end of a recording.
int mailbox_max_message_seconds(int tenant) {
    str value = tenant ? domains::rows.get(tenant, domains::max_mb_duration) : str();
    if (value.empty()) value = setting_value(setting_max_mb_duration);
    return value.to_int();
}

// The inactivity time is the given seconds plus five minutes: 0 gives 300000 ms, 120 gives 420000
// ms.
void mailbox_arm_inactivity(mailbox_call& view, int seconds) {
    cobj_set_callback(view.cobj, seconds * 1000 + 300000, str("inactive"), str(), false);
}

// Expects the old state still in the record, because what has to be closed depends on it. The
// order below matters: finish a caller's recording, store the new phase, build its prompts, and
// only then play or record. Entry functions bypass this and call put_state themselves.
void mailbox_set_state(mailbox_call& view, mailbox_phase next) {
    mailbox_phase old = view.state();
    int tenant = view_tenant(view);
    int max_seconds = mailbox_max_message_seconds(tenant);
    // Listening and recording can take as long as a message, so the maximum length is added to the
    // inactivity time. Without a maximum, 3300 s plus the five minutes make one hour.
    if (reading_state(old) || next == mailbox_phase::record)
        mailbox_arm_inactivity(view, max_seconds >= 1 ? max_seconds : 3300);
    if (next == mailbox_phase::record) {
        // Adds the owner and the accounts named in mailbox_group and mailbox_access to the call's
        // missed list. Ids already in the list stay, the set removes duplicates, and names that
        // match no account of the tenant are skipped.
        int_set missed;
        for (const str& id : str_split(view.record.missed, ' ', -1))
            if (!id.empty()) missed.insert(id.to_int());
        missed.insert(view.owner);
        for (column list : {extensions::mailbox_group, extensions::mailbox_access})
            for (const str& name : str_split(account_setting(view.owner, list), ' ', -1)) {
                int account = name.empty() ? 0 : account_find_by_alias(tenant, name);
                if (account) missed.insert(account);
            }
        str text;
        for (int id : missed) {
            if (!text.empty()) text.append_char(' ');
            text += str(id);
        }
        cobjs.set(view.record, cobj_col::missed, text);
    }
    if (next == mailbox_phase::menu) view.end_user_mode();
    cobj_set_phase(view.cobj, mailbox_state_phase(next));
    // A minimum of 0 keeps even a very short message here; the tenant's minimum applies only on
    // hangup, in mailbox_call_ended. This must run before the branches below can point
    // view.message at another row.
    if (old == mailbox_phase::record && next != mailbox_phase::record) mailbox_finish_recording(view, 0);
    view.put_state(next);
    // The owner has five seconds to key the PIN; then mailbox_timer_event turns "nopin" into
    // wrong_pin.
    if (next == mailbox_phase::wait_pin) cobj_set_callback(view.cobj, 5000, str("nopin"), str(), false);
    // The port's play rate goes back to normal on leaving the message. The chosen speed lasts only
    // while the state stays read_content, so the next message starts at "1".
    if (old == mailbox_phase::read_content) call_port_set_play_rate(view.port, 1);
    if (next != mailbox_phase::read_content) view.play_speed = str("1");
    view.set_prompt_text(view.prompt(0));
    if (!view.prompt_text.empty()) {
        // Ends the recordings of names, greetings, comments and messages to others before the
        // prompts start. A caller's message was already stopped by mailbox_finish_recording above.
        if (recording_state(old)) stop_recording(view);
        mailbox_play_prompts(view);
        return;
    }
    // A state without prompts records, or only waits for a key.
    leg_set_code_and_play(view.leg, view.port, str(), false, false, false, str(), 200, str("Ok"), false);
    if (next == mailbox_phase::record) {
        // The row is created as "com" and becomes "vmail" only in mailbox_finish_recording.
        // view.message is set before the port is asked, so that a refusal can find and clear it.
        int message = message_record_for_call(view.cobj, view.owner, str("com"), str("wav"));
        view.message = message;
        if (!message || !record_to(view, messages::rows.get(message, messages::filename), compress_format(tenant)))
            return recording_refused(view, message);
        // When the maximum is reached, "stop" takes the caller to after_recording, so the message
        // is kept.
        if (max_seconds > 0) cobj_set_callback(view.cobj, max_seconds * 1000, str("stop"), str(), false);
    } else if (next == mailbox_phase::rec2) {
        int message = message_record_for_call(view.cobj, view.owner, str("msg"), str("wav"));
        view.message = message;
        if (!message || !record_to(view, messages::rows.get(message, messages::filename), str("ulaw")))
            return recording_refused(view, message);
    } else if (next == mailbox_phase::name_rec) {
        if (!record_to(view, mailbox_name_recording_path(view.owner), str("ulaw"))) return recording_refused(view, 0);
    } else if (next == mailbox_phase::greet_rec) {
        // The greeting is announced only once its file is being written.
        if (!record_to(view, personal_greeting_path(view.owner, str("1")), str("ulaw"))) return recording_refused(view, 0);
        json_value prompts = account_prompts_object(view.owner);
        prompts.set_bool_member(str("personal1"), true);
        account_set_setting(view.owner, extensions::prompts, json_value::to_text(prompts));
    } else if (next == mailbox_phase::move_rec2) {
        // The comment belongs to the first message in the queue. Its path is stored only after the
        // port has accepted the recording, so a refusal leaves no row that names a file never
        // written.
        int message = first_queued(view.message_list);
        if (message) {
            str file = voicemail_comment_path(message);
            if (!record_to(view, file, compress_format(tenant))) return recording_refused(view, 0);
            messages::rows.set(message, messages::comment, file, true, true);
        }
        if (max_seconds > 0) cobj_set_callback(view.cobj, max_seconds * 1000, str("comment"), str(), false);
    }
}

// Returns false when nothing is left to play, which is how mailbox_playback_ended knows that the
// state is over. Message content goes out one item at a time at the chosen speed: from "a b c" it
// plays a and leaves "b c" for the next end of playback. In other states the whole queue goes to
// the leg at once and is then emptied.
bool mailbox_play_prompts(mailbox_call& view) {
    if (view.prompt_text.empty()) return false;
    if (view.state() == mailbox_phase::read_content && !view.play_speed.empty()) {
        str item = view.prompt_text.field(0, ' ');
        view.set_prompt_text(view.prompt_text.substr(item.length()).trim(str(" \t\r\n")));
        port_play_files(view.port, item, false, false, view.play_speed);
        return true;
    }
    str items = view.prompt_text;
    leg_set_code_and_play(view.leg, view.port, items, false, true, false, str(), 200, str("Ok"), false);
    view.set_prompt_text(str());
    return true;
}

void mailbox_stop_prompt(mailbox_call& view) {
    leg_set_code_and_play(view.leg, view.port, str(), false, false, false, str(), 200, str("Ok"), false);
}

// drop is true when the message in hand is done with; false takes the head of the queue as it
// stands. Ids whose row has gone are skipped, and an empty queue leads to the menu.
void mailbox_next_message(mailbox_call& view, bool drop) {
    if (drop) view.message_list = drop_first(view.message_list);
    // A loop, not a call per vanished message: a long queue of them must not
    // exhaust the stack.
    for (;;) {
        if (view.message_list.empty()) {
            mailbox_set_state(view, mailbox_phase::menu);
            return;
        }
        view.message = first_queued(view.message_list);
        if (messages::rows.exists(view.message)) break;
        view.message_list = drop_first(view.message_list);
    }
    // With delcopy set, the first mailbox to reach the message removes the other rows of the same
    // call id and keeps its own. The owner of each row is read before the deletion, because the
    // row is needed for it, and that owner's waiting indication is then updated.
    if (messages::rows.get(view.message, messages::delcopy) == "true") {
        str call_id = messages::rows.get(view.message, messages::callid);
        if (!call_id.empty())
            for (int other : messages::rows.find_all(messages::callid, call_id)) {
                if (other == view.message) continue;
                int owner = messages::rows.get(other, messages::user).to_int();
                voicemail_message_delete_run(other);
                mwi_update_state_run(owner);
            }
    }
    mailbox_set_state(view, mailbox_phase::read_short);
}

// Anything still queued is played first; the state changes only once the queue is empty. The
// branches below therefore describe what follows a state that has been heard to its end.
void mailbox_playback_ended(mailbox_call& view) {
    if (mailbox_play_prompts(view)) return;
    const mailbox_phase s = view.state();
    if (one_of(s, {mailbox_phase::menu, mailbox_phase::name_greet, mailbox_phase::name_postrec,
                   mailbox_phase::greet_postrec, mailbox_phase::after_recording, mailbox_phase::move_mb2})) {
        // Entering the same state again rebuilds and replays its prompts, so a menu repeats until
        // a key or a timer ends it.
        mailbox_set_state(view, s);
    } else if (one_of(s, {mailbox_phase::full, mailbox_phase::thanks, mailbox_phase::thanks2, mailbox_phase::anorec,
                          mailbox_phase::annfax, mailbox_phase::multiple})) {
        end_leg_unavailable(view);
    } else if (one_of(s, {mailbox_phase::announcement, mailbox_phase::announcement2, mailbox_phase::announcement3})) {
        // A mailbox that takes only faxes has no voice recording after its greeting, so the call
        // ends here instead.
        if (account_setting(view.owner, extensions::mb_enable) == "fax")
            end_leg_unavailable(view);
        else
            mailbox_set_state(view, mailbox_phase::record);
    } else if (s == mailbox_phase::record) {
        mailbox_set_state(view, mailbox_phase::thanks);
    } else if (one_of(s, {mailbox_phase::read_messages, mailbox_phase::message_deleted, mailbox_phase::move_confirm})) {
        mailbox_next_message(view, false);
    } else if (s == mailbox_phase::read_short || s == mailbox_phase::read_env) {
        mailbox_set_state(view, mailbox_phase::read_content);
    } else if (s == mailbox_phase::read_content) {
        mark_heard(first_queued(view.message_list));
        mailbox_set_state(view, mailbox_phase::next_message);
    } else if (s == mailbox_phase::next_message) {
        // The id is taken before mailbox_next_message drops the head; afterwards the head is a
        // different message or none.
        int heard = first_queued(view.message_list);
        mailbox_next_message(view, true);
        mark_heard(heard);
    } else if (s == mailbox_phase::rec1) {
        mailbox_set_state(view, mailbox_phase::rec2);
    } else if (s == mailbox_phase::name_prerec) {
        mailbox_set_state(view, mailbox_phase::name_rec);
    } else if (s == mailbox_phase::greet_prerec) {
        mailbox_set_state(view, mailbox_phase::greet_rec);
    } else if (s == mailbox_phase::name_rec || s == mailbox_phase::name_play) {
        mailbox_set_state(view, mailbox_phase::name_postrec);
    } else if (s == mailbox_phase::greet_rec || s == mailbox_phase::greet_play) {
        mailbox_set_state(view, mailbox_phase::greet_postrec);
    } else if (s == mailbox_phase::wrong_pin) {
        mailbox_set_state(view, mailbox_phase::ask_pin);
    } else if (s == mailbox_phase::move_rec1) {
        mailbox_set_state(view, mailbox_phase::move_rec2);
    } else if (s == mailbox_phase::move_rec2) {
        mailbox_set_state(view, mailbox_newer_forwarding(view) ? mailbox_phase::move_mb2 : mailbox_phase::move_confirm);
    } else if (s == mailbox_phase::mm1) {
        mailbox_set_state(view, mailbox_phase::mm3);
    } else if (s == mailbox_phase::mm2 || s == mailbox_phase::cc2) {
        // With messages still queued the owner returns to the forwarding menu. An empty queue
        // leaves no message to go back to, so the main menu follows.
        mailbox_set_state(view, view.message_list.empty() ? mailbox_phase::menu : mailbox_phase::move_mb2);
    } else if (s == mailbox_phase::mm3) {
        // A message composed for others has type "msg" and isn't part of the reading queue, so the
        // menu follows, where end_user_mode deletes its row. Otherwise the queue continues,
        // passing over the message if its row is gone.
        if (messages::rows.exists(view.message) && messages::rows.get(view.message, messages::type) == "msg")
            mailbox_set_state(view, mailbox_phase::menu);
        else
            mailbox_next_message(view, false);
    } else if (s == mailbox_phase::fax) {
        mailbox_start_fax(view, false);
    }
}

// Apart from "inactive", each timer name is honoured only in the states it was set for, so one
// that fires after the call has moved on does nothing.
void mailbox_timer_event(mailbox_call& view, const str& name) {
    const mailbox_phase s = view.state();
    if (name == "stop" && s == mailbox_phase::record) {
        // The caller has 30 seconds to choose what happens to the message. The change to
        // after_recording doesn't arm the inactivity timer itself, so this shorter time stands.
        cobj_set_callback(view.cobj, 30000, str("inactive"), str(), false);
        mailbox_set_state(view, mailbox_phase::after_recording);
    } else if (name == "comment" && s == mailbox_phase::move_rec2) {
        mailbox_set_state(view, mailbox_newer_forwarding(view) ? mailbox_phase::move_mb2 : mailbox_phase::move_confirm);
    } else if (name == "nopin" && (s == mailbox_phase::wait_pin || s == mailbox_phase::ask_pin)) {
        mailbox_set_state(view, mailbox_phase::wrong_pin);
    } else if (name == "inactive") {
        // While a message is being read, or the choices after it are offered, the timer is renewed
        // for five more minutes instead of ending the call.
        if (reading_state(s) || s == mailbox_phase::next_message) {
            cobj_set_callback(view.cobj, 300000, str("inactive"), str(), false);
            return;
        }
        int call = view.cobj;
        // The closing work comes before the hangup because it still reads the call's record and
        // leg, for example the call id that goes into the message row.
        mailbox_call_ended(view);
        cobj_hangup(call, 486, str("Busy Here"), false);
    } else if (name == "force_t38" && s == mailbox_phase::annfax) {
        mailbox_start_fax(view, true);
    }
}

// Stops the port, then completes the row in view.message or deletes it as too short. The length is
// the time since the row's start: with a minimum of 2, 1999 ms is discarded and 2000 ms is kept.
// After a deletion view.message still holds the old id, so later users must test whether the row
// exists.
void mailbox_finish_recording(mailbox_call& view, int minimum_seconds) {
    stop_recording(view);
    int message = view.message;
    if (!message || !messages::rows.exists(message)) return;
    int64_t length = usec_time::diff_ms(call_phases_now(), usec_time::from_seconds_text(messages::rows.get(message, messages::start)));
    if (minimum_seconds > 0 && length < int64_t(minimum_seconds) * 1000) {
        view_log(view, 5,
                 format_text("Voicemail from %s to %s too short, discarding it",
                             {format_arg_str(messages::rows.get(message, messages::from)), format_arg_str(account_name(view.owner))}));
        voicemail_message_delete_run(message);
        return;
    }
    messages::rows.set(message, messages::callid, legs.get(view.leg, leg_col::sip_call_id), false, true);
    // Whole seconds, rounded down: 5900 ms gives 5. A start time later than now gives 0 instead of
    // a negative duration.
    messages::rows.set(message, messages::duration, str(int(length < 0 ? 0 : length / 1000)), false, true);
    // The type is set last, so the row already has its call id and duration when it becomes a
    // voicemail.
    messages::rows.set(message, messages::type, str("vmail"), true, true);
}

// Called once a caller is finished with a message. A discarded recording no longer has a row,
// which ends the work here with a log line. An empty avail cell leads to the "send" mark, a filled
// one to the check for sending.
void message_release(int message) {
    if (!messages::rows.exists(message)) {
        LOG_AT(log_app, 5, 0,
               format_text("Voice mail message %d may be too short, not sending MWI", {format_arg_int(message)}));
        return;
    }
    if (messages::rows.get(message, messages::avail).empty())
        messages::rows.set(message, messages::when, str("send"), true, true);
    else
        voicemail_check_and_send(message);
    // Tested again because the steps above may have removed the row; the owner is read from it
    // next.
    if (!messages::rows.exists(message)) return;
    int owner = messages::rows.get(message, messages::user).to_int();
    mwi_update_state_run(owner);
    callback_delivery_start(owner);
}

// Closes the mailbox's part of a call that ends, according to the state it was in. Call it while
// cobj, the record and the leg are still valid; the hangup itself is left to the caller of this
// function.
void mailbox_call_ended(mailbox_call& view) {
    const mailbox_phase s = view.state();
    int tenant = view_tenant(view);
    if (s == mailbox_phase::record) {
        str minimum = domains::rows.get(tenant, domains::mb_min_dur);
        // A minimum that isn't an integer, an empty one included, counts as one second.
        mailbox_finish_recording(view, minimum.is_integer() ? minimum.to_int() : 1);
        // Replaces the 487 that mailbox_enter_mailbox stored at the start; this is done even when
        // the recording was too short to keep.
        cobjs.set(view.record, cobj_col::status_code, 200);
        message_release(view.message);
    } else if (one_of(s, {mailbox_phase::announcement, mailbox_phase::announcement2, mailbox_phase::announcement3,
                          mailbox_phase::anorec, mailbox_phase::full})) {
        mailbox_missed_call_notice(view.owner, view.cobj);
        str threshold = view.record.abandon_seconds;
        if (!threshold.empty()) {
            // The elapsed time is compared in seconds with the threshold: 12345 ms is logged as
            // "12.345" and counts as abandoned for a threshold of 10 or of 12.345, but not of 13.
            int64_t ms = usec_time::diff_ms(call_phases_now(), view.record.start_time);
            str seconds = format_text("%d.%03d", {format_arg_int64(ms / 1000), format_arg_int(int(ms % 1000))});
            if (double(ms) / 1000.0 >= std::strtod(std::string(threshold.data(), threshold.length()).c_str(), nullptr)) {
                view_log(view, 7, format_text("Caller abandoned mailbox (%s seconds)", {format_arg_str(seconds)}));
                cobjs.set(view.record, cobj_col::abandoned, str("true"));
            }
        }
        str from = view.record.from;
        str user = name_addr::from_text(from).uri.get_user();
        if (callback_party(tenant, user)) {
            str json = format_text("{\"state\":\"mailbox\",\"from\":%j,\"to\":%j}",
                                   {format_arg_str(from), format_arg_str(view.record.to)});
            str number = phone_number_forms::domain_global_number(tenant, user);
            activity_feed_add(tenant, view.owner, str("missed-call"), number, json);
        }
    } else if (s == mailbox_phase::after_recording) {
        // The recording was already completed when the call left the record state, so only the
        // release of the message remains.
        cobjs.set(view.record, cobj_col::status_code, 200);
        message_release(view.message);
    } else if (s == mailbox_phase::read_content) {
        // Hanging up while the message plays counts as having heard it.
        mark_heard(first_queued(view.message_list));
    }
    voicemail_delete_marked(view.owner);
    mwi_update_state_run(view.owner);
    view.end_user_mode();
    cobj_set_phase(view.cobj, str());
}

// Does the owner's closing work before dialling, because dial_for sets cobj to 0 and the signed-in
// mark could no longer be cleared through the view. With normalize, a number that has no
// normalized form is dialled as it was given.
void mailbox_leave_to_dial(mailbox_call& view, int account, const str& number, bool normalize) {
    voicemail_delete_marked(view.owner);
    mwi_update_state_run(view.owner);
    view.end_user_mode();
    str target = number;
    if (normalize) {
        fax_detection(view, false);
        str n = account_normalize_phone_number(view_tenant(view), number);
        if (!n.empty()) target = n;
    }
    dial_for(view, account, view.owner, target);
}

// True means the key was used and the call has left the mailbox, so the view must not be used for
// further steps. False leaves the call where it is.
bool mailbox_escape_key(mailbox_call& view, char key) {
    int tenant = view_tenant(view);
    if (key == '0') {
        str target = mailbox_escape_target(tenant, view.owner);
        if (target.empty()) return false;
        fax_detection(view, false);
        str n = account_normalize_phone_number(tenant, target);
        dial_for(view, view.owner, view.owner, n.empty() ? target : n);
        return true;
    }
    if (key == '1') {
        fax_detection(view, false);
        if (domains::rows.get(tenant, domains::mb_offer_return) == "false") return false;
        int previous = call_previous_party(view.cobj);
        // There must be a previous party, and it may be neither the mailbox's owner nor the
        // caller, since the call would then return to where it came from.
        if (!previous || previous == view.owner || previous == legs.get(view.leg, leg_col::account)) return false;
        view_log(view, 1, str("Call back previous extension"));
        // The ids are copied and cobj is set to 0 before the call gets its new context, so the
        // view can't publish mailbox state into a call that already belongs to the attendant.
        int call = view.cobj, leg = view.leg, owner = view.owner;
        view.cobj = 0;
        call_set_context(call, 0, str("attendant"), 0);
        call_set_diversion(call, owner, str("no-answer"));
        if (call_object* record = cobjs.record(call)) {
            call_handler handler(*record, leg);
            handler.call_extension(previous, false, 0);
        }
        return true;
    }
    if (key == '3') {
        str caller = name_addr::from_text(view.record.from).uri.get_user();
        str number = phone_number_forms::domain_global_number(tenant, caller);
        str callcell = domains::rows.get(tenant, domains::code_callcell);
        // Where no cell phone is offered, the same key can ring the extension itself, provided
        // that calling anyway is allowed. Otherwise the tenant's code_callcell, followed by the
        // account name, is dialled.
        if (!mailbox_offer_cell_phone(tenant, view.owner, number)) {
            if (!mailbox_call_anyway_allowed(tenant, view.owner, view.cobj, view.leg)) return false;
            fax_detection(view, false);
            int call = view.cobj;
            // The do-not-disturb override is meant for this one dialling: it is set just before
            // and cleared right after, if the call still exists.
            cobjs.set(call, cobj_col::override_dnd, str("true"));
            dial_for(view, view.owner, view.owner, account_name(view.owner));
            if (cobjs.exists(call)) cobjs.clear_cell(call, cobj_col::override_dnd);
            return true;
        }
        if (callcell.empty()) return false;
        fax_detection(view, false);
        dial_for(view, view.owner, view.owner, callcell + account_name(view.owner));
        return true;
    }
    if (key == '9') {
        if (account_setting(view.owner, extensions::mailbox_escape9) != "true") return false;
        fax_detection(view, false);
        str callcell = domains::rows.get(tenant, domains::code_callcell);
        if (callcell.empty()) return false;
        dial_for(view, 0, view.owner, callcell + account_name(view.owner));
        return true;
    }
    return false;
}

// An alias of the tenant may be dialled from any leg, and other texts must begin with a star. On a
// leg without a trunk each star text passes; on a trunk leg the table decides, and a text that
// matches no code falls back to the mailbox callback setting.
bool mailbox_dial_allowed(int tenant, int leg, const str& text) {
    if (account_find_by_alias(tenant, text)) return true;
    if (!text.starts_with("*")) return false;
    if (legs.get(leg, leg_col::trunk).empty()) return true;
    // In this order the first code that begins the text decides.
    struct code_rule {
        column field;
        bool allowed;
    };
    // The order is part of the rule: when one code is the beginning of another, the entry that
    // stands first settles both.
    static const code_rule order[] = {
        {domains::code_c1, false}, {domains::code_c2, false}, {domains::code_conf, true}, {domains::code_echo, true},
        {domains::code_wakeup, true}, {domains::code_redial, false}, {domains::code_return, false},
        {domains::code_cfr, false}, {domains::code_cfae, false}, {domains::code_cfad, false},
        {domains::code_cfat, false}, {domains::code_cfbe, false}, {domains::code_cfbd, false},
        {domains::code_cfne, false}, {domains::code_cfnd, false}, {domains::code_transfer, false},
        {domains::code_dnde, true}, {domains::code_dndd, true}, {domains::code_dndt, true},
        {domains::code_cfaa, false}, {domains::code_barge, false}, {domains::code_teach, false},
        {domains::code_listen, false}, {domains::code_cleanup, false}, {domains::code_park, false},
        {domains::code_retrieve, false}, {domains::code_pickup, false}, {domains::code_intercom, false},
        {domains::code_rec, false}, {domains::record_start, false}, {domains::record_end, false}
    };
    for (const code_rule& rule : order)
        if (text.starts_with(domains::rows.get(tenant, rule.field))) return rule.allowed;
    return setting_value(setting_mailbox_callback) == "true";
}

// forced is for the timer, which finds the call still in annfax; after a fax prompt the state is
// fax already. The timers are cleared first, so the inactivity limit can't end a long reception.
void mailbox_start_fax(mailbox_call& view, bool forced) {
    if (forced) view.put_state(mailbox_phase::fax);
    cobj_clear_callbacks(view.cobj, false);
    int message = message_record_for_call(view.cobj, view.owner, str("fax"), str("pdf"));
    if (!message) return;
    call_port_fax(view.port, messages::rows.get(message, messages::filename), fax_direction::receive, t38_allowed(view.leg));
}

void mailbox_enter_fax(mailbox_call& view) {
    if (extension_touch_lastcall.provided()) extension_touch_lastcall(view.owner);
    int tenant = view_tenant(view);
    prepare_entry(view);
    arm_entry_guard(view);
    view.apply_policy(0);
    fax_detection(view, true);
    view.put_state(mailbox_phase::annfax);
    cobj_set_phase(view.cobj, str("dw"));
    str when = account_domain_system_setting(tenant, view.owner, extensions::t38_switch, domains::t38_switch, setting_t38_switch);
    // The setting selects how long the announcement waits for a fax tone before reception is
    // forced: "1" is 5 s, "2" is 13.5 s, "3" is 22 s. With other values no timer is set.
    int delay = when == "1" ? 5000 : when == "2" ? 13500 : when == "3" ? 22000 : 0;
    if (delay) cobj_set_callback(view.cobj, delay, str("force_t38"), str(), false);
    if (recording_enabled(view.owner, extensions::rec_extension, tenant, domains::rec_extension))
        leg_start_recording(view.cobj, view.leg, view.owner, str("i"), view.owner, false);
    view.set_prompt_text(view.prompt(0));
    mailbox_play_prompts(view);
}

void mailbox_enter_greeting_recording(mailbox_call& view) { enter_with_prompts(view, mailbox_phase::greet_prerec); }
void mailbox_enter_name_recording(mailbox_call& view) { enter_with_prompts(view, mailbox_phase::name_prerec); }
void mailbox_enter_composed_recording(mailbox_call& view) { enter_with_prompts(view, mailbox_phase::rec1); }

// Acts only while a greeting plays, so a message being recorded isn't disturbed. The state stays
// the same; its prompts are built again and played after a leading "space2" item.
void mailbox_restart_greeting(mailbox_call& view) {
    if (!mailbox_phase_greets(view.state())) return;
    view.set_prompt_text(str("space2 ") + view.prompt(0));
    mailbox_play_prompts(view);
}

bool mailbox_caller_is_owner_phone(mailbox_call& view) {
    return view.owner != 0 && legs.get(view.leg, leg_col::account) == view.owner &&
           legs.get(view.leg, leg_col::trunk).empty();
}

// Goes straight to one message only when the calling leg's account is the mailbox's own, the
// message is in that mailbox and no PIN is due. Any other case continues through the ordinary
// entry, which prepares the call again.
void mailbox_enter_message(mailbox_call& view, const str& message) {
    prepare_entry(view);
    leg_set_state(view.leg, str("connected"));
    arm_entry_guard(view);
    int caller = legs.get(view.leg, leg_col::account);
    int id = message.to_int();
    str enter_pin = domains::rows.get(view_tenant(view), domains::mb_enter_pin);
    bool ordinary = caller != view.owner || messages::rows.get(id, messages::user).to_int() != view.owner ||
                    enter_pin == "always" ||
                    (enter_pin != "false" && !account_setting(view.owner, extensions::mb_pin).empty());
    if (ordinary) {
        mailbox_enter_mailbox(view, false, 0);
        return;
    }
    view.put_state(mailbox_phase::read_short);
    cobj_set_phase(view.cobj, mailbox_state_phase(view.state()));
    view.message_list = message;
    // The current message as the queue's walk sets it, for the keys that act on it.
    view.message = id;
    // Without an ordinal, and with the envelope off, the header says nothing:
    // a short pause stands for it, whose end brings the message itself (an
    // empty queue would wait silently for a key).
    str header = view.prompt(0);
    view.set_prompt_text(header.empty() ? str("space5") : header);
    mailbox_play_prompts(view);
}

// A destination with an @ gets "sip:" in front unless it already contains a colon. One without an
// @, such as 200, becomes that user at the tenant's domain.
void mailbox_redirect_external(mailbox_call& view, const str& destination) {
    int tenant = view_tenant(view);
    str uri = destination;
    if (destination.find('@') >= 0) {
        if (destination.find(':') < 0) uri = str("sip:") + destination;
    } else {
        uri = format_text("sip:%s@%s", {format_arg_str(destination), format_arg_str(domain_name(tenant))});
    }
    fax_detection(view, false);
    view_log(view, 6,
             format_text("Redirecting to external voicemail account %s destination %s",
                         {format_arg_str(account_name(view.owner)), format_arg_str(uri)}));
    int call = view.cobj;
    // From here the call is no longer the mailbox's. The record is looked up again because the
    // change of context may have ended the call.
    view.cobj = 0;
    call_set_context(call, view.owner, str("extcall"), 0);
    call_object* record = cobjs.record(call);
    if (!record) return;
    outbound_call out(*record, view.leg);
    outbound_call_try_dial_plan(out, uri);
}

// The common entry for owners and callers. An external voicemail destination takes the call before
// any mailbox state is set; otherwise the call is cleared to one leg and initial_state picks the
// start. greeting matters only for this first prompt, as later states ask for prompt(0).
void mailbox_enter_mailbox(mailbox_call& view, bool owner_access, int greeting) {
    if (extension_touch_lastcall.provided()) extension_touch_lastcall(view.owner);
    int tenant = view_tenant(view);
    str external = domains::rows.get(tenant, domains::voicemail);
    if (!external.empty()) {
        mailbox_redirect_external(view, external);
        return;
    }
    prepare_entry(view);
    voicemail_delete_marked(view.owner);
    arm_entry_guard(view);
    // The call counts as unanswered until a message has been recorded; mailbox_call_ended then
    // stores 200.
    cobjs.set(view.record, cobj_col::status_code, 487);
    int caller = legs.get(view.leg, leg_col::account);
    // Owner's access goes to a call for which it was claimed, to the owner's own extension and to
    // members of the mailbox group. Anyone else is treated as a caller, and a mailbox of 0 gives
    // no one access.
    bool access = view.owner != 0 &&
                  (owner_access || caller == view.owner ||
                   (caller != 0 && mailbox_group_member(tenant, view.owner, caller)));
    fax_detection(view, true);
    view.put_state(view.initial_state(access));
    cobj_set_phase(view.cobj, mailbox_state_phase(view.state()));
    leg_set_state(view.leg, str("connected"));
    // Only a call that starts with the plain announcement is recorded here, so the owner's own
    // session and a full mailbox aren't.
    if (view.state() == mailbox_phase::announcement &&
        recording_enabled(view.owner, extensions::rec_extension, tenant, domains::rec_extension))
        leg_start_recording(view.cobj, view.leg, view.owner, str("i"), view.owner, false);
    view.set_prompt_text(view.prompt(greeting));
    mailbox_play_prompts(view);
}

void mailbox_call::on_hangup(int, int) {
    mailbox_call_ended(*this);
}

void mailbox_call::on_playback_end() { mailbox_playback_ended(*this); }

void mailbox_call::on_key(int leg_id, const str& key) {
    // Moves the view to the leg that sent the key, so that replies go to its port. A leg id of 0
    // keeps the current one.
    if (leg_id && leg_id != leg) {
        leg = leg_id;
        port = legs.get(leg, leg_col::port_key);
    }
    handle_dtmf(key);
}

void mailbox_call::on_timeout(int, const str& name, const str&) { mailbox_timer_event(*this, name); }

namespace {

void hangup_event(call_object& call, int leg, int primary) {
    // Copied first, so that the hangup doesn't depend on the reference after the handler has run.
    // The mailbox's closing work comes before the hangup.
    int id = call.row;
    call_app_event<&mailbox_call::on_hangup>(call, leg, primary);
    cobj_hangup(id, 486, str("Busy Here"), false);
}

void restart_greeting(int call) {
    call_object* record = cobjs.record(call);
    if (!record) return;
    mailbox_call view(*record);
    mailbox_restart_greeting(view);
}

}  // namespace

// The application's name is tested first, because the phase text means a mailbox state only while
// the mailbox has the call.
bool mailbox_call_takes_pin(int call) {
    const call_object* record = cobjs.record(call);
    return record && record->app_name == "mailbox" && mailbox_phase_takes_pin(mailbox_phase_of(record->app_phase));
}

void mailbox_engine_start() {
    call_app_handlers handlers;
    handlers.on_hangup = hangup_event;
    handlers.on_playback_end = call_app_event<&mailbox_call::on_playback_end>;
    handlers.on_dtmf = call_app_event<&mailbox_call::on_key>;
    handlers.on_timeout = call_app_event<&mailbox_call::on_timeout>;
    // The name must be the one that mailbox_call_takes_pin and the destructor of mailbox_call
    // compare with app_name.
    call_app_register(str("mailbox"), handlers);
    mailbox_call_restart_greeting.provide(restart_greeting);
    mailbox_pin_entry.provide(mailbox_call_takes_pin);
}
