#include "calls/dial_plans.h"
#include "calls/call_log.h"
#include "calls/co_lines.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/colines.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/table_column.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/phone_number_forms.h"
#include "sip/trunks.h"
#include "sip/uri.h"
#include "storage/table.h"
#include "util/regex_match.h"
#include "calls/call_records.h"
#include <algorithm>
#include <utility>
#include <vector>

namespace {

const str col_domain("domain"), col_dialplan("dialplan"), col_dial_plan("dial_plan"), value_true("true"), star_text("*");

// Every rule of every evaluation reads these: by number, not by name.
constinit const table_column rule_preference_cell(dial_plan_entry::rows, dial_plan_entry::preference), rule_trunk_cell(dial_plan_entry::rows, dial_plan_entry::trunk),
    rule_pattern_cell(dial_plan_entry::rows, dial_plan_entry::pattern), rule_replacement_cell(dial_plan_entry::rows, dial_plan_entry::replacement),
    rule_cmc_cell(dial_plan_entry::rows, dial_plan_entry::cmc), rule_sf_cell(dial_plan_entry::rows, dial_plan_entry::sf), rule_dis_cell(dial_plan_entry::rows, dial_plan_entry::dis),
    plan_name_cell(dial_plan::rows, dial_plan::name), plan_domain_cell(dial_plan::rows, dial_plan::domain), trunk_name_cell(trunks::rows, trunks::name),
    trunk_domain_cell(trunks::rows, trunks::domain), trunk_global_cell(trunks::rows, trunks::global), trunk_dis_cell(trunks::rows, trunks::dis),
    trunk_dir_cell(trunks::rows, trunks::dir), trunk_type_cell(trunks::rows, trunks::type), trunk_registrar_cell(trunks::rows, trunks::reg_registrar),
    trunk_proxy_cell(trunks::rows, trunks::outbound_proxy), user_param1(users::rows, users::param1), user_param2(users::rows, users::param2),
    user_param3(users::rows, users::param3);

// (preference, row id) of the enabled rules, by ascending preference and,
// for equal preferences, ascending row id.
std::vector<std::pair<int, int>> plan_rules(int plan) {
    std::vector<std::pair<int, int>> rules;
    for (int row : dial_plan_entry::rows.find_all(dial_plan_entry::id, str(plan))) {
        const table_row& r = dial_plan_entry::rows.row_or_empty(row);
        if (rule_dis_cell.of(r) == value_true) continue;
        rules.emplace_back(rule_preference_cell.of(r).to_int(), row);
    }
    std::sort(rules.begin(), rules.end());
    return rules;
}

// The evaluation's lines go to the call's own log and the system and tenant
// logs; most are detail, so nothing is formatted that nobody takes.
bool route_log_wanted(int call, int level, int tenant) {
    return (call > 0 && cobjs.exists(call)) || log_enabled(log_trunk, level) ||
           (tenant > 0 && log_enabled_for_domain(log_trunk, level, tenant));
}

#define ROUTE_LOG(call, level, tenant, text)                                                     \
    do {                                                                                         \
        if (route_log_wanted(call, level, tenant)) call_object_log(call, log_trunk, level, tenant, text, str()); \
    } while (0)

str coline_account_name(int coline) {
    return account_name(users::rows.find(users::type, colines_table_name, users::id, str(coline)));
}

// The line that skips a rule while the service flag it names is active;
// empty when the rule stands.
str service_flag_skip(int tenant, int row, int preference) {
    const str& flag = rule_sf_cell.of(row);
    if (flag.empty()) return str();
    int account = account_find_by_alias(tenant, flag);
    if (!account || !(account_service_flag_state_text(account) == value_true)) return str();
    return format_text("Skip rule %d because of service flag %s",
                       {format_arg_int(preference), format_arg_str(account_name(account))});
}

// A trunk of the tenant, or one that the system shares with every tenant.
bool trunk_of_tenant(int trunk, int tenant) {
    return trunks::rows.exists(trunk) && (trunk_domain_cell.of(trunk).to_int() == tenant || trunk_global_cell.of(trunk) == value_true);
}

str global_form(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

// The loopback's local target of a request URI: the account whose alias is
// the global form of its user part in any tenant, else the user part in the
// tenant its host names. 0 when none or disabled.
int loopback_target(int tenant, const str& uri_text, str& global) {
    sip_uri uri = sip_uri::from_text(uri_text);
    global = global_form(tenant, uri.get_user());
    int alias = user_alias::rows.find(user_alias::name, global);
    int account = alias ? user_alias::rows.get(alias, user_alias::user).to_int() : 0;
    if (!account) {
        int host_tenant = domain_find_by_name(uri.get_host_lower());
        if (host_tenant) account = account_find_by_alias(host_tenant, uri.get_user());
    }
    if (!account || !users::rows.exists(account) || users::rows.get(account, users::disabled) == value_true) return 0;
    return account;
}

// The trunk's registrar, else its outbound proxy; empty for 0.
str trunk_host(int trunk) {
    if (!trunk) return str();
    const str& registrar = trunk_registrar_cell.of(trunk);
    return registrar.empty() ? trunk_proxy_cell.of(trunk) : registrar;
}

struct route_context {
    int plan, call, tenant, account;
    str plan_name, tenant_name, subject;
};

// The candidate of a regular-expression rule, built and logged as every
// destination kind does.
str rewrite_candidate(const route_context& c, const str& pattern, const str& replacement,
                      const dial_plan_placeholder_map& placeholders) {
    str templ = dial_plan_uri_template(replacement);
    str rewrite;
    rewrite.reserve(pattern.length() + templ.length() + 4);
    rewrite.append_char('!');
    rewrite += pattern;
    rewrite.append_char('!');
    rewrite += templ;
    rewrite += "!i";
    ROUTE_LOG(c.call, 9, c.tenant,
              format_text("Dialplan: Evaluating %s against %s", {format_arg_str(rewrite), format_arg_str(c.subject)}));
    return regex_substitute_with_escapes(c.subject, rewrite, placeholders);
}

void evaluating_log(const route_context& c, const str& pattern) {
    ROUTE_LOG(c.call, 9, c.tenant,
              format_text("Dialplan: Evaluating %s against %s", {format_arg_str(pattern), format_arg_str(c.subject)}));
}

void skip_trunk_log(const route_context& c, const char* form, int trunk) {
    ROUTE_LOG(c.call, 6, c.tenant, format_text(form, {format_arg_str(trunk_name_cell.of(trunk))}));
}

// Why a trunk cannot carry the call; nullptr when it can.
const char* trunk_unusable(int trunk, int tenant) {
    if (!trunk_of_tenant(trunk, tenant)) return "The trunk %s is not a trunk of this tenant. Skipping it...";
    const table_row& row = trunks::rows.row_or_empty(trunk);
    if (trunk_dis_cell.of(row) == value_true) return "The trunk %s is disabled. Skipping it...";
    if (trunk_dir_cell.of(row) == "i") return "The trunk %s is inbound only. Skipping it...";
    const str& type = trunk_type_cell.of(row);
    if (type == "register" && trunk_not_registered(trunk))
        return "The registration type trunk %s is not registered. Skipping it...";
    if (type == "options" && trunk_not_registered(trunk))
        return "The options type trunk %s is not registered. Skipping it...";
    return nullptr;
}

}  // namespace

bool dial_plan_of_tenant(int plan, int tenant) {
    return plan > 0 && dial_plan::rows.exists(plan) && plan_domain_cell.of(plan).to_int() == tenant;
}

void dial_plan_placeholders(dial_plan_placeholder_map& placeholders, int tenant, int trunk, int account) {
    placeholders['d'] = domain_name(tenant);
    placeholders['x'] = user_param1.of(account);
    placeholders['y'] = user_param2.of(account);
    placeholders['z'] = user_param3.of(account);
    placeholders['r'] = trunk_host(trunk);
    placeholders['c'] = str();
}

bool coline_free_on_trunk(int trunk, int coline) {
    return colines::rows.exists(coline) && colines::rows.get(coline, colines::trunk) == str(trunk) && colines::rows.get(coline, colines::leg).empty();
}

bool trunk_not_registered(int id) {
    const ::trunk* t = ::trunk::find(str(id));
    if (!t) return true;
    for (const trunk_registration& b : t->bindings)
        if (b.registered) return false;
    return true;
}

dial_plan_result dial_plan_route(int plan, int call, int tenant, int account, const str& number, int coline,
                                 int start_preference, int& trunk, str& destination, int& preference, bool& loopback,
                                 str& coline_name) {
    trunk = 0;
    preference = start_preference;
    loopback = false;
    dial_plan_result result;
    if (!dial_plan_of_tenant(plan, tenant)) {
        if (account)
            ROUTE_LOG(call, 5, tenant,
                      format_text("No dial plan for user %s available", {format_arg_str(account_name(account))}));
        else
            ROUTE_LOG(call, 5, tenant, str("No dial plan available"));
        return result;
    }
    route_context c{plan, call, tenant, account, plan_name_cell.of(plan), domain_name(tenant), str()};
    c.subject = number + "@" + c.tenant_name;
    // d, x, y and z are the same for every rule; r and c are the rule's.
    dial_plan_placeholder_map placeholders;
    dial_plan_placeholders(placeholders, tenant, 0, account);
    int tested_trunk = 0;
    const char* tested_why = nullptr;
    for (const auto& [rule_preference, row] : plan_rules(plan)) {
        if (rule_preference <= start_preference) continue;
        str skip = service_flag_skip(tenant, row, rule_preference);
        if (!skip.empty()) {
            ROUTE_LOG(call, 7, tenant, skip);
            continue;
        }
        const table_row& cells = dial_plan_entry::rows.row_or_empty(row);
        const str& pattern = rule_pattern_cell.of(cells);
        bool simple = false;
        str matched;
        dial_plan_pattern_match(tenant, call, pattern, number, simple, matched);
        const str& stored = rule_replacement_cell.of(cells);
        const str& replacement = stored.empty() ? star_text : stored;
        const str& kind = rule_trunk_cell.of(cells);
        placeholders['r'] = str();
        placeholders['c'] = str();
        trunk = kind.to_int();
        if (kind == "-" || kind == ".") {
            bool hit;
            if (simple) {
                evaluating_log(c, pattern);
                hit = !matched.empty();
            } else {
                hit = !rewrite_candidate(c, pattern, replacement, placeholders).empty();
            }
            if (!hit) continue;
            bool refused = kind == "-";
            ROUTE_LOG(call, 5, tenant,
                      format_text(refused ? "Dialplan %s: %s is not allowed" : "Dialplan %s: %s is not found",
                                  {format_arg_str(c.plan_name), format_arg_str(c.subject)}));
            trunk = 0;
            result.code = refused ? 6 : 1;
            result.text = stored;
            return result;
        }
        if (kind == "+") {
            str candidate;
            if (simple) {
                evaluating_log(c, pattern);
                candidate = dial_plan_apply_replacement(matched, replacement, placeholders);
            } else {
                candidate = rewrite_candidate(c, pattern, replacement, placeholders);
            }
            if (candidate.empty()) continue;
            if (account_find_by_alias(tenant, candidate)) {
                ROUTE_LOG(call, 5, tenant,
                          format_text("Dialplan \"%s\": %s goes to account",
                                      {format_arg_str(c.plan_name), format_arg_str(candidate)}));
                destination = candidate;
                trunk = 0;
                result.code = 5;
                return result;
            }
            ROUTE_LOG(call, 5, tenant,
                      format_text("Dialplan \"%s\": %s is not an extension in domain %s",
                                  {format_arg_str(c.plan_name), format_arg_str(candidate), format_arg_str(c.tenant_name)}));
            continue;
        }
        if (kind == "*") {
            placeholders['r'] = str("localhost");
            str candidate;
            if (simple) {
                evaluating_log(c, pattern);
                candidate = dial_plan_trunk_uri(replacement, matched, str("localhost"), placeholders);
            } else {
                candidate = rewrite_candidate(c, pattern, replacement, placeholders);
            }
            if (candidate.empty()) continue;
            str global;
            int target = loopback_target(tenant, candidate, global);
            if (!target) {
                ROUTE_LOG(call, 8, tenant,
                          format_text("Dialplan \"%s\": %s not found in the local system for the Try Loopback",
                                      {format_arg_str(c.plan_name), format_arg_str(c.subject)}));
                continue;
            }
            destination = format_text("sip:%s@%s;user=phone",
                                      {format_arg_str(global), format_arg_str(domain_name(account_domain_id(target)))});
            preference = rule_preference;
            loopback = true;
            ROUTE_LOG(call, 5, tenant,
                      format_text("Dialplan \"%s\": Match %s to %s on Try Loopback trunk",
                                  {format_arg_str(c.plan_name), format_arg_str(c.subject), format_arg_str(destination)}));
            result.code = 0;
            return result;
        }
        if (trunk == 0) continue;
        // The trunk tests read only rows and states that the evaluation does
        // not change: a plan's rules on one trunk ask once.
        if (trunk != tested_trunk) {
            tested_trunk = trunk;
            tested_why = trunk_unusable(trunk, tenant);
        }
        if (const char* why = tested_why) {
            skip_trunk_log(c, why, trunk);
            continue;
        }
        if (coline && !coline_free_on_trunk(trunk, coline)) {
            int line_account = users::rows.find(users::type, colines_table_name, users::id, str(coline));
            if (line_account)
                ROUTE_LOG(call, 9, tenant,
                          format_text("Skipping pattern match because call is restricted to CO-line %s",
                                      {format_arg_str(account_name(line_account))}));
            continue;
        }
        // A simple pattern that did not match builds no destination: no line
        // is chosen for it, so that a busy trunk's notice speaks of a call
        // that could have taken the rule.
        if (simple && matched.empty()) {
            evaluating_log(c, pattern);
            continue;
        }
        str host = trunk_host(trunk);
        placeholders['r'] = host;
        str line_name;
        if (coline) {
            line_name = coline_account_name(coline);
        } else {
            int line = 0;
            coline_allocate(trunk, str("i"), account, str(), str(), str(), line);
            if (line) line_name = coline_account_name(line);
        }
        placeholders['c'] = line_name;
        str candidate;
        if (simple) {
            evaluating_log(c, pattern);
            candidate = dial_plan_trunk_uri(replacement, matched, host, placeholders);
        } else {
            candidate = rewrite_candidate(c, pattern, replacement, placeholders);
        }
        if (candidate.empty()) continue;
        destination = candidate;
        preference = rule_preference;
        coline_name = line_name;
        ROUTE_LOG(call, 5, tenant,
                  format_text("Dialplan \"%s\": Match %s to %s on trunk %s",
                              {format_arg_str(c.plan_name), format_arg_str(c.subject), format_arg_str(destination),
                               format_arg_str(trunk_name_cell.of(trunk))}));
        result.code = 0;
        return result;
    }
    return result;
}

str dial_plan_rule_cmc(int call, int tenant, const str& number, int coline_account) {
    str local = phone_number_forms::domain_local_number(tenant, number);
    int plan = cobjs.get(call, cobj_col::dial_plan);
    if (!dial_plan_of_tenant(plan, tenant)) return str();
    int coline_trunk = 0;
    if (coline_account) coline_trunk = colines::rows.get(users::rows.get(coline_account, users::id).to_int(), colines::trunk).to_int();
    str subject = local + "@" + domain_name(tenant);
    for (const auto& [rule_preference, row] : plan_rules(plan)) {
        const table_row& cells = dial_plan_entry::rows.row_or_empty(row);
        str kind = rule_trunk_cell.of(cells);
        int rule_trunk = kind.to_int();
        if (rule_trunk && coline_trunk && rule_trunk != coline_trunk) continue;
        if (rule_trunk && !trunk_of_tenant(rule_trunk, tenant)) {
            LOG_AT_WITH_DOMAIN(log_trunk, 6, tenant,
                               format_text("The trunk %s is not a trunk of this tenant. Skipping it...",
                                           {format_arg_str(trunk_name_cell.of(rule_trunk))}));
            continue;
        }
        str skip = service_flag_skip(tenant, row, rule_preference);
        if (!skip.empty()) {
            LOG_AT_WITH_DOMAIN(log_trunk, 7, tenant, skip);
            continue;
        }
        str pattern = rule_pattern_cell.of(cells);
        bool simple = false;
        str matched;
        dial_plan_pattern_match(tenant, call, pattern, local, simple, matched);
        bool hit = simple && !matched.empty();
        if (!simple) {
            str replacement = rule_replacement_cell.of(cells);
            str templ = !kind.is_integer() && !(kind == "*") ? replacement : dial_plan_uri_template(replacement);
            if (templ.empty()) templ = str("*");
            str rewrite = str("!^(") + pattern + ")@.*!" + templ + "!i";
            hit = !regex_substitute(subject, rewrite).empty();
        }
        if (hit) return rule_cmc_cell.of(cells);
    }
    return str();
}

int acd_agent_dial_plan(int agent, int acd, int tenant) {
    if (acd == 0) return 0;
    int plan = account_setting(acd, col_dial_plan).to_int();
    if (dial_plan_of_tenant(plan, tenant)) {
        LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                           format_text("Agent %s using ACD %s dialplan",
                                       {format_arg_str(account_name(agent)), format_arg_str(account_name(acd))}));
        return plan;
    }
    LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                       format_text("Agent %s on ACD %s trying to use domain default dialplan",
                                   {format_arg_str(account_name(agent)), format_arg_str(account_name(acd))}));
    int fallback = domains::rows.get(tenant, domains::default_dialplan).to_int();
    if (!dial_plan_of_tenant(fallback, tenant))
        LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                           format_text("Domain %s does not have dialplan set", {format_arg_str(domain_name(tenant))}));
    return fallback;
}
