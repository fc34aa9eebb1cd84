#include "features/queues/queue_availability.h"
#include "calls/call_queries.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/endpoints.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/call_handler.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_conditions.h"
#include "features/queues/queue_login.h"
#include "calls/ring_devices.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "sip/registration_contacts.h"
#include "util/text.h"
#include "calls/call_records.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "storage/table.h"
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace {

const str type_acds("acds");

bool queue_log_wanted(int tenant, int level) {
    return log_enabled(log_app, level) || (tenant > 0 && log_enabled_for_domain(log_app, level, tenant));
}

// Whether a decision line is written at all: a call's log takes every line.
bool decision_wanted(int call, int tenant) { return call || queue_log_wanted(tenant, 8); }

// A decision line: the call's log when there is a call, the system log always.
void decision(int call, int tenant, const char* pattern, const str& name) {
    if (!decision_wanted(call, tenant)) return;
    str text = format_text(pattern, {format_arg_str(name)});
    if (call) cobj_log(call, log_app, 8, tenant, text, empty_str);
    else LOG_AT_WITH_DOMAIN(log_app, 8, tenant, text);
}

void decision(int call, int tenant, const str& text) {
    if (call) cobj_log(call, log_app, 8, tenant, text, empty_str);
    else LOG_AT_WITH_DOMAIN(log_app, 8, tenant, text);
}

// The reason refuses the agent; the queue's reglogout may log it out too.
bool refused(int tenant, int queue, int agent, bool condition_logout, const char* condition) {
    if (condition_logout) acd_agent_condition_logout(tenant, agent, queue, str(condition));
    return false;
}

bool has_queued_call(int queue) {
    for (int call : cobjs.find_all(cobj_col::app_account, queue, cobj_col::app_name, str("acd"))) {
        if (acd_phase_waits(acd_call_phase(call))) return true;
    }
    return false;
}

str caller_number(int tenant, int call) {
    if (!call) return str();
    str user = name_addr::from_text(cobjs.get(call, cobj_col::from)).uri.get_user();
    return phone_number_forms::domain_global_number(tenant, user);
}

bool caller_is_internal(int call) {
    int primary = cobjs.get(call, cobj_col::primary_leg);
    return primary && legs.has_value(primary, leg_col::account);
}

std::vector<str> names_of(const str& list) { return str_split(list, ' ', -1); }

// The pattern's two "%s" filled with the name and the label, as format_text
// fills them: the walk writes one for every agent of every question.
str pool_line(const char* pattern, const str& name, const str& label) {
    const char* first = strstr(pattern, "%s");
    const char* second = first ? strstr(first + 2, "%s") : nullptr;
    if (!second) return format_text(pattern, {format_arg_str(name), format_arg_str(label)});
    str line;
    line.reserve(int(strlen(pattern)) + name.length() + label.length());
    line.append(pattern, int(first - pattern));
    line += name;
    line.append(first + 2, int(second - first - 2));
    line += label;
    line += second + 2;
    return line;
}

}  // namespace

