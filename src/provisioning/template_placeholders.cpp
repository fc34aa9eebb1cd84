// The value placeholders of provisioning templates: the device's MAC, the
// address and ports under which it reaches the system and its provisioning
// URLs, the current account's name, display name, tenant and SIP password,
// its codec order, the request's attributes and template variables, and the
// vendor parameters, themselves expanded as templates.
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "net/ip_port.h"
#include "provisioning/buttons/renderers/key_renderers.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/provisioning_urls.h"
#include "provisioning/template_conditions.h"
#include "provisioning/template_expansion.h"
#include "provisioning/phone_numbers.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "core/escape.h"
#include "crypto/hash.h"
#include "provisioning/device_dial_plans.h"
#include "util/random.h"
#include "util/regex_match.h"
#include "util/text.h"
#include "util/timezone.h"
#include <map>
#include <set>

namespace {

// The placeholders of the device, network, system, account, tenant, button
// and directory values that give nothing yet: their sources are to come.
const char* const placeholders_to_come[] = {
    "mac-hash", "mac-rnd", "mac-name", "sni-sip-ldap", "ip-adr-raw", "sip-udp-port", "sip-tcp-port", "sip-tls-port",
    "rtp-port-begin", "rtp-port-end", "http-port", "https-port", "ldap-port", "ldaps-port", "syslog-port",
    "outbound-ip", "outbound-port", "outbound-layer", "outbound-secure", "outbound-proxy", "backup-ip", "backup-port",
    "multicast-adr", "multicast-port", "multicast-adrport", "multicast-size", "multicast-name", "multicast-number",
    "multicast-codec", "multicast-enable", "tz", "timezone", "ddmmyyhhmm", "global", "certificate", "image",
    "filehash", "treq-hd-buttons", "grandstream-buttons", "grandstream2-buttons", "grandstream-hp-buttons",
    "fanvil1-buttons", "fanvil2-buttons", "spa-buttons", "panasonic-buttons", "polycom-buttons", "polycom-adrbook",
    "poly-edge-buttons", "maxwell-buttons", "lines", "adrbook-first-name", "adrbook-last-name", "adrbook-name",
    "adrbook-number", "adrbook-speed"};

const char* const placeholders_now[] = {
    "mac", "mac-adr", "ip-adr", "sip-port", "http-url", "https-url", "open-curly", "close-curly", "account",
    "display-name", "domain", "password", "sip-pass", "codec-priority", "attribute", "get", "set-attribute",
    "parameter", "set", "log", "post-process-yealink", "id", "display-number", "domain-alias", "mwicallback",
    "parameter1", "parameter2", "parameter3", "language", "lng", "webhash", "web-pass", "ldap-pass", "pin",
    "admin-user", "admin-pass", "admin-pin", "starcode", "dialplan", "emergency-numbers", "timeformat", "dateformat",
    "enum", "attribute-partial", "attribute-match"};

const std::set<str>& known_names() {
    static const std::set<str> names = [] {
        std::set<str> s;
        for (const char* n : placeholders_to_come) s.insert(str(n));
        for (const char* n : placeholders_now) s.insert(str(n));
        int keys = 0;
        const char* const* key_names = key_placeholder_names(keys);
        for (int i = 0; i < keys; i++) s.insert(str(key_names[i]));
        return s;
    }();
    return names;
}

str param(const request_parameters& p, const char* key) {
    auto it = p.find(str(key));
    return it == p.end() ? str() : it->second;
}

template_value value_of(template_output output, const str& text) { return template_value{output, text}; }

str mac_text(const request_parameters& p, const str& form) {
    str mac = param(p, "mac");
    if (mac.empty()) mac = str("000000000000");
    if (form != "colon") return mac;
    str lower = mac.to_lower();
    return format_text("%s:%s:%s:%s:%s:%s", {format_arg_str(lower.substr(0, 2)), format_arg_str(lower.substr(2, 2)),
                                             format_arg_str(lower.substr(4, 2)), format_arg_str(lower.substr(6, 2)),
                                             format_arg_str(lower.substr(8, 2)), format_arg_str(lower.substr(10, 2))});
}

// The account whose name a phone shows for this one: the extension whose
// call-forward-to-this-number setting names it, else the account itself.
int shown_account(int account) {
    int tenant = account_domain_id(account);
    int forwarded = find_extension_by_cfr(tenant, account_name(account));
    return forwarded > 0 ? forwarded : account;
}

str codec_priority(int account, const std::vector<str>& args) {
    std::map<str, str> pairs;
    for (size_t i = 1; i < args.size(); i++) {
        std::vector<str> kv = str_split(args[i], '=', -1);
        if (kv.size() == 2 && !kv[0].empty() && !kv[1].empty()) pairs[kv[0].to_lower()] = kv[1];
    }
    str separator(" ");
    auto s = pairs.find(str("seperator"));
    if (s != pairs.end()) {
        const str& v = s->second;
        separator = v == "comma" ? str(",") : v == "space" ? str(" ") : v == "semicolon" ? str(";") : v == "tab" ? str("\t") : v;
    }
    str codecs = account > 0 ? account_setting(account, str("codecs")) : setting_value(setting_codec_preference);
    std::vector<str> values;
    for (const str& codec : str_split(codecs, ' ', -1)) {
        auto it = pairs.find(codec.to_lower());
        if (!codec.empty() && it != pairs.end()) values.push_back(it->second);
    }
    auto show = pairs.find(str("show"));
    if (show != pairs.end()) {
        int n = show->second.to_int();
        if (n < 1 || size_t(n) > values.size()) return str();
        return values[size_t(n - 1)];
    }
    return str_join_with(values, separator);
}

str vendor_parameter_text(const template_context& c, const str& name, secret_positions& nested) {
    const auto& definitions = pnp_parameter_definitions();
    auto d = definitions.find(name);
    int account_tenant = c.account > 0 ? account_domain_id(c.account) : 0;
    if (d == definitions.end()) {
        LOG_AT_WITH_DOMAIN(log_prov, 7, c.tenant, format_text("PnP parameter %s not found", {format_arg_str(name)}));
        return str();
    }
    int row = find_pnp_parameter(account_tenant, c.account, name);
    str text = row > 0 ? pnp_parms.get(row, str("value")) : d->second.default_value;
    return c.expand_nested(c, account_tenant, text, nested);
}

str param_text(const request_parameters& p, const str& key) {
    auto it = p.find(key);
    return it == p.end() ? str() : it->second;
}

str without_two(const str& v) { return v.length() > 2 ? v.substr(2) : str(); }

str domain_alias_other_than_name(int tenant) {
    str own = domain_name(tenant);
    for (int row : domain_alias.find_all(str("domain"), str(tenant))) {
        str alias = domain_alias.get(row, str("name"));
        if (!alias.empty() && alias != own) return alias;
    }
    return own;
}

str ldap_password(int account) {
    str pass = account_password_or_random(account, str("ldap_pass"));
    if (!pass.empty() && is_valid_utf8(pass)) return pass;
    pass = random_base36_string(16);
    account_set_setting(account, str("ldap_pass"), pass);
    return pass;
}

// With the system setting empty the tenant's country picks: 1 (NANP) the
// North American form.
bool north_american(int tenant) { return domains.get(tenant, str("country_code")) == "1"; }

str time_format(int tenant, const std::vector<str>& args) {
    str setting = setting_value(setting_timeformat);
    if (setting.empty()) return north_american(tenant) ? argument_at(args, 2) : argument_at(args, 1);
    return url_decode_form(setting == "12" ? argument_at(args, 2) : argument_at(args, 1), false);
}

str date_format(int tenant, const std::vector<str>& args) {
    str setting = setting_value(setting_dateformat);
    str a = argument_at(args, 1), b = argument_at(args, 2), c = argument_at(args, 3);
    if (setting.empty()) return url_decode_form(north_american(tenant) ? b : a, false);
    if (setting == "uk") return c.empty() ? a : url_decode_form(c, false);
    if (setting == "us") return url_decode_form(b, false);
    return url_decode_form(a, false);
}

str enum_value(int account, int tenant, const std::vector<str>& args) {
    str kind = argument_at(args, 1).to_lower(), name = argument_at(args, 2).to_lower();
    str value;
    if (kind == "extension") {
        value = name == "lang_web"     ? account_web_language(account)
                : name == "lang_audio" ? account_audio_language(account, tenant)
                                       : account_setting(account, name);
    } else if (kind == "domain") {
        value = name == "lang_web"     ? domain_web_language(tenant)
                : name == "lang_audio" ? domain_audio_language(tenant)
                : name == "lang_tones" ? domain_tones_language(tenant)
                                       : domains.get(tenant, name);
    } else {
        return str();
    }
    for (size_t i = 4; i < args.size(); i++) {
        int eq = args[i].find('=');
        if (eq < 0) continue;
        if (url_decode_form(args[i].left(eq), false) == value) return url_decode_form(args[i].substr(eq + 1), false);
    }
    return url_decode_form(argument_at(args, 3), false);
}

// The account and tenant values of a current account; false for another name.
bool account_or_tenant_value(const template_context& c, int tenant, const str& name, const std::vector<str>& args,
                             template_value& out) {
    int account = c.account;
    auto encoded = [&](const str& v) { out = value_of(template_output::encoded, v); };
    auto secret = [&](const str& v) { out = value_of(template_output::secret, v); };
    if (name == "id") encoded(str(account));
    else if (name == "display-number") encoded(account_name(shown_account(account)));
    else if (name == "domain-alias") encoded(domain_alias_other_than_name(tenant));
    else if (name == "mwicallback") encoded(domains.get(tenant, str("mb_prefix")) + account_name(account));
    else if (name == "parameter1" || name == "parameter2" || name == "parameter3")
        encoded(users.get(account, str("param") + name.right(1)));
    else if (name == "language") encoded(account_web_language(account));
    else if (name == "lng") {
        str a = argument_at(args, 1);
        int hash = a.find('#');
        if (hash >= 0) encoded(dict_translate(dict_parent_section(a.left(hash)), a.substr(hash + 1), account_web_language(account)));
    } else if (name == "webhash") secret(md5_hex(account_name(account) + str(":") + account_setting(account, str("web_pass"))));
    else if (name == "web-pass") secret(account_password_or_random(account, str("web_pass")));
    else if (name == "ldap-pass") secret(ldap_password(account));
    else if (name == "pin") secret(account_password_or_random(account, str("mb_pin")));
    else if (name == "admin-user") encoded(domains.get(tenant, str("prov_user")));
    else if (name == "admin-pass") secret(without_two(domains.get(tenant, str("prov_pass"))));
    else if (name == "admin-pin") secret(without_two(domains.get(tenant, str("prov_pin"))));
    else if (name == "starcode") out = value_of(template_output::raw, domains.get(tenant, argument_at(args, 1)));
    else if (name == "dialplan") {
        str plan = domains.get(tenant, str("dp"));
        if (!plan.empty()) encoded(device_dial_plan(tenant, plan, argument_at(args, 1)));
    } else if (name == "emergency-numbers") {
        str separator = argument_at(args, 1);
        std::vector<str> numbers;
        for (const str& n : str_split(domains.get(tenant, str("e911")), ' ', -1))
            if (!n.empty()) numbers.push_back(n);
        out = value_of(template_output::raw, str_join_with(numbers, separator.empty() ? str(" ") : separator));
    } else if (name == "timeformat") encoded(time_format(c.tenant, args));
    else if (name == "dateformat") encoded(date_format(c.tenant, args));
    else if (name == "enum") encoded(enum_value(account, tenant, args));
    else return false;
    return true;
}

}  // namespace

