// What the start-up, the server loop and the memory statistics reach of the web
// server, the REST interface and the web pages: the program data file, system
// files, translations, the setting-change notices, the notes of handled REST
// requests and the counts of sessions and page lists.
#pragma once

class str;

// Reads the program data file "quilmd.dat"; with show every entry is listed.
void load_program_data_file(bool show);
// A system file's content, without a leading UTF-8 byte-order mark.
str get_system_file(const str& name);
void dictionary_load();
// Reloads what depends on a system file (plug-and-play, ringtones, dial plans,
// area codes, scripts).
void system_file_changed(const str& name);
// Pre-poll hook: one queued account-setting change to the WebSocket watchers.
void setting_change_notify_next();
// A text frame to every WebSocket connection of the account (the provider
// account_websocket_send).
void websocket_account_send(int account, const str& text);
// The REST requests handled since the last call, one per line; emptied.
str rest_request_notes_take();
int web_session_count();
int ajax_acd_agent_count();
int ajax_acd_call_count();
str webs_statistics_json();
str api_statistics_json();
