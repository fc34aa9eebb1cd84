// The JavaScript engine: script contexts (Duktape heaps) with their use
// counts, memory bounds and time budget, the loader that compiles a script
// only when its text changed, and the value-stack helpers every hook and
// native uses. Control thread only.
#pragma once
#include <vector>
#include "core/registry.h"
#include "core/str.h"
#include <cstdint>

struct duk_hthread;
typedef struct duk_hthread duk_context;

// Every entry into a script ends after this long; the script gets an error.
// A tenant's script also ends when its tenant's share of script time runs out
// (script/script_share.h), and is not entered at all while that share rests.
constexpr int64_t js_time_budget_us = 1000000;
// A context's heap never grows past this; the script gets the engine's
// out-of-memory error instead.
constexpr int64_t js_context_memory_limit = 64LL * 1024 * 1024;

// Script memory of all contexts, in bytes.
extern int64_t js_memory_bytes;
extern duk_context* js_global_context;

// The allocation functions of every heap; udata is the heap's own record.
void* js_alloc(void* udata, size_t size);
void* js_realloc(void* udata, void* ptr, size_t size);
void js_free(void* udata, void* ptr);

void js_context_ref(duk_context* ctx, const char* label);
void js_context_unref(duk_context* ctx, const char* label);
// Whether the context is live (not being destroyed).
bool js_context_live(duk_context* ctx);
// The context of the heap that the context belongs to: itself, or for a
// thread of the heap (a Duktape.Thread) the heap's own context, which shares
// its global object and stash. What a native keeps for later (a timeout, a
// pending request, a handle) is kept under it, so that it works alike from a
// coroutine; nullptr while the heap is being destroyed.
duk_context* js_heap_context(duk_context* ctx);
// A number no other heap of the process had, 0 for none: the key of what a
// heap's scripts hold by handle, so that one context never reaches the
// handles of another.
int64_t js_heap_serial(duk_context* ctx);
// Heard with a heap's serial as the heap goes: what it held by handle goes.
extern named_event<int64_t> js_heap_destroyed;
// While a native called from a coroutine does work whose answer may come at
// once (a cached DNS answer, a refused request), the heap's own context is
// not the one running: a protected run into the heap meanwhile runs in the
// coroutine instead. Held by the native around that work.
class js_coroutine_call {
public:
    explicit js_coroutine_call(duk_context* ctx);
    ~js_coroutine_call();
    js_coroutine_call(const js_coroutine_call&) = delete;
    js_coroutine_call& operator=(const js_coroutine_call&) = delete;

private:
    bool held = false;
};
// Live contexts (tests, statistics).
int js_context_count();
// Bytes the context's heap holds now.
int64_t js_context_bytes(duk_context* ctx);
// Who the context's scripts act for: 0 the system, else the tenant whose
// stored script text it runs. Every context starts as the system's; whoever
// runs a tenant's text in a context hands the context over first. Any
// thread of the heap answers for the heap.
int js_context_owner(duk_context* ctx);
// Hands the context to the tenant: a system context becomes the tenant's and
// stays so (what the tenant's script leaves in it may run later); false, and
// nothing changes, for a context another tenant owns.
bool js_context_take_owner(duk_context* ctx, int tenant);
// Whether the tenant's scripts may be entered now; always for the system.
bool js_share_admits(int tenant);
// Whether the running script's time is up (its run's budget or its tenant's
// share); once it is, every later check says so until the run has ended.
bool js_time_up();
// A native that works long looks between pieces of its work: past the time
// it raises the engine's own "execution timeout" error, as the engine does
// between statements.
void js_require_time(duk_context* ctx);

// One entry of the system into a script: starts the time budget (the
// outermost entry only) and holds a use of the context, so that it is never
// destroyed while a call into it is on the stack.
// The time an entry takes is charged to its tenant's share (the context's
// owner, or for a system context entered from a tenant's script, that
// tenant); an entry of a tenant whose share rests is refused: it runs nothing.
class js_entry {
public:
    explicit js_entry(duk_context* ctx);
    ~js_entry();
    js_entry(const js_entry&) = delete;
    js_entry& operator=(const js_entry&) = delete;
    bool admitted() const;
    // Whether the time budget ended the script during this entry.
    bool cut() const;

private:
    duk_context* ctx;
    int frame;
};