bool template_placeholder_known(const str& name) { return known_names().count(name) != 0; }

bool template_placeholder_value(const template_context& c, const str& name, const std::vector<str>& args,
                                template_value& out, secret_positions& nested) {
    request_parameters& p = *c.parameters;
    int account = c.account;
    int tenant = account > 0 ? account_domain_id(account) : c.tenant;
    const str phone = param(p, "ip");
    out = template_value();
    if (name == "mac" || name == "mac-adr") {
        out = value_of(template_output::raw, mac_text(p, argument_at(args, 1).to_lower()));
    } else if (name == "ip-adr") {
        out = value_of(template_output::encoded, provisioning_host_name(tenant, phone));
    } else if (name == "sip-port") {
        str t = argument_at(args, 1).to_lower();
        ip_port a = sip_listen_address_for_transport(t == "tls" || t == "tcp" ? t : str("udp"), phone);
        out = value_of(template_output::encoded, str(a.port));
    } else if (name == "http-url" || name == "https-url") {
        str path = args.size() > 1 ? args[1] : str("prov");
        if (path == "/") path.clear();
        out = value_of(template_output::encoded, provisioning_url(tenant, p, path, name == "https-url"));
    } else if (name == "open-curly" || name == "close-curly") {
        out = value_of(template_output::raw, str(name == "open-curly" ? "{" : "}"));
    } else if (name == "attribute") {
        out = value_of(template_output::raw, [&] { auto it = p.find(argument_at(args, 1)); return it == p.end() ? str() : it->second; }());
    } else if (name == "get") {
        out = value_of(template_output::encoded, template_variable_value(c.tenant, account, p, argument_at(args, 1)));
    } else if (name == "set-attribute") {
        p[argument_at(args, 1)] = template_variable_value(c.tenant, account, p, argument_at(args, 2));
    } else if (name == "log") {
        std::vector<str> values;
        for (size_t i = 2; i < args.size(); i++) values.push_back(template_variable_value(c.tenant, account, p, args[i]));
        int level = argument_at(args, 1).to_int();
        LOG_AT_WITH_DOMAIN(log_prov, level, c.tenant, format_text("LOG %s", {format_arg_str(str_join(values, ' '))}));
    } else if (name == "post-process-yealink") {
        p[str("post-process")] = str("yealink");
    } else if (name == "parameter") {
        out = value_of(template_output::raw, vendor_parameter_text(c, argument_at(args, 1), nested));
    } else if (name == "codec-priority") {
        out = value_of(template_output::encoded, codec_priority(account, args));
    } else if (name == "attribute-partial") {
        str v = param_text(p, argument_at(args, 1));
        int keep = v.length() - argument_at(args, 2).to_int();
        out = value_of(template_output::raw, keep > 0 ? v.left(keep) : str());
    } else if (name == "attribute-match") {
        out = value_of(template_output::raw, regex_find_match(param_text(p, argument_at(args, 1)), argument_at(args, 2), true));
    } else if (account <= 0) {
        // The account values need an account; the others give nothing yet.
        return template_placeholder_known(name);
    } else if (key_renderer render = key_placeholder_renderer(name)) {
        key_render_input input;
        input.account = account;
        input.mac = param(p, "mac");
        input.model = param(p, "model").to_upper();
        input.base_url = str(param(p, "https") == "true" ? "https://" : "http://") + param(p, "http_host");
        input.account_index = c.loop_offset > 0 ? c.loop_offset : 1;
        out = value_of(template_output::raw, render(input));
    } else if (name == "account") {
        str a = account_name(account), form = argument_at(args, 1).to_lower();
        if (form == "display") a = phone_number_forms::domain_display_number(tenant, a);
        else if (form == "local") a = phone_number_forms::domain_local_number(tenant, a);
        out = value_of(template_output::encoded, a);
    } else if (name == "display-name") {
        int shown = shown_account(account);
        str text = account_display_name(shown);
        if (argument_at(args, 1).to_lower() == "short") {
            str short_name = account_setting(shown, str("shortname"));
            if (!short_name.empty()) text = short_name;
        }
        out = value_of(template_output::encoded, text);
    } else if (name == "domain") {
        out = value_of(template_output::encoded, domain_name(tenant));
    } else if (name == "password" || name == "sip-pass") {
        out = value_of(template_output::secret, account_setting(account, str("password")));
    } else if (name == "set") {
        account_set_setting(account, argument_at(args, 1), argument_at(args, 2));
    } else if (account_or_tenant_value(c, tenant, name, args, out)) {
    } else {
        return template_placeholder_known(name);
    }
    return true;
}
