#include "script/js_engine.h"
#include "config/accounts.h"
#include "config/time_policy.h"
#include "core/format.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/resource_scope.h"
#include "script/js_natives.h"
#include "util/json.h"
#include <duktape.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

int64_t js_memory_bytes = 0;
duk_context* js_global_context = nullptr;

named_event<> js_model_script_changed("js_model_script_changed");
provider<bool(int connection)> script_http_exists("script_http_exists", provider_need::required);
provider<void(int connection, int status, const str& reason, const str& type, const str& body)> script_http_reply(
    "script_http_reply", provider_need::required);
provider<void(int, const str&)> script_http_json_ok("script_http_json_ok", provider_need::required);
provider<void(int, int)> script_http_error_reply("script_http_error_reply", provider_need::required);

namespace {

// What the system keeps per heap; also the heap's allocation udata, so it is
// made before the heap and goes after it.
struct heap_record {
    int64_t bytes = 0;
    int uses = 0;
    std::map<str, str> loaded;
};

std::map<duk_context*, heap_record*>& heaps() {
    static std::map<duk_context*, heap_record*> m;
    return m;
}

int64_t compiles = 0;

// The time budget: one deadline for the outermost entry; inner entries run
// within it. While it has passed, every check says so, so that the engine's
// error keeps being raised until the script has left every catch block.
int budget_depth = 0;
int64_t budget_deadline_us = 0;

int64_t monotonic_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void budget_enter() {
    if (budget_depth++ == 0) budget_deadline_us = monotonic_us() + js_time_budget_us;
}

void budget_leave() { budget_depth--; }

// The engine ends the process after a fatal error (an error with no catch
// point left, an internal assertion); the reason goes to the log first.
void js_fatal(void*, const char* message) {
    str text = format_text("JavaScript fatal error: %s", {format_arg_cstr(message ? message : "")});
    LOG_AT(log_script, 0, 0, text);
    fwrite(text.data(), 1, size_t(text.length()), stderr);
    fputc('\n', stderr);
    abort();
}

heap_record* record_of(duk_context* ctx) {
    auto it = heaps().find(ctx);
    return it == heaps().end() ? nullptr : it->second;
}

void destroy_heap(duk_context* ctx) {
    heap_record* rec = record_of(ctx);
    heaps().erase(ctx);
    // Finalizers of the heap's objects run now: they get a budget too.
    budget_enter();
    duk_destroy_heap(ctx);
    budget_leave();
    js_memory_bytes -= rec ? rec->bytes : 0;
    delete rec;
}

struct safe_thunk {
    void (*fn)(duk_context*, void*);
    void* udata;
};

duk_ret_t safe_body(duk_context* ctx, void* udata) {
    safe_thunk* t = static_cast<safe_thunk*>(udata);
    t->fn(ctx, t->udata);
    return 0;
}

}  // namespace

int js_budget_expired(void*) { return budget_depth > 0 && monotonic_us() >= budget_deadline_us; }

void* js_alloc(void* udata, size_t size) {
    heap_record* rec = static_cast<heap_record*>(udata);
    if (rec->bytes + int64_t(size) > js_context_memory_limit) return nullptr;
    void* p = str_pool_malloc(size);
    if (!p) return nullptr;
    int64_t n = int64_t(str_pool_block_size(p));
    rec->bytes += n;
    js_memory_bytes += n;
    return p;
}

void* js_realloc(void* udata, void* ptr, size_t size) {
    if (!ptr) return js_alloc(udata, size);
    heap_record* rec = static_cast<heap_record*>(udata);
    int64_t old = int64_t(str_pool_block_size(ptr));
    if (size == 0) {
        js_free(udata, ptr);
        return nullptr;
    }
    if (rec->bytes - old + int64_t(size) > js_context_memory_limit) return nullptr;
    void* p = str_pool_realloc(ptr, size);
    if (!p) return nullptr;
    int64_t n = int64_t(str_pool_block_size(p));
    rec->bytes += n - old;
    js_memory_bytes += n - old;
    return p;
}

