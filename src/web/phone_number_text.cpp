#include "web/phone_number_text.h"
#include "config/account_hooks.h"
#include "core/str.h"
#include "sip/caller_id_rules.h"
#include "sip/phone_number_forms.h"

str phone_number_normalize(int tenant, const str& text) {
    str stripped = phone_number_strip_separators(text);
    int digits_from = stripped.starts_with("+") ? 1 : 0;
    bool number = stripped.length() > digits_from && stripped.substr(digits_from).is_digits();
    if (!number) return stripped;
    return phone_number_forms::domain_global_number(tenant, stripped);
}
