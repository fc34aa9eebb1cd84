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
#include "provisioning/pnp_definitions.h"
#include "provisioning/provisioning_urls.h"
#include "provisioning/template_conditions.h"
#include "provisioning/template_expansion.h"
#include "provisioning/phone_numbers.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/text.h"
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
    "filehash", "id", "display-number", "domain-alias", "mwicallback", "parameter1", "parameter2", "parameter3",
    "language", "lng", "webhash", "web-pass", "ldap-pass", "pin", "admin-user", "admin-pass", "admin-pin",
    "starcode", "dialplan", "emergency-numbers", "timeformat", "dateformat", "enum", "attribute-partial",
    "attribute-match", "treq-buttons", "treq-hd-buttons", "treq-w9-buttons", "yealink-buttons", "avaya-buttons",
    "ale-buttons", "aastra-buttons", "htek-buttons", "grandstream-buttons", "grandstream2-buttons",
    "grandstream-hp-buttons", "fanvil1-buttons", "fanvil2-buttons", "vtech-buttons", "vtech-buttons2",
    "vtech-buttons3", "shandong-buttons", "spa-buttons", "panasonic-buttons", "polycom-buttons", "polycom-adrbook",
    "poly-edge-buttons", "maxwell-buttons", "auerswald-buttons", "behnke-buttons", "unify-buttons", "aei-buttons",
    "lines", "adrbook-first-name", "adrbook-last-name", "adrbook-name", "adrbook-number", "adrbook-speed"};

const char* const placeholders_now[] = {
    "mac", "mac-adr", "ip-adr", "sip-port", "http-url", "https-url", "open-curly", "close-curly", "account",
    "display-name", "domain", "password", "sip-pass", "codec-priority", "attribute", "get", "set-attribute",
    "parameter", "set", "log", "post-process-yealink"};

const std::set<str>& known_names() {
    static const std::set<str> names = [] {
        std::set<str> s;
        for (const char* n : placeholders_to_come) s.insert(str(n));
        for (const char* n : placeholders_now) s.insert(str(n));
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
    str text = row > 0 ? pnp_parms::rows.get(row, pnp_parms::value) : d->second.default_value;
    return c.expand_nested(c, account_tenant, text, nested);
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
    } else if (account <= 0) {
        // The account values need an account; the others give nothing yet.
        return template_placeholder_known(name);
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
    } else {
        return template_placeholder_known(name);
    }
    return true;
}
