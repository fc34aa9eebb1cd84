// The account change feed: accounts whose listed fields changed wait per tenant
// and go, one per main-loop pass, to the WebSocket connections of the tenant
// that subscribed, so client account lists stay current without polling.
#pragma once
#include "core/registry.h"

class str;

// What the feed reaches in the web layers, registered by them. Without the
// first two queued changes are dropped when their turn comes; without the
// third an account is sent as "{}".
extern provider<bool(int connection)> websocket_connection_exists;
// Filled by the WebSocket connections.
extern provider<void(int connection, const str& text)> websocket_send_text;
// The account's JSON object as the REST account list writes it.
// Filled by the REST account list.
extern provider<str(int tenant, int account)> account_to_json;

// Queues the account for its tenant; an account is held once however often it changes.
void account_change_queue_add(int tenant, int account);
bool account_change_queue_empty();
// Drops every queued change and every subscription (tests, in-process restart).
void account_feed_reset();
void account_feed_subscribe(int tenant, int connection);
void account_feed_unsubscribe(int tenant, int connection);
// A closed connection leaves every tenant's set (the web server's end of a
// connection, which knows only the connection).
void account_feed_forget(int connection);
// Pre-poll hook: sends the first queued change (lowest tenant, lowest account)
// to the tenant's live subscribers, or drops it when there are none.
void account_feed_send_next();
