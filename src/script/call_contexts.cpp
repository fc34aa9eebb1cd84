/*
 * Keeps one Duktape context per call in a map keyed by the call's number and runs script text in
 * it. js_call_context_run creates the context on a call's first run and reuses it afterwards, so
 * globals left by one script are there for the next. Leaving the script takes two steps:
 * js_call_context_remove only marks the call, and js_call_contexts_reap later releases the context
 * and then dials a transfer the script left behind. A run that is refused or cut short hangs up
 * the call.
 */
#include "script/call_contexts.h"
#include "clients/websocket_client.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "calls/call_objects.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "script/call_natives.h"
#include "script/js_engine.h"
#include "calls/call_records.h"
#include "calls/call_hangup.h"
#include <duktape.h>
#include <map>
#include <set>

provider<void(int account, int dial_plan, int call, const str& number)> script_dial_number("script_dial_number",
                                                                                          provider_need::optional);

namespace {

std::map<int, duk_context*> js_call_contexts;
// Calls marked for removal. Their contexts stay in js_call_contexts until the next reap, so an
// entry there does not by itself mean the script is still in charge.
std::set<int> js_call_removals;

struct setup_args {
    int tenant, account, call;
};

// Runs under js_protected because Duktape calls can throw, and a throw without a protected caller
// is fatal to the engine. The numbers go into the global stash, which script code cannot reach,
// while the global object "call" is what scripts see.
void setup_body(duk_context* ctx, void* udata) {
    setup_args* a = static_cast<setup_args*>(udata);
    duk_push_global_stash(ctx);
    duk_push_int(ctx, a->tenant);
    duk_put_prop_string(ctx, -2, "domain");
    duk_push_int(ctx, a->account);
    duk_put_prop_string(ctx, -2, "user");
    duk_push_int(ctx, a->call);
    duk_put_prop_string(ctx, -2, "call");
    duk_pop(ctx);
    duk_push_object(ctx);
    js_put_call_natives(ctx);
    str lang = cobjs.get(a->call, cobj_col::language);
    // The call's own language wins; the tenant's web language is only the fallback.
    if (lang.empty()) lang = domain_web_language(a->tenant);
    js_set_prop_str(ctx, -1, "lang", lang);
    js_set_prop_int(ctx, -1, "callid", a->call);
    duk_put_global_string(ctx, "call");
}

struct run_args {
    const str* text;
    const str* name;
};

// Every run compiles and runs the text: the loaded-text record is not asked.
void run_body(duk_context* ctx, void* udata) {
    run_args* a = static_cast<run_args*>(udata);
    // Either way one value is left on top of the stack: the compiled function, which duk_pcall
    // then consumes, or the error, which is turned into text for the log.
    if (js_compile_program(ctx, *a->text, *a->name) != 0) {
        if (log_enabled(log_script, 1)) {
            duk_size_t n = 0;
            const char* e = duk_safe_to_lstring(ctx, -1, &n);
            log_message(log_script, 1, 0,
                        format_text("Compilation for %s failed: %s", {format_arg_str(*a->name), format_arg_str(str(e, int(n)))}));
        }
        return;
    }
    if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, format_text("Load %s", {format_arg_str(*a->name)}));
    else LOG_AT(log_script, 7, 0, format_text("Loaded %s", {format_arg_str(*a->name)}));
}

}  // namespace

namespace {

// The call goes on without its script: ended, with the reason in the logs.
void end_unscripted(int call, int tenant, const str& why) {
    LOG_AT_WITH_DOMAIN(log_script, 3, tenant, why);
    call_object_hangup(call, 503, str("Service Unavailable"), false);
}

void end_refused(int call, int tenant, const str& name) {
    end_unscripted(call, tenant,
                   format_text("Call script %s not run: the tenant's share of script time is used up; call ended",
                               {format_arg_str(name)}));
}

void end_cut(int call, int tenant, const str& name) {
    end_unscripted(call, tenant, format_text("Call script %s ran out of time; call ended", {format_arg_str(name)}));
}

}  // namespace

// Finds the call by searching the map for the context, since the caller knows only the context.
// Other kinds of end leave the call alone, and so does a call already marked for removal: it has
// left its script and must not be hung up for it.
void js_call_script_outcome(duk_context* ctx, js_run_end end, const str& label) {
    if (end != js_run_end::refused && end != js_run_end::cut) return;
    for (const auto& [call, c] : js_call_contexts) {
        if (c != ctx) continue;
        if (!js_call_alive(call)) return;
        int tenant = cobjs.get(call, cobj_col::domain);
        if (end == js_run_end::refused) end_refused(call, tenant, label);
        else end_cut(call, tenant, label);
        return;
    }
}

