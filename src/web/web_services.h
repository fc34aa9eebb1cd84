// What the start-up, the server loop and the memory statistics reach of the
// web server, the REST interface and the web pages that is not built yet:
// translations, the setting-change notices, the notes of handled REST
// requests, the counts of page lists and the links into the web interface.
// The counts answer 0 and the statistics objects "{}" until their parts exist.
#pragma once

class str;

// Does nothing until the translations exist.
void dictionary_load();
// Does nothing until plug-and-play, ringtones, dial plans, area codes and
// scripts read their system files.
void system_file_changed(const str& name);
// Pre-poll hook. Does nothing until the WebSocket watchers of account settings exist.
void setting_change_notify_next();
// The provider account_websocket_send. Does nothing until WebSocket connections exist.
void websocket_account_send(int account, const str& text);
// The REST requests handled since the last call, one per line; empty until
// the REST interface exists.
str rest_request_notes_take();
int ajax_acd_agent_count();
int ajax_acd_call_count();
str webs_statistics_json();
str api_statistics_json();
// The scheme ("http" or "https"), host and port (empty for the default) of
// links into a tenant's web interface. Until the link builder exists: "https"
// exactly when http_tls_web is "true", host and port empty.
void web_link_address(int tenant, str& scheme, str& host, str& port);
// The base address of the tenant's web interface (tenant 0: the system's),
// "scheme://host[:port]/": the host is the link host when one is set, else
// the tenant's name (sys_adr for the system).
str web_base_url(int tenant);
