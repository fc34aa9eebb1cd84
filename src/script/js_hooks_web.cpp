// The hooks that answer web requests: the reply callbacks a script answers a
// waiting HTTP connection through, the tenant's "onhttp" and "onfrontend"
// handlers, and the settings, sign-in codes and guest log-ins emitted to
// scripts.
#include "script/js_hooks.h"
#include "script/js_hooks_internal.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "script/integrations.h"
#include "clients/webclient.h"
#include "script/js_engine.h"
#include <duktape.h>

namespace {

bool holds_line_break(const str& s) { return s.contains('\r') || s.contains('\n'); }

// The bound natives read their connection id from `this` (system.bind).
int bound_connection(duk_context* ctx) {
    duk_push_this(ctx);
    int connection = duk_get_int(ctx, -1);
    duk_pop(ctx);
    return connection;
}

}  // namespace

// Replies the scripts sent: a hook tells by it whether its script answered.
int64_t script_http_replies = 0;

namespace {

duk_ret_t js_http_reply_native(duk_context* ctx) {
    int connection = bound_connection(ctx);
    if (!script_http_exists(connection)) return 0;
    script_http_replies++;
    int status = duk_is_number(ctx, 0) ? int(duk_get_int(ctx, 0)) : 200;
    str reason = js_get_str_default(ctx, 1, str("Ok"));
    str type = js_get_str(ctx, 2);
    str body = js_get_str(ctx, 3);
    // A script cannot split the reply: no status line out of range, no line
    // break in a header value.
    if (status < 100 || status > 599 || holds_line_break(reason) || holds_line_break(type)) {
        LOG_AT(log_script, 2, 0,
               format_text("Script reply refused: status %d on connection %d", {format_arg_int(status), format_arg_int(connection)}));
        script_http_reply(connection, 500, str("Internal Server Error"), str(), str());
        return 0;
    }
    script_http_reply(connection, status, reason, type, body);
    return 0;
}

duk_ret_t js_resolve_native(duk_context* ctx) {
    int connection = bound_connection(ctx);
    if (!script_http_exists(connection)) return 0;
    str body("true");
    if (duk_is_object(ctx, 0) || duk_is_boolean(ctx, 0) || duk_is_string(ctx, 0) || duk_is_number(ctx, 0)) {
        duk_dup(ctx, 0);
        duk_json_encode(ctx, -1);
        // A function is an object that JSON cannot write.
        if (duk_is_string(ctx, -1)) body = js_get_str(ctx, -1);
        duk_pop(ctx);
    }
    script_http_json_ok(connection, body);
    return 0;
}

duk_ret_t js_reject_native(duk_context* ctx) {
    int connection = bound_connection(ctx);
    if (!script_http_exists(connection)) return 0;
    int status = duk_is_number(ctx, 0) ? int(duk_get_int(ctx, 0)) : 400;
    // As for the reply callback: no status line out of range.
    if (status < 100 || status > 599) status = 500;
    script_http_error_reply(connection, status);
    return 0;
}

int push_bound(duk_context* ctx, duk_c_function native, int connection) {
    duk_get_global_string(ctx, "system");
    duk_push_string(ctx, "bind");
    duk_push_c_function(ctx, native, 4);
    duk_push_int(ctx, connection);
    int rc = duk_pcall_prop(ctx, -4, 2);
    duk_remove(ctx, -2);
    return rc;
}

}  // namespace

int js_push_http_reply_callback(duk_context* ctx, int connection) {
    return push_bound(ctx, js_http_reply_native, connection);
}

int js_bind_request_resolve(duk_context* ctx, int connection) { return push_bound(ctx, js_resolve_native, connection); }

int js_bind_request_reject(duk_context* ctx, int connection) { return push_bound(ctx, js_reject_native, connection); }

// The request members scripts read of an HTTP request to them, on the object
// at the top of the stack.
void set_http_request_props(duk_context* ctx, const str& method, const str& scheme, const str& url, const str& body,
                            const http_headers& headers) {
    js_set_prop_str(ctx, -1, "method", method);
    js_set_prop_str(ctx, -1, "scheme", scheme);
    js_set_prop_str(ctx, -1, "url", url);
    js_set_prop_str(ctx, -1, "body", body);
    duk_push_array(ctx);
    duk_uarridx_t n = 0;
    for (const http_header& h : headers.items) {
        duk_push_object(ctx);
        js_set_prop_str(ctx, -1, "name", h.name);
        js_set_prop_str(ctx, -1, "value", h.value);
        duk_put_prop_index(ctx, -2, n++);
    }
    duk_put_prop_string(ctx, -2, "headers");
}

namespace {

struct onhttp_request {
    int tenant;
    const str* identifier;
    int connection;
    const str *method, *scheme, *url, *body;
    const http_headers* headers;
};

void push_onhttp_request(duk_context* ctx, const void* udata) {
    const onhttp_request& r = *static_cast<const onhttp_request*>(udata);
    duk_push_object(ctx);
    if (r.tenant != 0) js_set_prop_int(ctx, -1, "domain", r.tenant);
    js_set_prop_str(ctx, -1, "identifier", *r.identifier);
    set_http_request_props(ctx, *r.method, *r.scheme, *r.url, *r.body, *r.headers);
}

void push_reply_callback(duk_context* ctx, const void* udata) {
    js_push_http_reply_callback(ctx, static_cast<const onhttp_request*>(udata)->connection);
}

}  // namespace

