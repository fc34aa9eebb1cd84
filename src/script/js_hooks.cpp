// The hook convention's machinery: one protected call of a script function
// with its arguments and answer, and the steps every hook of the global
// context shares (its catch line, the script loaded, the diagnostic section).
#include "script/js_hooks.h"
#include "script/js_hooks_internal.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "script/js_engine.h"
#include "storage/disk_table.h"
#include <duktape.h>

namespace {

void push_args(duk_context* ctx, const js_hook_call& h) {
    for (const js_hook_arg& a : h.args) {
        if (a.push) a.push(ctx, a.udata);
        else if (a.is_int) duk_push_int(ctx, a.number);
        else if (a.is_bool) duk_push_boolean(ctx, a.number != 0);
        else if (a.is_json) {
            js_push_str(ctx, *a.text);
            duk_json_decode(ctx, -1);
        } else js_push_str(ctx, *a.text);
    }
}

void hook_body(duk_context* ctx, void* udata) {
    js_hook_call& h = *static_cast<js_hook_call*>(udata);
    duk_push_global_object(ctx);
    duk_int_t rc;
    int nargs = int(h.args.size());
    if (h.form == js_hook_form::system_untested) {
        duk_get_prop_string(ctx, -1, "system");
        duk_push_string(ctx, h.function);
        push_args(ctx, h);
        rc = duk_pcall_prop(ctx, -2 - nargs, nargs);
    } else {
        if (h.form == js_hook_form::system_tested) {
            duk_get_prop_string(ctx, -1, "system");
            duk_get_prop_string(ctx, -1, h.function);
        } else {
            duk_get_prop_string(ctx, -1, h.function);
        }
        if (!duk_is_function(ctx, -1)) return;
        push_args(ctx, h);
        rc = duk_pcall(ctx, nargs);
    }
    if (h.after_call) h.after_call(h.out);
    if (rc != DUK_EXEC_SUCCESS) {
        js_log_script_error(ctx, h.error_label ? *h.error_label : str());
        return;
    }
    h.called = true;
    if (h.text_answer && duk_is_string(ctx, -1)) *h.text_answer = js_get_str(ctx, -1);
    if (duk_is_object(ctx, -1)) {
        h.object = true;
        if (h.read) h.read(ctx, -1, h.out);
    }
}

}  // namespace

js_hook_arg text_arg(const str& s) {
    js_hook_arg a;
    a.text = &s;
    return a;
}

js_hook_arg int_arg(int n) {
    js_hook_arg a;
    a.is_int = true;
    a.number = n;
    return a;
}

js_hook_arg bool_arg(bool b) {
    js_hook_arg a;
    a.is_bool = true;
    a.number = b ? 1 : 0;
    return a;
}

void catch_text(const str& text) { LOG_AT(log_script, 1, 0, text); }

// An integration's function called with a request object and the callback
// that answers it; whether the function was called.
bool run_request_reply_hook(duk_context* ctx, const char* function, const str& identifier,
                            void (*push_request)(duk_context*, const void*), void (*push_reply)(duk_context*, const void*),
                            const void* udata) {
    str label = format_text("Action %s for %s", {format_arg_cstr(function), format_arg_str(identifier)});
    resource_scope scope("hook", label);
    js_hook_call h;
    h.ctx = ctx;
    h.form = js_hook_form::global;
    h.function = function;
    js_hook_arg request, reply;
    request.push = push_request;
    request.udata = udata;
    reply.push = push_reply;
    reply.udata = udata;
    h.args = {request, reply};
    h.error_label = &label;
    if (!js_hook_run(h)) catch_text(format_text("JavaScript threw error %s", {format_arg_cstr(function)}));
    return h.called;
}

// The steps of every global-context hook of "model.js" and "rps.js" around
// the call itself; false when the hook ended in its catch text.
bool global_hook(const char* file, const str& section, js_hook_call& h, const str& catch_line) {
    if (!js_global_context) {
        catch_text(catch_line);
        return false;
    }
    js_load_file(js_global_context, str(file));
    if (!js_global_context) {
        catch_text(catch_line);
        return false;
    }
    resource_scope scope("hook", section);
    h.ctx = js_global_context;
    if (!js_hook_run(h)) {
        catch_text(catch_line);
        return false;
    }
    return true;
}


bool js_hook_run(js_hook_call& h) { return js_protected(h.ctx, hook_body, &h); }

// Loads the script (none for a null file) into the global context and runs
// the body there inside the diagnostic section (none for a null section);
// false, after the catch line, when there is no context or the engine failed
// outside the script's call.
bool run_global(const char* file, const char* section, const str& detail, void (*body)(duk_context*, void*),
                void* udata, const str& catch_line) {
    if (js_global_context && file) js_load_file(js_global_context, str(file));
    if (!js_global_context) {
        catch_text(catch_line);
        return false;
    }
    std::optional<resource_scope> scope;
    if (section) scope.emplace(section, detail);
    if (!js_protected(js_global_context, body, udata)) {
        catch_text(catch_line);
        return false;
    }
    return true;
}

// Pushes the global object, system and system[name] (and its [member]); true
// when the last is a function. A system[name] that is not an object makes the
// engine raise its error on the member.
bool push_system_function(duk_context* ctx, const char* name, const char* member) {
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    duk_get_prop_string(ctx, -1, name);
    if (member) duk_get_prop_string(ctx, -1, member);
    return duk_is_function(ctx, -1);
}
