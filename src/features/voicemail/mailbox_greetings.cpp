/*
 * Turns an extension's prompts setting into the items that play its name, ringback and personal
 * greetings. account_prompt_item picks the kind from the item's text, reads the setting afresh on
 * each request and hands the parsed object to the matching prompt function. That function returns
 * a text or a file path, or an empty string when the member is missing or false; whether the file
 * exists is not checked here.
 */
#include "features/voicemail/mailbox_greetings.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "core/format.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/json_check.h"

str mailbox_name_recording_path(int account) {
    return format_text("recordings/name%d.wav", {format_arg_int(account)});
}

str mailbox_ringback_recording_path(int account) {
    return format_text("recordings/ringback%d.wav", {format_arg_int(account)});
}

str personal_greeting_path(int account, const str& n) {
    return format_text("recordings/personal%d-%s.wav", {format_arg_int(account), format_arg_str(n)});
}

json_value account_prompts_object(int account) {
    str text = account_setting(account, extensions::prompts);
    if (!json_text_is_object(text)) return json_value::from_text(str("{}"));
    return json_value::from_text(text);
}

str mailbox_name_prompt(int account, const json_value& prompts) {
    str name("name");
    // The string form is tested first. With "name" set to "en" the item becomes $s/en/ followed by
    // the encoded display name, so a blank in the name cannot split the item.
    if (prompts.has_string(name))
        return format_text("$s/%s/%s", {format_arg_str(prompts.get_string(name)),
                                        format_arg_str(base64_encode(account_display_name(account), 32768))});
    if (prompts.get_bool(name, false)) return mailbox_name_recording_path(account);
    return str();
}

str mailbox_ringback_prompt(int account, const json_value& prompts) {
    return prompts.get_bool(str("ringback"), false) ? mailbox_ringback_recording_path(account) : str();
}

str personal_greeting_prompt(int account, const json_value& prompts, const str& n) {
    str key = str("personal") + n;
    if (prompts.has_string(key)) return prompts.get_string(key);
    if (prompts.get_bool(key, false)) return personal_greeting_path(account, n);
    return str();
}

str account_prompt_item(int account, const str& item) {
    if (!account_is_extension(account)) return str();
    // "personal" has eight characters, so "personal12" passes "12" on as n.
    if (item.starts_with("personal") && item.substr(8).is_integer())
        return personal_greeting_prompt(account, account_prompts_object(account), item.substr(8));
    if (item == "name") return mailbox_name_prompt(account, account_prompts_object(account));
    if (item == "ringback") return mailbox_ringback_prompt(account, account_prompts_object(account));
    return str();
}
