#include "script/js_http_natives.h"
#include "clients/webclient.h"
#include "net/dns_resolver.h"
#include "net/ip_port.h"
#include "util/address.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "script/call_contexts.h"
#include "script/js_crypto_natives.h"
#include "script/js_engine.h"
#include "script/script_memory.h"
#include "script/script_tenant_scope.h"
#include <duktape.h>
#include <map>

namespace {

// A request of a heap, with what it takes from its owner's budget beside
// the heap while it waits (its text; the webclient bounds an answer).
struct waiting {
    duk_context* ctx = nullptr;
    int owner = 0;
    int64_t bytes = 0;
};

std::map<int, waiting>& pending() {
    static std::map<int, waiting> m;
    return m;
}

int request_counter = 0;

std::map<int, waiting>& dns_pending() {
    static std::map<int, waiting> m;
    return m;
}

// A request's entry and its queue's copy, besides its body and headers.
constexpr int64_t request_entry_bytes = 1024;

// The request is answered or dropped: its entry goes, with its memory.
duk_context* finish(std::map<int, waiting>& table, std::map<int, waiting>::iterator it) {
    duk_context* ctx = it->second.ctx;
    script_memory_give(it->second.owner, it->second.bytes);
    table.erase(it);
    return ctx;
}

int query_counter = 0;

// Keeps the callback under the id in the stash object of that name.
void stash_callback(duk_context* ctx, int index, const char* stash_name, int id) {
    index = duk_normalize_index(ctx, index);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, stash_name);
    if (!duk_is_object(ctx, -1)) {
        duk_pop(ctx);
        duk_push_object(ctx);
        duk_dup(ctx, -1);
        duk_put_prop_string(ctx, -3, stash_name);
    }
    duk_dup(ctx, index);
    duk_put_prop_index(ctx, -2, duk_uarridx_t(id));
    duk_pop_2(ctx);
}

// Pushes the stashed callback and removes it from the stash.
void take_callback(duk_context* ctx, const char* stash_name, int id) {
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, stash_name);
    if (!duk_is_object(ctx, -1)) {
        duk_push_undefined(ctx);
        return;
    }
    duk_get_prop_index(ctx, -1, duk_uarridx_t(id));
    duk_del_prop_index(ctx, -2, duk_uarridx_t(id));
}

struct dns_result {
    int id;
    const str* name;
    const str* answer;
};

void dns_body(duk_context* ctx, void* udata) {
    const dns_result& r = *static_cast<const dns_result*>(udata);
    take_callback(ctx, "dnsclient", r.id);
    if (!duk_is_function(ctx, -1)) return;
    duk_push_array(ctx);
    str rest = *r.answer;
    duk_uarridx_t at = 0;
    while (!rest.empty()) {
        int lf = rest.find('\n');
        str record = lf < 0 ? rest : rest.left(lf);
        rest = lf < 0 ? str() : rest.substr(lf + 1);
        if (record.empty()) continue;
        js_push_str(ctx, record);
        duk_put_prop_index(ctx, -2, at++);
    }
    js_push_str(ctx, *r.name);
    if (duk_pcall(ctx, 2) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("DNS callback"));
}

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
    duk_context* ctx = finish(pending(), it);
    http_answer a{id, code, &body, &headers};
    bool succeeded = false;
    js_run_end end = js_protected_run(ctx, answer_body, &a, &succeeded);
    if (!succeeded && end != js_run_end::refused)
        LOG_AT(log_script, 1, 0, str("JavaScript threw error for HTTP callback"));
    js_call_script_outcome(ctx, end, str("HTTP callback"));
    // The request's use goes only after its callback returned.
    js_context_unref(ctx, "HTTP");
}

}  // namespace

// system.http({url, method, headers, body, callback}): headers an object of
// name and value members; method "GET", or "POST" when a body is given; the
// callback gets the status code, the body text and an object of the response
// headers by lower-case name. True when the request was queued. A tenant's
// script reaches only addresses outside the system: an address given as such
// is refused here, a name's addresses when the client connects.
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
    int tenant = script_tenant(ctx);
    client_reach reach = script_client_reach(ctx);
    str literal = hostport_host(host);
    if (!host_needs_dns(literal) && !client_may_reach(reach, ip_adr_from_text(literal))) {
        LOG_AT_WITH_DOMAIN(log_script, 3, tenant,
                           format_text("HTTP client: %s is not outside the system; a tenant's script may not reach it",
                                       {format_arg_str(url)}));
        duk_push_false(ctx);
        return 1;
    }
    // A coroutine's request is its heap's: the heap gets the answer. A
    // finalizer running while its heap is destroyed sends nothing.
    duk_context* heap = js_heap_context(ctx);
    if (!heap) return 0;
    int64_t bytes = request_entry_bytes + url.length() + method.length() + body.length();
    for (const http_header& h : headers.items) bytes += h.name.length() + h.value.length() + 32;
    script_memory_hold waits(ctx, "http", bytes);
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
    pending()[id] = waiting{heap, waits.owner_of_bytes(), bytes};
    waits.keep();
    js_context_ref(heap, "HTTP");
    webclient_options options;
    options.reach = reach;
    bool queued = false;
    {
        js_coroutine_call call(ctx);
        queued = webclient_request_full(tenant, str(id), scheme, host, path, method, body, headers, http_answered,
                                        options);
    }
    auto left = pending().find(id);
    if (!queued && left != pending().end()) {
        finish(pending(), left);
        duk_push_global_stash(ctx);
        duk_get_prop_string(ctx, -1, "webclient");
        if (duk_is_object(ctx, -1)) duk_del_prop_index(ctx, -1, duk_uarridx_t(id));
        duk_pop_2(ctx);
        js_context_unref(heap, "HTTP");
    }
    duk_push_boolean(ctx, queued);
    return 1;
}

int js_http_pending() { return int(pending().size()); }

// system.dns(name, type, callback): type "a", "aaaa", "srv", "naptr", "txt"
// or "caa" (anything else A); the callback gets the array of records (empty
// when there are none) and the name.
duk_ret_t js_dns(duk_context* ctx) {
    str name = js_get_str(ctx, 0);
    // As for http: a coroutine's query is its heap's.
    duk_context* heap = js_heap_context(ctx);
    if (name.empty() || !heap) return 0;
    str type = js_get_str(ctx, 1).to_lower();
    int64_t bytes = request_entry_bytes + name.length();
    script_memory_hold waits(ctx, "dns", bytes);
    int id = ++query_counter;
    if (duk_is_function(ctx, 2)) stash_callback(ctx, 2, "dnsclient", id);
    dns_pending()[id] = waiting{heap, waits.owner_of_bytes(), bytes};
    waits.keep();
    js_context_ref(heap, "DNS");
    // A cached answer comes back before this returns.
    js_coroutine_call call(ctx);
    dns_resolve_then_call(name, str("js ") + str(id), type.empty() ? str("a") : type);
    return 0;
}

void js_dns_answer(const str& key, const str&, const str& name, const str& answer) {
    int id = key.to_int();
    auto it = dns_pending().find(id);
    if (it == dns_pending().end()) return;
    duk_context* ctx = finish(dns_pending(), it);
    dns_result r{id, &name, &answer};
    bool succeeded = false;
    js_run_end end = js_protected_run(ctx, dns_body, &r, &succeeded);
    if (!succeeded && end != js_run_end::refused)
        LOG_AT(log_script, 1, 0, str("JavaScript threw error for DNS callback"));
    js_call_script_outcome(ctx, end, str("DNS callback"));
    js_context_unref(ctx, "DNS");
}

int js_dns_pending() { return int(dns_pending().size()); }
