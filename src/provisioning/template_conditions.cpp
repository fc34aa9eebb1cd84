/*
 * Evaluates the conditions of provisioning templates and looks up the variables they name. A
 * condition is split by "||", then by "&&", then into two operands and a comparison operator, and
 * each operand goes through template_variable_value. That lookup tries the request's parameters,
 * phone parameters, computed names, exposed settings and finally table columns, and the first
 * source that knows the name decides. Evaluation runs left to right and stops early, which matters
 * because reading one variable has a side effect.
 */
#include "provisioning/template_conditions.h"
#include "calls/call_queries.h"
#include "calls/web_links.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/images.h"
#include "config/columns/ipeis.h"
#include "config/columns/macs.h"
#include "config/columns/pnp_parms.h"
#include "config/columns/users.h"
#include "config/mac_assign.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/time_policy.h"
#include "core/format.h"
#include "core/log.h"
#include "core/syslog_collector.h"
#include "core/version.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "net/ip_port.h"
#include "provisioning/multicast_paging.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/pnp_requests.h"
#include "storage/table.h"
#include "util/text.h"
#include "util/tz_values.h"
#include "web/web_services.h"

namespace {

const str trim_set(" \t\r\n");

// The system settings a template can read by name through setting_by_name, besides the two
// duration names handled there. A setting not listed is not found by that step.
const char* const exposed_settings[] = {
    "provision_https", "tls_rc4",      "tftp_write", "backup_server",  "app_banner_def",      "app_banner_fax",
    "app_banner_911",  "app_banner_vm", "app_bgimages", "ldap_size_limit", "max_rec_duration", "sdp_taglen",
    "sys_adr",         "sys_name",     "nat_tcp2",   "nat_udp",        "websocket_keepalive", "provserv2",
    "sni_sip_ldap",    "password_policy"};

str param(const request_parameters& p, const char* key) {
    auto it = p.find(str(key));
    return it == p.end() ? str() : it->second;
}

// Twelve zeros count as no device address, just like an empty one.
bool mac_known(const str& mac) { return !mac.empty() && mac != "000000000000"; }

str provision_has_cert(const request_parameters& p) {
    str host = param(p, "host").to_lower();
    if (host.empty()) return str("false");
    // The name comparison is exact apart from case, so a wildcard name in the certificate does not
    // match a host below it.
    certificate c = certificate_cache_get(str("domain"), host, false);
    if (c.chain.empty()) return str("false");
    for (const str& name : c.host_names)
        if (name.to_lower() == host) return str("true");
    return str("false");
}

str ipei_value(int tenant, int account, const request_parameters& p, const str& name) {
    str mac = param(p, "mac");
    if (account <= 0 || mac.empty()) return str();
    // Drops the 5 characters of "ipei:", so "ipei:serial" asks for the column "serial".
    str field = name.substr(5);
    const char* fields[] = {"adr", "name", "serial", "vendor", "model", "version"};
    bool known = false;
    for (const char* f : fields)
        if (field == f) known = true;
    // The field comes from the template, so it is checked against the fixed list before it is used
    // as a column name.
    if (!known) {
        LOG_AT_WITH_DOMAIN(log_prov, 4, tenant, format_text("Variable %s not found", {format_arg_str(name)}));
        return str();
    }
    // Two conditions have to hold: the device is registered, and one of its handsets belongs to
    // this account. Otherwise the value is empty.
    if (macs::rows.find(macs::adr, mac) <= 0) return str();
    int handset = ipeis::rows.find(ipeis::mac, mac, ipeis::user, str(account));
    return handset > 0 ? ipeis::rows.get(handset, column_named(ipeis::rows, field)) : str();
}

// Rule 4; false when the name is none of the fixed names.
bool fixed_name(int tenant, int account, request_parameters& p, const str& name, str& out) {
    // A name recognised here ends the lookup even when its value is empty: "account" without an
    // account gives an empty text and is not searched for among the columns.
    if (name == "provision_has_cert") out = provision_has_cert(p);
    else if (name == "active") out = str(account > 0 ? "true" : "false");
    else if (name == "account") out = account > 0 ? account_name(account) : str();
    else if (name.starts_with("ipei:")) out = ipei_value(tenant, account, p, name);
    else if (name == "version") out = version_string();
    else if (name == "provisional") {
        str mac = param(p, "mac");
        // True for a request whose device is not registered, which includes a missing or all-zero
        // mac.
        out = str(mac_known(mac) && macs::rows.find(macs::adr, mac) > 0 ? "false" : "true");
    } else if (name == "pairing") {
        str mac = param(p, "mac");
        int row = mac_known(mac) ? macs::rows.find(macs::adr, mac) : 0;
        out = str(row > 0 && device_pairing_open(row) ? "true" : "false");
    } else if (name == "has_multicast") {
        out = str(domain_has_multicast_paging(account) ? "true" : "false");
    } else if (name.starts_with("has_multicast") && is_parenthesized(name.substr(13))) {
        // The prefix "has_multicast" has 13 characters; "has_multicast(3)" leaves "(3)", and
        // without its parentheses that is the number 3.
        int n = strip_outer_characters(name.substr(13)).to_int();
        out = str(extension_in_multicast_paging(account, n) ? "true" : "false");
    } else if (name == "valid_certificate") {
        str scheme, host, port;
        web_link_address(tenant, scheme, host, port);
        out = str(scheme == "https" ? "true" : "false");
    } else {
        return false;
    }
    return true;
}

// Rule 5; false when the name is not one of the settings exposed.
bool setting_by_name(int tenant, const str& name, str& out) {
    if (name == "max_ring_duration") {
        // The tenant's own value wins, and an empty one falls back to the system setting.
        str own = tenant > 0 ? domains::rows.get(tenant, column_named(domains::rows, name)) : str();
        out = !own.empty() ? own : setting_value(setting_max_ring_duration);
        return true;
    }
    if (name == "max_call_duration") {
        out = str(domain_max_call_duration(tenant));
        return true;
    }
    for (const char* s : exposed_settings)
        if (name == s) {
            out = setting_value(setting_index_by_name(name));
            return true;
        }
    return false;
}

str background_image_version(int tenant, int account, const str& name) {
    // The name reads bgimage:category:resolution, so parts[0] is the prefix itself; with fewer
    // than three parts the result is empty.
    std::vector<str> parts = str_split(name, ':', -1);
    if (parts.size() < 3) return str();
    const str &category = parts[1], &resolution = parts[2];
    int row = 0;
    // Searched from the specific to the general: the account's image, the tenant's, then the
    // system's, which has an empty domain.
    if (account > 0)
        row = images::rows.find(images::category, category, images::resolution, resolution, images::user, str(account));
    if (row <= 0) row = images::rows.find(images::category, category, images::resolution, resolution, images::domain, str(tenant));
    if (row <= 0) row = images::rows.find(images::category, category, images::resolution, resolution, images::domain, str());
    if (row <= 0) return str();
    str version = images::rows.get(row, images::version);
    // "0" marks an image that exists without a version, so a template can tell it from no image,
    // which gives an empty text.
    return version.empty() ? str("0") : version;
}

int compare_bytes(const str& a, const str& b) { return a.compare(b); }

// The order is negative, zero or positive, as a compare function returns it, so one operator table
// serves addresses, numbers, versions and texts. An unknown operator is false.
bool compare_with(int order, const str& op) {
    if (op == "==") return order == 0;
    if (op == "!=") return order != 0;
    if (op == ">") return order > 0;
    if (op == "<") return order < 0;
    if (op == ">=") return order >= 0;
    if (op == "<=") return order <= 0;
    return false;
}

std::vector<str> operator_list(std::initializer_list<const char*> names) {
    std::vector<str> out;
    for (const char* n : names) out.push_back(str(n));
    return out;
}

}  // namespace