void js_hook_onhttp(int tenant, const str& identifier, int connection, const str& method, const str& scheme,
                    const str& url, const str& body, const http_headers& headers) {
    duk_context* ctx = integration_context(tenant, identifier);
    int64_t replies = script_http_replies;
    bool answered_later = false;
    if (ctx) {
        onhttp_request r{tenant, &identifier, connection, &method, &scheme, &url, &body, &headers};
        // A function that returned may still answer from its own callbacks.
        answered_later =
            run_request_reply_hook(ctx, "onhttp", identifier, push_onhttp_request, push_reply_callback, &r);
    }
    // Nobody will answer: the client hears so now instead of at the idle close.
    if (!answered_later && script_http_replies == replies && script_http_exists(connection))
        script_http_error_reply(connection, 404);
}

namespace {

struct onfrontend_request {
    int tenant;
    int account;
    const str* identifier;
    int connection;
    const str* body;
};

void push_onfrontend_request(duk_context* ctx, const void* udata) {
    const onfrontend_request& r = *static_cast<const onfrontend_request*>(udata);
    duk_push_object(ctx);
    if (r.tenant != 0) js_set_prop_int(ctx, -1, "domain", r.tenant);
    if (r.account != 0) js_set_prop_int(ctx, -1, "user", r.account);
    js_set_prop_str(ctx, -1, "identifier", *r.identifier);
    js_set_prop_str(ctx, -1, "body", *r.body);
}

void push_onfrontend_reply(duk_context* ctx, const void* udata) {
    js_push_http_reply_callback(ctx, static_cast<const onfrontend_request*>(udata)->connection);
}

}  // namespace

bool js_hook_onfrontend(int tenant, int account, const str& identifier, int connection, const str& body) {
    duk_context* ctx = integration_context(tenant, identifier);
    if (!ctx) return false;
    int64_t replies = script_http_replies;
    onfrontend_request r{tenant, account, &identifier, connection, &body};
    // A function that returned may still answer from its own callbacks.
    bool called = run_request_reply_hook(ctx, "onfrontend", identifier, push_onfrontend_request, push_onfrontend_reply, &r);
    return called || script_http_replies != replies;
}

namespace {

struct emit_event {
    int account, tenant;
    const char* value_name;
    const str* value;
};

void push_emit_event(duk_context* ctx, const void* udata) {
    const emit_event& e = *static_cast<const emit_event*>(udata);
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "user", e.account);
    js_set_prop_int(ctx, -1, "domain", e.tenant);
    js_set_prop_str(ctx, -1, e.value_name, *e.value);
}

// The emit hooks of settings an account or administrator wrote: system.emit
// (name, {user, domain, value}) in the global context.
void emit_setting(const str& name, const emit_event& e, const char* label, const char* catch_line) {
    if (!js_global_context) {
        catch_text(str(catch_line));
        return;
    }
    str error_label(label);
    resource_scope scope(label);
    js_hook_call h;
    h.ctx = js_global_context;
    h.form = js_hook_form::system_untested;
    h.function = "emit";
    js_hook_arg event;
    event.push = push_emit_event;
    event.udata = &e;
    h.args = {text_arg(name), event};
    h.error_label = &error_label;
    if (!js_hook_run(h)) catch_text(str(catch_line));
}

}  // namespace

void js_hook_oauth_code(const str& name, int account, int tenant, const str& value) {
    emit_setting(name, emit_event{account, tenant, "authdata", &value}, "OAuth code",
                 "JavaScript threw error for OAuth code");
}

void js_emit_softphone_setting(const str& name, int account, int tenant, const str& value) {
    emit_setting(name, emit_event{account, tenant, "data", &value}, "JS Callback",
                 "JavaScript threw error for emit callback");
}

namespace {

struct guest_login {
    int connection;
    const str* body;
};

void push_guest_login(duk_context* ctx, const void* udata) {
    const guest_login& g = *static_cast<const guest_login*>(udata);
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "id", g.connection);
    js_set_prop_str(ctx, -1, "data", *g.body);
}

}  // namespace

void js_emit_guest_login(const str& name, int connection, const str& body) {
    str catch_line("JavaScript threw error for guest login");
    if (!js_global_context) return catch_text(catch_line);
    str label("Guest login");
    resource_scope scope("Guest login");
    guest_login g{connection, &body};
    js_hook_call h;
    h.ctx = js_global_context;
    h.form = js_hook_form::system_untested;
    h.function = "emit";
    js_hook_arg event;
    event.push = push_guest_login;
    event.udata = &g;
    h.args = {text_arg(name), event};
    h.error_label = &label;
    if (!js_hook_run(h)) catch_text(catch_line);
}
