// The keys of a call in a mailbox: the dispatch of one reported key, fax tones
// and T.38 offers during the greetings, the caller's keys while the greeting
// plays, while recording and after recording, the PIN entry, and the owner's
// menus after the login: main or room menu, star codes, greetings, name and
// the change of PIN.
#include "calls/attended_transfer.h"
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_queries.h"
#include "calls/call_prompts.h"
#include "calls/call_control.h"
#include "config/accounts.h"
#include "calls/dial_number.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "calls/call_objects.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/event_log.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "features/voicemail/mailbox_call.h"
#include "features/voicemail/mailbox_engine.h"
#include "features/voicemail/mailbox_greetings.h"
#include "features/voicemail/mailbox_keys.h"
#include "features/voicemail/message_records.h"
#include "features/voicemail/voicemail_messages.h"
#include "sip/call_port_interface.h"
#include "sip/feature_events.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/json_check.h"
#include "calls/call_records.h"

namespace {

// Uses the tenant of the mailbox owner and falls back to that of the call object when the owner
// yields 0. Settings, PIN limits and log lines here go through this one choice.
int view_tenant(mailbox_call& view) {
    int t = account_domain_id(view.owner);
    return t ? t : cobj_domain(view.cobj);
}

void view_log(mailbox_call& view, int level, const str& text) {
    cobj_log(view.cobj, log_app, level, view_tenant(view), text, str());
}

void restart_fax(mailbox_call& view) { mailbox_start_fax(view, false); }

// Keys during the greeting. The escape key is tried first, so a key it takes never starts a PIN
// entry; after that a key either asks for the PIN, skips to the tone or becomes the start of the
// PIN.
void greeting_keys(mailbox_call& view, char key) {
    if (mailbox_escape_key(view, key)) return;
    if (key == '*') {
        view.digits.clear();
        mailbox_set_state(view, mailbox_phase::ask_pin);
        return;
    }
    // Replaces the running greeting by the beep. The phase is not changed here, and the prompt
    // text is emptied. In phase anorec the same key falls through to the PIN handling below.
    if (key == '#' && view.state() == mailbox_phase::announcement) {
        leg_set_code_and_play(view.leg, view.port, str("$m/mb_beep.wav"), false, true, false, str(), 200, str("Ok"),
                              false);
        view.set_prompt_text(str());
        return;
    }
    // With this setting at "true" just the star key above opens the PIN entry; other keys during
    // the greeting are ignored.
    if (setting_value(setting_mb_pinstar) == "true") return;
    // A PIN of no or one character counts as no PIN here, so the greeting goes on undisturbed.
    if (account_setting(view.owner, extensions::mb_pin).length() <= 1) return;
    mailbox_stop_prompt(view);
    // The digit that interrupts the greeting is already part of the PIN. For PIN 1234 the caller
    // presses 1 here, and pin_keys then needs just 2, 3 and 4. A key that is no digit starts with
    // an empty entry.
    if (key >= '0' && key <= '9')
        view.digits = str(key);
    else
        view.digits.clear();
    mailbox_set_state(view, mailbox_phase::wait_pin);
}

// Keys in phase full. Nothing can be chosen but the way to the PIN: star opens it with an empty
// entry, a digit opens it and is kept as the first PIN digit, and other keys do nothing.
void full_keys(mailbox_call& view, char key) {
    if (key == '*') {
        view.digits.clear();
        mailbox_set_state(view, mailbox_phase::ask_pin);
    } else if (key >= '0' && key <= '9') {
        mailbox_stop_prompt(view);
        view.digits = str(key);
        mailbox_set_state(view, mailbox_phase::ask_pin);
    }
}

// Star and # both end the recording and lead to the choices of after_recording_keys, with a fresh
// "inactive" callback so that a silent caller does not stay there without end.
void record_keys(mailbox_call& view, char key) {
    if (key == '*' || key == '#') {
        cobj_set_callback(view.cobj, 30000, str("inactive"), str(), false);
        mailbox_set_state(view, mailbox_phase::after_recording);
    } else if (key == 'S') {
        // The call's number is read before mailbox_call_ended gets the view, because the hangup
        // below still needs it.
        int call = view.cobj;
        mailbox_call_ended(view);
        cobj_hangup(call, 486, str("Busy Here"), false);
    }
}

// The caller's choices for the message just recorded. 1 and 2 delete it before the phase changes;
// 0 and 9 keep it and release it; 3 and 4 just add a flag, so the caller can still pick another
// key afterwards.
void after_recording_keys(mailbox_call& view, char key) {
    switch (key) {
    case '0': {
        str target = mailbox_escape_target(view_tenant(view), view.owner);
        // Without an escape target the key does nothing, and the message and the phase stay as
        // they were.
        if (target.empty()) return;
        // From here the call leaves the mailbox: the record gets status 200, the message is
        // released and fax detection is switched off before the call is dialled on.
        cobjs.set(view.record, cobj_col::status_code, 200);
        message_release(view.message);
        call_port_detect_fax_tone(view.port, false);
        // A target that does not normalize to a phone number gives an empty text and is then
        // dialled as it was configured.
        str n = account_normalize_phone_number(view_tenant(view), target);
        cobj_dial_number(0, account_dial_plan_id(view.owner), view.cobj, n.empty() ? target : n);
        // The view lets go of the call object, which now belongs to the dialled call, so later
        // work on this view does not touch it.
        view.cobj = 0;
        return;
    }
    case '1':
        voicemail_message_delete_run(view.message);
        mailbox_set_state(view, mailbox_phase::thanks2);
        return;
    case '2':
        voicemail_message_delete_run(view.message);
        mailbox_set_state(view, mailbox_phase::announcement3);
        return;
    // Flagging does not change the phase. Pressing 3 and then 4 therefore leaves both flags on the
    // message, and 9 still has to keep it.
    case '3':
        message_flag_add(view.message, str("urgent"));
        view.set_prompt_text(str("$a/mb_message_urgent.wav space10"));
        mailbox_play_prompts(view);
        return;
    case '4':
        message_flag_add(view.message, str("private"));
        view.set_prompt_text(str("$a/mb_message_private.wav space10"));
        mailbox_play_prompts(view);
        return;
    case '9':
        cobjs.set(view.record, cobj_col::status_code, 200);
        message_release(view.message);
        mailbox_set_state(view, mailbox_phase::thanks);
        return;
    default:
        return;
    }
}

// Without a tenant limit a caller could try PINs without end in one call:
// the third wrong entry then clears the call.
constexpr int unlimited_pin_tries = 3;

// Collects the PIN in view.digits and compares it as soon as it is as long as the stored one, or
// on #. handle_dtmf has just removed the "nopin" callback, so it is set again here with each key
// and measures the pause since the last one.
void pin_keys(mailbox_call& view, char key) {
    cobj_set_callback(view.cobj, 10000, str("nopin"), str(), false);
    // An empty entry means that the prompt may still be playing, so the first key silences it.
    // Later keys find digits collected and leave the prompts alone.
    if (view.digits.empty()) mailbox_stop_prompt(view);
    if (key >= '0' && key <= '9')
        view.digits.append_char(key);
    else if (key == '*')
        view.digits.clear();
    str pin = account_setting(view.owner, extensions::mb_pin);
    // For PIN 1234 the keys 1, 2 and 3 return here and 4 goes on to the comparison without #. With
    // # a shorter entry such as 12 is compared too and counts as a failure.
    if (key != '#' && view.digits.length() != pin.length()) return;
    // The test for an empty entry keeps an account without a stored PIN closed, as two empty texts
    // would otherwise be equal.
    bool right = !view.digits.empty() && view.digits == pin;
    // Cleared before the result is acted on, so neither the next try nor the menus start with old
    // digits.
    view.digits.clear();
    if (right) {
        mailbox_set_state(view, view.login());
        return;
    }
    int limit = domains::rows.get(view_tenant(view), domains::mb_fail_count).to_int();
    // old is the count before this entry. With a tenant limit of 3, entries that find 0, 1 or 2
    // earlier failures lead to wrong_pin, and one that finds 3 clears the call. A limit of 0 or
    // less selects the fixed number of tries.
    int old = view.pin_failures;
    view.pin_failures = old + 1;
    bool clear = limit > 0 ? old >= limit : view.pin_failures >= unlimited_pin_tries;
    if (!clear) {
        mailbox_set_state(view, mailbox_phase::wrong_pin);
        return;
    }
    int shown = limit > 0 ? limit : unlimited_pin_tries;
    view.pin_failures = 0;
    view_log(view, 3,
             format_text("User %s failed %d times trying to access the mailbox",
                         {format_arg_str(account_address(view.owner)), format_arg_int(shown)}));
    int call = view.cobj;
    cobj_hangup(call, 486, str("Busy Here"), false);
}

// A key pressed during the message about the wrong PIN starts the next try at once: a digit is
// kept as its first digit, any other key begins with an empty entry.
void wrong_pin_keys(mailbox_call& view, char key) {
    if (key >= '0' && key <= '9')
        view.digits = str(key);
    else
        view.digits.clear();
    mailbox_set_state(view, mailbox_phase::wait_pin);
}

}  // namespace

