// The live calls of a tenant, or of the whole system, for wallboards and
// operator consoles over WebSocket, pushed at most once a second per tenant
// after the first; the same call-state and per-account user-state JSON posted
// to the tenant's notification URLs.
#pragma once
#include "core/str.h"
#include <map>
#include <set>

str call_state_json(int tenant);
void websocket_subscribe_domain_calls(int tenant, int connection, bool add);
void websocket_subscribe_system_calls(int connection, bool add);
void websocket_push_system_calls();
void schedule_websocket_calls_notify_now(int tenant);
void notify_websocket_calls(int tenant);
void do_notify_websocket_calls(int tenant);
str user_state_json(int account);
void post_user_state(int account, int tenant);

std::map<int, std::set<int>>& domain_call_subscriptions();
std::set<int>& system_call_subscriptions();
// Tenants whose hold-off is running.
size_t calls_notify_holdoff_count();
void call_state_feed_forget(int connection);

// How the notices leave: HTTP POST through the web client, or a test's stand-in.
using notification_post_fn = void (*)(int tenant, const str& url, const str& body);
void notification_post_set(notification_post_fn fn);

// The client commands "domain-calls" and "system-calls".
void call_state_feed_start();
