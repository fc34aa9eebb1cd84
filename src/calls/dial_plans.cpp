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

// What a rule's trunk column names: a refusal ("-"), a number the plan does
// not know ("."), a local account ("+"), the loopback through the system
// ("*"), else a trunk by its id; a column that reads as no number is none.
enum class rule_kind { refusal, not_found, account, loopback, trunk, none };

struct rule_target {
    rule_kind kind = rule_kind::none;
    int trunk = 0;   // the column as a number: the trunk's id, 0 for every other kind
};

rule_target rule_target_of(const str& column) {
    if (column == "-") return {rule_kind::refusal, 0};
    if (column == ".") return {rule_kind::not_found, 0};
    if (column == "+") return {rule_kind::account, 0};
    if (column == "*") return {rule_kind::loopback, 0};
    int trunk = column.to_int();
    return {trunk ? rule_kind::trunk : rule_kind::none, trunk};
}

// One rule as the walk takes it: its cells, its target and how its pattern
// matched the number (a simple pattern's match; a regular expression is
// evaluated by the kind's step, as its candidate).
struct plan_rule {
    int preference = 0;
    const str* pattern = nullptr;
    const str* stored = nullptr;        // the replacement as stored
    const str* replacement = nullptr;   // "*" for an empty one
    rule_target target;
    bool simple = false;
    str matched;
};

// One evaluation: the request, the names its lines give, the placeholders
// every rule shares ("d", "x", "y", "z"; "r" and "c" are each rule's), the
// last trunk test made and what the walk found so far.
struct route_walk {
    const dial_plan_request& request;
    str plan_name, tenant_name, subject;
    dial_plan_placeholder_map placeholders;
    int tested_trunk = 0;
    const char* tested_why = nullptr;
    dial_plan_route_result& found;
};

// The candidate of a regular-expression rule, built and logged as every
// destination kind does.
str rewrite_candidate(const route_walk& w, const str& pattern, const str& replacement) {
    str templ = dial_plan_uri_template(replacement);
    str rewrite;
    rewrite.reserve(pattern.length() + templ.length() + 4);
    rewrite.append_char('!');
    rewrite += pattern;
    rewrite.append_char('!');
    rewrite += templ;
    rewrite += "!i";
    ROUTE_LOG(w.request.call_object, 9, w.request.tenant,
              format_text("Dialplan: Evaluating %s against %s", {format_arg_str(rewrite), format_arg_str(w.subject)}));
    return regex_substitute_with_escapes(w.subject, rewrite, w.placeholders);
}

void evaluating_log(const route_walk& w, const str& pattern) {
    ROUTE_LOG(w.request.call_object, 9, w.request.tenant,
              format_text("Dialplan: Evaluating %s against %s", {format_arg_str(pattern), format_arg_str(w.subject)}));
}

