// The web server's side of the connection table: the HTTP sides of the
// connections by id, the protocols of the web ports the web server registers
// on the table, what it keeps per connection (the WebSocket registries) and
// forgets when a connection goes.
#pragma once
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include <map>
#include <set>

// Registers the protocols the web server serves on the connections: a web
// port's connection before its first bytes, HTTP, WebSocket; and what the
// web server forgets of a connection that goes (web_start; tests).
void web_connection_protocols_register();

// A signed-in web session on the connection, or a request made inside the
// system, vouches for it.
bool http_connection_vouched(const tcp_connection& connection);

// Every connection goes, with the web server's maps of them (tests).
void http_requests_clear();
// The HTTP sides in ascending id order (tests, the session's end).
const std::map<int, http_request>& http_requests();

// The connections of WebSocket clients by account, and those of system
// administrators; a connection's id leaves both when it goes.
std::map<int, std::set<int>>& websocket_user_map();
std::set<int>& websocket_admin_set();
// The WebSocket connections that asked for provisioning updates.
std::set<int>& provisioning_watchers();