namespace {

// The queue's settings that each agent's decision reads, read once per walk.
struct queue_terms {
    bool multicall = false, no_cell_phones = false;
    int priority = 0;
};

queue_terms terms_of(int queue) {
    queue_terms t;
    t.multicall = acd_setting(queue, acds::multicall) == "true";
    t.no_cell_phones = acd_setting(queue, acds::ncf) == "true";
    t.priority = acd_setting(queue, acds::prio).to_int();
    return t;
}

// The call's rejected agents, read once per question.
id_set rejected_of(int call) { return cobjs.get(call, cobj_col::rejected_by); }

// Whether the agent's calls in progress refuse the call, with the line.
bool calls_refuse(const queue_terms& terms, int tenant, int call, const str& name, int agent, bool single_call,
                  const acd_agent_facts& facts) {
    int_set active = account_active_legs(agent);
    if (active.empty()) return false;
    bool several = !single_call && terms.multicall;
    if (!several) {
        if (!decision_wanted(call, tenant)) return true;
        if (active.size() == 1)
            decision(call, tenant,
                     format_text("Extension %s has 1 more call (Call %d)",
                                 {format_arg_str(name), format_arg_int(legs.get(active.front(), leg_col::call))}));
        else
            decision(call, tenant,
                     format_text("Extension %s has %d more calls",
                                 {format_arg_str(name), format_arg_int(int(active.size()))}));
        return true;
    }
    if (facts.cw == "false") {
        decision(call, tenant, "Extension %s has call waiting disabled", name);
        return true;
    }
    if (call)
        for (int leg : active)
            if (legs.get(leg, leg_col::call) == call) {
                decision(call, tenant, "Extension %s is already in the call", name);
                return true;
            }
    return false;
}

// known: the agent's facts as a roster still current holds them, or null.
bool agent_available(const queue_terms& terms, int tenant, int call, int queue, const str& name, int agent,
                     int wrapup_seconds, bool single_call, bool condition_logout, const id_set& rejected,
                     const acd_agent_facts* known) {
    // Read only before a refusal's logout, which may reach the kept facts;
    // nothing else this asks keeps facts of agents.
    const acd_agent_facts& facts = known ? *known : acd_agent_kept_facts(agent);
    if (!rejected.empty() && rejected.contains(agent)) {
        decision(call, tenant, "Extension %s rejected the call", name);
        return false;
    }
    if (account_in_dnd(agent, 0)) {
        decision(call, tenant, "Extension %s is on DND", name);
        return refused(tenant, queue, agent, condition_logout, "dnd");
    }
    const str& avail = facts.avail;
    if (wrapup_seconds > 0 && !avail.empty() &&
        usec_time::diff_seconds(scheduler_now(), usec_time::from_hex(avail)) < wrapup_seconds) {
        decision(call, tenant, "Extension %s is in wrap-up time", name);
        return false;
    }
    // Most agents asked have no leg at all: the index's count settles it
    // without making a set.
    if (legs.count(leg_col::account, agent) > 0 && calls_refuse(terms, tenant, call, name, agent, single_call, facts))
        return false;
    bool can_take = facts.extension ? account_can_take_call_given(agent, facts.cw, facts.lines, true, false,
                                                                  call && caller_is_internal(call) ? 1 : 0)
                                    : account_can_take_call(agent, true, false, call && caller_is_internal(call) ? 1 : 0);
    if (!can_take) {
        decision(call, tenant, "Extension %s cannot have more calls", name);
        return false;
    }
    registration_sets devices = acd_agent_registrations(agent);
    bool cell_off = false;
    if (!facts.cell_always && !extension_cell_phone_enabled(agent, false)) {
        decision(call, tenant, "Extension %s is outside of working hours", name);
        devices.push.clear();
        devices.contacts.erase_all(devices.webrtc_push);
        cell_off = true;
    }
    if (devices.empty()) {
        if (cell_off) {
            decision(call, tenant, "Extension %s is outside working hours", name);
            return refused(tenant, queue, agent, condition_logout, "reg");
        }
        if (!extension_call_precheck(agent, caller_number(tenant, call))) {
            decision(call, tenant, "Extension %s cell phone is not enabled", name);
            return refused(tenant, queue, agent, condition_logout, "reg");
        }
        if (terms.no_cell_phones) {
            decision(call, tenant, "Extension %s has no registrations and will not get calls on cell phone in this ACD",
                     name);
            return refused(tenant, queue, agent, condition_logout, "reg");
        }
        const str& cell = facts.cell_acd;
        if (cell != "unreg" && cell != "true") {
            decision(call, tenant, "Extension %s has no registrations and does not include the cell phone", name);
            return refused(tenant, queue, agent, condition_logout, "reg");
        }
    }
    int priority = terms.priority;
    if (priority != 0) {
        for (int other : accounts_find_active(users_domain, str(tenant), users_type, type_acds)) {
            if (other == queue) continue;
            int p = acd_setting(other, acds::prio).to_int();
            if (p == 0 || p >= priority || !acd_agent_logged_in(agent, other) || !has_queued_call(other)) continue;
            decision(call, tenant, "Free agent %s is not selected because a higher priority ACD has calls waiting for it",
                     name);
            return false;
        }
    }
    return true;
}

}  // namespace