str unquote_text(const str& text) {
    str out;
    // Starts behind the opening quote and stops at the first quote without a backslash. Only \" is
    // decoded; other backslashes stay in the text.
    for (int i = 1; i < text.length(); i++) {
        int c = text.at(i);
        if (c == '\\' && text.at(i + 1) == '"') {
            out += '"';
            i++;
            continue;
        }
        if (c == '"') break;
        out += char(c);
    }
    return out;
}

// The result alternates operand, operator, operand, so its size is odd and operators sit at the
// odd indexes; the evaluators rely on that. "a >= 3" gives "a", ">=" and "3". Empty text gives one
// empty operand.
std::vector<str> split_by_operators(const str& text, const std::vector<str>& operators) {
    std::vector<str> out;
    int start = 0, i = 0;
    while (i < text.length()) {
        const str* found = nullptr;
        // The first match in list order wins, so a longer operator must stand before its prefix:
        // with ">" ahead of ">=", "a >= 3" would leave "= 3" as the operand.
        for (const str& op : operators)
            if (!op.empty() && text.substr(i, op.length()) == op) {
                found = &op;
                break;
            }
        if (!found) {
            i++;
            continue;
        }
        out.push_back(text.substr(start, i - start).trim(trim_set));
        out.push_back(*found);
        i += found->length();
        start = i;
    }
    out.push_back(text.substr(start).trim(trim_set));
    return out;
}

