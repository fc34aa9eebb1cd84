// The native functions every script context gets: the console, JSON and
// system objects. The few system natives whose work nothing in the system
// says (websocket, httpRepresentation, dropStats) raise the script error
// "system.<name> is not available".
#pragma once

struct duk_hthread;
typedef struct duk_hthread duk_context;
class str;

// Sets console, JSON and system of the context; runs inside a protected call.
void js_register_natives_unprotected(duk_context* ctx);
// Rows of the system list, and whether the row's native is built.
int js_system_native_count();
const char* js_system_native_name(int row);
int js_system_native_args(int row);
bool js_system_native_built(int row);
// The timer callback of system.setTimeout (the timeout's number).
void js_timeout_fire(int id);
// Armed timeouts of all contexts.
int js_timeouts_armed();
