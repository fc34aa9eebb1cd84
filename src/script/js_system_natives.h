// Natives of the system object that reach the settings, the administrators'
// notifications and the calls.
#pragma once
#include "core/registry.h"

class str;

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

duk_ret_t js_setting(duk_context* ctx);
duk_ret_t js_admin_notification(duk_context* ctx);
duk_ret_t js_set_call_info(duk_context* ctx);
duk_ret_t js_end_call(duk_context* ctx);

// Number forms: globalNumber, localNumber, displayNumber (country code, area
// code, number) and domainGlobalNumber, domainLocalNumber,
// domainDisplayNumber (tenant id, number); the number unchanged where no
// rule converts it.
duk_ret_t js_global_number(duk_context* ctx);
duk_ret_t js_local_number(duk_context* ctx);
duk_ret_t js_display_number(duk_context* ctx);
duk_ret_t js_domain_global_number(duk_context* ctx);
duk_ret_t js_domain_local_number(duk_context* ctx);
duk_ret_t js_domain_display_number(duk_context* ctx);
// The local and display forms by codes; registered by the phone number forms.
extern provider<str(const str& country_code, const str& area_code, const str& number)> script_local_number;
extern provider<str(const str& country_code, const str& area_code, const str& number)> script_display_number;

// softwareUpdate(url): the software update from the list at that https
// address; registered by the web server's update.
duk_ret_t js_software_update(duk_context* ctx);
extern provider<void(const str& url)> script_software_update;
