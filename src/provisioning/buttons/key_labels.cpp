#include "provisioning/buttons/key_labels.h"
#include "calls/number_rewriting.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "provisioning/phone_numbers.h"
#include "sip/phone_number_forms.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/template_variables.h"
#include "util/timezone.h"
#include <map>

namespace {

str label_format(int tenant, column field, int setting, const str& fallback) {
    str f = domains::rows.get(tenant, field);
    if (f.empty()) f = setting_value(setting);
    return f.empty() ? fallback : f;
}

str expanded_for(int account, const str& format) {
    std::map<str, str> v;
    str user = account_name(account), short_name = users::rows.get(account, users::shortname);
    str long_name = account_display_name(account);
    v[str("user")] = user;
    v[str("short")] = short_name;
    v[str("long")] = long_name;
    v[str("name")] = short_name.empty() ? long_name : short_name;
    v[str("user-name")] = short_name.empty() ? user + str(" ") + long_name : short_name;
    return expand_template_variables(format, v);
}

// The translation in the parent of the section ("dom_adrbook.htm" looks in
// "dom_adrbook").
str word(int account, const char* section, const str& item) {
    str s(section);
    int dot = s.rfind('.');
    if (dot >= 0) s = s.substr(0, dot);
    return dict_translate(s, item, account_web_language(account));
}

str word_and_account(int account, int tenant, const char* section, const char* item, const str& parameter) {
    str w = word(account, section, str(item));
    if (parameter.empty()) return w;
    return w + str(" ") + blf_key_label(tenant, parameter, str("{user-name}"));
}

str speed_label(int account, int tenant, const str& parameter) {
    str number = account_normalize_phone_number(tenant, parameter);
    str name = address_book_lookup(tenant, account, number);
    return name.empty() ? phone_number_forms::domain_display_number(tenant, number) : name;
}

}  // namespace

str key_label_word(int account, const char* section, const char* item) { return word(account, section, str(item)); }

str blf_key_label(int tenant, const str& text, const str& default_format) {
    int account = account_find_by_alias(tenant, text.to_lower());
    if (account <= 0) return text;
    return expanded_for(account, label_format(tenant, domains::blf_private_format, setting_blf_private_format, default_format));
}

str line_key_label(int tenant, int account, const str& default_text, const str& default_format) {
    if (account <= 0 || !users::rows.exists(account)) return default_text;
    str format = label_format(tenant, domains::line_private_format, setting_line_private_format, default_format);
    str name = account_name(account);
    int forwarding = find_extension_by_cfr(tenant, name);
    if (forwarding > 0)
        return format_text("%s (@%s)", {format_arg_str(expanded_for(forwarding, format)), format_arg_str(name)});
    return expanded_for(account, format);
}

str button_label(int account, int tenant, const button_entry& e) {
    if (!e.label.empty()) return e.label;
    const str& t = e.type;
    const str user_name("{user-name}");
    if (t == "private") return line_key_label(tenant, account, e.parameter, user_name);
    if (t == "attendant" || t == "hunt" || t == "queue" || t == "extension" || t == "conference" || t == "flag" ||
        t == "park" || t == "ivrnode" || t == "coline" || t == "page")
        return blf_key_label(tenant, e.parameter, user_name);
    if (t == "intercom") return str("> ") + blf_key_label(tenant, e.parameter, user_name);
    if (t == "vm") return word(account, "g", str("mailbox")) + str(" ") + e.parameter;
    if (t == "group") return word(account, "buttons", str("group"));
    if (t == "ldap") return word(account, "dom_adrbook.htm", str("3"));
    if (t == "dnd") return word(account, "g", str("dnd"));
    if (t == "minibrowser") return word(account, "buttons", str("minibrowser"));
    if (t == "redirect") return word(account, "g", str("redirection"));
    if (t == "login") return word_and_account(account, tenant, "g", "login", e.parameter);
    if (t == "outbound") return word_and_account(account, tenant, "menu", "outbound", e.parameter);
    if (t == "cell") return word(account, "g", str("cell"));
    if (t == "transfer") return word(account, "usr_core_feature_codes.htm", str("trans"));
    if (t == "hold") return word(account, "buttons", str("hold"));
    if (t == "mute") return word(account, "buttons", str("mute"));
    if (t == "redial") return word(account, "usr_core_feature_codes.htm", str("10"));
    if (t == "record") return word(account, "buttons", str("record"));
    if (t == "url") return word(account, "dom_header.htm", str("acturl"));
    if (t == "speed") return speed_label(account, tenant, e.parameter);
    if (t.starts_with("gs-hp-")) return word(account, "grandstream", t.substr(6));
    return str();
}
