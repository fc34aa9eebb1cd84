#include "script/js_sms_hooks.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "features/messages/sms_inbound.h"
#include "rest/sms_reception.h"
#include "script/js_engine.h"
#include <duktape.h>

namespace {

struct receive_call {
    int tenant, provider, policy;
    const str *method, *path, *body;
    sms_script_answer* answer;
};

bool has_prop(duk_context* ctx, int index, const char* name) {
    return duk_is_object(ctx, index) && duk_has_prop_string(ctx, index, name);
}

// system.sms.recv's callback: an MMS for "content", an SMS for "text"; both
// when the object has both.
duk_ret_t js_sms_received(duk_context* ctx) {
    if (!duk_is_object(ctx, 0)) {
        LOG_AT(log_script, 3, 0, str("Received callback for SMS without object"));
        return 0;
    }
    str from = js_get_prop_str(ctx, 0, "from"), to = js_get_prop_str(ctx, 0, "to"),
        name = js_get_prop_str(ctx, 0, "name");
    int tenant = js_get_prop_int(ctx, 0, "domain", 0);
    if (has_prop(ctx, 0, "content")) {
        duk_get_prop_string(ctx, 0, "content");
        str content = js_get_bytes(ctx, -1);
        duk_pop(ctx);
        mms_receive(tenant, from, to, name, js_get_prop_str(ctx, 0, "text"), js_get_prop_str(ctx, 0, "content-type"),
                    content);
    }
    if (has_prop(ctx, 0, "text"))
        sms_receive(tenant, js_get_prop_int(ctx, 0, "policy", 0), from, to, name, js_get_prop_str(ctx, 0, "text"));
    return 0;
}

void receive_body(duk_context* ctx, void* udata) {
    receive_call& r = *static_cast<receive_call*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_string(ctx, -1, "sms");
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_string(ctx, -1, "recv");
    if (!duk_is_function(ctx, -1)) return;
    js_push_str(ctx, *r.method);
    js_push_str(ctx, *r.path);
    duk_push_int(ctx, r.tenant);
    duk_push_int(ctx, r.provider);
    duk_push_int(ctx, r.policy);
    js_push_str(ctx, *r.body);
    duk_push_c_function(ctx, js_sms_received, 1);
    if (duk_pcall(ctx, 7) != DUK_EXEC_SUCCESS) {
        js_log_script_error(ctx, str("system.sms.recv"));
        return;
    }
    if (!duk_is_object(ctx, -1)) return;
    sms_script_answer& a = *r.answer;
    if (has_prop(ctx, -1, "code")) a.code = js_get_prop_int(ctx, -1, "code", 200);
    if (has_prop(ctx, -1, "explanation")) a.explanation = js_get_prop_str(ctx, -1, "explanation");
    if (has_prop(ctx, -1, "type")) a.type = js_get_prop_str(ctx, -1, "type");
    if (has_prop(ctx, -1, "content")) a.content = js_get_prop_str(ctx, -1, "content");
}

}  // namespace

void js_sms_receive(int tenant, int provider, int policy, const str& method, const str& path, const str& body,
                    sms_script_answer& answer) {
    if (!js_global_context) {
        LOG_AT(log_script, 1, 0, str("JavaScript threw error for receive SMS"));
        return;
    }
    js_load_file(js_global_context, str("sms.js"));
    if (!js_global_context) return;
    resource_scope scope("Receive SMS");
    receive_call r{tenant, provider, policy, &method, &path, &body, &answer};
    if (!js_protected(js_global_context, receive_body, &r))
        LOG_AT(log_script, 1, 0, str("JavaScript threw error for receive SMS"));
}
