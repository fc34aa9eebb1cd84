#include "calls/dial_plans.h"
#include "calls/call_log.h"
#include "calls/co_lines.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/trunks.h"
#include "sip/uri.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include "util/regex_match.h"
#include <map>

namespace {

const str col_id("id"), col_preference("preference"), col_trunk("trunk"), col_pattern("pattern"),
    col_replacement("replacement"), col_cmc("cmc"), col_sf("sf"), col_dis("dis"), col_domain("domain"),
    col_name("name"), col_leg("leg"), col_dialplan("dialplan"), col_dial_plan("dial_plan"),
    col_default_dialplan("default_dialplan"), value_true("true");

// Rules by ascending preference, equal preferences by ascending row id.
std::multimap<int, int> plan_rules(int plan) {
    std::multimap<int, int> rules;
    for (int row : dial_plan_entry.find_all(col_id, str(plan))) {
        if (dial_plan_entry.get(row, col_dis) == value_true) continue;
        rules.emplace(dial_plan_entry.get(row, col_preference).to_int(), row);
    }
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
    return account_name(users.find(users_type, colines_table_name, users_id, str(coline)));
}

// The active service flag a rule names, 0 when none.
int active_service_flag(int tenant, const str& flag) {
    if (flag.empty()) return 0;
    int account = account_find_by_alias(tenant, flag);
    return account && account_service_flag_state_text(account) == value_true ? account : 0;
}

// A trunk of the tenant, or one that the system shares with every tenant.
bool trunk_of_tenant(int trunk, int tenant) {
    return trunks.exists(trunk) &&
           (trunks.get(trunk, col_domain).to_int() == tenant || trunks.get(trunk, str("global")) == value_true);
}

str global_form(int tenant, const str& number) {
    return domain_global_number.provided() ? domain_global_number(tenant, number) : number;
}

// The loopback's local target of a request URI: the account whose alias is
// the global form of its user part in any tenant, else the user part in the
// tenant its host names. 0 when none or disabled.
int loopback_target(int tenant, const str& uri_text, str& global) {
    sip_uri uri = sip_uri::from_text(uri_text);
    global = global_form(tenant, uri.get_user());
    int alias = user_alias.find(user_alias_name, global);
    int account = alias ? user_alias.get(alias, user_alias_user).to_int() : 0;
    if (!account) {
        int host_tenant = domain_find_by_name(uri.get_host_lower());
        if (host_tenant) account = account_find_by_alias(host_tenant, uri.get_user());
    }
    if (!account || !users.exists(account) || users.get(account, users_disabled) == value_true) return 0;
    return account;
}

struct route_context {
    int plan, call, tenant, account;
    str plan_name, tenant_name, subject;
};

// The candidate of a regular-expression rule, built and logged as every
// destination kind does.
str rewrite_candidate(const route_context& c, const str& pattern, const str& replacement,
                      const dial_plan_placeholder_map& placeholders) {
    str rewrite = str("!") + pattern + "!" + dial_plan_uri_template(replacement) + "!i";
    ROUTE_LOG(c.call, 9, c.tenant,
              format_text("Dialplan: Evaluating %s against %s", {format_arg_str(rewrite), format_arg_str(c.subject)}));
    return regex_substitute_with_escapes(c.subject, rewrite, placeholders);
}

void evaluating_log(const route_context& c, const str& pattern) {
    ROUTE_LOG(c.call, 9, c.tenant,
              format_text("Dialplan: Evaluating %s against %s", {format_arg_str(pattern), format_arg_str(c.subject)}));
}

void skip_trunk_log(const route_context& c, const char* form, int trunk) {
    ROUTE_LOG(c.call, 6, c.tenant, format_text(form, {format_arg_str(trunks.get(trunk, col_name))}));
}

// Why a trunk cannot carry the call; nullptr when it can.
const char* trunk_unusable(int trunk, int tenant) {
    if (!trunk_of_tenant(trunk, tenant)) return "The trunk %s is not a trunk of this tenant. Skipping it...";
    if (trunks.get(trunk, col_dis) == value_true) return "The trunk %s is disabled. Skipping it...";
    if (trunks.get(trunk, str("dir")) == "i") return "The trunk %s is inbound only. Skipping it...";
    str type = trunks.get(trunk, str("type"));
    if (type == "register" && trunk_not_registered(trunk))
        return "The registration type trunk %s is not registered. Skipping it...";
    if (type == "options" && trunk_not_registered(trunk))
        return "The options type trunk %s is not registered. Skipping it...";
    return nullptr;
}

}  // namespace

bool dial_plan_of_tenant(int plan, int tenant) {
    return plan > 0 && dial_plan.exists(plan) && dial_plan.get(plan, col_domain).to_int() == tenant;
}