bool is_dotted_version(const str& text) {
    std::vector<str> parts = str_split(text, '.', -1);
    // A number without a dot is left to the integer comparison.
    if (parts.size() < 2) return false;
    for (const str& p : parts)
        if (!p.is_integer()) return false;
    return true;
}

bool version_greater(const str& a, const str& b) {
    std::vector<str> x = str_split(a, '.', -1), y = str_split(b, '.', -1);
    for (size_t i = 0; i < x.size() && i < y.size(); i++) {
        // Parts compare as numbers, so 8.10 is greater than 8.9, which a text comparison would
        // reverse.
        int p = x[i].to_int(), q = y[i].to_int();
        if (p != q) return p > q;
    }
    // With all common parts equal, the longer version is greater: 1.2.0 is greater than 1.2.
    return x.size() > y.size();
}

bool is_parenthesized(const str& text) {
    return text.length() >= 2 && text.at(0) == '(' && text.at(text.length() - 1) == ')';
}

// Removes the first and last character whatever they are; the caller checks with is_parenthesized
// beforehand.
str strip_outer_characters(const str& text) { return text.length() < 2 ? str() : text.substr(1, text.length() - 2); }

int find_pnp_parameter(int tenant, int account, const str& name) {
    // The account's own row comes first, then the tenant's row without a user, then the system's
    // with an empty domain. 0 means that none exists.
    int row = pnp_parms::rows.find(pnp_parms::name, name, pnp_parms::user, str(account));
    if (row <= 0) row = pnp_parms::rows.find(pnp_parms::name, name, pnp_parms::domain, str(tenant), pnp_parms::user, str());
    if (row <= 0) row = pnp_parms::rows.find(pnp_parms::name, name, pnp_parms::domain, str());
    return row > 0 ? row : 0;
}

str template_variable_value(int tenant, int account, request_parameters& p, const str& name) {
    // A quoted operand is a literal, taken before any lookup, so it cannot be mistaken for a
    // variable of the same name.
    if (name.length() >= 2 && name.at(0) == '"' && name.at(name.length() - 1) == '"') return unquote_text(name);
    // Request parameters come before all other sources and hide a setting or column of the same
    // name.
    auto it = p.find(name);
    if (it != p.end()) {
        // The request holds the address in raw form; templates get it as text.
        if (name == "ip") return ip_adr_to_text(it->second, true);
        // The template learns only whether rps has a value, not the value itself.
        if (name == "rps") return str(it->second.empty() ? "" : "1");
        return it->second;
    }
    const auto& definitions = pnp_parameter_definitions();
    auto d = definitions.find(name);
    // A defined phone parameter ends the lookup here: a stored row gives its value, even an empty
    // one, and the default applies when there is no row.
    if (d != definitions.end()) {
        int row = find_pnp_parameter(tenant, account, name);
        return row > 0 ? pnp_parms::rows.get(row, pnp_parms::value) : d->second.default_value;
    }
    str out;
    if (fixed_name(tenant, account, p, name, out)) return out;
    if (setting_by_name(tenant, name, out)) return out;
    if (name.starts_with("bgimage:")) return background_image_version(tenant, account, name);
    if (name.starts_with("tz:")) return timezone_placeholder(timezone_of_account(account), name.substr(3), param(p, "ip"));
    if (extensions::rows.column_index(column_named(extensions::rows, name)) >= 0) {
        // A name that is an extension column stops here for other accounts; it is not looked up
        // among the user or tenant columns below.
        if (!account_is_extension(account)) return str();
        str value = account_setting(account, name);
        // The phone that reads its syslog switch is the device whose
        // messages the extension's syslog list collects, or stops collecting.
        auto ip = p.find(str("ip"));
        // Reading the variable acts on the collector, also from within a condition. A comparison
        // that "&&" or "||" skips does not reach this step.
        if (name == "syslog" && ip != p.end()) {
            if (value == "true") syslog_collector_subscribe(account, ip->second);
            else syslog_collector_unsubscribe(account, ip->second);
        }
        return value;
    }
    // The remaining names are tried as user columns and then as tenant columns; one that neither
    // table has gives an empty text.
    if (account > 0 && users::rows.column_index(column_named(users::rows, name)) >= 0) return users::rows.get(account, column_named(users::rows, name));
    if (tenant > 0 && domains::rows.column_index(column_named(domains::rows, name)) >= 0) return domains::rows.get(tenant, column_named(domains::rows, name));
    return str();
}

