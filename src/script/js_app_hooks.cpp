/*
 * Answers a phone's XML application request by calling the script function system.app in the
 * global context and copying members of the returned object into the C++ answer. js_xml_app_run
 * first brings app.js up to date, then runs app_body under js_protected, with app_call carrying
 * the request and the answer through the untyped pointer. Where the script gives no usable result,
 * the answer keeps what the caller had put in it.
 */
#include "script/js_app_hooks.h"
#include "config/account_settings.h"
#include "config/catalogue.h"
#include "core/log.h"
#include "script/js_engine.h"
#include "storage/table.h"
#include "web/app_requests.h"
#include <duktape.h>

namespace {

struct app_call {
    const xml_app_request* request;
    xml_app_answer* answer;
};

str reason_for(int code) {
    switch (code) {
    case 200: return str("Ok");
    case 401: return str("Unauthorized");
    case 403: return str("Forbidden");
    case 404: return str("Not Found");
    default: return str("Unknown");
    }
}

void app_body(duk_context* ctx, void* udata) {
    app_call& call = *static_cast<app_call*>(udata);
    const xml_app_request& r = *call.request;
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_string(ctx, -1, "app");
    if (!duk_is_function(ctx, -1)) return;
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "method", r.method);
    js_set_prop_str(ctx, -1, "path", r.path);
    js_set_prop_str(ctx, -1, "body", r.body);
    js_set_prop_str(ctx, -1, "content-type", r.content_type);
    js_set_prop_str(ctx, -1, "base", r.base);
    js_set_prop_int(ctx, -1, "user", r.account);
    js_set_prop_int(ctx, -1, "domain", r.tenant);
    js_set_prop_str(ctx, -1, "lang", account_web_language(r.account));
    js_set_prop_str(ctx, -1, "username", macs::rows.get(r.device, macs::adr));
    js_set_prop_str(ctx, -1, "password", macs::rows.get(r.device, macs::pass));
    // The protected call leaves either the result or the error on top of the stack, so a result
    // that is not an object is logged through the same call as a thrown error.
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS || !duk_is_object(ctx, -1)) {
        js_log_script_error(ctx, str("system.app"));
        return;
    }
    xml_app_answer& a = *call.answer;
    a.code = js_get_prop_int(ctx, -1, "code", 200);
    a.explanation = js_get_prop_str(ctx, -1, "explanation");
    a.content_type = js_get_prop_str(ctx, -1, "content-type");
    a.body = js_get_prop_str(ctx, -1, "body");
    if (a.explanation.empty()) a.explanation = reason_for(a.code);
}

}  // namespace

void js_xml_app_run(const xml_app_request& request, xml_app_answer& answer) {
    if (!js_global_context) {
        LOG_AT(log_script, 1, 0, str("JavaScript threw error for XML app"));
        return;
    }
    js_load_file(js_global_context, str("app.js"));
    // Loading runs script code, and the global pointer becomes null when the heap's last use ends,
    // so it is tested again.
    if (!js_global_context) return;
    app_call call{&request, &answer};
    if (!js_protected(js_global_context, app_body, &call))
        LOG_AT(log_script, 1, 0, str("JavaScript threw error for XML app"));
}
