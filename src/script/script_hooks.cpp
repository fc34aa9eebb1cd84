#include "script/script_hooks.h"
#include "core/str.h"

void script_engine_start() {}

void script_hooks_start() {}

void script_contexts_release() {}

void script_call_contexts_end() {}

str script_statistics_json() { return str("{}"); }

void script_onaudio_feed(int, const str&) {}

void speech_script_ask(const str&, const str&, const str&, const str&, const str&, const str&) {}