// ---- the owner's menus after the login ----

namespace {

bool is_digit(char key) { return key >= '0' && key <= '9'; }

// Writes to the activity log of the owner's account with the source address of the leg, so a
// change made by telephone can be traced to where the call came from.
void owner_log(mailbox_call& view, const char* text) {
    extlog_add_for_account(view.owner, leg_source_address_session(view.leg), str(text));
}

// The prompts object is read, changed and written back whole.
template <class F>
void change_prompts(mailbox_call& view, F change) {
    // A setting that is no JSON object reads as an empty one, so the first change replaces it with
    // a valid object. Members that the callback does not touch are written back with it.
    json_value prompts = account_prompts_object(view.owner);
    change(prompts);
    account_set_setting(view.owner, extensions::prompts, json_value::to_text(prompts));
}

json_value room_menu_object(mailbox_call& view) {
    // Text that is no JSON object becomes an empty menu, which leaves room_menu_keys with its
    // fixed key 1.
    str text = account_or_domain_setting(view_tenant(view), view.owner, extensions::room_menu, domains::room_menu);
    return json_value::from_text(json_text_is_object(text) ? text : str("{}"));
}

void room_menu_keys(mailbox_call& view, char key) {
    if (!is_digit(key)) return;
    json_value menu = room_menu_object(view);
    str name(key);
    const json_value& entry = menu.get_object(name);
    // A configured entry wins over the fixed meaning of the key. With {"1":{"number":"200"}} key 1
    // dials 200; without that entry, or with one that has no "number" string, it reads the
    // messages.
    if (menu.has_object(name) && entry.has_string(str("number"))) {
        mailbox_leave_to_dial(view, view.owner, entry.get_string(str("number")), false);
        return;
    }
    if (key == '1') mailbox_set_state(view, mailbox_phase::read_messages);
}

// The main menu after the login. Accounts whose euse setting is "hotel" get the room menu instead,
// so none of the keys for PIN, name, greetings or star codes below reach them.
void main_menu_keys(mailbox_call& view, char key) {
    if (account_setting(view.owner, extensions::euse) == "hotel") {
        room_menu_keys(view, key);
        return;
    }
    switch (key) {
    case '1': mailbox_set_state(view, mailbox_phase::read_messages); return;
    case '2': mailbox_set_state(view, mailbox_phase::pin_greet); return;
    case '3': mailbox_set_state(view, mailbox_phase::name_prerec); return;
    case '4': mailbox_set_state(view, mailbox_phase::greet_prerec); return;
    case '5': mailbox_set_state(view, mailbox_phase::rec1); return;
    case '8': {
        str code = domains::rows.get(view_tenant(view), domains::code_cm);
        // Needs both a code configured for the tenant and a call that comes from the owner;
        // otherwise the key is ignored and the menu stays.
        if (code.empty() || !view.call_from_owner()) return;
        mailbox_leave_to_dial(view, view.owner, code, false);
        return;
    }
    case '9': mailbox_set_state(view, mailbox_phase::greet_list); return;
    case '*':
        // The star is kept as the first character, because starcode_keys compares and dials the
        // code with it.
        view.digits = str("*");
        mailbox_set_state(view, mailbox_phase::starcode);
        return;
    default: return;
    }
}

// Chooses what callers hear by two members of the prompts object, "greeting" and "mbname". Star
// leaves without a change, and a key without a choice returns early, so the list stays open.
void greeting_list_keys(mailbox_call& view, char key) {
    if (key == '*') {
        mailbox_set_state(view, mailbox_phase::menu);
        return;
    }
    if (key == '0') {
        owner_log(view, "Mailbox use name greeting");
        // "greeting" is emptied together with the change of "mbname", so a personal greeting
        // chosen earlier does not stay selected beside the name.
        change_prompts(view, [](json_value& p) {
            p.set_string(str("greeting"), str());
            p.set_string(str("mbname"), str("name"));
        });
    } else if (key >= '1' && key <= '5') {
        owner_log(view, "Mailbox set personal greeting");
        // Just the number of the greeting is stored, "3" for key 3; "mbname" keeps its value.
        change_prompts(view, [key](json_value& p) { p.set_string(str("greeting"), str(key)); });
    } else if (key == '9') {
        owner_log(view, "Mailbox use anonymous greeting");
        change_prompts(view, [](json_value& p) {
            p.set_string(str("greeting"), str());
            p.set_string(str("mbname"), str("none"));
        });
    } else {
        return;
    }
    mailbox_set_state(view, mailbox_phase::menu);
}

// Collects a code and dials it on #. A number that is not allowed leaves digits and phase as they
// are, so # appears to do nothing and star can still lead back to the menu.
void starcode_keys(mailbox_call& view, char key) {
    int tenant = view_tenant(view);
    if (is_digit(key)) {
        view.digits.append_char(key);
    } else if (key == '*') {
        // Star is part of the number just after the tenant's code_rec. If that is *98, the keys
        // *98*201# dial *98*201; after any other digits the second star returns to the menu.
        if (view.digits == domains::rows.get(tenant, domains::code_rec))
            view.digits.append_char('*');
        else
            mailbox_set_state(view, mailbox_phase::menu);
    } else if (key == '#') {
        if (!mailbox_dial_allowed(tenant, view.leg, view.digits)) return;
        // Copied out of the view, so the number does not depend on view.digits while the call
        // leaves the mailbox.
        str number = view.digits;
        mailbox_leave_to_dial(view, view.owner, number, true);
    }
}

// Offers to record a name or to do without one. Declining stores false and goes on with the phase
// from login(), the same step that follows a right PIN, while recording goes to name_prerec.
void name_greet_keys(mailbox_call& view, char key) {
    if (key == '1') {
        mailbox_set_state(view, mailbox_phase::name_prerec);
    } else if (key == '2') {
        owner_log(view, "Mailbox don't use name");
        change_prompts(view, [](json_value& p) { p.set_bool_member(str("name"), false); });
        mailbox_set_state(view, view.login());
    }
}

// Choices for a recorded name, reached after the recording and, for keys 1 to 8, while it is
// played back. What was recorded takes effect for callers through the "name" member, not by the
// recording alone.
void name_choice_keys(mailbox_call& view, char key) {
    switch (key) {
    case '1': mailbox_set_state(view, mailbox_phase::name_play); return;
    case '2':
        owner_log(view, "Mailbox use name");
        // true makes mailbox_name_prompt return the recorded file. It also replaces a language
        // string that may have been stored under "name", which ends the spoken display name.
        change_prompts(view, [](json_value& p) { p.set_bool_member(str("name"), true); });
        mailbox_set_state(view, mailbox_phase::menu);
        return;
    case '3': mailbox_set_state(view, mailbox_phase::name_prerec); return;
    case '4':
        owner_log(view, "Mailbox don't use name");
        // The member is set to false before the file is invalidated, so the prompts no longer
        // refer to the recording when it goes.
        change_prompts(view, [](json_value& p) { p.set_bool_member(str("name"), false); });
        media_file_invalidate(view_tenant(view), mailbox_name_recording_path(view.owner), false);
        mailbox_set_state(view, mailbox_phase::menu);
        return;
    case '*':
        if (view.state() == mailbox_phase::name_postrec) mailbox_set_state(view, mailbox_phase::menu);
        return;
    default: return;
    }
}

// The same choices as for the name, but for personal greeting 1: this menu knows no other number,
// while greeting_list_keys can select 1 to 5.
void greeting_choice_keys(mailbox_call& view, char key) {
    switch (key) {
    case '1': mailbox_set_state(view, mailbox_phase::greet_play); return;
    case '2':
        owner_log(view, "Mailbox use personal recording");
        change_prompts(view, [](json_value& p) { p.set_string(str("greeting"), str("1")); });
        mailbox_set_state(view, mailbox_phase::menu);
        return;
    case '3': mailbox_set_state(view, mailbox_phase::greet_prerec); return;
    case '4':
        // File and member belong together. Once "personal1" is erased, personal_greeting_prompt
        // finds neither a string nor true and returns an empty text for greeting 1.
        media_file_invalidate(view_tenant(view), personal_greeting_path(view.owner, str("1")), false);
        change_prompts(view, [](json_value& p) { p.erase_member(str("personal1")); });
        mailbox_set_state(view, mailbox_phase::menu);
        return;
    case '*':
        if (view.state() == mailbox_phase::greet_postrec) mailbox_set_state(view, mailbox_phase::menu);
        return;
    default: return;
    }
}

// The tenant's own size comes first and the general setting fills in when it is empty.
// pin_change_keys takes 0 or less as no fixed length.
int new_pin_length(mailbox_call& view) {
    str size = domains::rows.get(view_tenant(view), domains::mb_pinsize);
    if (size.empty()) size = setting_value(setting_mb_pinsize);
    return size.to_int();
}

// Three phases share view.digits: pin_greet takes the first digit, pin_enter collects the rest and
// pin_verify waits for the confirmation. Nothing is stored before key 1 in the last phase.
void pin_change_keys(mailbox_call& view, char key) {
    if (view.state() == mailbox_phase::pin_greet) {
        if (is_digit(key)) {
            // Assigned and not appended, so digits left over from an entry given up with star are
            // dropped.
            view.digits = str(key);
            mailbox_set_state(view, mailbox_phase::pin_enter);
        } else if (key == '*') {
            mailbox_set_state(view, mailbox_phase::menu);
        }
        return;
    }
    if (view.state() == mailbox_phase::pin_enter) {
        if (is_digit(key)) {
            view.digits.append_char(key);
            // With a size of 6 the sixth digit moves on by itself. Without a size the owner ends
            // with #, which is accepted from four digits on; a shorter entry stays open.
            int n = new_pin_length(view);
            if (n > 0 && view.digits.length() == n) mailbox_set_state(view, mailbox_phase::pin_verify);
        } else if (key == '*') {
            mailbox_set_state(view, mailbox_phase::pin_greet);
        } else if (key == '#' && view.digits.length() > 3) {
            mailbox_set_state(view, mailbox_phase::pin_verify);
        }
        return;
    }
    // "pin_verify": the stored PIN is encrypted with the account's other
    // secrets; neither the log line nor the activity log holds its digits.
    if (key == '1') {
        owner_log(view, "Mailbox set new PIN");
        account_set_setting(view.owner, extensions::mb_pin, view.digits);
        // The PIN does not stay in the view, since other menus use the same digits for numbers and
        // codes.
        view.digits.clear();
        mailbox_set_state(view, mailbox_phase::menu);
    } else if (key == '*') {
        view.digits.clear();
        mailbox_set_state(view, mailbox_phase::menu);
    }
}

void read_messages_keys(mailbox_call& view, char key) {
    if (key == '*')
        mailbox_set_state(view, mailbox_phase::menu);
    else if (key == '#')
        mailbox_next_message(view, false);
}

}  // namespace

