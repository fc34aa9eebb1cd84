#include "script/script_hooks.h"
#include "core/str.h"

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
