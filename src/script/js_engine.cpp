/*
 * Owns the Duktape heaps and governs how scripts run in them. Each heap has a heap_record with its
 * memory, uses and tenant; it starts with one use and is destroyed when js_context_unref drops the
 * last. Calls into a heap pass through js_protected or js_protected_run, where a js_entry opens a
 * time budget and holds a use, and a safe call catches script errors. js_load_text runs a script
 * file's text when it differs from the last one loaded under that name. The heap map, the entry
 * frames and the coroutine list are shared without locks, so calls must stay on one thread.
 */
#include "script/js_engine.h"
#include "config/accounts.h"
#include "config/time_policy.h"
#include "core/format.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/resource_scope.h"
#include "script/js_natives.h"
#include "script/script_share.h"
#include "util/json.h"
#include <duktape.h>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

// The sum over the heaps of what their records count; js_alloc, js_realloc and js_free change it
// together with the record's bytes.
int64_t js_memory_bytes = 0;
// Null before js_init_global and again once the last use of the global heap has ended, so users
// test it each time.
duk_context* js_global_context = nullptr;

named_event<> js_model_script_changed("js_model_script_changed");
// Carries the heap's serial, not its pointer, since a later heap may get the same address.
named_event<int64_t> js_heap_destroyed("js_heap_destroyed");
provider<bool(int connection)> script_http_exists("script_http_exists", provider_need::required);
provider<void(int connection, int status, const str& reason, const str& type, const str& body)> script_http_reply(
    "script_http_reply", provider_need::required);
provider<void(int, const str&)> script_http_json_ok("script_http_json_ok", provider_need::required);
provider<void(int, int)> script_http_error_reply("script_http_error_reply", provider_need::required);

