/*
 * Defines the provider slots for the layers above, and two wrappers that give a fallback answer
 * when an optional one is not registered. The wrappers ask provided() on each call, so a layer
 * that registers later is used from then on.
 */
#include "config/account_hooks.h"
#include "core/str.h"

provider<str(int, const str&)> normalize_phone_number("normalize_phone_number", provider_need::optional);
provider<void(int, int, const str&, bool)> js_eani_change("js_eani_change", provider_need::required);
provider<bool(int, int, const str&)> call_forward_permitted("call_forward_permitted", provider_need::required);
provider<void(int, const str&, const str&)> csta_notify_feature("csta_notify_feature", provider_need::optional);
provider<void(int, const str&, const str&)> pms_notify_dnd("pms_notify_dnd", provider_need::optional);
provider<void(int, int, bool, const str&)> pms_script_dnd("pms_script_dnd", provider_need::optional);
provider<void(int, int, const str&)> pms_script_maid("pms_script_maid", provider_need::optional);
provider<str(int)> service_flag_state_text("service_flag_state_text", provider_need::optional);

namespace {

bool is_separator(int c) { return c == '-' || c == '(' || c == ')' || c == ' ' || c == '/' || c == '.'; }

}  // namespace

// "(030) 12-34" becomes "0301234" and "(+49) 30" becomes "+4930", since skipped separators leave
// the output empty for the "+". Text made only of separators comes back empty.
str phone_number_strip_separators(const str& text) {
    int n = text.length();
    str out;
    out.reserve(n);
    for (int i = 0; i < n; i++) {
        int c = text.at(i);
        if (is_separator(c)) continue;
        // Only a "+" before every digit makes an international number; anywhere
        // else the text is a name.
        bool plus_in_front = c == '+' && out.empty();
        // The whole input is returned, not the part collected so far, so a name keeps its
        // separators: "Room 5-A" gives "room 5-a".
        if (!(c >= '0' && c <= '9') && !plus_in_front) return text.to_lower();
        out.append_char(char(c));
    }
    return out;
}

str account_normalize_phone_number(int tenant, const str& text) {
    if (normalize_phone_number.provided()) return normalize_phone_number(tenant, text);
    return phone_number_strip_separators(text);
}

str account_service_flag_state_text(int account) {
    if (service_flag_state_text.provided()) return service_flag_state_text(account);
    return false_str;
}
