// Per-call script contexts: a call handed to a script gets a context of its
// own, marked for removal when the call leaves the script and released by the
// server loop's pre-poll pass, never while one of its natives runs.
#pragma once
#include "core/registry.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;
enum class js_run_end;
class str;

// Runs the text in the call's context with the rights of its owner (0 a
// system script, else the tenant that stored it). A run that its tenant's
// share refuses, or that the time budget cuts short, ends the call: the
// caller would hear nothing from a script that never set the call up.
void js_call_context_run(int tenant, int account, int call, const str& text, const str& name, int owner = 0);
// A run in a context ended so: when it was refused by its tenant's share or
// cut by the time budget and the context is a live call's, the call ends
// (logged with the label), since its script can no longer answer the caller.
void js_call_script_outcome(duk_context* ctx, js_run_end end, const str& label);
void js_call_context_remove(int call);
void js_call_contexts_reap();
bool js_call_alive(int call);
// The call's context; nullptr when it has none (tests).
duk_context* js_call_context(int call);
int js_call_context_count();

// Dials the number for the call from the account with the dial plan (the
// transfer order a call script left). Registered by the dialling code.
extern provider<void(int account, int dial_plan, int call, const str& number)> script_dial_number;
