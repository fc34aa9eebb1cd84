/*
 * Takes the calls meant for a script engine and does nothing; the statistics are an empty JSON
 * object.
 */
#include "app/script_hooks.h"
#include "core/str.h"

void script_engine_start() {}

void script_hooks_start() {}

void script_contexts_release() {}

str script_statistics_json() { return str("{}"); }

void speech_request(const str&, const str&, const str&, const str&, const str&, const str&) {}