namespace {

// What the system keeps per heap; also the heap's allocation udata, so it is
// made before the heap and goes after it.
struct heap_record {
    // Counted in the pool's block sizes, not in the sizes that the engine asked for.
    int64_t bytes = 0;
    int uses = 0;
    int owner = 0;   // 0 the system, else a tenant
    // Counts up from 1 and is not given twice, so 0 can stand for no heap in js_heap_serial.
    int64_t serial = 0;
    duk_context* main = nullptr;   // the heap's own context
    // The text last loaded under each file name, by which js_load_text knows that nothing changed.
    std::map<str, str> loaded;
};

// Keyed by the heap's main context: a coroutine's context is not found here and has to go through
// heap_of.
std::map<duk_context*, heap_record*>& heaps() {
    static std::map<duk_context*, heap_record*> m;
    return m;
}

int64_t compiles = 0;
int64_t heap_serials = 0;

// The time budget: one deadline for the outermost entry; inner entries run
// within it, and an entry that begins a stretch of a tenant's scripts within
// what is left of that tenant's share too. While it has passed, every check
// says so, so that the engine's error keeps being raised until the script has
// left every catch block.
//
// Time is wall time on the control thread: what every other tenant's calls
// and requests wait for, whatever the machine did meanwhile. The entries on
// the stack say whom it is charged to: a stretch of nested entries of one
// tenant (its own contexts and the system contexts its scripts enter) is
// charged once, at the end of its first entry, less what nested stretches of
// other tenants took.
struct entry_frame {
    int tenant = 0;
    // Set when the tenant differs from that of the entry below, or when there is none below; such
    // a frame is the one that gets charged.
    bool stretch = false;
    bool admitted = true;
    bool fired = false;
    bool share_limited = false;   // the tenant's share set the deadline, not the run's budget
    int64_t start_us = 0;
    // Time that nested stretches of other tenants took, to be left out of this tenant's charge.
    int64_t excluded_us = 0;
    int64_t saved_deadline_us = 0;
};
// The innermost entry is last. Each budget_enter needs its budget_leave, in reverse order, as
// leaving takes the last frame off.
std::vector<entry_frame> frames;
int64_t budget_deadline_us = 0;

int64_t monotonic_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int budget_enter(int owner) {
    int64_t now = monotonic_us();
    entry_frame f;
    // A system heap entered from a tenant's script counts as that tenant: with tenant 7 on top of
    // the stack, owner 0 gives tenant 7 again and no new stretch begins.
    f.tenant = owner > 0 ? owner : frames.empty() ? 0 : frames.back().tenant;
    f.stretch = frames.empty() || frames.back().tenant != f.tenant;
    f.start_us = now;
    f.saved_deadline_us = budget_deadline_us;
    // The outermost entry alone gets a fresh budget. Inner ones take over the running deadline, so
    // nesting does not lengthen a run.
    int64_t deadline = frames.empty() ? now + js_time_budget_us : budget_deadline_us;
    if (f.tenant > 0 && f.stretch) {
        if (script_share_admit(f.tenant, now)) {
            // With 100 ms left of the run and 30 ms of the share, the deadline becomes now plus 30
            // ms and share_limited is set. With 200 ms of share left, the run's 100 ms stay in
            // force.
            int64_t share_end = now + script_share_left(f.tenant, now);
            f.share_limited = share_end < deadline;
            deadline = std::min(deadline, share_end);
        } else {
            f.admitted = false;
            // With the deadline at the present moment every time check fails at once. This also
            // holds back a caller that does not ask whether it was admitted, as destroy_heap does
            // not.
            deadline = now;
            LOG_AT_WITH_DOMAIN(log_script, 5, f.tenant,
                               format_text("Script of tenant %s not run: its share of script time is used up",
                                           {format_arg_str(domain_name(f.tenant))}));
        }
    }
    budget_deadline_us = deadline;
    frames.push_back(f);
    return int(frames.size()) - 1;
}

void budget_leave() {
    entry_frame f = frames.back();
    frames.pop_back();
    int64_t now = monotonic_us();
    int64_t took = now - f.start_us;
    if (f.stretch) {
        // If tenant 3 runs for 50 ms and tenant 5 takes 20 ms of them in a nested stretch, tenant
        // 5 is charged 20 ms and tenant 3 the other 30 ms.
        script_share_take(f.tenant, took - f.excluded_us, now);
        // What the share earned while the run went on must not let the
        // tenant loop on in ever shorter runs instead of resting.
        if (f.fired && f.share_limited) script_share_run_out(f.tenant, now);
        if (!frames.empty()) frames.back().excluded_us += took;
    } else if (!frames.empty()) {
        // This entry belongs to a stretch begun further out, so it is not charged itself. The time
        // of other tenants noted in it moves outwards, or the first entry of the stretch would be
        // charged for it.
        frames.back().excluded_us += f.excluded_us;
    }
    budget_deadline_us = f.saved_deadline_us;
}

// The engine ends the process after a fatal error (an error with no catch
// point left, an internal assertion); the reason goes to the log first.
void js_fatal(void*, const char* message) {
    str text = format_text("JavaScript fatal error: %s", {format_arg_cstr(message ? message : "")});
    LOG_AT(log_script, 0, 0, text);
    fwrite(text.data(), 1, size_t(text.length()), stderr);
    fputc('\n', stderr);
    abort();
}

// Finds main contexts only; null, a coroutine or a heap already being destroyed gives nullptr.
heap_record* record_of(duk_context* ctx) {
    auto it = heaps().find(ctx);
    return it == heaps().end() ? nullptr : it->second;
}

void destroy_heap(duk_context* ctx) {
    heap_record* rec = record_of(ctx);
    // Out of the map first, so that a finalizer finds the context no longer live. The record
    // itself has to last until the heap is gone, because js_free writes to it for each block given
    // back.
    heaps().erase(ctx);
    // Finalizers of the heap's objects run now: they get a budget too, from
    // the owner's share (none while it rests).
    budget_enter(rec ? rec->owner : 0);
    duk_destroy_heap(ctx);
    budget_leave();
    // js_free has already taken off the blocks that the engine returned; this removes whatever the
    // record still counts.
    js_memory_bytes -= rec ? rec->bytes : 0;
    if (rec) js_heap_destroyed.emit(rec->serial);
    delete rec;
}

// Lets a function without a return value run under duk_safe_call, whose callback has to return a
// result count.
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

int js_budget_expired(void*) {
    // Outside any entry there is no deadline. Just the innermost frame is marked; an outer one is
    // marked when a check comes while it is innermost itself.
    if (frames.empty() || monotonic_us() < budget_deadline_us) return 0;
    frames.back().fired = true;
    return 1;
}

bool js_time_up() { return js_budget_expired(nullptr) != 0; }

// For natives that work long in C++, where no script code runs that the engine could interrupt.
// When the time is up, the call does not return to the native.
void js_require_time(duk_context* ctx) {
    if (js_time_up()) duk_error(ctx, DUK_ERR_RANGE_ERROR, "execution timeout");
}

void* js_alloc(void* udata, size_t size) {
    heap_record* rec = static_cast<heap_record*>(udata);
    // The test uses the size asked for, but the count grows by the pool's block size, so it can
    // end slightly above the limit. On nullptr the engine collects garbage and tries again before
    // it raises an error.
    if (rec->bytes + int64_t(size) > js_context_memory_limit) return nullptr;
    // Out of memory is the script's error, never the daemon's end.
    void* p = str_pool_try_malloc(size);
    if (!p) return nullptr;
    int64_t n = int64_t(str_pool_block_size(p));
    rec->bytes += n;
    js_memory_bytes += n;
    return p;
}

void* js_realloc(void* udata, void* ptr, size_t size) {
    if (!ptr) return js_alloc(udata, size);
    heap_record* rec = static_cast<heap_record*>(udata);
    // Read before the block is resized, because ptr may not be valid afterwards. Growing from a
    // 64-byte to a 256-byte block adds 192 to both counts; on failure the old block and the counts
    // stay as they were.
    int64_t old = int64_t(str_pool_block_size(ptr));
    if (size == 0) {
        js_free(udata, ptr);
        return nullptr;
    }
    if (rec->bytes - old + int64_t(size) > js_context_memory_limit) return nullptr;
    void* p = str_pool_try_realloc(ptr, size);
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
    // Cleared before the heap goes, so that code run by its finalizers does not reach the dying
    // heap through the global pointer.
    if (ctx == js_global_context) js_global_context = nullptr;
    destroy_heap(ctx);
}

bool js_context_live(duk_context* ctx) { return record_of(ctx) != nullptr; }

int js_context_count() { return int(heaps().size()); }

int64_t js_context_bytes(duk_context* ctx) {
    heap_record* rec = record_of(ctx);
    return rec ? rec->bytes : 0;
}

namespace {

// The record of the heap of any of its threads: the allocation functions'
// user data, which only heaps made here carry.
heap_record* heap_of(duk_context* ctx) {
    if (!ctx) return nullptr;
    duk_memory_functions f;
    duk_get_memory_functions(ctx, &f);
    return f.alloc_func == js_alloc ? static_cast<heap_record*>(f.udata) : nullptr;
}

}  // namespace

duk_context* js_heap_context(duk_context* ctx) {
    heap_record* rec = heap_of(ctx);
    // Leads from any coroutine to the main context of its heap. A heap being destroyed has left
    // the map already and gives nullptr.
    return rec && heaps().count(rec->main) ? rec->main : nullptr;
}

int64_t js_heap_serial(duk_context* ctx) {
    // Reads the allocator's user data and not the map, so it still answers while the heap is being
    // destroyed. A finalizer that calls js_hash_destruct can therefore still find its entry.
    heap_record* rec = heap_of(ctx);
    return rec ? rec->serial : 0;
}

namespace {

// The coroutines running natives that may answer at once, by heap.
std::vector<std::pair<duk_context*, duk_context*>> coroutine_calls;

// The thread a run into the heap's context uses now.
duk_context* running_thread(duk_context* heap) {
    // Searched from the newest, as calls of several heaps, or several of one heap, may be nested:
    // the innermost coroutine of this heap is the one running.
    for (auto it = coroutine_calls.rbegin(); it != coroutine_calls.rend(); ++it)
        if (it->first == heap) return it->second;
    return heap;
}

}  // namespace

js_coroutine_call::js_coroutine_call(duk_context* ctx) {
    duk_context* heap = js_heap_context(ctx);
    // A native called on the main context needs no entry. The destructor pops the last entry
    // without looking at it, so these objects have to end in the reverse order of their making.
    if (!heap || heap == ctx) return;
    coroutine_calls.emplace_back(heap, ctx);
    held = true;
}

js_coroutine_call::~js_coroutine_call() {
    if (held) coroutine_calls.pop_back();
}

int js_context_owner(duk_context* ctx) {
    heap_record* rec = heap_of(ctx);
    return rec ? rec->owner : 0;
}

bool js_share_admits(int tenant) { return script_share_admit(tenant, monotonic_us()); }

bool js_context_take_owner(duk_context* ctx, int tenant) {
    heap_record* rec = heap_of(ctx);
    // A heap goes from the system to one tenant and stays there; asking again for the same tenant
    // succeeds, another one is refused. Entries already open keep the tenant they began with, so
    // the new owner counts from the next entry.
    if (!rec || tenant <= 0) return rec != nullptr;
    if (rec->owner != 0 && rec->owner != tenant) return false;
    rec->owner = tenant;
    return true;
}

int64_t js_compile_count() { return compiles; }

// Leaves one value on the stack, the compiled function or the error, which the caller has to
// remove; a result other than 0 means the error.
int js_compile_program(duk_context* ctx, const str& text, const str& name) {
    js_push_str(ctx, text);
    js_push_str(ctx, name);
    compiles++;
    return duk_pcompile(ctx, 0);
}

js_entry::js_entry(duk_context* c) : ctx(c) {
    heap_record* rec = record_of(ctx);
    frame = budget_enter(rec ? rec->owner : 0);
    // Keeps the heap alive while its script runs, even if that script's natives give up the last
    // other use.
    js_context_ref(ctx, "Entry");
}

js_entry::~js_entry() {
    // The frame is closed first because giving up the use may destroy the heap, and destroy_heap
    // opens a frame of its own for the finalizers.
    budget_leave();
    js_context_unref(ctx, "Entry");
}

// The frame is found by its index, since nested entries may move the vector's storage and a
// pointer would not survive that.
bool js_entry::admitted() const { return frames[size_t(frame)].admitted; }

bool js_entry::cut() const { return frames[size_t(frame)].fired; }

namespace {

// The run and whether the engine's protected call succeeded.
js_run_end run_protected(duk_context* ctx, void (*fn)(duk_context*, void*), void* udata, bool& succeeded) {
    succeeded = false;
    if (!ctx) return js_run_end::failed;
    js_entry entry(ctx);
    // The function is not run at all here; the entry's destructor still closes the frame and gives
    // up the use.
    if (!entry.admitted()) return js_run_end::refused;
    // The heap's context waits while one of its coroutines runs a native:
    // only the running thread may be called into then.
    duk_context* thread = running_thread(ctx);
    duk_idx_t top = duk_get_top(thread);
    safe_thunk t{fn, udata};
    duk_int_t rc = duk_safe_call(thread, safe_body, &t, 0, 1);
    if (rc != DUK_EXEC_SUCCESS && log_enabled(log_script, 5)) {
        duk_size_t n = 0;
        const char* text = duk_safe_to_lstring(thread, -1, &n);
        log_message(log_script, 5, 0, format_text("JavaScript engine error: %s", {format_arg_str(str(text, int(n)))}));
    }
    // The safe call leaves one value, undefined or the error, so the stack is put back to its
    // height on both outcomes.
    duk_set_top(thread, top);
    succeeded = rc == DUK_EXEC_SUCCESS;
    // Tested before success: a script that caught the timeout error and then returned normally
    // still counts as cut, while succeeded is true.
    if (entry.cut()) return js_run_end::cut;
    return succeeded ? js_run_end::finished : js_run_end::failed;
}

}  // namespace

js_run_end js_protected_run(duk_context* ctx, void (*fn)(duk_context*, void*), void* udata, bool* succeeded) {
    bool ok = false;
    js_run_end end = run_protected(ctx, fn, udata, ok);
    if (succeeded) *succeeded = ok;
    return end;
}

bool js_protected(duk_context* ctx, void (*fn)(duk_context*, void*), void* udata) {
    bool succeeded = false;
    run_protected(ctx, fn, udata, succeeded);
    return succeeded;
}

// ---- errors ----

void js_log_script_error(duk_context* ctx, const str& label) {
    if (!log_enabled(log_script, 2)) return;
    duk_idx_t top = duk_get_top(ctx);
    duk_size_t n = 0;
    // The conversion to text replaces the value in place, so it works on a copy and the error
    // object stays below it for fileName and lineNumber.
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
    // Nothing is converted: the number 42 gives an empty string, just as a missing value or an
    // empty string does. Where the difference matters, js_get_str_default gives a fallback.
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
    // Other values give an empty string here, where js_require_bytes raises a type error.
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
    // Numbers lose their fraction, so 404.7 gives 404, and NaN gives 0. The text "404" is not a
    // number and gives the fallback.
    int value = duk_is_number(ctx, -1) ? int(duk_get_int(ctx, -1)) : fallback;
    duk_pop(ctx);
    return value;
}

void js_set_prop_str(duk_context* ctx, int index, const char* name, const str& value) {
    // The push below shifts relative indices: -1 would then name the new value and not the object,
    // so the index is made absolute first.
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
    // Takes bare file names: "acme.js" passes, while ".x", "a/b.js", "c:x" and "a..b" do not.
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
    // A stored file goes before the built-in text of the same name. An empty one counts as absent,
    // so the built-in text comes back.
    if (text.empty()) text = js_builtin_script(name);
    return text;
}

// ---- loading ----

namespace {

struct load_args {
    const str* name;
    const str* text;
};

// Where a heap keeps the system.emit that the built-in "internals.js" made:
// it does nothing, so an event need not be built for it.
const char builtin_emit_key[] = "builtinEmit";

bool system_emit_is_function(duk_context* ctx) {
    duk_idx_t top = duk_get_top(ctx);
    duk_get_global_string(ctx, "system");
    bool is = duk_is_object(ctx, -1) && duk_get_prop_string(ctx, -1, "emit") && duk_is_function(ctx, -1);
    duk_set_top(ctx, top);
    return is;
}

void load_body(duk_context* ctx, void* udata) {
    load_args* a = static_cast<load_args*>(udata);
    const str& name = *a->name;
    // The built-in text makes its own system.emit only where none was there.
    bool internals = name == "internals.js";
    // Has to be found out before the text runs, because afterwards system.emit may be a function
    // in either case.
    bool makes_builtin_emit = internals && *a->text == js_builtin_script(name) && !system_emit_is_function(ctx);
    if (internals) {
        duk_push_global_stash(ctx);
        // The old mark goes before the new text runs, so a load that fails leaves no emit noted as
        // the built-in one.
        duk_del_prop_string(ctx, -1, builtin_emit_key);
        duk_pop(ctx);
    }
    js_push_str(ctx, name);
    duk_put_global_string(ctx, "filename");
    duk_get_global_string(ctx, "system");
    if (duk_is_object(ctx, -1)) {
        // The system.off already present is called before the new text is compiled. An error in it
        // is logged and does not stop the load.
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
    if (makes_builtin_emit) {
        duk_push_global_stash(ctx);
        duk_get_global_string(ctx, "system");
        if (duk_is_object(ctx, -1)) {
            duk_get_prop_string(ctx, -1, "emit");
            if (duk_is_function(ctx, -1)) {
                // The stack holds the stash, system and emit, so -3 is the stash. The put takes
                // emit away and leaves two values for the pop below.
                duk_put_prop_string(ctx, -3, builtin_emit_key);
            } else {
                duk_pop(ctx);
            }
        }
        duk_pop_2(ctx);
    }
}

struct builtin_emit_check {
    bool builtin = false;
};

// Read through the property's descriptor: a getter put in its place is never
// run by the check, only by the call.
void builtin_emit_body(duk_context* ctx, void* udata) {
    builtin_emit_check& c = *static_cast<builtin_emit_check*>(udata);
    duk_push_global_stash(ctx);
    // The early returns leave values behind; the safe call around this function clears them.
    if (!duk_get_prop_string(ctx, -1, builtin_emit_key)) return;
    duk_get_global_string(ctx, "system");
    if (!duk_is_object(ctx, -1)) return;
    duk_push_string(ctx, "emit");
    duk_get_prop_desc(ctx, -2, 0);
    if (!duk_is_object(ctx, -1) || !duk_get_prop_string(ctx, -1, "value")) return;
    // The stack ends with the saved function, system, the descriptor and its value, so -4 is the
    // saved function. A property with a getter has no value in its descriptor and has already been
    // answered with false.
    c.builtin = duk_strict_equals(ctx, -1, -4);
}

void register_body(duk_context* ctx, void*) { js_register_natives_unprotected(ctx); }

struct stash_args {
    const char* const* names;
    int count;
};

void stash_body(duk_context* ctx, void* udata) {
    stash_args* a = static_cast<stash_args*>(udata);
    // The global stash belongs to the heap but is out of reach for scripts, so they cannot replace
    // these objects.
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
    rec->serial = ++heap_serials;
    rec->main = ctx;
    heaps()[ctx] = rec;
    // This first use belongs to the caller, who has to end it with js_context_unref or the heap
    // stays.
    js_context_ref(ctx, label);
    return ctx;
}

void make_stash(duk_context* ctx, bool global) {
    static const char* const global_names[] = {"webclient", "dnsclient", "timeout", "mysql", "mongodb"};
    static const char* const other_names[] = {"webclient", "dnsclient", "timeout", "mysql", "websocket"};
    // Both lists have to hold as many names as the count given here; they differ in the last one.
    stash_args a{global ? global_names : other_names, 5};
    js_protected(ctx, stash_body, &a);
}

}  // namespace

void js_register_natives(duk_context* ctx) { js_protected(ctx, register_body, nullptr); }

void js_load_text(duk_context* ctx, const str& name, const str& text) {
    // Without a context the remembered texts of all heaps are dropped, so the next load of each
    // file runs even if its text is the same.
    if (!ctx) {
        for (auto& [heap, rec] : heaps()) rec->loaded.clear();
        return;
    }
    heap_record* rec = record_of(ctx);
    if (!rec) return;
    str& slot = rec->loaded[name];
    // A name seen for the first time has an empty slot, so a file without text ends here and
    // nothing is run.
    if (slot == text) return;
    // Noted before the run: a script that loads its own file again with the same text does not
    // recurse, and a text that failed is not tried again until it changes.
    slot = text;
    resource_scope scope("load", name);
    load_args a{&name, &text};
    if (!js_protected(ctx, load_body, &a))
        LOG_AT(log_script, 1, 0, format_text("JavaScript threw error for loading file %s", {format_arg_str(name)}));
    if (ctx == js_global_context && name == "model.js") js_model_script_changed.emit();
}

void js_load_file(duk_context* ctx, const str& name) { js_load_text(ctx, name, js_script_text(name)); }

bool js_system_emit_is_builtin(duk_context* ctx) {
    if (!ctx) return false;
    builtin_emit_check c;
    // A failed or refused run answers false, just as a replaced emit does.
    return js_protected(ctx, builtin_emit_body, &c) && c.builtin;
}

void js_load_global_file(const str& name) {
    if (js_global_context) js_load_file(js_global_context, name);
}

// Gives a heap with the natives alone, without the stash objects and library scripts that
// js_new_context adds.
duk_context* js_new_heap() {
    duk_context* ctx = create_heap("Context");
    if (ctx) js_register_natives(ctx);
    return ctx;
}

void js_init_global() {
    if (js_global_context) return;
    duk_context* ctx = create_heap("Global");
    if (!ctx) return;
    // Set before any script is loaded, since js_load_text compares against it to announce a
    // changed model.js.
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
    // A manifest name that is also in the fixed list does no harm to the order: its text is
    // already noted, so the second load does nothing.
    for (const str& name : names) js_load_file(ctx, name);
}

namespace {
// Used both to fill a new context and to answer js_library_script, so a name added here takes
// effect in both.
const char* const library_scripts[] = {"polyfills.js", "internals.js", "promise.js", "mysql.js", "oauth.js"};
}  // namespace

bool js_library_script(const str& name) {
    for (const char* library : library_scripts)
        if (name == library) return true;
    return false;
}

duk_context* js_new_context() {
    duk_context* ctx = create_heap("Context");
    if (!ctx) return nullptr;
    js_register_natives(ctx);
    make_stash(ctx, false);
    // The heap has no owner yet, so this loading counts as the tenant whose script is running, or
    // as the system when none is.
    for (const char* name : library_scripts) js_load_file(ctx, str(name));
    return ctx;
}

void js_push_chunk_array(duk_context* ctx, const std::vector<str>& pieces) {
    duk_push_array(ctx);
    duk_uarridx_t n = 0;
    for (const str& p : pieces) {
        js_push_str(ctx, p);
        // The put takes the string off the stack, so the array is on top again for the next piece
        // and at the end; no pieces give an empty array.
        duk_put_prop_index(ctx, -2, n++);
    }
}

void js_push_account(duk_context* ctx, int account) {
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "id", account);
    js_set_prop_str(ctx, -1, "number", account_name(account));
    js_set_prop_str(ctx, -1, "name", account_display_name(account));
}
