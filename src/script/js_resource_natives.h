// The script native resource: the system's resource statistics of the last
// 24 hours by counter name, in the forms the statistics pages use. The
// counters live with the daemon's housekeeping, which registers the provider.
#pragma once
#include "core/registry.h"

class str;

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

// The text of the counter of the lookup name in the form: "timeseries" (a
// JSON array of {"timestamp","value"}), "metrics" (one gauge in the text
// exposition format, with the help text; empty before the first tick), any
// other form the JSON array of the 240 values. An unknown name is the
// always-empty counter.
extern provider<str(const str& name, const str& form, const str& help)> script_resource_text;

// resource(name, form, help): the text above; a system script's native only.
duk_ret_t js_resource(duk_context* ctx);
