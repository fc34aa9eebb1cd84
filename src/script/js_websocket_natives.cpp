#include "script/js_websocket_natives.h"
#include "clients/websocket_client.h"
#include "core/format.h"
#include "core/str.h"
#include "script/call_contexts.h"
#include "script/js_engine.h"
#include "script/script_memory.h"
#include "script/script_tenant_scope.h"
#include <duktape.h>
#include <map>

namespace {

// What each client of a script takes from its owner's budget beside the
// heap: the client itself and what waits in its buffers, as last looked at.
struct client_charge {
    int owner = 0;
    int64_t bytes = 0;
};

std::map<int, client_charge>& charges() {
    static std::map<int, client_charge> m;
    return m;
}

constexpr int64_t client_bytes = int64_t(sizeof(websocket_client)) + 4096;

// Clients erased meanwhile (their call left its script) give back theirs.
void charges_settle() {
    for (auto it = charges().begin(); it != charges().end();) {
        if (websocket_clients().count(it->first)) {
            ++it;
            continue;
        }
        script_memory_give(it->second.owner, it->second.bytes);
        it = charges().erase(it);
    }
}

// The client's charge brought to what it holds now.
void recount(int id) {
    auto c = charges().find(id);
    auto client = websocket_clients().find(id);
    if (c == charges().end() || client == websocket_clients().end()) return;
    int64_t now = client_bytes + client->second.socket.pending_output_length() +
                  client->second.receive_buffer.length();
    if (now < c->second.bytes) script_memory_give(c->second.owner, c->second.bytes - now);
    // Only what was taken is given back later: past the budget the count
    // stays where it was (the next send is refused).
    else if (!script_memory_take(c->second.owner, now - c->second.bytes)) return;
    c->second.bytes = now;
}

void charge_drop(int id) {
    auto c = charges().find(id);
    if (c == charges().end()) return;
    script_memory_give(c->second.owner, c->second.bytes);
    charges().erase(c);
}

int stash_int(duk_context* ctx, const char* name) {
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, name);
    int v = duk_is_number(ctx, -1) ? duk_get_int(ctx, -1) : 0;
    duk_pop_2(ctx);
    return v;
}

// A client id the script names: one of another tenant's calls is refused.
// The client keeps its call's tenant, also once the call is gone and a
// finalizer destructs it.
int reached_id(duk_context* ctx, int id, const char* native) {
    auto it = websocket_clients().find(id);
    if (it != websocket_clients().end()) script_require_tenant(ctx, native, it->second.tenant_id);
    return id;
}

int this_id(duk_context* ctx, const char* native) {
    duk_push_this(ctx);
    duk_get_prop_string(ctx, -1, "id");
    int id = duk_is_number(ctx, -1) ? duk_get_int(ctx, -1) : 0;
    duk_pop_2(ctx);
    return reached_id(ctx, id, native);
}

// Pushes the stash object "websocket" of the context.
void push_registry(duk_context* ctx) {
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "websocket");
    duk_remove(ctx, -2);
}

void unregister(duk_context* ctx, int id) {
    push_registry(ctx);
    if (duk_is_object(ctx, -1)) duk_del_prop_index(ctx, -1, duk_uarridx_t(id));
    duk_pop(ctx);
}

struct event_args {
    int id;
    const char* kind;
    const str* payload;
    const char* label;
};

void event_body(duk_context* ctx, void* udata) {
    const event_args& a = *static_cast<const event_args*>(udata);
    push_registry(ctx);
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_index(ctx, -1, duk_uarridx_t(a.id));
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_string(ctx, -1, a.kind);
    if (!duk_is_function(ctx, -1)) return;
    duk_dup(ctx, -2);
    int n = 0;
    if (a.payload) {
        js_push_str(ctx, *a.payload);
        n = 1;
    }
    if (duk_pcall_method(ctx, n) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str(a.label));
}

// The call's context, while its script still runs.
void deliver(int id, const str& call_id, const char* kind, const str* payload, const char* label) {
    int call = call_id.to_int();
    duk_context* ctx = js_call_alive(call) ? js_call_context(call) : nullptr;
    if (!ctx) return;
    event_args a{id, kind, payload, label};
    js_call_script_outcome(ctx, js_protected_run(ctx, event_body, &a), str(label));
}

