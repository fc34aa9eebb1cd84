#include "features/queues/queue_agents.h"
#include "calls/call_queries.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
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
#include "storage/table.h"
#include <map>
#include <unordered_map>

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

namespace {

struct pool_accounts_entry {
    uint64_t users_changes = 0, alias_changes = 0;
    std::vector<int> accounts;
};

// Keyed by the tenant and the names, one blank between them.
std::map<str, pool_accounts_entry>& pool_accounts_kept() {
    static std::map<str, pool_accounts_entry> kept;
    return kept;
}
// Past this many pools kept, all are found again.
constexpr size_t pool_accounts_most = 4096;

struct moment_state {
    int depth = 0;
    std::unordered_map<int, bool> registered;
};
moment_state& moment() {
    static moment_state m;
    return m;
}

}  // namespace

const std::vector<int>& acd_pool_accounts(int tenant, const std::vector<str>& names) {
    str key(tenant);
    for (const str& name : names) {
        key += ' ';
        key += name;
    }
    uint64_t users_changes = users::rows.change_count(), alias_changes = user_alias::rows.change_count();
    auto& kept = pool_accounts_kept();
    auto it = kept.find(key);
    if (it != kept.end() && it->second.users_changes == users_changes && it->second.alias_changes == alias_changes)
        return it->second.accounts;
    if (it == kept.end()) {
        if (kept.size() >= pool_accounts_most) kept.clear();
        it = kept.emplace(key, pool_accounts_entry()).first;
    }
    pool_accounts_entry& e = it->second;
    e.accounts.clear();
    for (const str& name : names) e.accounts.push_back(name.empty() ? 0 : account_find_by_alias(tenant, name));
    // The look-ups read the tables only: they change no count.
    e.users_changes = users::rows.change_count();
    e.alias_changes = user_alias::rows.change_count();
    return e.accounts;
}

acd_agent_moment::acd_agent_moment() { moment().depth++; }

acd_agent_moment::~acd_agent_moment() {
    if (--moment().depth == 0) moment().registered.clear();
}

void acd_agent_note_registrations(int agent, bool any) {
    if (moment().depth > 0) moment().registered[agent] = any;
}

bool acd_agent_has_registrations(int agent) {
    if (moment().depth > 0) {
        auto it = moment().registered.find(agent);
        if (it != moment().registered.end()) return it->second;
    }
    bool any = !account_call_registrations(agent).empty();
    acd_agent_note_registrations(agent, any);
    return any;
}

int acd_pool_registered_count(int tenant, const std::vector<str>& names) {
    int_set seen;
    int count = 0;
    const std::vector<int>& accounts = acd_pool_accounts(tenant, names);
    for (size_t i = 0; i < names.size(); i++) {
        int account = accounts[i];
        if (!account || seen.contains(account) || !account_is_extension(account)) continue;
        seen.insert(account);
        // A desk phone settles it without the app and Teams look-ups.
        if (account_call_contact_count(account) > 0 || acd_agent_has_registrations(account)) count++;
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
