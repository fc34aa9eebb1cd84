/*
 * Gives system scripts a statistics text that a separately registered provider builds from three
 * string arguments.
 */
#include "script/js_resource_natives.h"
#include "core/str.h"
#include "script/js_engine.h"
#include "script/script_tenant_scope.h"
#include <duktape.h>

provider<str(const str& name, const str& form, const str& help)> script_resource_text("script_resource_text",
                                                                                         provider_need::required);

duk_ret_t js_resource(duk_context* ctx) {
    // The counters are the whole system's traffic and load, no tenant's.
    script_require_system(ctx, "resource");
    str name = js_get_str(ctx, 0);
    str form = js_get_str(ctx, 1);
    str help = js_get_str(ctx, 2);
    // Checked before the call, so a missing provider surfaces as a script error; duk_error does
    // not return but unwinds to the nearest protected call.
    if (!script_resource_text.provided()) return duk_error(ctx, DUK_ERR_ERROR, "system.resource: no statistics");
    js_push_str(ctx, script_resource_text(name, form, help));
    return 1;
}