void dial_plan_placeholders(dial_plan_placeholder_map& placeholders, int tenant, int trunk, int account) {
    str host;
    if (trunk) {
        host = trunks.get(trunk, str("reg_registrar"));
        if (host.empty()) host = trunks.get(trunk, str("outbound_proxy"));
    }
    placeholders['r'] = host;
    placeholders['c'] = str();
    placeholders['d'] = domain_name(tenant);
    placeholders['x'] = users.get(account, str("param1"));
    placeholders['y'] = users.get(account, str("param2"));
    placeholders['z'] = users.get(account, str("param3"));
}

bool coline_free_on_trunk(int trunk, int coline) {
    return colines.exists(coline) && colines.get(coline, col_trunk) == str(trunk) && colines.get(coline, col_leg).empty();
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
    route_context c{plan, call, tenant, account, dial_plan.get(plan, col_name), domain_name(tenant), str()};
    c.subject = number + "@" + c.tenant_name;
    dial_plan_placeholder_map placeholders;
    for (const auto& [rule_preference, row] : plan_rules(plan)) {
        if (rule_preference <= start_preference) continue;
        if (int flag = active_service_flag(tenant, dial_plan_entry.get(row, col_sf))) {
            ROUTE_LOG(call, 7, tenant,
                      format_text("Skip rule %d because of service flag %s",
                                  {format_arg_int(rule_preference), format_arg_str(account_name(flag))}));
            continue;
        }
        str pattern = dial_plan_entry.get(row, col_pattern);
        bool simple = false;
        str matched;
        dial_plan_pattern_match(tenant, call, pattern, number, simple, matched);
        str stored = dial_plan_entry.get(row, col_replacement);
        str replacement = stored.empty() ? str("*") : stored;
        str kind = dial_plan_entry.get(row, col_trunk);
        trunk = kind.to_int();
        if (kind == "-" || kind == ".") {
            dial_plan_placeholders(placeholders, tenant, 0, account);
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
            dial_plan_placeholders(placeholders, tenant, 0, account);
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
            dial_plan_placeholders(placeholders, tenant, 0, account);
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
        if (const char* why = trunk_unusable(trunk, tenant)) {
            skip_trunk_log(c, why, trunk);
            continue;
        }
        if (coline && !coline_free_on_trunk(trunk, coline)) {
            int line_account = users.find(users_type, colines_table_name, users_id, str(coline));
            if (line_account)
                ROUTE_LOG(call, 9, tenant,
                          format_text("Skipping pattern match because call is restricted to CO-line %s",
                                      {format_arg_str(account_name(line_account))}));
            continue;
        }
        dial_plan_placeholders(placeholders, tenant, trunk, account);
        str host = placeholders['r'];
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
                               format_arg_str(trunks.get(trunk, col_name))}));
        result.code = 0;
        return result;
    }
    return result;
}

str dial_plan_rule_cmc(int call, int tenant, const str& number, int coline_account) {
    str local = domain_local_number.provided() ? domain_local_number(tenant, number) : number;
    int plan = cobjs.get(call, col_dialplan).to_int();
    if (!dial_plan_of_tenant(plan, tenant)) return str();
    int coline_trunk = 0;
    if (coline_account) coline_trunk = colines.get(users.get(coline_account, users_id).to_int(), col_trunk).to_int();
    str subject = local + "@" + domain_name(tenant);
    for (const auto& [rule_preference, row] : plan_rules(plan)) {
        str kind = dial_plan_entry.get(row, col_trunk);
        int rule_trunk = kind.to_int();
        if (rule_trunk && coline_trunk && rule_trunk != coline_trunk) continue;
        if (rule_trunk && !trunk_of_tenant(rule_trunk, tenant)) {
            LOG_AT_WITH_DOMAIN(log_trunk, 6, tenant,
                               format_text("The trunk %s is not a trunk of this tenant. Skipping it...",
                                           {format_arg_str(trunks.get(rule_trunk, col_name))}));
            continue;
        }
        if (int flag = active_service_flag(tenant, dial_plan_entry.get(row, col_sf))) {
            LOG_AT_WITH_DOMAIN(log_trunk, 7, tenant,
                               format_text("Skip rule %d because of service flag %s",
                                           {format_arg_int(rule_preference), format_arg_str(account_name(flag))}));
            continue;
        }
        str pattern = dial_plan_entry.get(row, col_pattern);
        bool simple = false;
        str matched;
        dial_plan_pattern_match(tenant, call, pattern, local, simple, matched);
        bool hit = simple && !matched.empty();
        if (!simple) {
            str replacement = dial_plan_entry.get(row, col_replacement);
            str templ = !kind.is_integer() && !(kind == "*") ? replacement : dial_plan_uri_template(replacement);
            if (templ.empty()) templ = str("*");
            str rewrite = str("!^(") + pattern + ")@.*!" + templ + "!i";
            hit = !regex_substitute(subject, rewrite).empty();
        }
        if (hit) return dial_plan_entry.get(row, col_cmc);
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
    int fallback = domains.get(tenant, col_default_dialplan).to_int();
    if (!dial_plan_of_tenant(fallback, tenant))
        LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                           format_text("Domain %s does not have dialplan set", {format_arg_str(domain_name(tenant))}));
    return fallback;
}