// Finds the handler by phase. true means that the phase belongs to these menus, even if the key
// had no effect; false sends handle_dtmf on to the playback keys. The phases before a recording
// swallow their keys, so an early key press cannot skip the prompt.
bool mailbox_owner_menu_keys(mailbox_call& view, char key) {
    const mailbox_phase s = view.state();
    if (s == mailbox_phase::read_messages)
        read_messages_keys(view, key);
    else if (s == mailbox_phase::menu)
        main_menu_keys(view, key);
    else if (s == mailbox_phase::greet_list)
        greeting_list_keys(view, key);
    else if (s == mailbox_phase::starcode)
        starcode_keys(view, key);
    else if (s == mailbox_phase::name_greet)
        name_greet_keys(view, key);
    else if (s == mailbox_phase::name_prerec || s == mailbox_phase::greet_prerec || s == mailbox_phase::rec1)
        return true;
    else if (s == mailbox_phase::name_rec || s == mailbox_phase::greet_rec) {
        if (key == '*' || key == '#')
            mailbox_set_state(view, s == mailbox_phase::name_rec ? mailbox_phase::name_postrec
                                                              : mailbox_phase::greet_postrec);
    } else if (s == mailbox_phase::name_postrec || (s == mailbox_phase::name_play && key >= '1' && key <= '8'))
        name_choice_keys(view, key);
    else if (s == mailbox_phase::greet_postrec || (s == mailbox_phase::greet_play && key >= '1' && key <= '8'))
        greeting_choice_keys(view, key);
    else if (s == mailbox_phase::name_play || s == mailbox_phase::greet_play) {
        // Keys 1 to 8 were taken by the choices above, so star and # are left to stop the playback
        // and return to the choices; 0 and 9 do nothing.
        if (key == '*' || key == '#')
            mailbox_set_state(view, s == mailbox_phase::name_play ? mailbox_phase::name_postrec
                                                              : mailbox_phase::greet_postrec);
    } else if (s == mailbox_phase::pin_greet || s == mailbox_phase::pin_enter || s == mailbox_phase::pin_verify)
        pin_change_keys(view, key);
    else
        return false;
    return true;
}

