// What the start-up, the server loop and the memory statistics reach of the web
// server, the REST interface and the web pages: the program data file, system
// files, translations, the setting-change notices, the notes of handled REST
// requests and the counts of sessions and page lists. Only the system files are
// read yet; the counts answer 0 and the statistics objects "{}" until their
// parts exist.
#pragma once

class str;

// Does nothing until the program data file reader exists.
void load_program_data_file(bool show);
// A system file's content, without a leading UTF-8 byte-order mark.
str get_system_file(const str& name);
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
int web_session_count();
int ajax_acd_agent_count();
int ajax_acd_call_count();
str webs_statistics_json();
str api_statistics_json();

// ---- the software update ----
// Whether the program data file at the path loads (checked before it may
// replace "quilmd.dat"). Until the reader exists only its magic ("QXDT" or
// "QXD2") is checked, and that is logged.
bool load_program_data_file_from(const str& path);
// A modifiable file's content for a tenant (0: the system), else the system's
// copy. Tenant copies and built-in defaults wait for the stored web files.
str get_file_for_domain(const str& name, int tenant);
