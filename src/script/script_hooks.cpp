#include "script/script_hooks.h"
#include "core/format.h"
#include "core/log.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "net/dhcp_monitor.h"
#include "script/call_contexts.h"
#include "script/call_events.h"
#include "script/call_natives.h"
#include "script/integrations.h"
#include "script/js_engine.h"
#include "script/js_hooks.h"
#include "script/script_kept_settings.h"
#include "util/text.h"

void script_engine_start() { js_init_global(); }

// The hooks are registered by script_start; the built-in integration
// definitions come with the program data. The start-up script runs once the
// certificates are there.
void script_hooks_start() {
    integrations_load();
    js_pbx_init();
}

void script_contexts_release() { js_call_contexts_reap(); }

void script_call_contexts_end() { call_events_end_all(); }

void script_onaudio_feed(int call_object, const str& audio) { js_call_on_audio(call_object, 0, audio); }

bool speech_script_ask(const str& type, const str& name, const str& file, const str& text, const str& language,
                       const str& keep) {
    return js_load_speech(js_global_context, type, name, file, text, language, keep == "true");
}

bool vendor_model_dhcp_hook(const str& mac, const str& vendor_class, const str& host_name, const str& address,
                            device_identity& out) {
    return js_hook_model_dhcp(mac, vendor_class, host_name, address, out.vendor, out.model, out.version);
}

bool vendor_model_http_hook(const str& mac, const str& user_agent, device_identity& out) {
    return js_hook_model_http(mac, user_agent, out.vendor, out.model, out.version);
}

bool vendor_model_tftp_hook(const str& file, const str& user, device_identity& out) {
    return js_hook_model_tftp(file, user, out.vendor, out.model, out.version, out.mac, out.response, out.encoding,
                              out.show);
}

bool vendor_model_sip_hook(const str& mac, const str& vendor, const str& model, const str& version,
                           device_identity& out) {
    return js_hook_model_sip(mac, vendor, model, version, out.vendor, out.model, out.version, out.url, out.notify,
                             out.contact);
}

void rps_hook(const str& operation, const str& mac, const str& tenant_name, int http_port, int https_port,
              const str& vendor) {
    js_hook_rps(operation, mac, tenant_name, http_port, https_port, vendor);
}

str script_timezone_data(const str& vendor, const str& phone_adr, const str& zone) {
    return js_timezone_text(vendor, phone_adr, zone);
}

void script_performance_email() { js_email_performance(); }

void script_location_sync() { js_eani_sync(); }

str audio_languages() { return script_kept_setting(str("languages_audio")); }
str tone_languages() { return script_kept_setting(str("languages_tones")); }

void script_text_cache_clear() {}

void integrations_load() { integration_definitions_load(); }
