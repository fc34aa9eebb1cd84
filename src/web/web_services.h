// What the start-up, the server loop and the memory statistics reach of the
// web server, the REST interface and the web pages: translations, the
// setting-change notices, the paths of the REST requests of a loop pass and
// the sizes of the REST registries (links into the web interface:
// calls/web_links.h; the older queue pages' lists: web/legacy_pages.h).
#pragma once
#include "core/registry.h"

class str;

// The sizes of the REST registries the memory statistics report, each
// registered by the part that keeps it: pending asynchronous SIP requests of
// users, login tokens held in memory, the app notification caches of users and
// of call objects. Without one its count is 0.
// Filled by the SIP endpoint over HTTP.
extern provider<int()> rest_async_sip_packet_count;
// Filled by the REST login tokens.
extern provider<int()> rest_authorized_token_count;
// Filled by the app push notifications.
extern provider<int()> notify_app_user_cache_count;
// Filled by the app push notifications.
extern provider<int()> notify_app_cobj_cache_count;

// Loads the translations from "dict.json": the user-interface directory's
// copy, else the system file (stored copy, override directory, data file).
void dictionary_load();
// What phone provisioning offers the reload of its definition files: the
// plug-and-play definitions of a tenant (0: the system's) from a file's text,
// whether a name is one of the files they were read from, and the ringtones
// and device dial plans from their files' texts.
extern provider<void(int tenant, const str& text)> pnp_definitions_loader;
extern provider<bool(const str& name)> pnp_definitions_file_test;
extern provider<void(const str& text)> ringtones_loader;
extern provider<void(const str& text)> device_dialplans_loader;
// Whether the name is the plug-and-play definitions file (the setting
// pnp_description) or one of the files it included.
bool pnp_definitions_file(const str& name);
// After a stored file changed (written, replaced or deleted) at the tenant's
// level (0: system), whatever the system derives from it is built again: the
// plug-and-play definitions (the system's and every tenant copy's, or the
// tenant's own), the ringtones, the device dial plans, and at system level the
// area codes and a script, run again in the global context.
void reload_after_file_change(int tenant, const str& name);
// Whether configuration data may be downloaded: true unless the program was
// started with --disable-downloads.
bool downloads_allowed();
void downloads_allowed_set(bool allowed);
// The REST dispatcher notes the path of every request it counts; the server
// loop takes them (joined by line feeds, the list emptied) after every pass,
// for its busy report.
void rest_request_note(const str& path);
str rest_request_notes_take();
// {"tunnel_map":%d,"fcm_calls":%d,"challenges":%d}: the relay tunnel's mapped
// streams (counted by the tunnel, which is sip's), the push calls and the
// pending Digest challenges.
str webs_statistics_json(int tunnel_map);
// {"async_sip_packets":%d,"authorized_tokens":%d,"notify_app_user_cache":%d,
// "notify_app_cobj_cache":%d} with the members of zero counts left out.
str api_statistics_json();
