// What the web server reaches, when one of its connections goes, in the parts
// of the system that keep state per connection: the clean-ups each of them
// registers beside its code; until then a call does nothing.
#pragma once
#include "core/clock.h"
#include "core/registry.h"

class http_request;
class ip_port;
class str;

// ---- when a connection goes ----
// Filled by the phone buttons and dialog subscriptions.
extern provider<void(int account, int tenant)> account_state_notify;
// Filled by the phone buttons and dialog subscriptions.
extern provider<void(int account, int connection)> account_state_unwatch;
// Takes the connection out of every tenant's setting-change listeners.
// Filled by the WebSocket setting-change notices.
extern provider<void(int connection)> setting_listeners_forget;
// Takes the connection out of every lamp and call-feed registry it entered.
// Filled by the phone buttons and dialog subscriptions.
extern provider<void(int connection)> lamp_registries_forget;
// Filled by the REST call lists.
extern provider<void(int connection)> call_list_unsubscribe;
// Takes the closed connection out of the REST SIP transport's registries.
extern provider<void(int connection)> rest_sip_connection_forget;
// Drops the connection's sets from the apps' cache of listed accounts.
extern provider<void(int connection)> app_user_cache_drop_connection;
// A legacy XSI channel of the connection: logged as closed and deleted.
// Filled by the legacy web page commands.
extern provider<void(int connection, int tenant)> xsi_channel_closed;
