/*
 * Finds out to which tenant, trunk and account an incoming call belongs, how its caller must prove
 * itself, and which account a trunk call is for. associate_inbound_call makes the association, and
 * policy_of turns it into acceptance, realm and credentials. incoming_call_authenticate runs both,
 * then passes the policy to the port; it may keep the association in the single slot admitted,
 * which offered_call_association takes once in place of a second search. trunk_call_destination
 * applies the trunk's dial_extension rules, and for a global trunk its result also decides the
 * tenant.
 */
#include "calls/inbound_call.h"
#include "calls/call_port_glue.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table_column.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/incoming_call.h"
#include "sip/packet_log.h"
#include "sip/phone_number_forms.h"
#include "sip/registrar.h"
#include "sip/stream_connections.h"
#include "sip/trunk_numbers.h"
#include "storage/table.h"
#include "util/regex_match.h"
#include "util/text.h"
#include "calls/call_records.h"

namespace {

// Read for every call from a trunk.
constinit const table_column trunk_aadr(trunks::rows, trunks::aadr), trunk_dial_extension(trunks::rows, trunks::dial_extension),
    trunk_domain(trunks::rows, trunks::domain), trunk_from_source(trunks::rows, trunks::from_source), trunk_global(trunks::rows, trunks::global),
    trunk_interoffice(trunks::rows, trunks::interoffice), trunk_name(trunks::rows, trunks::name), trunk_teams(trunks::rows, trunks::teams),
    trunk_use_epid(trunks::rows, trunks::use_epid);
constinit const table_column trunk_reg_user(trunks::rows, trunks::reg_user), trunk_reg_account(trunks::rows, trunks::reg_account),
    trunk_reg_pass(trunks::rows, trunks::reg_pass), tenant_defaa(domains::rows, domains::defaa), tenant_trust_callerid(domains::rows, domains::trust_callerid),
    account_alias(users::rows, users::alias), cell_user(cells::rows, cells::user), alias_name(user_alias::rows, user_alias::name);

// Every call from a trunk passes these lines; the text is made only when a log
// takes it.
#define TRUNK_LINE(level, tenant, text) LOG_AT_WITH_DOMAIN(log_trunk, level, tenant, text)

name_addr parsed(const str& text) { return name_addr::from_text(text); }

str user_of(const name_addr& a) { return a.uri.get_user(); }

int alias_of_account(int account) { return account_alias.of(account).to_int(); }

// The first active account of a type in the tenant.
int first_account_of_type(int tenant, const char* type) {
    // The ordered set makes "first" the lowest account id; 0 when the tenant has none of the type.
    std::set<int> ids = accounts_find_active(str("type"), str(type), str("domain"), str(tenant)).to_ordered_set();
    return ids.empty() ? 0 : *ids.begin();
}

// A "+" number is made of characters of the name set as well, so one test
// covers both; a rule such as "+a+b+" is a name, not an expression.
bool is_plain_alias(const str& rule) {
    // "100" and "+1205" are plain and later taken as the number itself; "!(.*)!\1!u!" is not,
    // because of its delimiter. An upper-case letter also makes a rule not plain.
    if (rule.empty()) return false;
    for (int i = 0; i < rule.length(); i++) {
        int c = rule.at(i);
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Fields of a rule split at its first character; runs of the delimiter count
// as one and a field ends at CR or LF.
std::vector<str> rule_fields(const str& rule) {
    // "!^1(.*)!\1!t!100!" gives "^1(.*)", "\1", "t" and "100": pattern, replacement, flags and
    // fallback. At least four fields come back, so callers may read f[0] to f[3] unchecked. The
    // rule must not be empty, as its first character is read at once.
    std::vector<str> fields;
    char d = char(rule.at(0));
    int start = -1;   // of the field being read
    // Runs one position past the end, where c is -1, so a last field without a closing delimiter
    // is kept too.
    for (int i = 1; i <= rule.length(); i++) {
        int c = i < rule.length() ? rule.at(i) : -1;
        if (c == d || c == -1 || c == '\r' || c == '\n') {
            if (start >= 0) fields.push_back(rule.substr(start, i - start));
            start = -1;
            if (c == '\r' || c == '\n') break;
            continue;
        }
        if (start < 0) start = i;
    }
    while (fields.size() < 4) fields.emplace_back();
    return fields;
}

str local_number(int tenant, const str& number) {
    return phone_number_forms::domain_local_number(tenant, number);
}

str global_of(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

// A found account in the destination.
bool found(trunk_destination& d, account_alias_ref pair, const str& destination) {
    // Leaves d untouched on failure, so a caller can try the next number with the same d. On
    // success the tenant is that of the account, which after a search through all domains may
    // differ from the trunk's.
    if (pair.account == 0) return false;
    d.account = pair.account;
    d.alias = pair.alias;
    d.destination = destination;
    d.tenant = account_domain_id(pair.account);
    return true;
}

// The trunk's tenant comes first. Only a global trunk goes on to all domains, and only with a "+"
// number, as a short extension number can exist in many tenants.
account_alias_ref lookup_number(int tenant, bool global, const str& number) {
    account_alias_ref pair = account_alias_lookup(tenant, number);
    if (pair.account == 0 && global && number.starts_with("+")) pair = account_alias_lookup_any_domain(number);
    return pair;
}

// Tries the Request-URI number, the To number, the tenant's defaa account, then the first ring
// group, attendant or extension. With nothing found, the result has account 0.
trunk_destination default_destination(int trunk, const trunk_number_plan& numbers, int tenant, bool global,
                                      const sip_uri& uri, const name_addr& to) {
    trunk_destination d;
    str request_number = trunk_number_to_global(numbers, uri.get_user());
    if (found(d, lookup_number(tenant, global, request_number), request_number)) {
        TRUNK_LINE(8, tenant, format_text("Found default destination %d from request-URI %s",
                                          {format_arg_str(account_name(d.account)), format_arg_str(request_number)}));
        return d;
    }
    str to_number = trunk_number_to_global(numbers, user_of(to));
    if (found(d, lookup_number(tenant, global, to_number), to_number)) {
        TRUNK_LINE(8, tenant, format_text("Found default destination %d from To-header %s",
                                          {format_arg_str(account_name(d.account)), format_arg_str(to_number)}));
        return d;
    }
    const str& defaa = tenant_defaa.of(tenant);
    // An empty defaa is not looked up; one that names no account falls through to the account
    // types.
    int a = defaa.empty() ? 0 : account_find_by_alias(tenant, defaa);
    if (a) {
        // The destination becomes the account's name; the number that was dialled is no longer
        // used.
        found(d, account_alias_ref{a, alias_of_account(a)}, account_name(a));
        TRUNK_LINE(8, tenant, format_text("Using default %s as default destination", {format_arg_str(d.destination)}));
        return d;
    }
    const std::pair<const char*, const char*> kinds[] = {{"hunts", "Using ring group %s as default destination"},
                                                         {"attendants", "Using auto attenant %s as default destination"},
                                                         {"extensions", "Using extension %s as default destination"}};
    // The order of the table is the order of preference: an extension is taken only in a tenant
    // with neither ring group nor attendant.
    for (const auto& [type, line] : kinds) {
        int account = first_account_of_type(tenant, type);
        if (!account) continue;
        found(d, account_alias_ref{account, alias_of_account(account)}, account_name(account));
        TRUNK_LINE(8, tenant, format_text(line, {format_arg_str(d.destination)}));
        return d;
    }
    // An interoffice trunk may pass on a number no account has: destination and tenant are set
    // while the account stays 0.
    if (trunk_interoffice.of(trunk) == "true" && !request_number.empty()) {
        TRUNK_LINE(8, tenant, format_text("Using default interoffice destination %s", {format_arg_str(request_number)}));
        d.destination = request_number;
        d.tenant = tenant;
        return d;
    }
    TRUNK_LINE(4, tenant, str("No default destination found"));
    return d;
}

int count_trunk_legs(int trunk) { return int(legs.find_all(leg_col::trunk, str(trunk)).size()); }

}  // namespace

// P-Preferred-Identity is used when it is present, unless the setting demands the From header.
name_addr user_caller_identity(const incoming_call& info) {
    if (setting_value(setting_ext_field) == "from" || info.p_preferred_identity.empty()) return info.from;
    return parsed(info.p_preferred_identity);
}

// The trunk selects the header to read; when that header is empty the From header is used instead.
// source receives the name of the header actually used, not of the one selected.
name_addr trunk_caller_identity(int trunk, const incoming_call& info, str& source) {
    str selected = trunk_from_source.of(trunk);
    name_addr caller;
    if (selected == "pai" && !info.p_asserted_identity.empty()) {
        caller = parsed(info.p_asserted_identity);
        source = str("pai");
    } else if (selected == "ppi" && !info.p_preferred_identity.empty()) {
        caller = parsed(info.p_preferred_identity);
        source = str("ppi");
    } else if (selected == "rpi" && !info.remote_party_id.empty()) {
        caller = parsed(info.remote_party_id);
        // The header's parameters and tag do not belong to the caller's identity and are dropped.
        caller.clear_parameters();
        caller.set_tag(str());
        source = str("rpi");
    } else {
        caller = info.from;
        source = str("from");
    }
    // A looked-up name replaces the display name whichever header was chosen.
    if (!info.lookup_cnam.empty()) caller.set_display_name(info.lookup_cnam);
    return caller;
}

int teams_account_by_number(int tenant, const str& number) {
    if (number.empty()) return 0;
    // Several accounts may have the number: this is logged, and the lowest id that is an extension
    // with teams_calling "true" wins.
    std::set<int> ids = accounts_find_active(str("teams_number"), number, str("domain"), str(tenant)).to_ordered_set();
    if (ids.size() > 1)
        LOG_AT(log_general, 4, tenant, format_text("Multiple Teams users found for number %s", {format_arg_str(number)}));
    for (int account : ids)
        if (account_is_extension(account) && account_setting(account, extensions::teams_calling) == "true") return account;
    return 0;
}

namespace {

int teams_caller(int tenant, const str& number) {
    int account = teams_account_by_number(tenant, number);
    if (account)
        TRUNK_LINE(8, tenant, format_text("Associate call with extension %s because number %s matches a teams account",
                                          {format_arg_str(account_name(account)), format_arg_str(number)}));
    return account;
}

}  // namespace

// Tries the cell phones first and, on a Teams trunk, then the Teams numbers of the tenant's
// extensions. 0 means the caller stays unassociated, which is normal for a trunk call.
int associate_caller_number(int tenant, const str& number, int trunk, const std::vector<str>& history_info) {
    if (trunk == 0) return 0;
    str g = global_of(tenant, number);
    // Most systems keep no cell phones: every trunk call would search them by
    // column name for nothing.
    if (g.starts_with("+") && cells::rows.first() != 0) {
        // The search is by the global form, so a number received in local form matches as well.
        for (int row : cells::rows.find_all(cells::number, g).to_ordered_set()) {
            int account = cell_user.of(row).to_int();
            // The same cell phone number may be entered in several tenants; rows of the others are
            // passed over.
            if (account_domain_id(account) != tenant) continue;
            // A caller ID can be set freely by the far end, so it stands for an extension only
            // where the tenant has trust_callerid at "true".
            if (tenant_trust_callerid.of(tenant) != "true") continue;
            TRUNK_LINE(8, tenant, format_text("Associate call with extension %s because cell phone number %s matches",
                                              {format_arg_str(account_name(account)), format_arg_str(g)}));
            return account;
        }
    }
    TRUNK_LINE(9, tenant,
               format_text("Could not associate number %s with an extension cell phone number", {format_arg_str(g)}));
    if (trunk_teams.of(trunk) == "true") {
        // Here the number is made global by the trunk's own plan, whereas the cell phone search
        // above used the tenant's.
        if (int r = teams_caller(tenant, trunk_number_to_global(trunk, number))) return r;
        for (const str& entry : history_info) {
            name_addr h = parsed(entry);
            // Only the entry with index 1, the start of the call's history, is considered; later
            // hops such as 1.1 are not.
            if (h.get_parameter(str("index")) != "1") continue;
            if (int r = teams_caller(tenant, trunk_number_to_global(trunk, user_of(h)))) return r;
        }
    }
    return 0;
}

trunk_destination trunk_call_destination(int trunk, const sip_uri& request_uri, const name_addr& to,
                                         const name_addr& caller, const name_addr& diversion) {
    // Several of the call's numbers are brought into global form: the plan is
    // read once.
    return trunk_call_destination(trunk, trunk_number_plan_of(trunk), request_uri, to, caller, diversion);
}

// Tries the rules of dial_extension from left to right. The first that leads to an account wins,
// or on an interoffice trunk the first with a result at all. For each rule the search goes by EPID
// where enabled, by alias in the tenant, by alias in all domains on a global trunk, and last by
// the rule's fallback.
trunk_destination trunk_call_destination(int trunk, const trunk_number_plan& numbers, const sip_uri& request_uri,
                                         const name_addr& to, const name_addr& caller, const name_addr& diversion) {
    int tenant = trunk_domain.of(trunk).to_int();
    bool global = trunk_global.of(trunk) == "true";
    str name = trunk_name.of(trunk);
    if (global) {
        // When the request's host names a tenant, the trunk acts from here on like a trunk of that
        // tenant, and the searches through all domains are off.
        int t = domain_find_by_name_exact(request_uri.get_host_lower());
        if (t) {
            TRUNK_LINE(8, t, format_text("Associate call in %s with %s",
                                         {format_arg_str(name), format_arg_str(domain_name(t))}));
            tenant = t;
            global = false;
        }
    }
    bool use_epid = trunk_use_epid.of(trunk) == "true";
    str dial_extension = trunk_dial_extension.of(trunk);
    // A lone "!" stands for the default destination, not for a rule.
    if (dial_extension == "!") return default_destination(trunk, numbers, tenant, global, request_uri, to);
    std::vector<str> rules;
    for (const str& word : str_split(dial_extension, ' ', -1))
        if (!word.empty()) rules.push_back(word);
    // Without rules the Request-URI number goes on as it is: the rule that
    // says so gives back its whole input, so most trunk calls skip the regex.
    bool unchanged_number = dial_extension.empty();
    // That rule is the same for every call: split once.
    static const str identity_rule("!(.*)!\\1!u!");
    // The fields are "(.*)", "\1", "u" and an empty fallback.
    static const std::vector<str> identity_fields = rule_fields(identity_rule);
    if (unchanged_number) rules.push_back(identity_rule);
    for (const str& rule : rules) {
        trunk_destination d;
        std::vector<str> own_fields;
        // The fields are assigned to own_fields first because f is only a reference; own_fields
        // lives as long as the loop pass that uses it.
        const std::vector<str>& f = unchanged_number ? identity_fields : (own_fields = rule_fields(rule));
        const str& pattern = f[0];
        const str& replacement = f[1];
        // The tests below ignore the case of the flags, while the rebuilt expression keeps them as
        // written.
        str flags = unchanged_number ? f[2] : f[2].to_lower();
        const str& fallback = f[3];
        str input, result;
        // Such a rule is no substitution but the destination itself: "100" sends each call that
        // reaches it to 100. It also becomes the input of the EPID search.
        if (is_plain_alias(rule) || rule.length() <= 3 || pattern.empty() || replacement.empty()) {
            input = result = rule;
        } else {
            // Flags t, f and i select the To header, the caller and the Diversion. If several are
            // given, i goes before t and t before f.
            bool header = flags.contains('t') || flags.contains('f') || flags.contains('i');
            const name_addr& chosen = flags.contains('i') ? diversion : flags.contains('t') ? to : caller;
            str d1 = str(rule.left(1));
            // Puts the expression together again without the fallback: "!^1(.*)!\1!t!100!" becomes
            // "!^1(.*)!\1!t!".
            str rebuilt = unchanged_number ? str() : d1 + pattern + d1 + replacement + d1 + f[2] + d1;
            // Flag n matches the display name. Rules are split at blanks, so a pattern with a
            // blank must carry it encoded and is decoded before use.
            if (header && flags.contains('n')) {
                str decoded = url_decode_form(pattern, false);
                TRUNK_LINE(8, tenant, format_text("Trying to match number %s with ERE %s",
                                                  {format_arg_str(chosen.display_name), format_arg_str(decoded)}));
                str r = regex_substitute(chosen.display_name, d1 + decoded + d1 + replacement + d1 + f[2] + d1);
                // Flag d matches the header's host in lower case. input stays empty here, as with
                // flag n, so no EPID is looked up.
                result = trunk_number_to_global(numbers, r);
            } else if (header && flags.contains('d')) {
                str host = chosen.uri.get_host_lower();
                TRUNK_LINE(8, tenant, format_text("Trying to match number %s with ERE %s",
                                                  {format_arg_str(host), format_arg_str(pattern)}));
                result = trunk_number_to_global(numbers, regex_substitute(host, rebuilt));
            } else if (header) {
                // The pattern sees the number in the tenant's local form, whatever form the trunk
                // sent. input keeps the user part as received, for the EPID search.
                str u = user_of(chosen);
                str matched = local_number(tenant, trunk_number_to_global(numbers, u));
                input = u;
                TRUNK_LINE(8, tenant, format_text("Trying to match number %s with ERE %s",
                                                  {format_arg_str(matched), format_arg_str(pattern)}));
                result = trunk_number_to_global(numbers, regex_substitute(matched, rebuilt));
            } else if (flags.contains('c')) {
                // Flag c matches the number of legs now on this trunk, so a rule can choose a
                // destination by load. The result is not converted to global form.
                result = regex_substitute(str(count_trunk_legs(trunk)), rebuilt);
            } else {
                // Without a header flag or c, the number of the Request-URI is matched.
                str u = request_uri.get_user();
                str matched = local_number(tenant, trunk_number_to_global(numbers, u));
                input = u;
                TRUNK_LINE(8, tenant, format_text("Trying to match number %s with ERE %s",
                                                  {format_arg_str(matched), format_arg_str(pattern)}));
                result =
                    trunk_number_to_global(numbers, unchanged_number ? matched : regex_substitute(matched, rebuilt));
            }
        }
        account_alias_ref pair;
        if (!result.empty()) {
            TRUNK_LINE(8, tenant, format_text("Send call to extension ERE returned %s", {format_arg_str(result)}));
            // An empty EPID input looks nothing up.
            if (use_epid && !input.empty()) {
                TRUNK_LINE(8, tenant, format_text("Looking for EPID %s", {format_arg_str(input)}));
                // Searches for the received number, not for the rewritten result. Among several
                // accounts the lowest id is taken.
                std::set<int> ids = users::rows.find_all(users::epid, input).to_ordered_set();
                if (!ids.empty()) {
                    int account = *ids.begin();
                    pair = account_alias_ref{account, alias_of_account(account)};
                    TRUNK_LINE(9, tenant, format_text("Found %s for EPID %s",
                                                      {format_arg_str(alias_name.of(pair.alias)),
                                                       format_arg_str(input)}));
                } else {
                    TRUNK_LINE(6, tenant, format_text("Could not find %s for EPID %s",
                                                      {format_arg_str(d.destination), format_arg_str(input)}));
                }
            }
            // The alias search is skipped when the EPID has already given the account.
            if (!pair.account) {
                pair = account_alias_lookup(tenant, result);
                TRUNK_LINE(pair.account ? 9 : 6, tenant,
                           format_text(pair.account ? "Found %s for trunk %s" : "Could not find %s for trunk %s",
                                       {format_arg_str(result), format_arg_str(name)}));
            }
            // Only a trunk still global at this point searches the other tenants, with the result
            // in global form.
            if (!pair.account && global) {
                str g = trunk_number_to_global(numbers, result);
                pair = account_alias_lookup_any_domain(g);
                TRUNK_LINE(pair.account ? 9 : 6, tenant,
                           format_text(pair.account ? "Found %s for the global trunk %s"
                                                    : "Could not find %s for the global trunk %s",
                                       {format_arg_str(g), format_arg_str(name)}));
            }
        }
        // The fallback is used only when the rule's own result led to no account. It is looked up
        // in the tenant first, then in all domains for a global trunk.
        if (!pair.account && !fallback.empty()) {
            pair = account_alias_lookup(tenant, fallback);
            if (!pair.account && global)
                pair = account_alias_lookup_any_domain(trunk_number_to_global(numbers, fallback));
            // The destination must name the account reached through the fallback, not the number
            // that failed.
            if (pair.account) result = alias_name.of(pair.alias);
        }
        if (pair.account) {
            found(d, pair, result);
            return d;
        }
        // A result without an account is good enough on an interoffice trunk, so rules after this
        // one are not tried.
        if (trunk_interoffice.of(trunk) == "true" && !result.empty()) {
            d.destination = result;
            d.tenant = tenant;
            return d;
        }
        TRUNK_LINE(8, tenant, format_text("User %s not found in domain %s",
                                          {format_arg_str(result), format_arg_str(domain_name(tenant))}));
    }
    // No rule led anywhere: the caller gets account 0.
    return trunk_destination();
}

// The tenant has to be settled first, since the caller's number is then searched among that
// tenant's accounts.
inbound_association associate_trunk_call(int trunk, const incoming_call& info) {
    inbound_association r;
    r.trunk = trunk;
    if (trunk_global.of(trunk).to_lower() == "true") {
        // A global trunk has no fixed tenant, so the full destination search runs and just its
        // tenant is used.
        r.tenant = trunk_call_destination(trunk, info.uri, info.to, info.from, info.diversion).tenant;
        TRUNK_LINE(8, r.tenant, format_text("Global trunk sends call into domain %s", {format_arg_str(domain_name(r.tenant))}));
    } else {
        r.tenant = trunk_domain.of(trunk).to_int();
    }
    r.caller = trunk_caller_identity(trunk, info, r.caller_source);
    r.account = associate_caller_number(r.tenant, user_of(r.caller), trunk, info.history_info);
    return r;
}

// A loopback call is settled first. After it comes a trunk that has addresses configured, then a
// known user, and last a trunk without addresses. A result with trunk, account and loopback all
// unset means the caller is unknown.
inbound_association associate_inbound_call(const incoming_call& info) {
    inbound_association r;
    if (info.trunk == "lo") {
        str to_user = user_of(info.to);
        // A "+" number takes the tenant of the account that has it in any domain; other numbers
        // need a request host that names a tenant.
        if (to_user.starts_with("+")) {
            account_alias_ref pair = account_alias_lookup_any_domain(to_user);
            r.tenant = pair.account ? account_domain_id(pair.account) : 0;
            r.loopback = true;
        } else {
            r.tenant = domain_find_by_name(info.uri.get_host_lower());
            r.loopback = r.tenant != 0;
        }
        if (r.loopback) {
            r.caller = info.from;
            r.caller_source = str("from");
        }
        return r;
    }
    int trunk = info.trunk.to_int();
    // A trunk with addresses goes ahead of the user search, so a From header that happens to name
    // an extension does not turn its call into that extension's.
    if (!info.trunk.empty() && !trunk_aadr.of(trunk).empty()) return associate_trunk_call(trunk, info);
    name_addr c = user_caller_identity(info);
    int t = domain_find_by_name(c.uri.get_host_lower());
    int a = t ? account_find_by_alias(t, user_of(c)) : 0;
    // Other account types, such as ring groups, do not place calls as users and are treated as not
    // found.
    if (a && (account_is_extension(a) || account_is_door(a))) {
        r.tenant = t;
        r.account = a;
        r.caller = c;
        r.caller_source = str("extension");
        return r;
    }
    // The trunk had no addresses, and its caller is no user of ours: now the call counts as the
    // trunk's.
    if (!info.trunk.empty()) return associate_trunk_call(trunk, info);
    return r;
}

// The socket is text such as "tcp:17", where 17 is the connection to ask about. Both accepted
// prefixes are four characters long; any other transport gives false.
bool socket_is_websocket(const str& socket) {
    if (!socket.starts_with("tcp:") && !socket.starts_with("tls:")) return false;
    str rest = socket.substr(4);
    if (!rest.is_integer()) return false;
    return stream_connection_websocket(rest.to_int());
}

// Gives one pair at most, and none for an unknown trunk. reg_account serves as the user name where
// reg_user is empty.
credential_pairs trunk_credentials(int trunk) {
    credential_pairs pairs;
    if (trunk <= 0 || !trunks::rows.exists(trunk)) return pairs;
    sip_credential c;
    c.user = trunk_reg_user.of(trunk);
    if (c.user.empty()) c.user = trunk_reg_account.of(trunk);
    c.password = trunk_reg_pass.of(trunk);
    pairs.push_back(c);
    return pairs;
}

namespace {

// The association of the call whose admission ran last, for the screening of
// its offer (offered_call_association).
struct admitted_association {
    bool kept = false;
    str call_id, packet, trunk, lookup_cnam;
    inbound_association association;
};

// There is one slot for all calls, so a later admission overwrites an earlier one. This is why
// offered_call_association compares the request before it uses the slot.
admitted_association admitted;

// Associating the call again would come out the same and write no line: a
// global trunk's tenant reads the Diversion that the offer adds, and says so;
// a Teams trunk searches the History-Info that the offer adds; the caller's
// number on a trunk writes its lines from level 8.
bool association_repeatable(const inbound_association& a) {
    if (a.trunk == 0) return true;
    if (trunk_global.of(a.trunk).to_lower() == "true" || trunk_teams.of(a.trunk) == "true") return false;
    // Level 8 can be on in general or for this tenant alone; in either case the second search has
    // to run so that its lines are written.
    return !log_enabled(log_trunk, 8) && !(a.tenant > 0 && log_enabled_for_domain(log_trunk, 8, a.tenant));
}

// Turns an association into what the port needs. A policy returned without accept being set
// refuses the call. The cases exclude each other and run in this order: loopback, trunk, unknown
// caller, door, extension.
inbound_call_policy policy_of(const incoming_call& info, const inbound_association& a) {
    // The port had no tenant while the INVITE arrived, so its tenant's own
    // log learns of it only now.
    log_invite_for_domain(a.tenant, info.call_id.to_int(), info.source, info.packet);
    inbound_call_policy p;
    p.tenant = a.tenant;
    // The realm comes from the identity chosen for the caller, which on a trunk need not be the
    // From header.
    str realm = a.caller.uri.get_host_lower();
    if (a.loopback) {
        LOG_AT(log_app, 7, 0, str("No authentication of call because call comes from loopback trunk"));
        p.accept = p.trusted = true;
        p.tenant = 0;
        p.realm = realm;
        return p;
    }
    // A trunk found by address gets the trusted flag; any other has to answer with the trunk's
    // credentials. The association may also hold an account, but its credentials play no part
    // here.
    if (a.trunk != 0) {
        p.accept = true;
        p.realm = realm;
        p.credentials = trunk_credentials(a.trunk);
        if (info.trunk_by_address) {
            LOG_AT(log_app, 7, a.tenant, str("No authentication of call because call comes from trunk"));
            p.trusted = true;
        } else {
            // Found by the Request-URI domain alone: whoever knows the domain
            // could call out at the tenant's cost, so the caller proves the
            // trunk's credentials like any other.
            LOG_AT(log_app, 7, a.tenant, str("Call matches trunk only by domain name, authenticating it"));
        }
        return p;
    }
    if (a.account == 0) {
        // Any caller may try any name.
        LOG_LIMITED(log_general, 5, a.tenant, ip_adr_to_text(info.source.adr, true),
                    str("Received incoming call without trunk information and user has not been found"));
        // The same challenge as for a known user, so that callers cannot tell
        // which users exist; no credentials can answer it.
        p.realm = info.from.uri.get_host_lower();
        return p;
    }
    str caller_user = user_of(a.caller);
    // Doors leave before the euse test and the network list, which are extension settings.
    if (account_is_door(a.account)) {
        p.accept = true;
        p.realm = realm;
        p.credentials = account_credentials(a.account, caller_user);
        return p;
    }
    str euse = account_setting(a.account, extensions::euse);
    // "app" allows calls only over a websocket connection; "mailbox" and "noreg" allow none.
    if (euse == "mailbox" || euse == "noreg" || (euse == "app" && !socket_is_websocket(info.socket))) {
        LOG_AT(log_app, 5, a.tenant, format_text("User %s is not allowed to place an outbound call",
                                                 {format_arg_str(account_name(a.account))}));
        return p;
    }
    p.accept = true;
    p.realm = realm;
    p.allowed_networks = account_setting(a.account, extensions::auth_adr);
    p.credentials = account_credentials(a.account, caller_user);
    return p;
}

}  // namespace

// Answers the same question without filling the slot, so asking here does not disturb a call
// waiting to be offered.
inbound_call_policy inbound_call_policy_for(const incoming_call& info) {
    return policy_of(info, associate_inbound_call(info));
}

void incoming_call_authenticate(const incoming_call& info) {
    inbound_association a = associate_inbound_call(info);
    // The policy is made before the association is moved into the slot, since a must not be read
    // after that.
    inbound_call_policy p = policy_of(info, a);
    // Set on every admission: false also voids what an earlier call left there. The slot is filled
    // before port_accept_call, because the offer can follow at once.
    admitted.kept = association_repeatable(a);
    if (admitted.kept) {
        admitted.call_id = info.call_id;
        admitted.packet = info.packet;
        admitted.trunk = info.trunk;
        admitted.lookup_cnam = info.lookup_cnam;
        admitted.association = std::move(a);
    }
    // An accepted call is offered right after, from the same request.
    port_accept_call(p.accept, p.trusted, p.tenant, info, p.allowed_networks, p.realm, p.credentials);
}

// Gives the association of the call just admitted, or makes it anew when the request differs in
// any compared field or brings History-Info.
inbound_association offered_call_association(const incoming_call& info) {
    bool same = admitted.kept && info.call_id == admitted.call_id && info.packet == admitted.packet &&
                info.trunk == admitted.trunk && info.lookup_cnam == admitted.lookup_cnam &&
                info.history_info.empty();
    // Cleared whether or not the call matched, so an association is handed out at most once. It
    // comes after the comparison, which reads the flag.
    admitted.kept = false;
    if (!same) return associate_inbound_call(info);
    return std::move(admitted.association);
}