bool acd_agent_available(int tenant, int call, int queue, const str& name, int agent, int wrapup_seconds,
                         bool single_call, bool condition_logout) {
    return agent_available(terms_of(queue), tenant, call, queue, name, agent, wrapup_seconds, single_call,
                           condition_logout, rejected_of(call), nullptr);
}

void acd_agent_condition_logout(int tenant, int agent, int queue, const str& condition) {
    str policy = acd_setting_with_fallback(tenant, queue, acds::reglogout, domains::reglogout, setting_reglogout);
    for (const str& raw : str_split(policy, ';', -1)) {
        if (raw.trim(str(" \t\r\n")) != condition) continue;
        LOG_AT_WITH_DOMAIN(log_register, 5, tenant,
                           format_text("Logging user %s out from all queues because of condition %s",
                                       {format_arg_str(account_name(agent)), format_arg_str(condition)}));
        acd_agent_logout_all(agent, str("auto"));
    }
}

void acd_pool_available_agents(int tenant, int queue, const str& label, int call, int_set& result,
                               const std::vector<str>& names, bool login_ignored, int wrapup_seconds) {
    // Without fra the forward target is the account itself.
    bool follow = acd_setting(queue, acds::fra) == "true";
    const std::vector<int> found = acd_pool_accounts(tenant, names);
    str queue_name = call ? account_name(queue) : str();
    queue_terms terms = terms_of(queue);
    for (size_t i = 0; i < names.size(); i++) {
        const str& name = names[i];
        if (name.empty()) continue;
        int agent = found[i];
        if (follow) agent = acd_agent_forward_target(tenant, queue, agent);
        if (!agent) {
            acd_call_log_named(call, tenant, queue, queue_name, 5,
                               pool_line("Account %s in %s is not an valid account", name, label));
            continue;
        }
        if (result.contains(agent)) continue;
        if (!acd_agent_kept_facts(agent).extension) {
            acd_call_log_named(call, tenant, queue, queue_name, 5,
                               pool_line("Account %s in %s is not an extension", name, label));
            continue;
        }
        if (!login_ignored && !acd_agent_logged_in(agent, queue)) {
            acd_call_log_named(call, tenant, queue, queue_name, 9,
                               pool_line("Agent %s from %s is not logged in", name, label));
            continue;
        }
        if (agent_available(terms, tenant, call, queue, name, agent, wrapup_seconds, false, !login_ignored,
                            rejected_of(call), nullptr)) {
            acd_call_log_named(call, tenant, queue, queue_name, 9,
                               pool_line("Agent %s from %s is available", name, label));
            result.insert(agent);
        } else {
            acd_call_log_named(call, tenant, queue, queue_name, 9,
                               pool_line("Agent %s from %s is not available", name, label));
        }
    }
}

