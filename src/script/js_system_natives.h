// Natives of the system object that reach the settings, the administrators'
// notifications and the calls.
#pragma once
#include "core/registry.h"
#include <map>
#include <vector>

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
// The display form by codes; registered by the phone number forms.
extern provider<str(const str& country_code, const str& area_code, const str& number)> script_display_number;

// softwareUpdate(url): the software update from the list at that https
// address; registered by the web server's update.
duk_ret_t js_software_update(duk_context* ctx);
extern provider<void(const str& url)> script_software_update;

// restApi({domain, method, path, body, "content-type", hostname, args}): the
// REST request run inside the system, for a system script as the root
// administrator, for a tenant's script as that tenant's administrator; the
// body of its last 2xx reply ("" when refused). Registered by the REST
// interface.
duk_ret_t js_rest_api(duk_context* ctx);
struct script_rest_request {
    int tenant = 0;       // the tenant the log line is written for
    int owner = 0;        // 0 a system script, else the tenant whose script asks
    const str* method;
    const str* path;
    const str* body;
    const str* content_type;
    const str* host;
    const str* query;
    str* refusal = nullptr;  // when set: the body of a 4xx answer, the 2xx body being empty
};
extern provider<str(const script_rest_request& request)> script_rest_api;

// pnpFile({domain, template, file, encoding, accounts, parameters}): the
// provisioning template expanded for a device; registered by provisioning.
duk_ret_t js_pnp_file(duk_context* ctx);
extern provider<str(int tenant, const str& text, const str& file_name, const str& encoding,
                    const std::vector<int>& accounts, std::map<str, str>& parameters)>
    script_pnp_file;

// setLocation(account id, name, comment, street, apartment, city, state, zip,
// country, callback, latitude, longitude): the account's emergency location,
// in its own tenant; true when the account exists.
duk_ret_t js_set_location(duk_context* ctx);