// How a protected run ended.
enum class js_run_end {
    finished,   // the run returned (the script may have thrown and caught)
    failed,     // the engine raised an error outside the script's own protected calls
    cut,        // the time budget or its tenant's share ended it
    refused,    // its tenant's share rests: nothing ran
};
// Also tells, when asked, whether the engine's protected call succeeded (what
// js_protected answers).
js_run_end js_protected_run(duk_context* ctx, void (*fn)(duk_context* ctx, void* udata), void* udata,
                            bool* succeeded = nullptr);
// Runs fn(ctx, udata) inside js_entry and a protected call of the engine, so
// that no engine call runs unprotected. False when the engine raised an error
// outside the script's own protected calls (out of memory, time budget), or
// the entry was refused.
bool js_protected(duk_context* ctx, void (*fn)(duk_context* ctx, void* udata), void* udata);

// ---- contexts and loading ----
void js_register_natives(duk_context* ctx);
void js_load_text(duk_context* ctx, const str& name, const str& text);
void js_load_file(duk_context* ctx, const str& name);
// Whether the heap's system.emit is still the one the built-in
// "internals.js" made, which does nothing with an event.
bool js_system_emit_is_builtin(duk_context* ctx);
void js_load_global_file(const str& name);
void js_init_global();
duk_context* js_new_context();
// A bare heap with the natives (no stash objects, no fixed scripts) and one use.
duk_context* js_new_heap();
// The text of a script file: the system's file of that name, else the
// built-in copy; the empty text for a name that is not a plain file name.
str js_script_text(const str& name);
// Whether the script is one of the libraries every context loads at its
// making ("polyfills.js", "internals.js", "promise.js", "mysql.js", "oauth.js").
bool js_library_script(const str& name);
// A plain name: not empty, no "/", "\", ":" or "..", no leading ".".
bool js_plain_name(const str& name);
// The built-in copy of a fixed script; empty when there is none.
str js_builtin_script(const str& name);
// Compiles the text as a global program under the file name, protected; the
// function or the error is left on top. 0 when it compiled.
int js_compile_program(duk_context* ctx, const str& text, const str& name);
// Compilations since start (tests and statistics).
int64_t js_compile_count();

// ---- errors ----
void js_log_script_error(duk_context* ctx, const str& label);

// ---- value stack ----
void js_push_str(duk_context* ctx, const str& text);
str js_get_str(duk_context* ctx, int index);
str js_get_str_default(duk_context* ctx, int index, const str& fallback);
// The bytes of a string or of any buffer (ArrayBuffer, Uint8Array, ...); empty
// for anything else.
str js_get_bytes(duk_context* ctx, int index);
str js_get_prop_str(duk_context* ctx, int index, const char* name);
bool js_get_prop_bool(duk_context* ctx, int index, const char* name, bool fallback);
int js_get_prop_int(duk_context* ctx, int index, const char* name, int fallback);
void js_set_prop_str(duk_context* ctx, int index, const char* name, const str& value);
void js_set_prop_int(duk_context* ctx, int index, const char* name, int value);
void js_set_prop_bool(duk_context* ctx, int index, const char* name, bool value);
void js_set_prop_str_named(duk_context* ctx, int index, const str& name, const str& value);
// An array of the pieces as strings, in order.
void js_push_chunk_array(duk_context* ctx, const std::vector<str>& pieces);
// An account as scripts see it: {id, number (primary name), name (display name)}.
void js_push_account(duk_context* ctx, int account);

// ---- the web server as scripts reach it (registered by the web area) ----
// Heard whenever the global context loads "model.js" with a text other than
// before, so that what was asked of its functions is asked again.
extern named_event<> js_model_script_changed;
extern provider<bool(int connection)> script_http_exists;
extern provider<void(int connection, int status, const str& reason, const str& type, const str& body)>
    script_http_reply;
// The connection's 200 "Ok" reply with an "application/json" body.
extern provider<void(int connection, const str& body)> script_http_json_ok;
// The connection's bare error reply of that status (empty body).
extern provider<void(int connection, int status)> script_http_error_reply;
