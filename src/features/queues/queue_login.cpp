/*
 * Keeps track of which agents are logged into which queues. The lasting record is each agent's
 * loggedout setting, which lists the queues the agent has left; the login map is a cache derived
 * from it and from the queues' agent lists, built per agent at the first question. Login and
 * logout both change the setting, rebuild the agent's entry, and then update the activity record,
 * the lamps and the wallboard. The rebuild has to follow the change of the setting, and the lamps
 * the rebuild, because each step reads the result of the one before.
 */
#include "features/queues/queue_login.h"
#include "calls/call_legs.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/queues/queue_activity.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_events.h"
#include "features/queues/queue_responses.h"
#include "features/queues/queue_statistics.h"
#include "features/queues/queue_wallboard.h"
#include "storage/table.h"
#include "util/text.h"
#include <algorithm>
#include <vector>

namespace {

// The login map as one sorted array of (agent, queue) pairs: an agent of ten
// thousand takes two words per queue it is logged into instead of a tree
// node and a set body. An agent whose entry is built but holds no queue keeps
// one pair with queue 0, which no account has.
struct login_pair {
    int32_t agent;
    int32_t queue;
    // Ordering by agent and then by queue keeps an agent's pairs side by side, which the binary
    // searches below depend on.
    bool operator<(const login_pair& o) const { return agent != o.agent ? agent < o.agent : queue < o.queue; }
};

std::vector<login_pair>& login_map() {
    static std::vector<login_pair> pairs;
    return pairs;
}

// Counted apart from the array, whose size is the number of pairs and not of agents.
int distinct_agents = 0;
// Raised at each rebuild and at each clearing of the map, so code that keeps results drawn from it
// can compare numbers to see that they are out of date.
uint64_t login_generation = 1;

using pair_iterator = std::vector<login_pair>::iterator;

// Gives the half-open range of one agent's pairs. With (7,0) (8,3) (8,5) (9,2) in the map, agent 8
// gets the two pairs in the middle. The iterators are good until the map is next changed; a build
// for any agent makes them invalid.
std::pair<pair_iterator, pair_iterator> entry_of(int agent) {
    std::vector<login_pair>& map = login_map();
    auto first = std::lower_bound(map.begin(), map.end(), login_pair{agent, 0});
    auto last = std::lower_bound(first, map.end(), login_pair{agent + 1, 0});
    return {first, last};
}

void ensure_entry(int agent) {
    auto range = entry_of(agent);
    // An empty range means the entry has not been built, not that the agent has no queues: that
    // case has its placeholder pair. Without it, such an agent would be built again at every
    // question.
    if (range.first == range.second) acd_agent_login_set_build(agent);
}

const str type_acds("acds");

int_set tenant_queues(int tenant) { return accounts_find_active(users_domain, str(tenant), users_type, type_acds); }

void log_both(int level, int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_app, level, tenant, text); }

// Sets two lamps: the bare toggle code shows whether the agent is in any queue, the code with the
// queue number shows this queue. With code "*9" and queue 12 they are "*9" and "*912:".
void lamps(int agent, int tenant, int queue, bool queue_lamp) {
    str toggle = domains::rows.get(tenant, domains::code_agent_toggle);
    star_code_dialog_set(agent, toggle, acd_agent_logged_in_any(agent));
    star_code_dialog_set(agent, format_text("%s%d:", {format_arg_str(toggle), format_arg_int(queue)}), queue_lamp);
}

void clear_acdani(int agent, int queue) {
    // Cleared just when it names this queue, so leaving one queue does not wipe a value set by a
    // later login to another.
    if (users::rows.get(agent, users::acdani) == str(queue)) users::rows.set(agent, users::acdani, str(), true, false);
}

}  // namespace