void js_free(void* udata, void* ptr) {
    if (!ptr) return;
    heap_record* rec = static_cast<heap_record*>(udata);
    int64_t n = int64_t(str_pool_block_size(ptr));
    rec->bytes -= n;
    js_memory_bytes -= n;
    str_pool_free(ptr);
}

void js_context_ref(duk_context* ctx, const char*) {
    if (heap_record* rec = record_of(ctx)) rec->uses++;
}

void js_context_unref(duk_context* ctx, const char*) {
    heap_record* rec = record_of(ctx);
    if (!rec) return;
    if (--rec->uses > 0) return;
    if (ctx == js_global_context) js_global_context = nullptr;
    destroy_heap(ctx);
}

bool js_context_live(duk_context* ctx) { return record_of(ctx) != nullptr; }

int js_context_count() { return int(heaps().size()); }

int64_t js_context_bytes(duk_context* ctx) {
    heap_record* rec = record_of(ctx);
    return rec ? rec->bytes : 0;
}

int64_t js_compile_count() { return compiles; }

int js_compile_program(duk_context* ctx, const str& text, const str& name) {
    js_push_str(ctx, text);
    js_push_str(ctx, name);
    compiles++;
    return duk_pcompile(ctx, 0);
}

js_entry::js_entry(duk_context* c) : ctx(c) {
    budget_enter();
    js_context_ref(ctx, "Entry");
}

js_entry::~js_entry() {
    budget_leave();
    js_context_unref(ctx, "Entry");
}

bool js_protected(duk_context* ctx, void (*fn)(duk_context*, void*), void* udata) {
    if (!ctx) return false;
    js_entry entry(ctx);
    duk_idx_t top = duk_get_top(ctx);
    safe_thunk t{fn, udata};
    duk_int_t rc = duk_safe_call(ctx, safe_body, &t, 0, 1);
    if (rc != DUK_EXEC_SUCCESS && log_enabled(log_script, 5)) {
        duk_size_t n = 0;
        const char* text = duk_safe_to_lstring(ctx, -1, &n);
        log_message(log_script, 5, 0, format_text("JavaScript engine error: %s", {format_arg_str(str(text, int(n)))}));
    }
    duk_set_top(ctx, top);
    return rc == DUK_EXEC_SUCCESS;
}

// ---- errors ----

void js_log_script_error(duk_context* ctx, const str& label) {
    if (!log_enabled(log_script, 2)) return;
    duk_idx_t top = duk_get_top(ctx);
    duk_size_t n = 0;
    duk_dup(ctx, -1);
    const char* text = duk_safe_to_lstring(ctx, -1, &n);
    str message(text, int(n));
    str line;
    if (duk_is_error(ctx, -2)) {
        duk_get_prop_string(ctx, -2, "fileName");
        str file = js_get_str(ctx, -1);
        duk_get_prop_string(ctx, -3, "lineNumber");
        str number = duk_is_number(ctx, -1) ? str(long(duk_get_number(ctx, -1))) : str();
        line = format_text("Script error %s (%s:%s)",
                           {format_arg_str(label), format_arg_str(file), format_arg_str(number)});
    } else {
        line = format_text("Script error %s", {format_arg_str(label)});
    }
    duk_set_top(ctx, top);
    log_message(log_script, 2, 0, line, message);
}

// ---- value stack ----

void js_push_str(duk_context* ctx, const str& text) { duk_push_lstring(ctx, text.data(), duk_size_t(text.length())); }

str js_get_str(duk_context* ctx, int index) {
    if (!duk_is_string(ctx, index)) return str();
    duk_size_t n = 0;
    const char* p = duk_get_lstring(ctx, index, &n);
    return str(p, int(n));
}

str js_get_str_default(duk_context* ctx, int index, const str& fallback) {
    return duk_is_string(ctx, index) ? js_get_str(ctx, index) : fallback;
}

str js_get_bytes(duk_context* ctx, int index) {
    if (duk_is_string(ctx, index)) return js_get_str(ctx, index);
    if (!duk_is_buffer_data(ctx, index)) return str();
    duk_size_t n = 0;
    const char* p = static_cast<const char*>(duk_get_buffer_data(ctx, index, &n));
    return p ? str(p, int(n)) : str();
}

