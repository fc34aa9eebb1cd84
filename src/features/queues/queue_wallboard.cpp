/*
 * Tells the WebSocket connections watching a queue that it changed, folding changes close together
 * into one notice. Two maps mirror each other, queue to connections and connection to queues, so a
 * push finds its listeners and a closing connection its queues without a search; subscribing and
 * unsubscribing must keep both in step. A third map holds the timer of each queue with a notice
 * due.
 */
#include "features/queues/queue_wallboard.h"
#include "config/accounts.h"
#include "config/change_feed.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "core/timer.h"
#include "features/queues/queue_agents.h"
#include "util/json.h"
#include <map>
#include <set>

namespace {

constexpr int notice_delay_ms = 1000;

std::map<int, std::set<int>>& subscribers() {
    static std::map<int, std::set<int>> by_queue;
    return by_queue;
}

std::map<int, std::set<int>>& subscriptions() {
    static std::map<int, std::set<int>> by_connection;
    return by_connection;
}

std::map<int, timer>& pending() {
    static std::map<int, timer> by_queue;
    return by_queue;
}

// A queue of the tenant the user may watch: an agent of it, or the "acd"
// permission toward it through the user's groups. Names resolve in the
// connection's own tenant only.
int watchable_queue(int tenant, int user, const str& name) {
    int queue = name.empty() ? 0 : account_find_by_alias(tenant, name);
    // Zero stands for every refusal alike, and the request then skips that name and goes on with
    // the next.
    if (!queue || !account_is_acd(queue) || account_domain_id(queue) != tenant) return 0;
    if (acd_lists_agent(user, queue) || group_permission_for(tenant, user, queue, str("acd"))) return queue;
    return 0;
}

}  // namespace

void acd_schedule_wallboard_update(int, int queue) {
    if (!subscribers().count(queue)) return;
    timer& t = pending()[queue];
    // A running timer is not restarted, so a steady stream of changes cannot put the notice off:
    // changes at 0, 300 and 900 ms share the one due at 1000 ms.
    if (t.is_armed()) return;
    t.start(control_timer_queue, usec_from_ms(notice_delay_ms), callback_argument(acd_wallboard_push, queue));
}

void acd_wallboard_push(int queue) {
    pending().erase(queue);
    auto it = subscribers().find(queue);
    if (it == subscribers().end()) return;
    str notice = format_text("{\"action\":\"wallboard\",\"queue\":%j}", {format_arg_str(account_name(queue))});
    // A copy, because a connection that closes during the loop is erased from the original set by
    // acd_wallboard_unsubscribe_all.
    std::set<int> connections = it->second;
    for (int connection : connections)
        if (websocket_connection_exists(connection)) websocket_send_text(connection, notice);
}

void acd_wallboard_subscribe(int tenant, int queue, int connection) {
    std::set<int>& set = subscribers()[queue];
    if (set.count(connection)) return;
    LOG_AT_WITH_DOMAIN(log_webserver, 5, tenant, str("Add subscription to wallboard"));
    set.insert(connection);
    subscriptions()[connection].insert(queue);
}

void acd_wallboard_unsubscribe_all(int connection) {
    auto own = subscriptions().find(connection);
    if (own == subscriptions().end()) return;
    for (int queue : own->second) {
        auto it = subscribers().find(queue);
        if (it == subscribers().end()) continue;
        it->second.erase(connection);
        // Empty sets must go, since acd_schedule_wallboard_update only tests whether the queue has
        // an entry and would otherwise arm timers for nobody.
        if (it->second.empty()) subscribers().erase(it);
    }
    subscriptions().erase(own);
}

void acd_wallboard_request(int connection, int tenant, int user, const json_value& command) {
    // Without a "queues" array the old subscriptions stay; an empty array removes them all.
    if (!command.has_array(str("queues"))) return;
    acd_wallboard_unsubscribe_all(connection);
    for (const json_value& item : command.get_array(str("queues")).array_items()) {
        if (item.type() != json_type_string) continue;
        int queue = watchable_queue(tenant, user, item.text_value());
        if (!queue) continue;
        acd_wallboard_subscribe(tenant, queue, connection);
        // Gives a new watcher a first notice without waiting for the queue to change.
        acd_schedule_wallboard_update(tenant, queue);
    }
}

int acd_wallboard_subscriber_count(int queue) {
    auto it = subscribers().find(queue);
    return it == subscribers().end() ? 0 : int(it->second.size());
}

bool acd_wallboard_pending(int queue) {
    auto it = pending().find(queue);
    return it != pending().end() && it->second.is_armed();
}