// Entry point for each key of a call in the mailbox. Timers are renewed first, then the fax
// signals are taken out, and the rest goes to the handler of the current phase. The phase is read
// once, so a handler that changes it does not cause a second one to see the same key.
void mailbox_call::handle_dtmf(const str& text) {
    if (text.length() != 1) {
        cobj_log(cobj, log_app, 0, view_tenant(*this), format_text("Received unknown DTMF %s", {format_arg_str(text)}),
                 str());
        return;
    }
    mailbox_arm_inactivity(*this, 0);
    // Any key ends the wait for a PIN; pin_keys starts it anew if the entry is still open.
    cobj_clear_callback(cobj, "nopin");
    char key = char(text.at(0));
    // Letters are compared in upper case below, so "f" and "F" mean the same.
    if (key >= 'a' && key <= 'z') key = char(key - 'a' + 'A');
    const mailbox_phase s = state();
    // Once in the fax phase just a T.38 offer matters. It arrives here when the tone was heard
    // first and the offer followed; every other key is dropped.
    if (s == mailbox_phase::fax) {
        if (key != 'G') return;
        view_log(*this, 5, str("Received FAX T38 offer after CNG"));
        restart_fax(*this);
        return;
    }
    // Accepted in the phases that greet. A tone merely enters the fax phase, while an offer enters
    // it and restarts the fax at once, as no second signal has to be waited for. In other phases
    // these two letters go to the ordinary handlers.
    if (mailbox_phase_greets(s) && (key == 'F' || key == 'G')) {
        if (key == 'F') {
            view_log(*this, 5, str("Received FAX CNG tone"));
            mailbox_set_state(*this, mailbox_phase::fax);
            return;
        }
        view_log(*this, 5, str("Received FAX T38 offer"));
        mailbox_set_state(*this, mailbox_phase::fax);
        restart_fax(*this);
        return;
    }
    if (s == mailbox_phase::announcement || s == mailbox_phase::anorec)
        greeting_keys(*this, key);
    else if (s == mailbox_phase::full)
        full_keys(*this, key);
    else if (s == mailbox_phase::wait_pin || s == mailbox_phase::ask_pin)
        pin_keys(*this, key);
    else if (s == mailbox_phase::wrong_pin)
        wrong_pin_keys(*this, key);
    else if (s == mailbox_phase::record)
        record_keys(*this, key);
    else if (s == mailbox_phase::after_recording)
        after_recording_keys(*this, key);
    else if (!mailbox_owner_menu_keys(*this, key) && !mailbox_playback_keys(*this, key))
        mailbox_forward_keys(*this, key);
}
