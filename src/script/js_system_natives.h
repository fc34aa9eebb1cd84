// Natives of the system object that reach the settings, the administrators'
// notifications and the calls.
#pragma once

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

duk_ret_t js_setting(duk_context* ctx);
duk_ret_t js_admin_notification(duk_context* ctx);
duk_ret_t js_set_call_info(duk_context* ctx);
duk_ret_t js_end_call(duk_context* ctx);