void acd_agent_login_set_build(int agent) {
    int tenant = account_domain_id(agent);
    int_set logged_out;
    // The setting is a list of queue ids separated by spaces; a queue missing from it counts as
    // logged in, provided it lists the agent.
    for (const str& piece : str_split(account_setting(agent, extensions::loggedout), ' ', -1)) logged_out.insert(piece.to_int());
    std::vector<login_pair> fresh;
    for (int queue : tenant_queues(tenant))
        if (!logged_out.contains(queue) && acd_lists_agent(agent, queue)) fresh.push_back({agent, queue});
    if (fresh.empty()) fresh.push_back({agent, 0});
    std::vector<login_pair>& map = login_map();
    // Looked up after the loop, right before the change, so nothing called in between can have
    // moved the entries.
    auto range = entry_of(agent);
    if (range.first == range.second) distinct_agents++;
    // erase returns the place where the old pairs stood; inserting there keeps the whole array
    // sorted.
    auto at = map.erase(range.first, range.second);
    map.insert(at, fresh.begin(), fresh.end());
    login_generation++;
}

bool acd_agent_logged_in(int agent, int queue) {
    // For an id that is no queue the question becomes whether the agent is logged in anywhere.
    if (!account_is_acd(queue)) return acd_agent_logged_in_any(agent);
    // Asked of every agent at every question: the entry is found once.
    auto range = entry_of(agent);
    if (range.first == range.second) {
        acd_agent_login_set_build(agent);
        // The build has changed the array, so the range is taken again.
        range = entry_of(agent);
    }
    return std::binary_search(range.first, range.second, login_pair{agent, queue});
}

bool acd_agent_logged_in_any(int agent) {
    ensure_entry(agent);
    auto range = entry_of(agent);
    // The placeholder stands alone in its entry, so the first pair is enough to decide.
    return range.first != range.second && range.first->queue != 0;
}

int_set acd_agent_login_set(int agent) {
    ensure_entry(agent);
    int_set out;
    auto range = entry_of(agent);
    for (auto it = range.first; it != range.second; ++it)
        if (it->queue != 0) out.insert(it->queue);
    return out;
}

// Lists the queues the agent belongs to, whether logged in or not; the next function keeps those
// with a login.
int_set acd_agent_queues(int tenant, int agent) {
    int_set out;
    for (int queue : tenant_queues(tenant))
        if (acd_lists_agent(agent, queue)) out.insert(queue);
    return out;
}

int_set acd_agent_queues_logged_in(int tenant, int agent) {
    int_set out;
    for (int queue : tenant_queues(tenant))
        if (acd_agent_logged_in(agent, queue)) out.insert(queue);
    return out;
}

// An empty initiator puts the login under the agent's own limit; a named one skips both the limit
// and the shortcut for an agent already logged in, so the settings and records are written again.
// Returns false just when the limit refuses.
bool acd_agent_login(int agent, int queue, const str& initiator) {
    int tenant = account_domain_id(agent);
    if (initiator.empty()) {
        if (acd_agent_logged_in(agent, queue)) {
            acd_missed_calls_forget(agent);
            return true;
        }
        str limit = account_setting(agent, extensions::num_acds);
        int current = int(acd_agent_login_set(agent).size());
        // With a limit of 3, an agent in 2 queues may join a third, and one in 3 is refused. An
        // empty limit means none.
        if (!limit.empty() && current >= limit.to_int()) {
            log_both(5, tenant,
                     format_text("Agent %s is allowed to login to only %d ACD but is already logged into %d ACD",
                                 {format_arg_str(account_name(agent)), format_arg_int(limit.to_int()),
                                  format_arg_int(current)}));
            return false;
        }
    }
    acd_statistics_cache_clear(tenant);
    acd_missed_calls_forget(agent);
    std::vector<str> kept;
    for (const str& piece : str_split(account_setting(agent, extensions::loggedout), ' ', -1)) {
        if (piece.empty()) continue;
        int number = piece.to_int();
        // Removes this queue from the list, and also ids the map shows as logged in. An id that is
        // no queue is judged by whether the agent is logged in anywhere, so it goes as soon as the
        // agent is in some queue. This reads the map as it was before the rebuild.
        if (number != queue && !acd_agent_logged_in(agent, number)) kept.push_back(piece);
    }
    account_set_setting(agent, extensions::loggedout, str_join(kept, ' '));
    acd_agent_login_set_build(agent);
    users::rows.set(agent, users::acdani, str(queue), true, false);
    acd_agent_activity_record(agent, queue, str("login"), initiator, true);
    lamps(agent, tenant, queue, true);
    log_both(5, tenant,
             format_text("Agent %s logged into %s",
                         {format_arg_str(account_name(agent)), format_arg_str(account_name(queue))}));
    acd_schedule_wallboard_update(tenant, queue);
    return true;
}

