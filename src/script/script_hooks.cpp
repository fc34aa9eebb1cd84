#include "script/script_hooks.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "util/text.h"

void script_engine_start() {}

void script_hooks_start() {}

void script_contexts_release() {}

void script_call_contexts_end() {}

str script_statistics_json() { return str("{}"); }

void script_onaudio_feed(int, const str&) {}

void speech_script_ask(const str&, const str&, const str&, const str&, const str&, const str&) {}

bool vendor_model_dhcp_hook(const str&, const str&, const str&, const str&, device_identity&) { return false; }

bool vendor_model_http_hook(const str&, const str&, device_identity&) { return false; }

bool vendor_model_tftp_hook(const str&, const str&, device_identity&) { return false; }

bool vendor_model_sip_hook(const str&, const str&, const str&, const str&, device_identity&) { return false; }

void rps_hook(const str&, const str&, const str&, int, int, const str&) {}

namespace {
void nothing_done(const char* what) {
    LOG_AT(log_script, 7, 0, format_text("%s: the script engine is not built, nothing done", {format_arg_cstr(what)}));
}
}  // namespace

void js_hook_acme_refresh(const std::vector<str>& names) {
    if (names.empty()) return;
    LOG_AT(log_script, 7, 0,
           format_text("ACME refresh of %s: the script engine is not built, nothing done",
                       {format_arg_str(str_join(names, ' '))}));
}

void send_performance_email() { nothing_done("Send performance email"); }

void location_sync() { nothing_done("Location sync"); }

void script_text_cache_clear() {}

void integrations_load() { nothing_done("Integrations load"); }
