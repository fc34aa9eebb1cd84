// What the account code reaches in the layers above it: the web layer's form of
// telephone numbers and the feature layer's state of service flags. The
// start-up installs them; a hook that is not installed falls back as noted.
#pragma once

class str;

struct account_hooks {
    // Web layer: a telephone number in the tenant's global form; a text with any
    // character that does not belong in a number comes back lower-cased. Without
    // the hook the separators are removed and the number is otherwise kept.
    str (*normalize_phone_number)(int tenant, const str& text) = nullptr;
    // Feature codes: "true" while the service-flag account is set, else "false".
    // Without the hook no service flag counts as set, so a group tied to one
    // grants nothing until the feature layer is there.
    str (*service_flag_state_text)(int account) = nullptr;
};

// Replaces every hook at once; a default-constructed value removes them all.
void account_hooks_install(const account_hooks& hooks);
const account_hooks& account_hooks_installed();

// The number rules that need no tenant: "-", "(", ")", blanks, "/" and "."
// removed and one leading "+" kept; a text with any other character (a letter,
// a "+" not in front) lower-cased and otherwise unchanged.
str phone_number_strip_separators(const str& text);
// normalize_phone_number through the hook, else phone_number_strip_separators.
str account_normalize_phone_number(int tenant, const str& text);
// service_flag_state_text through the hook, else "false".
str account_service_flag_state_text(int account);
