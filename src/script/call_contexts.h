// Per-call script contexts: a call handed to a script gets a context of its
// own, marked for removal when the call leaves the script and released by the
// server loop's pre-poll pass, never while one of its natives runs.
#pragma once
#include "core/registry.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;
class str;

void js_call_context_run(int tenant, int account, int call, const str& text, const str& name);
void js_call_context_remove(int call);
void js_call_contexts_reap();
bool js_call_alive(int call);
// The call's context; nullptr when it has none (tests).
duk_context* js_call_context(int call);
int js_call_context_count();

// Dials the number for the call from the account with the dial plan (the
// transfer order a call script left). Registered by the dialling code.
extern provider<void(int account, int dial_plan, int call, const str& number)> script_dial_number;