str js_get_prop_str(duk_context* ctx, int index, const char* name) {
    index = duk_normalize_index(ctx, index);
    duk_get_prop_string(ctx, index, name);
    str value = js_get_str(ctx, -1);
    duk_pop(ctx);
    return value;
}

bool js_get_prop_bool(duk_context* ctx, int index, const char* name, bool fallback) {
    index = duk_normalize_index(ctx, index);
    duk_get_prop_string(ctx, index, name);
    bool value = duk_is_boolean(ctx, -1) ? bool(duk_get_boolean(ctx, -1)) : fallback;
    duk_pop(ctx);
    return value;
}

int js_get_prop_int(duk_context* ctx, int index, const char* name, int fallback) {
    index = duk_normalize_index(ctx, index);
    duk_get_prop_string(ctx, index, name);
    int value = duk_is_number(ctx, -1) ? int(duk_get_int(ctx, -1)) : fallback;
    duk_pop(ctx);
    return value;
}

void js_set_prop_str(duk_context* ctx, int index, const char* name, const str& value) {
    index = duk_normalize_index(ctx, index);
    js_push_str(ctx, value);
    duk_put_prop_string(ctx, index, name);
}

void js_set_prop_int(duk_context* ctx, int index, const char* name, int value) {
    index = duk_normalize_index(ctx, index);
    duk_push_int(ctx, value);
    duk_put_prop_string(ctx, index, name);
}

void js_set_prop_bool(duk_context* ctx, int index, const char* name, bool value) {
    index = duk_normalize_index(ctx, index);
    duk_push_boolean(ctx, value);
    duk_put_prop_string(ctx, index, name);
}

void js_set_prop_str_named(duk_context* ctx, int index, const str& name, const str& value) {
    index = duk_normalize_index(ctx, index);
    js_push_str(ctx, value);
    duk_put_prop_lstring(ctx, index, name.data(), duk_size_t(name.length()));
}

// ---- script files ----

bool js_plain_name(const str& name) {
    if (name.empty() || name.at(0) == '.') return false;
    if (name.contains('/') || name.contains('\\') || name.contains(':')) return false;
    if (name.find(str("..")) >= 0) return false;
    for (int i = 0; i < name.length(); i++)
        if (name.at(i) < 0x20) return false;
    return true;
}

str js_script_text(const str& name) {
    if (!js_plain_name(name)) return str();
    str text = system_file_read(name);
    if (text.empty()) text = js_builtin_script(name);
    return text;
}

// ---- loading ----

namespace {

struct load_args {
    const str* name;
    const str* text;
};

void load_body(duk_context* ctx, void* udata) {
    load_args* a = static_cast<load_args*>(udata);
    const str& name = *a->name;
    js_push_str(ctx, name);
    duk_put_global_string(ctx, "filename");
    duk_get_global_string(ctx, "system");
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_string(ctx, -1, "off");
        if (duk_is_function(ctx, -1)) {
            if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS)
                js_log_script_error(ctx, format_text("Turn off %s", {format_arg_str(name)}));
        }
        duk_pop(ctx);
    }
    duk_pop(ctx);
    if (js_compile_program(ctx, *a->text, name) != 0) {
        if (log_enabled(log_script, 1)) {
            duk_size_t n = 0;
            const char* e = duk_safe_to_lstring(ctx, -1, &n);
            log_message(log_script, 1, 0,
                        format_text("Compilation for %s failed: %s", {format_arg_str(name), format_arg_str(str(e, int(n)))}));
        }
        duk_pop(ctx);
        return;
    }
    if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, format_text("Load %s", {format_arg_str(name)}));
    else LOG_AT(log_script, 7, 0, format_text("Loaded %s", {format_arg_str(name)}));
    duk_pop(ctx);
}

void register_body(duk_context* ctx, void*) { js_register_natives_unprotected(ctx); }

struct stash_args {
    const char* const* names;
    int count;
};

