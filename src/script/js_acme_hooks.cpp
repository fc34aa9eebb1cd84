#include "script/js_acme_hooks.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "script/js_engine.h"
#include <duktape.h>

namespace {

void catch_text(const char* text) { LOG_AT(log_script, 1, 0, str(text)); }

struct challenge_call {
    const str* url;
    str answer;
};

void challenge_body(duk_context* ctx, void* udata) {
    challenge_call& c = *static_cast<challenge_call*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    duk_push_string(ctx, "acme");
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "operation", str("challenge"));
    js_set_prop_str(ctx, -1, "token", *c.url);
    if (duk_pcall_prop(ctx, -3, 1) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("ACME Challenge"));
    else if (duk_is_string(ctx, -1)) c.answer = js_get_str(ctx, -1);
    duk_pop_3(ctx);
}

struct operation_call {
    const std::vector<str>* names;
    const str* operation;
};

void operation_body(duk_context* ctx, void* udata) {
    const operation_call& o = *static_cast<const operation_call*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    duk_push_string(ctx, "acme");
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "operation", *o.operation);
    duk_push_array(ctx);
    for (size_t i = 0; i < o.names->size(); i++) {
        const str& name = (*o.names)[i];
        if (name.empty()) continue;
        js_push_str(ctx, name.to_lower());
        duk_put_prop_index(ctx, -2, duk_uarridx_t(i));
    }
    duk_put_prop_string(ctx, -2, "names");
    if (duk_pcall_prop(ctx, -3, 1) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("ACME Domain"));
    duk_pop_3(ctx);
}

void each_name(const std::vector<str>& names, const char* operation) {
    if (!js_global_context) {
        catch_text("JavaScript threw error ACME operation");
        return;
    }
    js_load_file(js_global_context, str("acme.js"));
    str op(operation);
    for (const str& name : names) js_acme_operation(std::vector<str>{name}, op);
}

}  // namespace

str js_acme_challenge(const str& url) {
    if (!js_global_context) {
        catch_text("JavaScript threw error ACME challenge");
        return str();
    }
    js_load_file(js_global_context, str("acme.js"));
    if (!js_global_context) return str();
    str section("ACME challenge");
    resource_scope scope("hook", section);
    challenge_call c{&url, str()};
    if (!js_protected(js_global_context, challenge_body, &c)) {
        catch_text("JavaScript threw error ACME challenge");
        return str();
    }
    return c.answer;
}

void js_acme_operation(const std::vector<str>& names, const str& operation) {
    if (!js_global_context) {
        catch_text("JavaScript threw error ACME operation");
        return;
    }
    js_load_file(js_global_context, str("acme.js"));
    if (!js_global_context) return;
    str section = format_text("ACME %s", {format_arg_str(operation)});
    resource_scope scope("hook", section);
    operation_call o{&names, &operation};
    if (!js_protected(js_global_context, operation_body, &o)) catch_text("JavaScript threw error ACME operation");
}

void js_acme_create(const std::vector<str>& names) { each_name(names, "create"); }
void js_acme_refresh(const std::vector<str>& names) { each_name(names, "refresh"); }
void js_acme_renew(const std::vector<str>& names) { each_name(names, "renew"); }
void js_acme_delete(const std::vector<str>& names) { each_name(names, "delete"); }
