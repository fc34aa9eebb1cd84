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
#include <cstring>

namespace {

const str type_acds("acds");

// A decision line: the call's log when there is a call, the system log always.
void decision(int call, int tenant, const char* pattern, const str& name) {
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
    for (int call : cobjs.find_all(cobj_col::iu, queue, cobj_col::type, str("acd"))) {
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
    int primary = cobjs.get(call, cobj_col::leg);
    return primary && legs.has_value(primary, leg_col::ext);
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

bool agent_available(const queue_terms& terms, int tenant, int call, int queue, const str& name, int agent,
                     int wrapup_seconds, bool single_call, bool condition_logout) {
    // A copy: a refusal's logout may reach other agents' kept facts.
    const acd_agent_facts facts = acd_agent_kept_facts(agent);
    str rejected = call ? cobjs.get(call, cobj_col::rejected) : str();
    if (!rejected.empty() && int_set(rejected).contains(agent)) {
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
    int_set active = account_active_legs(agent);
    if (!active.empty()) {
        bool several = !single_call && terms.multicall;
        if (!several) {
            if (active.size() == 1)
                decision(call, tenant,
                         format_text("Extension %s has 1 more call (Call %d)",
                                     {format_arg_str(name), format_arg_int(legs.get(active.front(), leg_col::ref))}));
            else
                decision(call, tenant,
                         format_text("Extension %s has %d more calls",
                                     {format_arg_str(name), format_arg_int(int(active.size()))}));
            return false;
        }
        if (facts.cw == "false") {
            decision(call, tenant, "Extension %s has call waiting disabled", name);
            return false;
        }
        if (call)
            for (int leg : active)
                if (legs.get(leg, leg_col::ref) == call) {
                    decision(call, tenant, "Extension %s is already in the call", name);
                    return false;
                }
    }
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
                           condition_logout);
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
        if (agent_available(terms, tenant, call, queue, name, agent, wrapup_seconds, false, !login_ignored)) {
            acd_call_log_named(call, tenant, queue, queue_name, 9,
                               pool_line("Agent %s from %s is available", name, label));
            result.insert(agent);
        } else {
            acd_call_log_named(call, tenant, queue, queue_name, 9,
                               pool_line("Agent %s from %s is not available", name, label));
        }
    }
}

int_set acd_available_agents(int tenant, int call, int queue) {
    acd_agent_moment now;
    int wrapup = acd_setting(queue, acds::recover_time).to_int();
    str ignore = acd_setting(queue, acds::ignore_login);
    int_set result;
    std::vector<str> primary = names_of(acd_setting(queue, acds::all_agents));
    acd_pool_available_agents(tenant, queue, str("pool 0"), call, result, primary, ignore == "all", wrapup);
    int primary_available = int(result.size());
    int primary_registered = acd_pool_registered_count(tenant, primary);
    int registered = primary_registered;
    for (int n = 1; n <= 5; n++) {
        str kind = acd_setting(queue, acd_slot_setting(acd_slot_column::cond, n));
        str pool = acd_setting(queue, acd_slot_setting(acd_slot_column::pool, n));
        if (kind.empty() || pool.empty()) continue;
        str argument = acd_setting(queue, acd_slot_setting(acd_slot_column::parm, n));
        if (!acd_condition_holds(tenant, queue, call, kind, argument, int(result.size()), primary_available, registered,
                                 primary_registered))
            continue;
        std::vector<str> names = names_of(pool);
        acd_pool_available_agents(tenant, queue, format_text("pool %d", {format_arg_int(n)}), call, result, names,
                                  !ignore.empty(), wrapup);
        registered += acd_pool_registered_count(tenant, names);
    }
    if (call) result.erase_all(int_set(cobjs.get(call, cobj_col::rejected)));
    if (result.empty()) acd_call_log(call, tenant, queue, 8, str("No agents available"));
    else acd_call_log(call, tenant, queue, 8, str("Available agents: ") + acd_agent_name_list(result));
    return result;
}

namespace {

// The primary agents' walk; line writes each line with the queue's prefix.
template <class Line>
int_set primary_walk(int tenant, int queue, bool single_call, Line line) {
    bool ignore_all = acd_setting(queue, acds::ignore_login) == "all";
    int wrapup = acd_setting(queue, acds::recover_time).to_int();
    queue_terms terms = terms_of(queue);
    int_set result;
    for (int agent : acd_parse_agent_list(tenant, queue, acd_setting(queue, acds::all_agents), true)) {
        str name = account_name(agent);
        if (!ignore_all && !acd_agent_logged_in(agent, queue)) {
            line(9, format_text("Agent %s is not logged in", {format_arg_str(name)}));
            continue;
        }
        if (agent_available(terms, tenant, 0, queue, name, agent, wrapup, single_call, !ignore_all)) result.insert(agent);
        else line(9, format_text("Agent %s is not available", {format_arg_str(name)}));
    }
    line(8, str("Available agents in pool 0: ") + acd_agent_name_list(result));
    return result;
}

}  // namespace

int_set acd_available_primary_agents(int tenant, int queue, bool single_call) {
    return primary_walk(tenant, queue, single_call,
                        [&](int level, const str& text) { acd_log(level, queue, tenant, text); });
}

int_set acd_call::available_primary_agents(bool single_call) const {
    return primary_walk(tenant, queue, single_call, [&](int level, const str& text) { log(level, text); });
}
