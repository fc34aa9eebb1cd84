#include "config/change_feed.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str.h"
#include <map>
#include <set>

provider<bool(int)> websocket_connection_exists("websocket_connection_exists", provider_need::optional);
provider<void(int, const str&)> websocket_send_text("websocket_send_text", provider_need::optional);
provider<str(int, int)> account_to_json("account_to_json", provider_need::optional);

namespace {

std::map<int, std::set<int>> account_change_queue;
std::map<int, std::set<int>> account_feed_subscribers;

}  // namespace

void account_change_queue_add(int tenant, int account) { account_change_queue[tenant].insert(account); }

bool account_change_queue_empty() { return account_change_queue.empty(); }

void account_feed_reset() {
    account_change_queue.clear();
    account_feed_subscribers.clear();
}

void account_feed_subscribe(int tenant, int connection) { account_feed_subscribers[tenant].insert(connection); }

void account_feed_unsubscribe(int tenant, int connection) {
    auto it = account_feed_subscribers.find(tenant);
    if (it == account_feed_subscribers.end()) return;
    it->second.erase(connection);
    if (it->second.empty()) account_feed_subscribers.erase(it);
}

void account_feed_forget(int connection) {
    for (auto it = account_feed_subscribers.begin(); it != account_feed_subscribers.end();) {
        it->second.erase(connection);
        it = it->second.empty() ? account_feed_subscribers.erase(it) : std::next(it);
    }
}

void account_feed_send_next() {
    if (account_change_queue.empty()) return;
    auto first = account_change_queue.begin();
    int tenant = first->first;
    int account = *first->second.begin();
    first->second.erase(first->second.begin());
    if (first->second.empty()) account_change_queue.erase(first);

    auto subs = account_feed_subscribers.find(tenant);
    if (subs == account_feed_subscribers.end()) return;
    if (!websocket_send_text.provided() || !websocket_connection_exists.provided()) return;
    str object = account_to_json.provided() ? account_to_json(tenant, account) : str("{}");
    str message = format_text("{\"change\":%j,\"value\":%s}", {format_arg_str(account_name(account)), format_arg_str(object)});
    // A copy: a send may close a connection, which unsubscribes it.
    std::set<int> connections = subs->second;
    for (int c : connections)
        if (websocket_connection_exists(c)) websocket_send_text(c, message);
}