void skip_trunk_log(const route_walk& w, const char* form, int trunk) {
    ROUTE_LOG(w.request.call_object, 6, w.request.tenant, format_text(form, {format_arg_str(trunk_name_cell.of(trunk))}));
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

namespace {

// A plan of another tenant, or none, routes nothing.
bool plan_usable(const dial_plan_request& q) {
    if (dial_plan_of_tenant(q.plan, q.tenant)) return true;
    if (q.account)
        ROUTE_LOG(q.call_object, 5, q.tenant,
                  format_text("No dial plan for user %s available", {format_arg_str(account_name(q.account))}));
    else
        ROUTE_LOG(q.call_object, 5, q.tenant, str("No dial plan available"));
    return false;
}

// The rule's cells, its target and its pattern's simple match; the rule's
// placeholders start empty.
plan_rule read_rule(route_walk& w, int row, int preference) {
    plan_rule r;
    r.preference = preference;
    const table_row& cells = dial_plan_entry::rows.row_or_empty(row);
    r.pattern = &rule_pattern_cell.of(cells);
    dial_plan_pattern_match(w.request.tenant, w.request.call_object, *r.pattern, w.request.number, r.simple, r.matched);
    r.stored = &rule_replacement_cell.of(cells);
    r.replacement = r.stored->empty() ? &star_text : r.stored;
    r.target = rule_target_of(rule_trunk_cell.of(cells));
    w.placeholders['r'] = str();
    w.placeholders['c'] = str();
    return r;
}

// The candidate a rule builds from a simple match, else its regular
// expression's rewrite; simple_form builds the simple one.
template <class Form>
str rule_candidate(const route_walk& w, const plan_rule& r, Form simple_form) {
    if (!r.simple) return rewrite_candidate(w, *r.pattern, *r.replacement);
    evaluating_log(w, *r.pattern);
    return simple_form();
}

// A "-" or "." rule that matches ends the walk: refused (6) or not found (1)
// with the rule's text.
bool refusal_step(route_walk& w, const plan_rule& r) {
    if (rule_candidate(w, r, [&] { return r.matched; }).empty()) return false;
    bool refused = r.target.kind == rule_kind::refusal;
    ROUTE_LOG(w.request.call_object, 5, w.request.tenant,
              format_text(refused ? "Dialplan %s: %s is not allowed" : "Dialplan %s: %s is not found",
                          {format_arg_str(w.plan_name), format_arg_str(w.subject)}));
    w.found.trunk = 0;
    w.found.code = refused ? 6 : 1;
    w.found.text = *r.stored;
    return true;
}

// A "+" rule whose candidate is an account of the tenant ends the walk (5).
bool account_step(route_walk& w, const plan_rule& r) {
    str candidate = rule_candidate(w, r, [&] { return dial_plan_apply_replacement(r.matched, *r.replacement, w.placeholders); });
    if (candidate.empty()) return false;
    if (account_find_by_alias(w.request.tenant, candidate)) {
        ROUTE_LOG(w.request.call_object, 5, w.request.tenant,
                  format_text("Dialplan \"%s\": %s goes to account",
                              {format_arg_str(w.plan_name), format_arg_str(candidate)}));
        w.found.destination = candidate;
        w.found.trunk = 0;
        w.found.code = 5;
        return true;
    }
    ROUTE_LOG(w.request.call_object, 5, w.request.tenant,
              format_text("Dialplan \"%s\": %s is not an extension in domain %s",
                          {format_arg_str(w.plan_name), format_arg_str(candidate), format_arg_str(w.tenant_name)}));
    return false;
}

// A "*" rule whose candidate is an account of the system (in any tenant)
// ends the walk on the loopback (0).
bool loopback_step(route_walk& w, const plan_rule& r) {
    w.placeholders['r'] = str("localhost");
    str candidate =
        rule_candidate(w, r, [&] { return dial_plan_trunk_uri(*r.replacement, r.matched, str("localhost"), w.placeholders); });
    if (candidate.empty()) return false;
    str global;
    int target = loopback_target(w.request.tenant, candidate, global);
    if (!target) {
        ROUTE_LOG(w.request.call_object, 8, w.request.tenant,
                  format_text("Dialplan \"%s\": %s not found in the local system for the Try Loopback",
                              {format_arg_str(w.plan_name), format_arg_str(w.subject)}));
        return false;
    }
    w.found.destination = format_text("sip:%s@%s;user=phone",
                                      {format_arg_str(global), format_arg_str(domain_name(account_domain_id(target)))});
    w.found.preference = r.preference;
    w.found.loopback = true;
    ROUTE_LOG(w.request.call_object, 5, w.request.tenant,
              format_text("Dialplan \"%s\": Match %s to %s on Try Loopback trunk",
                          {format_arg_str(w.plan_name), format_arg_str(w.subject), format_arg_str(w.found.destination)}));
    w.found.code = 0;
    return true;
}

// Whether the rule's trunk may carry the call: usable for the tenant (the
// trunk tests read only rows and states the walk does not change, so a plan's
// rules on one trunk ask once) and holding the call's CO line if it has one.
bool trunk_may_carry(route_walk& w, int trunk) {
    const dial_plan_request& q = w.request;
    if (trunk != w.tested_trunk) {
        w.tested_trunk = trunk;
        w.tested_why = trunk_unusable(trunk, q.tenant);
    }
    if (const char* why = w.tested_why) {
        skip_trunk_log(w, why, trunk);
        return false;
    }
    if (q.coline && !coline_free_on_trunk(trunk, q.coline)) {
        int line_account = users::rows.find(users::type, colines_table_name, users::id, str(q.coline));
        if (line_account)
            ROUTE_LOG(q.call_object, 9, q.tenant,
                      format_text("Skipping pattern match because call is restricted to CO-line %s",
                                  {format_arg_str(account_name(line_account))}));
        return false;
    }
    return true;
}

// A trunk rule whose candidate is built ends the walk on that trunk (0), with
// the CO line the call would take on it.
bool trunk_step(route_walk& w, const plan_rule& r) {
    const dial_plan_request& q = w.request;
    int trunk = r.target.trunk;
    if (!trunk_may_carry(w, trunk)) return false;
    // A simple pattern that did not match builds no destination: no line
    // is chosen for it, so that a busy trunk's notice speaks of a call
    // that could have taken the rule.
    if (r.simple && r.matched.empty()) {
        evaluating_log(w, *r.pattern);
        return false;
    }
    str host = trunk_host(trunk);
    w.placeholders['r'] = host;
    str line_name;
    if (q.coline) {
        line_name = coline_account_name(q.coline);
    } else {
        int line = 0;
        coline_allocate(trunk, str("i"), q.account, str(), str(), str(), line);
        if (line) line_name = coline_account_name(line);
    }
    w.placeholders['c'] = line_name;
    str candidate = rule_candidate(w, r, [&] { return dial_plan_trunk_uri(*r.replacement, r.matched, host, w.placeholders); });
    if (candidate.empty()) return false;
    w.found.destination = candidate;
    w.found.preference = r.preference;
    w.found.coline_name = line_name;
    ROUTE_LOG(q.call_object, 5, q.tenant,
              format_text("Dialplan \"%s\": Match %s to %s on trunk %s",
                          {format_arg_str(w.plan_name), format_arg_str(w.subject), format_arg_str(w.found.destination),
                           format_arg_str(trunk_name_cell.of(trunk))}));
    w.found.code = 0;
    return true;
}

// The rule's step by its kind; true when the walk ends with it.
bool rule_step(route_walk& w, const plan_rule& r) {
    switch (r.target.kind) {
    case rule_kind::refusal:
    case rule_kind::not_found: return refusal_step(w, r);
    case rule_kind::account: return account_step(w, r);
    case rule_kind::loopback: return loopback_step(w, r);
    case rule_kind::trunk: return trunk_step(w, r);
    case rule_kind::none: return false;
    }
    return false;
}

}  // namespace

dial_plan_route_result dial_plan_route(const dial_plan_request& q) {
    dial_plan_route_result found;
    found.preference = q.start_preference;
    if (!plan_usable(q)) return found;
    route_walk w{q, plan_name_cell.of(q.plan), domain_name(q.tenant), str(), {}, 0, nullptr, found};
    w.subject = q.number + "@" + w.tenant_name;
    // d, x, y and z are the same for every rule; r and c are the rule's.
    dial_plan_placeholders(w.placeholders, q.tenant, 0, q.account);
    for (const auto& [preference, row] : plan_rules(q.plan)) {
        if (preference <= q.start_preference) continue;
        str skip = service_flag_skip(q.tenant, row, preference);
        if (!skip.empty()) {
            ROUTE_LOG(q.call_object, 7, q.tenant, skip);
            continue;
        }
        plan_rule r = read_rule(w, row, preference);
        // After a walk without a match the trunk column of the last rule tested.
        found.trunk = r.target.trunk;
        if (rule_step(w, r)) return found;
    }
    return found;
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
