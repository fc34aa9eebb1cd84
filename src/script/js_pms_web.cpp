/*
 * Passes an HTTP request to the script function system.pms, looked up once pms.js has been loaded.
 * The request travels as a struct of pointers through js_protected to web_body, which lays out the
 * call's arguments on the Duktape stack. Tenants whose type is empty, uhll or gcpabx are turned
 * away before the script is loaded.
 */
#include "script/js_pms_web.h"
#include "clients/webclient.h"
#include "config/catalogue.h"
#include "core/log.h"
#include "core/str.h"
#include "script/js_engine.h"
#include "script/js_hooks.h"
#include "storage/table.h"
#include <duktape.h>

namespace {

// Borrows the arguments of js_pms_web, so it must not outlive that call.
struct web_event {
    int tenant;
    const str *method, *scheme, *url, *body;
    const http_headers* headers;
    int connection;
};

bool script_active(int tenant) {
    str type = domains::rows.get(tenant, domains::uhll_type);
    return js_global_context && !type.empty() && !(type == "uhll") && !(type == "gcpabx");
}

void web_body(duk_context* ctx, void* udata) {
    const web_event& e = *static_cast<const web_event*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_string(ctx, -1, "pms");
    if (!duk_is_function(ctx, -1)) return;
    duk_push_int(ctx, e.tenant);
    duk_push_string(ctx, "web");
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "method", *e.method);
    js_set_prop_str(ctx, -1, "scheme", *e.scheme);
    js_set_prop_str(ctx, -1, "url", *e.url);
    js_set_prop_str(ctx, -1, "body", *e.body);
    duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const http_header& h : e.headers->items) {
        duk_push_object(ctx);
        js_set_prop_str(ctx, -1, "name", h.name);
        js_set_prop_str(ctx, -1, "value", h.value);
        duk_put_prop_index(ctx, -2, i++);
    }
    // The array is on top and the request object below it, hence -2; the put pops the array,
    // leaving the request as third argument.
    duk_put_prop_string(ctx, -2, "headers");
    js_push_http_reply_callback(ctx, e.connection);
    // Errors thrown by the script end here; js_protected reports those raised outside this call,
    // such as while the arguments are built.
    if (duk_pcall(ctx, 4) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("system.pms web"));
}

}  // namespace

void js_pms_web(int tenant, const str& method, const str& scheme, const str& url, const str& body,
                const http_headers& headers, int connection) {
    if (!script_active(tenant)) return;
    js_load_file(js_global_context, str("pms.js"));
    // Tested again after the load, so js_protected is not given a null context.
    if (!js_global_context) return;
    web_event e{tenant, &method, &scheme, &url, &body, &headers, connection};
    if (!js_protected(js_global_context, web_body, &e))
        LOG_AT(log_script, 1, 0, str("JavaScript threw error for PMS web"));
}
