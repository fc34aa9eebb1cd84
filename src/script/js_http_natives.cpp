#include "script/js_http_natives.h"
#include "clients/webclient.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "script/js_crypto_natives.h"
#include "script/js_engine.h"
#include <duktape.h>
#include <map>

namespace {

std::map<int, duk_context*>& pending() {
    static std::map<int, duk_context*> m;
    return m;
}

int request_counter = 0;

struct http_answer {
    int id;
    int code;
    const str* body;
    const http_headers* headers;
};

void answer_body(duk_context* ctx, void* udata) {
    const http_answer& a = *static_cast<const http_answer*>(udata);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "webclient");
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_index(ctx, -1, duk_uarridx_t(a.id));
    duk_del_prop_index(ctx, -2, duk_uarridx_t(a.id));
    if (!duk_is_function(ctx, -1)) return;
    duk_push_int(ctx, a.code);
    js_push_str(ctx, *a.body);
    duk_push_object(ctx);
    for (const http_header& h : a.headers->items) {
        str name = h.name.to_lower();
        duk_push_lstring(ctx, name.data(), duk_size_t(name.length()));
        duk_get_prop(ctx, -2);
        str value = js_get_str(ctx, -1);
        duk_pop(ctx);
        js_set_prop_str_named(ctx, -1, name, value.empty() ? h.value : value + ", " + h.value);
    }
    if (duk_pcall(ctx, 3) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("HTTP callback"));
}

void http_answered(const str& arg, const str&, const str&, int code, const str& body, const http_headers& headers) {
    int id = arg.to_int();
    auto it = pending().find(id);
    if (it == pending().end()) return;
    duk_context* ctx = it->second;
    pending().erase(it);
    http_answer a{id, code, &body, &headers};
    if (!js_protected(ctx, answer_body, &a)) LOG_AT(log_script, 1, 0, str("JavaScript threw error for HTTP callback"));
    // The request's use goes only after its callback returned.
    js_context_unref(ctx, "HTTP");
}

}  // namespace

// system.http({url, method, headers, body, callback}): headers an object of
// name and value members; method "GET", or "POST" when a body is given; the
// callback gets the status code, the body text and an object of the response
// headers by lower-case name. True when the request was queued.
duk_ret_t js_http(duk_context* ctx) {
    duk_require_object(ctx, 0);
    str url = js_get_prop_str(ctx, 0, "url");
    duk_get_prop_string(ctx, 0, "body");
    str body = duk_is_undefined(ctx, -1) ? str() : js_require_bytes(ctx, -1);
    bool has_body = !duk_is_undefined(ctx, -1);
    duk_pop(ctx);
    str method = js_get_prop_str(ctx, 0, "method");
    if (method.empty()) method = has_body ? str("POST") : str("GET");
    http_headers headers;
    duk_get_prop_string(ctx, 0, "headers");
    if (duk_is_object(ctx, -1)) {
        duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
        while (duk_next(ctx, -1, 1)) {
            str name = js_get_str(ctx, -2);
            bool sensitive = name.to_lower() == "authorization";
            headers.add(name, str(duk_safe_to_string(ctx, -1)), sensitive);
            duk_pop_2(ctx);
        }
        duk_pop(ctx);
    }
    duk_pop(ctx);
    str scheme, rest;
    int colon = url.find(str("://"), 0);
    if (colon > 0) {
        scheme = url.substr(0, colon).to_lower();
        rest = url.substr(colon + 3);
    }
    if (scheme != "http" && scheme != "https") {
        LOG_AT(log_script, 3, 0, format_text("HTTP client: Cannot resolve URL %s", {format_arg_str(url)}));
        duk_push_false(ctx);
        return 1;
    }
    int slash = rest.find(str("/"), 0);
    str host = slash < 0 ? rest : rest.substr(0, slash);
    str path = slash < 0 ? str("/") : rest.substr(slash);
    // A finalizer running while its heap is destroyed sends nothing.
    if (!js_context_live(ctx)) return 0;
    int id = ++request_counter;
    duk_get_prop_string(ctx, 0, "callback");
    if (duk_is_function(ctx, -1)) {
        duk_push_global_stash(ctx);
        duk_get_prop_string(ctx, -1, "webclient");
        if (!duk_is_object(ctx, -1)) {
            duk_pop(ctx);
            duk_push_object(ctx);
            duk_dup(ctx, -1);
            duk_put_prop_string(ctx, -3, "webclient");
        }
        duk_dup(ctx, -3);
        duk_put_prop_index(ctx, -2, duk_uarridx_t(id));
        duk_pop_2(ctx);
    }
    duk_pop(ctx);
    pending()[id] = ctx;
    js_context_ref(ctx, "HTTP");
    bool queued = webclient_request(0, str(id), scheme, host, path, method, body, headers, http_answered, 1);
    if (!queued && pending().count(id)) {
        pending().erase(id);
        duk_push_global_stash(ctx);
        duk_get_prop_string(ctx, -1, "webclient");
        if (duk_is_object(ctx, -1)) duk_del_prop_index(ctx, -1, duk_uarridx_t(id));
        duk_pop_2(ctx);
        js_context_unref(ctx, "HTTP");
    }
    duk_push_boolean(ctx, queued);
    return 1;
}

int js_http_pending() { return int(pending().size()); }
