#include "features/queues/queue_agents.h"
#include "calls/call_queries.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/endpoints.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "core/str.h"
#include "features/call_forwarding.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_login.h"
#include "sip/registration_contacts.h"
#include "util/text.h"

namespace {

str queue_setting(int queue, const char* column) { return acd_setting(queue, str(column)); }

str pool_column(const char* prefix, int n) { return format_text("%s%d", {format_arg_cstr(prefix), format_arg_int(n)}); }

bool in_dnd(int account) { return account_in_dnd(account, 0); }

// The agents that count for the group questions: logged into the queue and
// not on do-not-disturb.
bool counts(int agent, int queue) { return acd_agent_logged_in(agent, queue) && !in_dnd(agent); }

bool has_device(int agent) {
    registration_sets devices = account_call_registrations(agent);
    int_set desk = devices.contacts;
    desk.erase_all(devices.webrtc_push);
    return !desk.empty();
}

bool all_busy(int queue, const int_set& agents) {
    if (agents.empty()) return false;
    for (int agent : agents)
        if (counts(agent, queue) && account_active_legs(agent).empty()) return false;
    return true;
}

bool list_names(int tenant, const str& names, int agent) {
    for (const str& name : str_split(names, ' ', -1))
        if (!name.empty() && account_find_by_alias(tenant, name) == agent) return true;
    return false;
}

}  // namespace

int_set acd_parse_agent_list(int tenant, int queue, const str& names, bool follow) {
    int_set out;
    for (const str& name : str_split(names, ' ', -1)) {
        if (name.empty()) continue;
        int account = account_find_by_alias(tenant, name);
        if (follow) account = acd_agent_forward_target(tenant, queue, account);
        if (account && account_is_extension(account)) out.insert(account);
    }
    return out;
}

int acd_agent_forward_target(int tenant, int queue, int account) {
    if (!account_is_extension(account) || queue_setting(queue, "fra") != "true") return account;
    str dnd_forward = account_setting(account, str("dnd_forward"));
    if (!dnd_forward.empty() && in_dnd(account)) {
        acd_log(8, queue, tenant,
                format_text("Account %s is on DND and forwarding calls to %s",
                            {format_arg_str(account_name(account)), format_arg_str(dnd_forward)}));
        account = account_find_by_alias(tenant, dnd_forward);
        if (!account) return 0;
    }
    str cfa = account_setting(account, str("cfa"));
    if (cfa.empty() || !acd_forward_schedule_applies(tenant, account, account_setting(account, str("cfa_times"))))
        return account;
    acd_log(8, queue, tenant,
            format_text("Account %s forwarding all calls to %s",
                        {format_arg_str(account_name(account)), format_arg_str(cfa)}));
    return account_find_by_alias(tenant, cfa);
}

bool acd_forward_schedule_applies(int tenant, int account, const str& schedule) {
    return forward_schedule_applies(0, tenant, account, schedule);
}

int_set acd_all_agents(int tenant, int queue) {
    int_set out = acd_parse_agent_list(tenant, queue, queue_setting(queue, "all_agents"), false);
    for (int n = 1; n <= 5; n++) {
        if (acd_setting(queue, pool_column("cond", n)).empty()) continue;
        out.insert_all(acd_parse_agent_list(tenant, queue, acd_setting(queue, pool_column("pool", n)), false));
    }
    return out;
}

bool acd_lists_agent(int agent, int queue) {
    if (!account_is_acd(queue)) return false;
    int tenant = account_domain_id(queue);
    if (list_names(tenant, queue_setting(queue, "all_agents"), agent)) return account_is_extension(agent);
    for (int n = 1; n <= 5; n++) {
        if (acd_setting(queue, pool_column("cond", n)).empty()) continue;
        if (list_names(tenant, acd_setting(queue, pool_column("pool", n)), agent)) return account_is_extension(agent);
    }
    return false;
}

str acd_agent_name_list(const int_set& agents) {
    str out;
    for (int agent : agents) {
        if (!out.empty()) out += ' ';
        out += account_name(agent);
    }
    return out;
}

int acd_pool_registered_count(int tenant, const std::vector<str>& names) {
    int_set seen;
    int count = 0;
    for (const str& name : names) {
        if (name.empty()) continue;
        int account = account_find_by_alias(tenant, name);
        if (!account || seen.contains(account) || !account_is_extension(account)) continue;
        seen.insert(account);
        // A desk phone settles it without the app and Teams look-ups.
        if (account_call_contact_count(account) > 0 || !account_call_registrations(account).empty()) count++;
    }
    return count;
}

bool acd_agents_unregistered(int, int queue, const int_set& agents) {
    if (agents.empty()) return false;
    for (int agent : agents)
        if (counts(agent, queue) && has_device(agent)) return false;
    return true;
}

bool acd_all_agents_unregistered(int queue) {
    int tenant = account_domain_id(queue);
    return acd_agents_unregistered(tenant, queue, acd_all_agents(tenant, queue));
}

bool acd_agents_logged_out(int, int queue, const int_set& agents) {
    for (int agent : agents)
        if (counts(agent, queue)) return false;
    return true;
}

bool acd_primary_agents_logged_out(int queue) {
    int tenant = account_domain_id(queue);
    return acd_agents_logged_out(tenant, queue,
                                 acd_parse_agent_list(tenant, queue, queue_setting(queue, "all_agents"), true));
}

bool acd_call::all_agents_unregistered() const {
    return acd_agents_unregistered(tenant, queue, acd_all_agents(tenant, queue));
}

bool acd_call::all_agents_busy() const { return all_busy(queue, acd_all_agents(tenant, queue)); }

bool acd_call::primary_agents_logged_out() const {
    return acd_agents_logged_out(tenant, queue,
                                 acd_parse_agent_list(tenant, queue, queue_setting(queue, "all_agents"), true));
}

bool acd_call::all_agents_logged_out() const {
    return acd_agents_logged_out(tenant, queue, acd_all_agents(tenant, queue));
}
