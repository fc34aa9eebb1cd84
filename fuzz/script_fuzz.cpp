// libFuzzer target: arbitrary text loaded as a script into a fresh context,
// then a hook call of the function it may have defined and the timeouts it may
// have armed. Nothing may crash, and every entry ends within the time budget
// (libFuzzer's -timeout catches a hang); the context goes with its last use.
#include "core/log.h"
#include "core/str.h"
#include "core/timer.h"
#include "fuzz_check.h"
#include "script/js_engine.h"
#include "script/js_hooks.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int contexts = js_context_count();
    duk_context* ctx = js_new_context();
    fuzz_require(ctx != nullptr, "a context is made");
    str text(reinterpret_cast<const char*>(data), int(size));
    js_load_text(ctx, str("fuzz.js"), text);
    str label("Fuzz"), a("a"), b("b");
    js_hook_call h;
    h.ctx = ctx;
    h.function = "getVendorModelHttp";
    h.args = {js_hook_arg{false, &a, 0}, js_hook_arg{false, &b, 0}};
    h.error_label = &label;
    js_hook_run(h);
    control_timer_queue.run_due(usec_time(~uint64_t(0) >> 1));
    js_context_unref(ctx, "Context");
    // Timeouts armed by the callbacks of timeouts hold their own uses.
    for (int i = 0; i < 4 && js_context_count() > contexts; i++)
        control_timer_queue.run_due(usec_time(~uint64_t(0) >> 1));
    return 0;
}