void js_call_context_run(int tenant, int account, int call, const str& text, const str& name, int owner) {
    // Asked before a context is created, so a refused first run leaves nothing behind to reap.
    // Owner 0 skips the check.
    if (owner > 0 && !js_share_admits(owner)) {
        end_refused(call, tenant, name);
        return;
    }
    duk_context* ctx;
    auto it = js_call_contexts.find(call);
    if (it == js_call_contexts.end()) {
        ctx = js_new_context();
        if (!ctx) {
            LOG_AT(log_script, 1, 0, format_text("JavaScript threw error for account %s", {format_arg_str(name)}));
            return;
        }
        // Entered in the map before set-up and library loading, so js_call_context and
        // js_call_alive already answer for this call while those run.
        js_call_contexts[call] = ctx;
        // From the set-up on, everything run here has the owner's rights and
        // takes from its share.
        js_context_take_owner(ctx, owner);
        setup_args s{tenant, account, call};
        js_protected(ctx, setup_body, &s);
        js_register_natives(ctx);
        js_load_file(ctx, str("polyfills.js"));
        js_load_file(ctx, str("promise.js"));
    } else {
        ctx = it->second;
        // A context stays with the owner it was given on creation. A script of another owner must
        // not run among the first one's globals, so the call is ended instead.
        if (!js_context_take_owner(ctx, owner)) {
            end_unscripted(call, tenant,
                           format_text("Call script %s not run: the call's script context is another tenant's; "
                                       "call ended",
                                       {format_arg_str(name)}));
            return;
        }
    }
    run_args r{&text, &name};
    bool succeeded = false;
    js_run_end end = js_protected_run(ctx, run_body, &r, &succeeded);
    // A refused run gets its own log entry from end_refused, so the general error line is left out
    // for it.
    if (!succeeded && end != js_run_end::refused)
        LOG_AT(log_script, 1, 0, format_text("JavaScript threw error for account %s", {format_arg_str(name)}));
    if (end == js_run_end::cut) end_cut(call, tenant, name);
    else if (end == js_run_end::refused) end_refused(call, tenant, name);
}

// Only marks the context, because this may be reached from a native running inside it, and freeing
// it there would pull the engine from under its own call.
void js_call_context_remove(int call) {
    if (!js_call_contexts.count(call)) return;
    // The call object may already be gone, and its tenant is needed for the log entry.
    if (cobjs.exists(call)) {
        int tenant = cobjs.get(call, cobj_col::domain);
        cobj_log(call, log_app, 5, tenant, str("Remove JavaScript context"), str());
    }
    js_call_removals.insert(call);
    // The call left its script: nothing of the script may talk on its behalf.
    websocket_clients_close_call(format_text("%d", {format_arg_int(call)}));
}

void js_call_contexts_reap() {
    if (js_call_removals.empty()) return;
    std::set<int> removals;
    // Swapping empties the shared set first, so a removal requested during this pass waits for the
    // next one instead of changing the set being walked.
    removals.swap(js_call_removals);
    for (int call : removals) {
        auto it = js_call_contexts.find(call);
        if (it != js_call_contexts.end()) {
            duk_context* ctx = it->second;
            // Taken out of the map before the release, so no lookup can return a context that is
            // being torn down.
            js_call_contexts.erase(it);
            js_context_unref(ctx, "Context");
        }
        // Both cells must be set for a transfer. It is dialled after the context is released, so
        // the script no longer holds the call.
        if (cobjs.has_cell(call, cobj_col::js_transfer_user) && cobjs.has_cell(call, cobj_col::js_transfer_number)) {
            int account = cobjs.get(call, cobj_col::js_transfer_user).to_int();
            script_dial_number(account, dial_plan_of_account(account), call, cobjs.get(call, cobj_col::js_transfer_number));
        }
    }
}

// Between the mark and the reap this is false while js_call_context still returns the context.
bool js_call_alive(int call) { return js_call_contexts.count(call) && !js_call_removals.count(call); }

duk_context* js_call_context(int call) {
    auto it = js_call_contexts.find(call);
    return it == js_call_contexts.end() ? nullptr : it->second;
}

// Includes contexts that are marked but not yet reaped.
int js_call_context_count() { return int(js_call_contexts.size()); }