namespace {

// What a question reads of a queue and its lists that changes only with the
// settings, the accounts and their names: each pool's names and the accounts
// they find, the agents' kind, and every line a pool walk writes, made once.
// The agents' logins are kept beside it, read again when the login map
// changed. Held by a shared pointer: a refusal's logout inside a walk changes
// the accounts and so drops the roster the walk still reads.
struct roster_entry {
    str name;
    int account = 0;
    bool extension = false;
    bool logged_in = false;
    // Of an extension, as acd_agent_kept_facts answered when the roster was made.
    acd_agent_facts facts;
    // "[ACD <queue>] " and the pool walk's line of each outcome.
    str invalid, not_extension, not_logged_in, available, not_available;
};

struct roster_pool {
    str label, kind, argument;
    std::vector<roster_entry> entries;
    // The distinct extensions the names find, for the registered count.
    std::vector<int> extensions;
};

// The primary agents as the head-of-line walk takes them: the extensions of
// all_agents by ascending id, their names and lines.
struct roster_primary {
    int agent = 0;
    bool logged_in = false;
    acd_agent_facts facts;
    str name, not_logged_in, not_available;
};

struct roster_stamp {
    uint64_t acds = 0, users = 0, aliases = 0, tenants = 0, extensions = 0, settings = 0, kept = 0;
    bool operator==(const roster_stamp&) const = default;
};

roster_stamp roster_stamp_now() {
    return {acds::rows.change_count(),   users::rows.change_count(),      user_alias::rows.change_count(),
            domains::rows.change_count(), extensions::rows.change_count(), settings_generation(),
            acd_agent_kept_generation()};
}

struct queue_roster {
    roster_stamp stamp;
    uint64_t logins = 0;
    int tenant = 0;
    str prefix;
    queue_terms terms;
    int wrapup = 0;
    str ignore;
    bool follow = false;
    // Pool 0, then the pools 1 to 5 whose condition and list are set.
    std::vector<roster_pool> pools;
    std::vector<roster_primary> primary;
    // Every account the lists find, by ascending id, with its name.
    std::vector<std::pair<int, str>> names;
    // The last list of names written and its agents: most questions in a
    // row find the same agents.
    int_set listed;
    str list;
};

using roster_ptr = std::shared_ptr<queue_roster>;

std::unordered_map<int, roster_ptr>& rosters() {
    static std::unordered_map<int, roster_ptr> kept;
    return kept;
}
// Past this many queues kept, all are made again.
constexpr size_t rosters_most = 4096;

str prefixed(const str& prefix, const char* pattern, const str& name, const str& label) {
    str line = prefix;
    line += pool_line(pattern, name, label);
    return line;
}

void note_name(queue_roster& r, int account) {
    if (account) r.names.emplace_back(account, account_name(account));
}

void fill_logins(queue_roster& r, int queue) {
    for (roster_pool& pool : r.pools)
        for (roster_entry& e : pool.entries)
            if (e.account && e.extension) e.logged_in = acd_agent_logged_in(e.account, queue);
    for (roster_primary& p : r.primary) p.logged_in = acd_agent_logged_in(p.agent, queue);
    // Taken after: the questions may have built entries of the map.
    r.logins = acd_login_generation();
}

roster_ptr make_roster(int tenant, int queue) {
    auto r = std::make_shared<queue_roster>();
    r->tenant = tenant;
    r->prefix = str("[ACD ") + account_name(queue) + "] ";
    r->terms = terms_of(queue);
    r->wrapup = acd_setting(queue, acds::recover_time).to_int();
    r->ignore = acd_setting(queue, acds::ignore_login);
    r->follow = acd_setting(queue, acds::fra) == "true";
    for (int n = 0; n <= 5; n++) {
        roster_pool pool;
        std::vector<str> names;
        if (n == 0) {
            pool.label = str("pool 0");
            names = names_of(acd_setting(queue, acds::all_agents));
        } else {
            pool.kind = acd_setting(queue, acd_slot_setting(acd_slot_column::cond, n));
            str list = acd_setting(queue, acd_slot_setting(acd_slot_column::pool, n));
            if (pool.kind.empty() || list.empty()) continue;
            pool.argument = acd_setting(queue, acd_slot_setting(acd_slot_column::parm, n));
            pool.label = format_text("pool %d", {format_arg_int(n)});
            names = names_of(list);
        }
        const std::vector<int> accounts = acd_pool_accounts(tenant, names);
        for (size_t i = 0; i < names.size(); i++) {
            if (names[i].empty()) continue;
            roster_entry e;
            e.name = names[i];
            e.account = accounts[i];
            e.extension = e.account && acd_agent_kept_facts(e.account).extension;
            if (e.extension) e.facts = acd_agent_kept_facts(e.account);
            if (e.extension && std::find(pool.extensions.begin(), pool.extensions.end(), e.account) ==
                                   pool.extensions.end())
                pool.extensions.push_back(e.account);
            e.invalid = prefixed(r->prefix, "Account %s in %s is not an valid account", e.name, pool.label);
            e.not_extension = prefixed(r->prefix, "Account %s in %s is not an extension", e.name, pool.label);
            e.not_logged_in = prefixed(r->prefix, "Agent %s from %s is not logged in", e.name, pool.label);
            e.available = prefixed(r->prefix, "Agent %s from %s is available", e.name, pool.label);
            e.not_available = prefixed(r->prefix, "Agent %s from %s is not available", e.name, pool.label);
            note_name(*r, e.account);
            pool.entries.push_back(std::move(e));
        }
        r->pools.push_back(std::move(pool));
    }
    if (!r->follow) {
        for (int agent : acd_parse_agent_list(tenant, queue, acd_setting(queue, acds::all_agents), false)) {
            roster_primary p;
            p.agent = agent;
            p.facts = acd_agent_kept_facts(agent);
            p.name = account_name(agent);
            p.not_logged_in = r->prefix + format_text("Agent %s is not logged in", {format_arg_str(p.name)});
            p.not_available = r->prefix + format_text("Agent %s is not available", {format_arg_str(p.name)});
            r->primary.push_back(std::move(p));
        }
    }
    std::sort(r->names.begin(), r->names.end());
    r->names.erase(std::unique(r->names.begin(), r->names.end()), r->names.end());
    fill_logins(*r, queue);
    // Making it reads settings, which may clear an expired one.
    r->stamp = roster_stamp_now();
    return r;
}

roster_ptr roster_of(int tenant, int queue) {
    auto& kept = rosters();
    auto it = kept.find(queue);
    if (it != kept.end() && it->second->tenant == tenant && it->second->stamp == roster_stamp_now()) {
        if (it->second->logins != acd_login_generation()) fill_logins(*it->second, queue);
        return it->second;
    }
    if (it == kept.end() && kept.size() >= rosters_most) kept.clear();
    roster_ptr made = make_roster(tenant, queue);
    kept[queue] = made;
    return made;
}

// A line of the walk: into the call's log, or the system's when there is no
// call (tested for its level before anything is written).
void walk_line(int call, int tenant, int level, const str& line) {
    if (call) cobj_log(call, log_app, level, tenant, line, empty_str);
    else LOG_AT_WITH_DOMAIN(log_app, level, tenant, line);
}

// The login of the roster while the map is as it was read; otherwise, and
// for an agent reached through a forward, asked anew.
bool roster_logged_in(const queue_roster& r, const roster_entry& e, int agent, int queue) {
    if (agent == e.account && r.logins == acd_login_generation()) return e.logged_in;
    return acd_agent_logged_in(agent, queue);
}

void roster_pool_walk(const queue_roster& r, const roster_pool& pool, int tenant, int queue, int call,
                      const id_set& rejected, int_set& result, bool login_ignored) {
    for (const roster_entry& e : pool.entries) {
        int agent = e.account;
        if (r.follow) agent = acd_agent_forward_target(tenant, queue, agent);
        if (!agent) {
            walk_line(call, tenant, 5, e.invalid);
            continue;
        }
        if (result.contains(agent)) continue;
        if (!(agent == e.account ? e.extension : acd_agent_kept_facts(agent).extension)) {
            walk_line(call, tenant, 5, e.not_extension);
            continue;
        }
        if (!login_ignored && !roster_logged_in(r, e, agent, queue)) {
            walk_line(call, tenant, 9, e.not_logged_in);
            continue;
        }
        // The roster's facts while nothing they rest on changed, which a
        // refusal's logout earlier in the walk may have done.
        const acd_agent_facts* known = agent == e.account && r.stamp == roster_stamp_now() ? &e.facts : nullptr;
        if (agent_available(r.terms, tenant, call, queue, e.name, agent, r.wrapup, false, !login_ignored, rejected,
                            known)) {
            walk_line(call, tenant, 9, e.available);
            result.insert(agent);
        } else {
            walk_line(call, tenant, 9, e.not_available);
        }
    }
}

// The names of the agents by ascending id, blank-separated, as
// acd_agent_name_list writes them.
str roster_name_list(queue_roster& r, const int_set& agents) {
    if (!r.list.empty() && r.listed == agents) return r.list;
    str out;
    for (int agent : agents) {
        if (!out.empty()) out += ' ';
        auto it = std::lower_bound(r.names.begin(), r.names.end(), std::pair<int, str>(agent, str()),
                                   [](const std::pair<int, str>& a, const std::pair<int, str>& b) {
                                       return a.first < b.first;
                                   });
        if (it != r.names.end() && it->first == agent) out += it->second;
        else out += account_name(agent);
    }
    r.listed = agents;
    r.list = out;
    return out;
}

}  // namespace

