// What a shared-port connection reaches in the parts of the system that serve
// its other protocols and keep per-connection state: the input handlers of
// LDAP connections, and the clean-ups that run when a connection
// goes. Each is registered by the code that implements it; until then a call
// does nothing (the input of that kind stays pending until the idle timer
// removes the connection).
#pragma once
#include "core/clock.h"
#include "core/registry.h"

class http_request;
class ip_port;
class str;

// ---- input of the protocols other than HTTP and SIP ----
// Filled by the LDAP server.
extern provider<void(http_request& connection)> ldap_input;

// ---- when a connection goes ----
// A browser phone's registration made through the WebSocket connection.
// Filled by the browser phones.
extern provider<void(http_request& connection)> webrtc_registration_cleanup;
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
