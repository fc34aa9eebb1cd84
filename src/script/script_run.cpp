/*
 * Compiles a script text in the global context, calls it without arguments and reports whether
 * both steps succeeded; the work runs inside js_protected and hands its outcome back through a
 * struct on the caller's stack.
 */
#include "script/script_run.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "script/js_engine.h"
#include <duktape.h>

namespace {

struct run_args {
    const str* text;
    bool result = false;
};

void run_body(duk_context* ctx, void* udata) {
    run_args& a = *static_cast<run_args*>(udata);
    // A failed compile leaves its error on top of the stack, where the log line reads it; the body
    // then returns normally with the result still false.
    if (js_compile_program(ctx, *a.text, str("script")) != 0) {
        if (log_enabled(log_script, 1)) {
            duk_size_t n = 0;
            const char* e = duk_safe_to_lstring(ctx, -1, &n);
            log_message(log_script, 1, 0, format_text("Compilation failed: %s", {format_arg_str(str(e, int(n)))}));
        }
        return;
    }
    // duk_pcall catches what the script throws, so such an error is logged here and js_protected
    // does not see it.
    if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("Load script"));
    else a.result = true;
}

}  // namespace

bool js_run_script_text(const str& text) {
    resource_scope scope("REST API command");
    run_args a{&text};
    if (!js_protected(js_global_context, run_body, &a)) {
        LOG_AT(log_script, 1, 0, str("JavaScript threw error for run script"));
        return false;
    }
    return a.result;
}
