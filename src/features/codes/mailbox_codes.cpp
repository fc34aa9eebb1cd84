#include "features/codes/code_families.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "calls/dial_number.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/messages.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/attendant_recordings.h"
#include "features/codes/code_support.h"
#include "features/ivr_node.h"
#include "features/codes/starcode_call.h"
#include "features/voicemail/mailbox_call.h"
#include "features/voicemail/mailbox_engine.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"

namespace {

bool mailbox_usable(int account) {
    return !(account_setting(account, extensions::mb_enable) == "false") &&
           !(account_setting(account, extensions::euse) == euse_hotdesk);
}

void app_log(const starcode_call& view, int level, const str& text) { LOG_AT_WITH_DOMAIN(log_app, level, view.domain, text); }

// The call leaves the feature codes for the mailbox of the account in that state.
// The mailbox's own entry: its other legs go, its inactivity limit runs, and
// its prompts play as in any mailbox state.
starcode_phase hand_to_mailbox(starcode_call& view, int mailbox, void (*enter)(mailbox_call& box)) {
    int handed = view.call;
    view.call = 0;
    call_set_context(handed, mailbox, str("mailbox"), 0);
    call_object* record = cobjs.record(handed);
    if (!record) return starcode_phase::other;
    mailbox_call box(*record);
    box.owner = mailbox;
    enter(box);
    return starcode_phase::other;
}

starcode_phase play_recordings(starcode_call& view, const str& column_code, const str& dial, const str& argument) {
    str refused = code_text("%s requires group permission \"playrec\" or \"manrec\"", dial);
    view.item = str();
    view.party = str();
    if (dial == column_code) {
        view.keyed = str();
        if (group_permission_for_anyone(view.domain, view.account, str("playrec")) ||
            group_permission_for_anyone(view.domain, view.account, str("manrec")))
            return starcode_phase::rec_play1;
        code_call_log(view, refused);
        return starcode_phase::not_allowed;
    }
    view.keyed = argument;
    int target = code_lookup(view, argument);
    if (target != 0 && (group_permission_for(view.domain, view.account, target, str("playrec")) ||
                        group_permission_for(view.domain, view.account, target, str("manrec"))))
        return starcode_phase::rec_play1;
    code_call_log(view, refused);
    return starcode_phase::not_allowed;
}

starcode_phase go_to_mailbox(starcode_call& view, const str& dial, const str& argument) {
    if (argument.empty()) return starcode_phase::mailbox;
    int target = code_lookup(view, argument);
    if (target == 0 || !account_is_extension(target)) return starcode_phase::mailbox;
    if (!mailbox_usable(target)) {
        code_call_log(view, code_text("%s needs to have mailbox enabled or extension type hotdesk", dial));
        return starcode_phase::not_allowed;
    }
    int handed = view.call;
    view.call = 0;
    call_set_context(handed, target, str("mailbox"), 0);
    mailbox_call_enter(handed, target, 0);
    return starcode_phase::other;
}

starcode_phase read_messages(starcode_call& view, const str& dial, const str& argument) {
    view.keyed = argument;
    if (argument.empty()) return starcode_phase::readvm;
    // A message id alone would open any mailbox's message, of any tenant.
    int message = argument.is_digits() ? argument.to_int() : 0;
    if (message == 0 || !messages::rows.exists(message) || !(messages::rows.get(message, messages::user) == str(view.account))) {
        code_call_log(view, code_text("%s requires own message", dial));
        return starcode_phase::not_allowed;
    }
    return starcode_phase::readvm;
}

str personal_greeting(starcode_call& view, int n) {
    int row = users::rows.get(view.account, users::id).to_int();
    str file = format_text("recordings/personal%d-%d.wav", {format_arg_int(view.account), format_arg_int(n)});
    json_value prompts = json_value::from_text(account_setting(view.account, extensions::prompts));
    if (!(prompts.type() == json_type_object)) prompts = json_value::from_object_map(json_members());
    str member = format_text("personal%d", {format_arg_int(n)});
    prompts.set_bool_member(member, true);
    str on = url_encode(json_value::to_text(prompts));
    prompts.set_bool_member(member, false);
    str off = url_encode(json_value::to_text(prompts));
    return format_text("%s %d %s %s %s %s", {format_arg_str(extensions_table_name), format_arg_int(row),
                                             format_arg_str(file), format_arg_str(str("prompts")), format_arg_str(on),
                                             format_arg_str(off)});
}

int index_in(const str& field, int highest) {
    int n = field.is_integer() ? field.to_int() : 0;
    return n < 0 || n > highest ? 0 : n;
}

starcode_phase announcement(starcode_call& view, const str& argument) {
    std::vector<str> fields = str_split(argument, '*', -1);
    str name = fields.empty() ? str() : fields[0];
    str index = fields.size() > 1 ? fields[1] : str();
    int target = code_lookup(view, name);
    if (target == 0) {
        app_log(view, 4, code_text("Unable to find account %s for recording an annoucement ", name));
        return starcode_phase::unavail;
    }
    str type = users::rows.get(target, users::type);
    if (!(type == attendants_table_name || type == ivrnodes_table_name || type == hunts_table_name ||
          type == acds_table_name || type == hoots_table_name)) {
        app_log(view, 4, code_text("Unable to record an annoucement for account %s", name));
        return starcode_phase::unavail;
    }
    if (!group_permission_for(view.domain, view.account, target, str("manivr"))) {
        app_log(view, 4, format_text("Extension %s does not have the \"manivr\" permission to record audio for %s",
                                     {format_arg_str(account_name(view.account)), format_arg_str(account_name(target))}));
        return starcode_phase::unavail;
    }
    int row = users::rows.get(target, users::id).to_int();
    str file, column;
    if (type == attendants_table_name) {
        int n = index_in(index, 5);
        column = n >= 1 ? format_text("wf%d", {format_arg_int(n)}) : str("wavfile");
        file = attendant_recording_for_key(target, column);
    } else if (type == ivrnodes_table_name) {
        file = ivr_node_recording_file(target);
        column = str("wavfile");
    } else if (type == hunts_table_name) {
        view.keyed = format_text("hunts %d recordings/hnt%d.wav rat", {format_arg_int(row), format_arg_int(target)});
        return starcode_phase::prerec;
    } else if (type == acds_table_name) {
        int n = index_in(index, 9);
        file = format_text("recordings/acd%d_%d.wav", {format_arg_int(n), format_arg_int(target)});
        column = format_text("wavfile%d", {format_arg_int(n)});
    } else {
        file = format_text("recordings/pag%d.wav", {format_arg_int(target)});
        column = str("wavfile");
    }
    view.keyed = format_text("%s %d %s %s", {format_arg_str(type), format_arg_int(row), format_arg_str(file),
                                          format_arg_str(column)});
    return starcode_phase::prerec;
}

starcode_phase record(starcode_call& view, const str& dial, const str& argument, bool pin_done) {
    if (!pin_done) {
        str policy = domains::rows.get(view.domain, domains::mb_enter_pin);
        if (policy == "always" || (!(policy == "false") && !account_setting(view.account, extensions::mb_pin).empty())) {
            view.item = dial;
            view.keyed = str();
            app_log(view, 6, code_text("Extension %s needs to enter PIN code before recording an announcement",
                                       account_name(view.account)));
            return starcode_phase::pin;
        }
    }
    bool own = argument.empty() || argument.substr(0, 1) == "*";
    if (own && !mailbox_usable(view.account)) {
        app_log(view, 4, code_text("Mailbox for %s is disabled, unable to recording an annoucement",
                                   account_name(view.account)));
        return starcode_phase::unavail;
    }
    if (argument.empty()) return hand_to_mailbox(view, view.account, mailbox_enter_greeting_recording);
    if (own) {
        str choice = argument.substr(1);
        int value = choice.is_digits() && !choice.empty() ? choice.to_int() : 0;
        if (choice == "0") return hand_to_mailbox(view, view.account, mailbox_enter_name_recording);
        if (value == 9) return hand_to_mailbox(view, view.account, mailbox_enter_composed_recording);
        if (value >= 1 && value <= 5) {
            view.keyed = personal_greeting(view, value);
            return starcode_phase::prerec;
        }
        return starcode_phase::unavail;
    }
    return announcement(view, argument);
}

}  // namespace

starcode_phase mailbox_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on) {
    go_on = false;
    str code = domains::rows.get(view.domain, column_named(domains::rows, column));
    if (column == "code_play_recs") return play_recordings(view, code, dial, argument);
    if (column == "code_govm") return go_to_mailbox(view, dial, argument);
    if (column == "code_readvm") return read_messages(view, dial, argument);
    if (column == "code_rec") return record(view, dial, argument, view.pin_given);
    return starcode_phase::unavail;
}
