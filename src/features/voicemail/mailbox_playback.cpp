// The owner's keys while listening: help, repeat, envelope, forward, delete,
// call back and save on each message, the playback rate while the content
// plays, and the confirmation of a call back to the sender.
#include "calls/spoken_prompts.h"
#include "calls/spoken_numbers.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/extensions.h"
#include "config/columns/messages.h"
#include "config/moh_prompts.h"
#include "calls/call_legs.h"
#include "features/voicemail/mailbox_call.h"
#include "features/voicemail/mailbox_engine.h"
#include "features/voicemail/mailbox_keys.h"
#include "features/voicemail/voicemail_messages.h"
#include "sip/call_port_interface.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/json_check.h"

namespace {

// The queue holds entries separated by blanks, with the message number before a colon: "12:a 15:b"
// gives 12. Callers take 0 as no message.
int first_queued(const str& queue) { return queue.field(0, ' ').field(0, ':').to_int(); }

// Meta data that is no JSON object reads as an empty object, so the lookups of "callback" and
// "delete" find nothing instead of failing.
json_value message_meta(int message) {
    str text = messages::rows.get(message, messages::meta);
    return json_value::from_text(json_text_is_object(text) ? text : str("{}"));
}

// Builds one list in which each action is followed by the prompt for its key. The index equals the
// key in listening_keys: i + 1 gives 1 to 5, the forwarding gets 6, and i + 7 gives 7 to 9, so
// both places must change together.
void help(mailbox_call& view) {
    str out;
    auto item = [&out](const str& text) {
        out += text;
        out.append_char(' ');
    };
    const char* first[] = {"$a/mb_reverse.wav", "$a/mb_stop_playback.wav", "$a/mb_fastforward.wav",
                           "$a/mb_to_repeat.wav", "$a/mb_to_envelope.wav"};
    for (int i = 0; i < 5; i++) {
        item(str(first[i]));
        item(announce_prompt_by_index(i + 1));
    }
    if (account_setting(view.owner, extensions::euse) != "hotel") {
        // The newer wording is used if it exists in the language of the call; otherwise the older
        // one is announced.
        bool newer = prompt_available(str("$a/mb_to_move2.wav"), cobj_audio_language(view.cobj));
        item(str(newer ? "$a/mb_to_move2.wav" : "$a/mb_to_move.wav"));
        item(announce_prompt_by_index(6));
    }
    const char* last[] = {"$a/mb_to_delete.wav", "$a/mb_to_callback.wav", "$a/mb_to_save.wav"};
    for (int i = 0; i < 3; i++) {
        item(str(last[i]));
        item(announce_prompt_by_index(i + 7));
    }
    out += str("space20");
    view.set_prompt_text(out);
    mailbox_play_prompts(view);
}

// Only while the content plays: 1 backwards (faster each time), 2 pause and
// go on, 3 forwards (faster each time).
void rate_key(mailbox_call& view, char key) {
    // An empty speed means that no rate was set yet and counts as normal play. Rate 1 is normal, 0
    // is paused, below 0 runs backwards and 2 or more forwards. Key 1 goes from 1 to -1 and then
    // -2; key 3 goes from -2 straight to 2 and then 3.
    int r = view.play_speed.to_int();
    int next = r;
    if (key == '1')
        next = r < 0 ? r - 1 : -1;
    else if (key == '2')
        next = view.play_speed.empty() || r == 1 ? 0 : 1;
    else
        next = r <= 1 ? 2 : r + 1;
    call_port_set_play_rate(view.port, next);
    view.play_speed = str(next);
}

void call_back_key(mailbox_call& view) {
    int message = first_queued(view.message_list);
    if (!message || !messages::rows.exists(message)) return;
    str number = message_meta(message).get_string(str("callback"));
    // A number left in the meta data comes before the user part of the sender's address.
    if (number.empty()) number = name_addr::from_text(messages::rows.get(message, messages::from)).uri.get_user();
    // A sender that is no number, or one that may not be called, leaves the owner in the current
    // phase without a prompt.
    if (!is_number_text(number) || !view.callback_allowed(number)) return;
    mailbox_mark_heard(message);
    // Kept for confirm_call_back_keys, which dials it after key 1.
    view.digits = number;
    mailbox_set_state(view, mailbox_phase::call_back);
}

void save_key(mailbox_call& view) {
    int message = first_queued(view.message_list);
    if (message && messages::rows.exists(message)) {
        // Saving also takes back an earlier deletion mark. A message that no longer exists is
        // passed over, and the next one follows in either case.
        message_flag_remove(message, str("deleted"));
        mailbox_mark_heard(message);
    }
    mailbox_next_message(view, true);
}

void listening_keys(mailbox_call& view, char key) {
    switch (key) {
    case '0': help(view); return;
    case '1':
    case '2':
    case '3':
        if (view.state() == mailbox_phase::read_content) rate_key(view, key);
        return;
    case '4': mailbox_set_state(view, mailbox_phase::read_short); return;
    case '5': mailbox_set_state(view, mailbox_phase::read_env); return;
    case '6':
        // The next phase collects its own digits, so nothing from an earlier entry may remain.
        view.digits.clear();
        mailbox_set_state(view, mailbox_newer_forwarding(view) ? mailbox_phase::move_mb2 : mailbox_phase::move_mailbox);
        return;
    case '7': {
        int message = first_queued(view.message_list);
        // The entry leaves the queue before the message is deleted, so the queue does not point to
        // a deleted one. "12:a 15:b" becomes "15:b"; a single entry leaves an empty queue.
        int blank = view.message_list.find(' ');
        view.message_list = blank < 0 ? str() : view.message_list.substr(blank + 1);
        message_delete_with_copies(message);
        mailbox_set_state(view, mailbox_phase::message_deleted);
        return;
    }
    case '8': call_back_key(view); return;
    case '9': save_key(view); return;
    case '#':
        // During the envelope # skips to the content of the same message; elsewhere it goes on to
        // the next message.
        if (view.state() == mailbox_phase::read_env)
            mailbox_set_state(view, mailbox_phase::read_content);
        else
            mailbox_next_message(view, true);
        return;
    case '*': mailbox_set_state(view, mailbox_phase::menu); return;
    default: return;
    }
}

// Key 1 confirms the call back, star goes on to the next message, and other keys keep waiting.
void confirm_call_back_keys(mailbox_call& view, char key) {
    if (key == '*') {
        mailbox_set_state(view, mailbox_phase::next_message);
        return;
    }
    if (key != '1') return;
    int message = view.message;
    if (message && messages::rows.exists(message)) {
        // Messages whose meta data has "delete" set to true are removed once the owner calls back;
        // others stay and are marked "callback". If the message is gone by now, the number is
        // still dialled.
        if (message_meta(message).get_bool(str("delete"), false))
            message_delete_with_copies(message);
        else
            message_flag_add(message, str("callback"));
    }
    str number = view.digits;
    mailbox_leave_to_dial(view, view.owner, number, true);
}

}  // namespace

// true tells handle_dtmf that the phase was handled, even for a key without effect; false lets it
// try mailbox_forward_keys.
bool mailbox_playback_keys(mailbox_call& view, char key) {
    const mailbox_phase s = view.state();
    if (s == mailbox_phase::next_message || s == mailbox_phase::read_short || s == mailbox_phase::read_env ||
        s == mailbox_phase::read_content)
        listening_keys(view, key);
    else if (s == mailbox_phase::call_back)
        confirm_call_back_keys(view, key);
    else
        return false;
    return true;
}
