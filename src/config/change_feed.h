// The account change feed: accounts whose listed fields changed wait per tenant
// and go, one per main-loop pass, to the WebSocket connections of the tenant
// that subscribed, so client account lists stay current without polling.
#pragma once

class str;

// What the feed reaches in the web layers; installed by the start-up. Without
// them queued changes are dropped when their turn comes.
struct change_feed_hooks {
    bool (*connection_exists)(int connection) = nullptr;
    void (*websocket_send_text)(int connection, const str& text) = nullptr;
    // The account's JSON object as the REST account list writes it.
    str (*account_to_json)(int tenant, int account) = nullptr;
};
void change_feed_hooks_install(const change_feed_hooks& hooks);

// Queues the account for its tenant; an account is held once however often it changes.
void account_change_queue_add(int tenant, int account);
bool account_change_queue_empty();
// Drops every queued change and every subscription (tests, in-process restart).
void account_feed_reset();
void account_feed_subscribe(int tenant, int connection);
void account_feed_unsubscribe(int tenant, int connection);
// Pre-poll hook: sends the first queued change (lowest tenant, lowest account)
// to the tenant's live subscribers, or drops it when there are none.
void account_feed_send_next();