bool evaluate_comparison(int tenant, int account, request_parameters& p, const str& text) {
    // The two-character operators stand first because split_by_operators takes the first match.
    static const std::vector<str> comparisons = operator_list({"==", "!=", ">=", "<=", ">", "<"});
    std::vector<str> parts = split_by_operators(text, comparisons);
    // Exactly one operator with two operands is accepted; a bare name such as "active" is false
    // and has to be written as active == "true".
    if (parts.size() != 3) return false;
    str l = template_variable_value(tenant, account, p, parts[0]);
    str r = template_variable_value(tenant, account, p, parts[2]);
    const str& op = parts[1];
    // The operand types are tried from the strictest to plain text, and both sides must fit.
    // Addresses compare in raw form, so different spellings of one address are equal.
    if (is_ip_literal(l) && is_ip_literal(r)) return compare_with(compare_bytes(ip_adr_from_text(l), ip_adr_from_text(r)), op);
    // Compares as numbers, so 9 is less than 10. Quotes are already gone at this point, so a
    // quoted "10" counts as a number too.
    if (l.is_integer() && r.is_integer()) {
        int a = l.to_int(), b = r.to_int();
        return compare_with(a < b ? -1 : a > b ? 1 : 0, op);
    }
    if (is_dotted_version(l) && is_dotted_version(r)) {
        // When neither version is greater they are equal, as with 1.02 and 1.2, whose parts have
        // the same numbers.
        bool lr = version_greater(l, r), rl = version_greater(r, l);
        return compare_with(lr ? 1 : rl ? -1 : 0, op);
    }
    // Everything else compares as text without regard to case, including pairs of mixed type such
    // as a number and a word.
    return compare_with(compare_bytes(l.to_lower(), r.to_lower()), op);
}

bool evaluate_and_condition(int tenant, int account, request_parameters& p, const str& text) {
    static const std::vector<str> ands = operator_list({"&&"});
    std::vector<str> parts = split_by_operators(text, ands);
    // Steps by two to skip the operators. An empty part, as after a trailing "&&", is no valid
    // comparison and makes the whole term false.
    for (size_t i = 0; i < parts.size(); i += 2)
        if (!evaluate_comparison(tenant, account, p, parts[i])) return false;
    return true;
}

bool evaluate_condition(int tenant, int account, request_parameters& p, const str& condition) {
    static const std::vector<str> ors = operator_list({"||"});
    // Splitting at "||" first makes "&&" bind tighter: in a == 1 || b == 2 && c == 3, the last two
    // comparisons belong together.
    std::vector<str> parts = split_by_operators(condition, ors);
    // The first true term ends the evaluation, and the variables of later terms are not read. An
    // empty condition is false.
    for (size_t i = 0; i < parts.size(); i += 2)
        if (evaluate_and_condition(tenant, account, p, parts[i])) return true;
    return false;
}
