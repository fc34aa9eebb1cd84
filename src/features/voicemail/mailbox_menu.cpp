// The keys of a call in a mailbox: the dispatch of one reported key, fax tones
// and T.38 offers during the greetings, the caller's keys while the greeting
// plays, while recording and after recording, and the PIN entry. The owner's
// menus after the login have no key handler yet: their keys are ignored.
#include "calls/attended_transfer.h"
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_queries.h"
#include "calls/call_prompts.h"
#include "config/accounts.h"
#include "calls/dial_number.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/call_objects.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "features/voicemail/mailbox_call.h"
#include "features/voicemail/mailbox_engine.h"
#include "features/voicemail/message_records.h"
#include "features/voicemail/voicemail_messages.h"
#include "sip/call_port_interface.h"
#include "storage/object_store.h"
#include "storage/table.h"

namespace {

bool greeting_state(const str& s) {
    return s == "announcement" || s == "announcement2" || s == "announcement3" || s == "anorec" || s == "full" ||
           s == "annfax";
}

int view_tenant(mailbox_call& view) {
    int t = account_domain_id(view.owner);
    return t ? t : cobj_domain(view.cobj);
}

void view_log(mailbox_call& view, int level, const str& text) {
    cobj_log(view.cobj, log_app, level, view_tenant(view), text, str());
}

void restart_fax(mailbox_call& view) { mailbox_start_fax(view, false); }

void greeting_keys(mailbox_call& view, char key) {
    if (mailbox_escape_key(view, key)) return;
    if (key == '*') {
        view.digits.clear();
        mailbox_set_state(view, str("ask_pin"));
        return;
    }
    if (key == '#' && view.state == "announcement") {
        leg_set_code_and_play(view.leg, view.port, str("$m/mb_beep.wav"), false, true, false, str(), 200, str("Ok"),
                              false);
        view.prompt_text.clear();
        return;
    }
    if (setting_value(setting_mb_pinstar) == "true") return;
    if (account_setting(view.owner, str("mb_pin")).length() <= 1) return;
    mailbox_stop_prompt(view);
    if (key >= '0' && key <= '9')
        view.digits = str(key);
    else
        view.digits.clear();
    mailbox_set_state(view, str("wait_pin"));
}

void full_keys(mailbox_call& view, char key) {
    if (key == '*') {
        view.digits.clear();
        mailbox_set_state(view, str("ask_pin"));
    } else if (key >= '0' && key <= '9') {
        mailbox_stop_prompt(view);
        view.digits = str(key);
        mailbox_set_state(view, str("ask_pin"));
    }
}

void record_keys(mailbox_call& view, char key) {
    if (key == '*' || key == '#') {
        cobj_set_callback(view.cobj, 30000, str("inactive"), str(), false);
        mailbox_set_state(view, str("after_recording"));
    } else if (key == 'S') {
        int call = view.cobj;
        mailbox_call_ended(view);
        cobj_hangup(call, 486, str("Busy Here"), false);
    }
}

void after_recording_keys(mailbox_call& view, char key) {
    switch (key) {
    case '0': {
        str target = mailbox_escape_target(view_tenant(view), view.owner);
        if (target.empty()) return;
        cobjs.set(view.cobj, str("sc"), str("200"));
        message_release(view.message);
        call_port_detect_fax_tone(view.port, false);
        str n = account_normalize_phone_number(view_tenant(view), target);
        cobj_dial_number(0, account_dial_plan_id(view.owner), view.cobj, n.empty() ? target : n);
        view.cobj = 0;
        return;
    }
    case '1':
        voicemail_message_delete_run(view.message);
        mailbox_set_state(view, str("thanks2"));
        return;
    case '2':
        voicemail_message_delete_run(view.message);
        mailbox_set_state(view, str("announcement3"));
        return;
    case '3':
        message_flag_add(view.message, str("urgent"));
        view.prompt_text = str("$a/mb_message_urgent.wav space10");
        mailbox_play_prompts(view);
        return;
    case '4':
        message_flag_add(view.message, str("private"));
        view.prompt_text = str("$a/mb_message_private.wav space10");
        mailbox_play_prompts(view);
        return;
    case '9':
        cobjs.set(view.cobj, str("sc"), str("200"));
        message_release(view.message);
        mailbox_set_state(view, str("thanks"));
        return;
    default:
        return;
    }
}

// Without a tenant limit a caller could try PINs without end in one call:
// the third wrong entry then clears the call.
constexpr int unlimited_pin_tries = 3;

void pin_keys(mailbox_call& view, char key) {
    cobj_set_callback(view.cobj, 10000, str("nopin"), str(), false);
    if (view.digits.empty()) mailbox_stop_prompt(view);
    if (key >= '0' && key <= '9')
        view.digits.append_char(key);
    else if (key == '*')
        view.digits.clear();
    str pin = account_setting(view.owner, str("mb_pin"));
    if (key != '#' && view.digits.length() != pin.length()) return;
    bool right = !view.digits.empty() && view.digits == pin;
    view.digits.clear();
    if (right) {
        mailbox_set_state(view, view.login());
        return;
    }
    int limit = domains.get(view_tenant(view), str("mb_fail_count")).to_int();
    int old = view.pin_failures;
    view.pin_failures = old + 1;
    bool clear = limit > 0 ? old >= limit : view.pin_failures >= unlimited_pin_tries;
    if (!clear) {
        mailbox_set_state(view, str("wrong_pin"));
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

void wrong_pin_keys(mailbox_call& view, char key) {
    if (key >= '0' && key <= '9')
        view.digits = str(key);
    else
        view.digits.clear();
    mailbox_set_state(view, str("wait_pin"));
}

}  // namespace

void mailbox_call::handle_dtmf(const str& text) {
    if (text.length() != 1) {
        cobj_log(cobj, log_app, 0, view_tenant(*this), format_text("Received unknown DTMF %s", {format_arg_str(text)}),
                 str());
        return;
    }
    mailbox_arm_inactivity(*this, 0);
    cobj_clear_callback(cobj, "nopin");
    char key = char(text.at(0));
    if (key >= 'a' && key <= 'z') key = char(key - 'a' + 'A');
    if (state == "fax") {
        if (key != 'G') return;
        view_log(*this, 5, str("Received FAX T38 offer after CNG"));
        restart_fax(*this);
        return;
    }
    if (greeting_state(state) && (key == 'F' || key == 'G')) {
        if (key == 'F') {
            view_log(*this, 5, str("Received FAX CNG tone"));
            mailbox_set_state(*this, str("fax"));
            return;
        }
        view_log(*this, 5, str("Received FAX T38 offer"));
        mailbox_set_state(*this, str("fax"));
        restart_fax(*this);
        return;
    }
    if (state == "announcement" || state == "anorec")
        greeting_keys(*this, key);
    else if (state == "full")
        full_keys(*this, key);
    else if (state == "wait_pin" || state == "ask_pin")
        pin_keys(*this, key);
    else if (state == "wrong_pin")
        wrong_pin_keys(*this, key);
    else if (state == "record")
        record_keys(*this, key);
    else if (state == "after_recording")
        after_recording_keys(*this, key);
}