void stash_body(duk_context* ctx, void* udata) {
    stash_args* a = static_cast<stash_args*>(udata);
    duk_push_global_stash(ctx);
    for (int i = 0; i < a->count; i++) {
        duk_push_object(ctx);
        duk_put_prop_string(ctx, -2, a->names[i]);
    }
    duk_pop(ctx);
}

duk_context* create_heap(const char* label) {
    heap_record* rec = new heap_record;
    duk_context* ctx = duk_create_heap(js_alloc, js_realloc, js_free, rec, js_fatal);
    if (!ctx) {
        delete rec;
        LOG_AT(log_script, 1, 0, str("JavaScript heap could not be made"));
        return nullptr;
    }
    heaps()[ctx] = rec;
    js_context_ref(ctx, label);
    return ctx;
}

void make_stash(duk_context* ctx, bool global) {
    static const char* const global_names[] = {"webclient", "dnsclient", "timeout", "mysql", "mongodb"};
    static const char* const other_names[] = {"webclient", "dnsclient", "timeout", "mysql", "websocket"};
    stash_args a{global ? global_names : other_names, 5};
    js_protected(ctx, stash_body, &a);
}

}  // namespace

void js_register_natives(duk_context* ctx) { js_protected(ctx, register_body, nullptr); }

void js_load_text(duk_context* ctx, const str& name, const str& text) {
    if (!ctx) {
        for (auto& [heap, rec] : heaps()) rec->loaded.clear();
        return;
    }
    heap_record* rec = record_of(ctx);
    if (!rec) return;
    str& slot = rec->loaded[name];
    if (slot == text) return;
    slot = text;
    resource_scope scope("load", name);
    load_args a{&name, &text};
    if (!js_protected(ctx, load_body, &a))
        LOG_AT(log_script, 1, 0, format_text("JavaScript threw error for loading file %s", {format_arg_str(name)}));
    if (ctx == js_global_context && name == "model.js") js_model_script_changed.emit();
}

void js_load_file(duk_context* ctx, const str& name) { js_load_text(ctx, name, js_script_text(name)); }

void js_load_global_file(const str& name) {
    if (js_global_context) js_load_file(js_global_context, name);
}

duk_context* js_new_heap() {
    duk_context* ctx = create_heap("Context");
    if (ctx) js_register_natives(ctx);
    return ctx;
}

void js_init_global() {
    if (js_global_context) return;
    duk_context* ctx = create_heap("Global");
    if (!ctx) return;
    js_global_context = ctx;
    js_register_natives(ctx);
    make_stash(ctx, true);
    static const char* const fixed[] = {"polyfills.js", "internals.js", "promise.js", "mysql.js", "model.js",
                                        "oauth.js", "freshbooks.js", "google.js", "acme.js", "guestlogin.js",
                                        "counterpath.js", "zoiper.js", "stats.js"};
    for (const char* name : fixed) js_load_file(ctx, str(name));
    json_value manifest = json_value::from_text(js_script_text(str("manifest.json")));
    if (manifest.type() != json_type_object) return;
    // The member map keeps the names in byte order.
    std::vector<str> names;
    for (const auto& member : manifest.object_members()) names.push_back(member.first);
    for (const str& name : names) js_load_file(ctx, name);
}

duk_context* js_new_context() {
    duk_context* ctx = create_heap("Context");
    if (!ctx) return nullptr;
    js_register_natives(ctx);
    make_stash(ctx, false);
    static const char* const fixed[] = {"polyfills.js", "internals.js", "promise.js", "mysql.js", "oauth.js"};
    for (const char* name : fixed) js_load_file(ctx, str(name));
    return ctx;
}

void js_push_chunk_array(duk_context* ctx, const std::vector<str>& pieces) {
    duk_push_array(ctx);
    duk_uarridx_t n = 0;
    for (const str& p : pieces) {
        js_push_str(ctx, p);
        duk_put_prop_index(ctx, -2, n++);
    }
}

void js_push_account(duk_context* ctx, int account) {
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "id", account);
    js_set_prop_str(ctx, -1, "number", account_name(account));
    js_set_prop_str(ctx, -1, "name", account_display_name(account));
}
