// What the start-up, the server loop and the media events ask of the script
// engine: its start, the hooks that need loaded data, the release of finished
// per-call contexts, stream audio and speech synthesis. A hook whose script
// (or function) a system lacks does nothing. script_start registers the ones
// the areas below reach.
#pragma once
#include <vector>

class str;
struct device_identity;

// Makes the global script context and loads the fixed and manifest scripts.
void script_engine_start();
// Loads the built-in integration definitions and runs system.pbxInit of
// "pbxinit.js"; the hooks are registered by script_start.
void script_hooks_start();
// Pre-poll hook: releases the per-call contexts marked for removal.
void script_contexts_release();
// All call objects are dropped at once: their call-event records end with them.
void script_call_contexts_end();
// The provider script_stream: the chunk goes to the call script's "onaudio" function.
void script_onaudio_feed(int call_object, const str& audio);
// The provider speech_request (type "text" or "file"): system.speech of
// "transcribe.js"; false when it did not take the request.
bool speech_script_ask(const str& type, const str& name, const str& file, const str& text, const str& language,
                       const str& keep);
// The device identification hooks of "model.js" (the providers vendor_model_*
// of the MAC lease table): true when the script answered with an object.
bool vendor_model_dhcp_hook(const str& mac, const str& vendor_class, const str& host_name, const str& address,
                            device_identity& out);
bool vendor_model_http_hook(const str& mac, const str& user_agent, device_identity& out);
bool vendor_model_tftp_hook(const str& text1, const str& text2, device_identity& out);
bool vendor_model_sip_hook(const str& mac, const str& vendor, const str& model, const str& version,
                           device_identity& out);
// The device notification of "rps.js" (operation, MAC, tenant name, HTTP port,
// HTTPS port, vendor), run only while a provisioning service account is set.
void rps_hook(const str& operation, const str& mac, const str& tenant_name, int http_port, int https_port,
              const str& vendor);

// ---- housekeeping ----
// The daily performance e-mail of "emails.js".
void script_performance_email();
// The time-zone script's text for a vendor word, a phone (raw address) and a
// zone (system.timezones of "timezones.js"); empty without one.
str script_timezone_data(const str& vendor, const str& phone_adr, const str& zone);
// The location provider's daily synchronisation of every emergency number.
void script_location_sync();
// Drops the cached script texts so that scripts are read from disk again.
void script_text_cache_clear();
// The languages of the IVR prompts and of the tone sets, blank-separated, as
// scripts keep them with system.setting ("languages_audio", "languages_tones");
// empty until a script set them.
str audio_languages();
str tone_languages();
// Reads "integrations.json" and the integration definitions it lists.
void integrations_load();