int_set acd_available_agents(int tenant, int call, int queue) {
    acd_agent_moment now;
    roster_ptr held = roster_of(tenant, queue);
    queue_roster& r = *held;
    id_set rejected = rejected_of(call);
    int_set result;
    const roster_pool& primary = r.pools.front();
    roster_pool_walk(r, primary, tenant, queue, call, rejected, result, r.ignore == "all");
    int primary_available = int(result.size());
    int primary_registered = acd_extensions_registered_count(primary.extensions);
    int registered = primary_registered;
    for (size_t i = 1; i < r.pools.size(); i++) {
        const roster_pool& pool = r.pools[i];
        if (!acd_condition_holds(tenant, queue, call, pool.kind, pool.argument, int(result.size()), primary_available,
                                 registered, primary_registered))
            continue;
        roster_pool_walk(r, pool, tenant, queue, call, rejected, result, !r.ignore.empty());
        registered += acd_extensions_registered_count(pool.extensions);
    }
    if (call)
        for (int agent : rejected) result.erase(agent);
    if (!call && !queue_log_wanted(tenant, 8)) return result;
    if (result.empty()) acd_call_log(call, tenant, queue, 8, str("No agents available"));
    else acd_call_log(call, tenant, queue, 8, str("Available agents: ") + roster_name_list(r, result));
    return result;
}