void websocket_open_event(int id, const str& call_id) { deliver(id, call_id, "open", nullptr, "Webclient open callback"); }
void websocket_close_event(int id, const str& call_id) {
    deliver(id, call_id, "close", nullptr, "Webclient close callback");
}
void websocket_message_event(int id, const str& call_id, const str& payload) {
    deliver(id, call_id, "message", &payload, "Webclient message callback");
}
void websocket_error_event(int id, const str& call_id, const str& text) {
    deliver(id, call_id, "error", &text, "Webclient message callback");
}

}  // namespace

duk_ret_t js_websocket_create(duk_context* ctx) {
    int call = stash_int(ctx, "call");
    if (call <= 0) return duk_error(ctx, DUK_ERR_ERROR, "websocketCreate works only in a call's script");
    str url = js_get_str(ctx, 0);
    charges_settle();
    script_memory_hold made(ctx, "websocketCreate", client_bytes + url.length());
    int id = websocket_client_create(format_text("%d", {format_arg_int(call)}), stash_int(ctx, "domain"), url,
                                     script_client_reach(ctx));
    charges()[id] = client_charge{made.owner_of_bytes(), client_bytes + url.length()};
    made.keep();
    push_registry(ctx);
    if (duk_is_object(ctx, -1)) {
        duk_dup(ctx, 1);
        duk_put_prop_index(ctx, -2, duk_uarridx_t(id));
    }
    duk_pop(ctx);
    duk_push_int(ctx, id);
    return 1;
}

duk_ret_t js_websocket_header(duk_context* ctx) {
    int id = this_id(ctx, "websocketHeader");
    http_headers headers;
    if (duk_is_array(ctx, 0)) {
        duk_size_t n = duk_get_length(ctx, 0);
        for (duk_size_t i = 0; i < n; i++) {
            duk_get_prop_index(ctx, 0, duk_uarridx_t(i));
            if (duk_is_object(ctx, -1)) {
                str name = js_get_prop_str(ctx, -1, "name");
                if (!name.empty())
                    headers.add(name, js_get_prop_str(ctx, -1, "value"), js_get_prop_bool(ctx, -1, "secret", false));
            }
            duk_pop(ctx);
        }
    }
    websocket_client_set_headers(id, headers);
    return 0;
}

duk_ret_t js_websocket_send(duk_context* ctx) {
    int id = this_id(ctx, "websocketSend");
    str text = js_get_str(ctx, 0);
    charges_settle();
    auto c = charges().find(id);
    // The frame waits in the client until the server takes it.
    if (c != charges().end()) {
        script_memory_require(ctx, "websocketSend", c->second.owner, text.length() + 14);
        c->second.bytes += text.length() + 14;
    }
    websocket_client_send(id, text);
    recount(id);
    return 0;
}

duk_ret_t js_websocket_connect(duk_context* ctx) {
    websocket_client_connect(this_id(ctx, "websocketConnect"));
    return 0;
}

duk_ret_t js_websocket_close(duk_context* ctx) {
    int id = this_id(ctx, "websocketClose");
    websocket_client_close(id);
    unregister(ctx, id);
    return 0;
}

duk_ret_t js_websocket_callback(duk_context* ctx) {
    int id = this_id(ctx, "websocketCallback");
    str kind = js_get_str(ctx, 0);
    if (kind != "open" && kind != "close" && kind != "message" && kind != "error") return 0;
    push_registry(ctx);
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_index(ctx, -1, duk_uarridx_t(id));
        if (duk_is_object(ctx, -1)) {
            duk_dup(ctx, 1);
            duk_put_prop_lstring(ctx, -2, kind.data(), duk_size_t(kind.length()));
        }
        duk_pop(ctx);
    }
    duk_pop(ctx);
    if (kind == "open") websocket_client_on_open(id, websocket_open_event);
    else if (kind == "close") websocket_client_on_close(id, websocket_close_event);
    else if (kind == "message") websocket_client_on_message(id, websocket_message_event);
    else websocket_client_on_error(id, websocket_error_event);
    return 0;
}

duk_ret_t js_websocket_destruct(duk_context* ctx) {
    int id = reached_id(ctx, duk_get_int(ctx, 0), "websocketDestruct");
    unregister(ctx, id);
    websocket_client_erase(id);
    // Erased now, or once the handler that runs returns.
    if (!websocket_clients().count(id)) charge_drop(id);
    return 0;
}

void js_websocket_charges_settle(int64_t) { charges_settle(); }
