// The owner's keys that pass a message on: the older menu (target typed, then
// move, comment or copy), the newer one (move, copy, comment, urgent and
// private marks), the spoken comment, and the end of a composed message.
#include "calls/call_legs.h"
#include "calls/call_queries.h"
#include "calls/spoken_numbers.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/messages.h"
#include "config/lookup.h"
#include "core/format.h"
#include "features/voicemail/mailbox_call.h"
#include "features/voicemail/mailbox_engine.h"
#include "features/voicemail/mailbox_greetings.h"
#include "features/voicemail/mailbox_keys.h"
#include "features/voicemail/voicemail_messages.h"
#include "storage/table.h"
#include "util/json.h"
#include "calls/call_records.h"

namespace {

bool is_digit(char key) { return key >= '0' && key <= '9'; }

int first_queued(const str& queue) { return queue.field(0, ' ').field(0, ':').to_int(); }

int pop_first(mailbox_call& view) {
    int message = first_queued(view.message_list);
    int blank = view.message_list.find(' ');
    view.message_list = blank < 0 ? str() : view.message_list.substr(blank + 1);
    return message;
}

int typed_target(mailbox_call& view) {
    if (view.digits.empty()) return 0;
    int tenant = account_domain_id(view.owner);
    return account_find_by_alias(tenant ? tenant : cobj_domain(view.cobj), view.digits);
}

void add(str& out, const str& item) {
    if (item.empty()) return;
    if (!out.empty()) out.append_char(' ');
    out += item;
}

// The receiving extension by its own recorded or configured name, else its
// number spoken digit by digit.
void announce_target(mailbox_call& view, int target) {
    if (!account_is_extension(target)) return;
    str items = view.prompt_text;
    str name = mailbox_name_prompt(target, account_prompts_object(target));
    if (!name.empty()) {
        add(items, str("$a/bi_to.wav"));
        add(items, name);
        view.set_prompt_text(items);
        return;
    }
    str number = account_name(target);
    if (!is_number_text(number)) return;
    add(items, str("$a/bi_to.wav $a/aa_extension.wav"));
    add(items, digit_prompts_in_language(number, view.record.language));
    view.set_prompt_text(items);
}

void play(mailbox_call& view, const char* items) {
    view.set_prompt_text(str(items));
    mailbox_play_prompts(view);
}

bool composed(mailbox_call& view, bool or_voicemail) {
    if (!view.message || !messages::rows.exists(view.message)) return false;
    str type = messages::rows.get(view.message, messages::type);
    return type == "msg" || (or_voicemail && type == "vmail");
}

// Back to the menu for a composed message, else the first queued one.
void leave_forwarding(mailbox_call& view, bool or_voicemail) {
    if (composed(view, or_voicemail))
        mailbox_set_state(view, mailbox_phase::menu);
    else
        mailbox_next_message(view, false);
}

mailbox_phase forwarding_menu(mailbox_call& view) {
    return mailbox_newer_forwarding(view) ? mailbox_phase::move_mb2 : mailbox_phase::move_confirm;
}

void move_confirm_key(mailbox_call& view);

void move_mailbox_keys(mailbox_call& view, char key) {
    mailbox_stop_prompt(view);
    if (is_digit(key)) {
        view.digits.append_char(key);
        // The first account the digits name is taken: a longer one with the
        // same beginning cannot be reached here.
        if (typed_target(view)) mailbox_set_state(view, mailbox_phase::move_confirm);
    } else if (key == '*') {
        if (view.digits.empty()) {
            mailbox_set_state(view, mailbox_phase::next_message);
        } else {
            view.digits.clear();
            mailbox_set_state(view, mailbox_phase::move_mailbox);
        }
    } else if (key == '#') {
        if (typed_target(view)) {
            mailbox_set_state(view, mailbox_phase::move_confirm);
        } else {
            view.digits.clear();
            play(view, "$a/mb_move_noexist.wav");
        }
    }
}

void move_confirm_keys(mailbox_call& view, char key) {
    if (key == '1') {
        move_confirm_key(view);
    } else if (key == '2') {
        mailbox_set_state(view, mailbox_phase::move_rec1);
    } else if (key == '3') {
        int target = typed_target(view);
        if (!target) return;
        int message = first_queued(view.message_list);
        if (!message) return;
        if (message_send_to_account(target, view.owner, message, view.digits)) {
            view.digits.clear();
            mailbox_set_state(view, mailbox_phase::move_mailbox);
        } else {
            play(view, "$a/mb_move_noexist.wav");
        }
    } else if (key == '*') {
        view.digits.clear();
        mailbox_set_state(view, mailbox_phase::next_message);
    }
}

void move_confirm_key(mailbox_call& view) {
    int target = typed_target(view);
    if (!target) return;
    int message = pop_first(view);
    if (!message) return;
    if (account_is_extension(target) && messages::rows.exists(message)) {
        messages::rows.set(message, messages::user, str(target), false, true);
        messages::rows.set(message, messages::new_, str("true"), true, true);
        message_release(message);
        mwi_update_state_run(view.owner);
        play(view, "$a/mb_moving.wav");
        return;
    }
    play(view, "$a/mb_move_noexist.wav");
}

void newer_menu_keys(mailbox_call& view, char key) {
    switch (key) {
    case '1':
        view.digits.clear();
        mailbox_set_state(view, mailbox_phase::mm1);
        return;
    case '2':
        view.digits.clear();
        mailbox_set_state(view, mailbox_phase::cc1);
        return;
    case '3': mailbox_set_state(view, mailbox_phase::move_rec1); return;
    case '4':
        message_flag_add(view.message, str("urgent"));
        play(view, "$a/mb_message_urgent.wav space20");
        return;
    case '5':
        message_flag_add(view.message, str("private"));
        play(view, "$a/mb_message_private.wav space20");
        return;
    case '*':
        if (composed(view, false))
            mailbox_set_state(view, mailbox_phase::menu);
        else
            mailbox_set_state(view, mailbox_phase::next_message);
        return;
    default: return;
    }
}

void move_target_keys(mailbox_call& view, char key) {
    mailbox_stop_prompt(view);
    if (is_digit(key)) {
        view.digits.append_char(key);
        return;
    }
    if (key != '#') {
        mailbox_set_state(view, mailbox_phase::move_mb2);
        return;
    }
    int target = typed_target(view);
    if (!target || !account_is_extension(target)) {
        mailbox_set_state(view, mailbox_phase::mm2);
        return;
    }
    int message = pop_first(view);
    if (!message || !messages::rows.exists(message)) return;
    messages::rows.set(message, messages::type, str("vmail"), false, true);
    messages::rows.set(message, messages::user, str(target), false, true);
    messages::rows.set(message, messages::new_, str("true"), true, true);
    message_release(message);
    view.set_prompt_text(str("$a/mb_moving.wav"));
    announce_target(view, target);
    mailbox_play_prompts(view);
    view.digits.clear();
    mwi_update_state_run(view.owner);
}

void copy_target_keys(mailbox_call& view, char key) {
    mailbox_stop_prompt(view);
    if (is_digit(key)) {
        view.digits.append_char(key);
        return;
    }
    if (key == '*') {
        view.digits.clear();
        mailbox_set_state(view, mailbox_phase::cc1);
        return;
    }
    if (key != '#') {
        mailbox_set_state(view, mailbox_phase::move_mb2);
        return;
    }
    if (view.digits.empty()) {
        leave_forwarding(view, true);
        return;
    }
    int target = typed_target(view);
    int message = first_queued(view.message_list);
    if (target && message && messages::rows.exists(message) &&
        message_send_to_account(target, view.owner, message, view.digits)) {
        view.set_prompt_text(str("$a/mb_copied.wav"));
        announce_target(view, target);
    } else {
        view.set_prompt_text(str("$a/aa_not_existing.wav"));
    }
    mailbox_play_prompts(view);
    view.digits.clear();
}

void comment_keys(mailbox_call& view, char key) {
    if (view.state() == mailbox_phase::move_rec1) {
        if (key == '#')
            mailbox_set_state(view, mailbox_phase::move_rec2);
        else if (key == '*')
            mailbox_set_state(view, forwarding_menu(view));
        return;
    }
    if (key == '*') {
        int message = first_queued(view.message_list);
        if (message && messages::rows.exists(message)) messages::rows.set(message, messages::comment, str(), true, true);
    } else if (key != '#') {
        return;
    }
    mailbox_set_state(view, forwarding_menu(view));
}

}  // namespace

bool mailbox_forward_keys(mailbox_call& view, char key) {
    const mailbox_phase s = view.state();
    if (s == mailbox_phase::rec2) {
        if (key != '*' && key != '#') return true;
        view.message_list = format_text("%d:1", {format_arg_int(view.message)});
        mailbox_set_state(view, mailbox_phase::move_mb2);
    } else if (s == mailbox_phase::move_mailbox) {
        move_mailbox_keys(view, key);
    } else if (s == mailbox_phase::move_mb2) {
        newer_menu_keys(view, key);
    } else if (s == mailbox_phase::mm1) {
        move_target_keys(view, key);
    } else if (s == mailbox_phase::mm2 || s == mailbox_phase::mm3 || s == mailbox_phase::cc2) {
        if (key == '*' || key == '#') leave_forwarding(view, false);
    } else if (s == mailbox_phase::cc1) {
        copy_target_keys(view, key);
    } else if (s == mailbox_phase::move_confirm) {
        move_confirm_keys(view, key);
    } else if (s == mailbox_phase::move_rec1 || s == mailbox_phase::move_rec2) {
        comment_keys(view, key);
    } else {
        return false;
    }
    return true;
}