namespace {

// The primary agents' walk; line writes each line with the queue's prefix,
// whole takes the lines the roster made with it.
template <class Line, class Whole>
int_set primary_walk(int tenant, int queue, bool single_call, bool log_wanted, Line line, Whole whole) {
    roster_ptr held = roster_of(tenant, queue);
    queue_roster& r = *held;
    bool ignore_all = r.ignore == "all";
    const id_set none{};
    int_set result;
    if (!r.follow) {
        for (const roster_primary& p : r.primary) {
            bool logged_in = r.logins == acd_login_generation() ? p.logged_in : acd_agent_logged_in(p.agent, queue);
            if (!ignore_all && !logged_in) {
                whole(9, p.not_logged_in);
                continue;
            }
            const acd_agent_facts* known = r.stamp == roster_stamp_now() ? &p.facts : nullptr;
            if (agent_available(r.terms, tenant, 0, queue, p.name, p.agent, r.wrapup, single_call, !ignore_all, none,
                                known))
                result.insert(p.agent);
            else whole(9, p.not_available);
        }
    } else {
        for (int agent : acd_parse_agent_list(tenant, queue, acd_setting(queue, acds::all_agents), true)) {
            str name = account_name(agent);
            if (!ignore_all && !acd_agent_logged_in(agent, queue)) {
                if (log_wanted) line(9, format_text("Agent %s is not logged in", {format_arg_str(name)}));
                continue;
            }
            if (agent_available(r.terms, tenant, 0, queue, name, agent, r.wrapup, single_call, !ignore_all, none,
                                nullptr))
                result.insert(agent);
            else if (log_wanted) line(9, format_text("Agent %s is not available", {format_arg_str(name)}));
        }
    }
    if (log_wanted) line(8, str("Available agents in pool 0: ") + roster_name_list(r, result));
    return result;
}

}  // namespace

int_set acd_available_primary_agents(int tenant, int queue, bool single_call) {
    return primary_walk(
        tenant, queue, single_call, queue_log_wanted(tenant, 8),
        [&](int level, const str& text) { acd_log(level, queue, tenant, text); },
        [&](int level, const str& line) { LOG_AT_WITH_DOMAIN(log_app, level, tenant, line); });
}

int_set acd_call::available_primary_agents(bool single_call) const {
    return primary_walk(
        tenant, queue, single_call, true, [&](int level, const str& text) { log(level, text); },
        [&](int level, const str& line) { walk_line(call, tenant, level, line); });
}