bool acd_agent_logout(int agent, int queue, const str& initiator) {
    int tenant = account_domain_id(agent);
    int_set agents = acd_all_agents(tenant, queue);
    // An account that is not an agent of the queue is refused, while an agent already logged out
    // gets true below.
    if (!agents.contains(agent)) return false;
    if (!acd_agent_logged_in(agent, queue)) {
        clear_acdani(agent, queue);
        return true;
    }
    str minimum = acd_setting(queue, acds::minstaff);
    if (initiator.empty() && !minimum.empty()) {
        int others = 0;
        // The agent leaving is not counted: with minstaff 2 and two agents logged in, one other
        // remains, so the logout is refused; with three it goes through. A named initiator passes
        // over this rule.
        for (int other : agents)
            if (other != agent && acd_agent_logged_in(other, queue)) others++;
        if (others < minimum.to_int()) {
            log_both(6, tenant,
                     format_text("Agent %s attempted to to log out from %s, but the minimum number of %d agents in "
                                 "the queue does not allow that",
                                 {format_arg_str(account_name(agent)), format_arg_str(account_name(queue)),
                                  format_arg_int(minimum.to_int())}));
            return false;
        }
    }
    acd_statistics_cache_clear(tenant);
    // Appending to an empty setting leaves a space in front; the empty piece this makes is dropped
    // at the next login.
    account_set_setting(agent, extensions::loggedout, account_setting(agent, extensions::loggedout) + " " + str(queue));
    acd_agent_login_set_build(agent);
    clear_acdani(agent, queue);
    acd_agent_activity_record(agent, queue, str("logout"), initiator, false);
    log_both(8, tenant,
             format_text("Agent %s logged out from ACD %s",
                         {format_arg_str(account_name(agent)), format_arg_str(account_name(queue))}));
    lamps(agent, tenant, queue, false);
    acd_schedule_wallboard_update(tenant, queue);
    return true;
}

// Returns true even if some logins were refused: with an empty initiator the limit on queues
// applies to each one, so the agent may end up in just the first few by id.
bool acd_agent_login_all(int agent, const str& initiator) {
    int tenant = account_domain_id(agent);
    acd_statistics_cache_clear(tenant);
    for (int queue : tenant_queues(tenant))
        if (acd_lists_agent(agent, queue) && !acd_agent_logged_in(agent, queue)) acd_agent_login(agent, queue, initiator);
    return true;
}

bool acd_agent_logout_all(int agent, const str& initiator) {
    int tenant = account_domain_id(agent);
    acd_statistics_cache_clear(tenant);
    // The list of queues is a copy, so the rebuild in each logout does not disturb the loop. A
    // queue held by its minimum staff keeps the agent, and the result is still true.
    for (int queue : tenant_queues(tenant))
        if (acd_agent_logged_in(agent, queue)) acd_agent_logout(agent, queue, initiator);
    return true;
}

int acd_login_map_size() { return distinct_agents; }

// Nothing is lost by this: entries are built again from the settings when next asked for. The
// generation goes up instead of starting over, so an older number cannot come back.
void acd_login_map_clear() {
    login_map().clear();
    distinct_agents = 0;
    login_generation++;
}

uint64_t acd_login_generation() { return login_generation; }
