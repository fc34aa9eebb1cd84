// The billing hooks: charging an account for an action and the invoice a
// script makes, each answered by the script's reply.
#include "script/js_hooks.h"
#include "script/js_hooks_internal.h"
#include "config/accounts.h"
#include "core/resource_scope.h"
#include "script/js_engine.h"
#include <duktape.h>

namespace {

struct bill_request {
    int account;
    str domain;
    const str* action;
    const str* json;
    bool taken;
};

// The request system.bill is running for, and whether the reply native has
// answered it: a throw after the answer leaves nothing to answer.
int bill_connection = 0;
bool bill_answered = false;

void bill_body(duk_context* ctx, void* udata) {
    bill_request& b = *static_cast<bill_request*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    duk_get_prop_string(ctx, -1, "bill");
    if (!duk_is_function(ctx, -1)) return;
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "id", b.account);
    js_set_prop_str(ctx, -1, "domain", b.domain);
    js_set_prop_str(ctx, -1, "action", *b.action);
    if (!b.json->empty()) js_set_prop_str(ctx, -1, "json", *b.json);
    duk_push_c_function(ctx, js_bill_reply, 3);
    duk_put_prop_string(ctx, -2, "callback");
    bill_connection = b.account;
    bill_answered = false;
    bool ran = duk_pcall(ctx, 1) == DUK_EXEC_SUCCESS;
    b.taken = ran || (b.account && bill_answered);
    bill_connection = 0;
    if (!ran) js_log_script_error(ctx, str("system.bill"));
}

}  // namespace

bool js_bill_account(int account, int tenant, const str& action, const str& json) {
    if (!js_global_context) {
        catch_text(str("JavaScript threw error bill account"));
        return false;
    }
    js_load_file(js_global_context, str("billing.js"));
    if (!js_global_context) {
        catch_text(str("JavaScript threw error bill account"));
        return false;
    }
    bill_request b{account, domain_name(tenant), &action, &json, false};
    js_protected(js_global_context, bill_body, &b);
    return b.taken;
}

namespace {

struct invoice_request {
    const str* invoice;
    bool api;
    str refused;
};

void invoice_body(duk_context* ctx, void* udata) {
    invoice_request& r = *static_cast<invoice_request*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    duk_get_prop_string(ctx, -1, "bill");
    if (!duk_is_function(ctx, -1)) {
        r.refused = str("billing.js has no system.bill");
        return;
    }
    duk_push_lstring(ctx, r.invoice->data(), size_t(r.invoice->length()));
    duk_json_decode(ctx, -1);
    if (r.api) {
        duk_push_c_function(ctx, js_bill_reply, 3);
        duk_put_prop_string(ctx, -2, "callback");
    }
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("bill"));
}

}  // namespace

str js_bill_invoice(const str& invoice, bool api) {
    if (!js_global_context) return str("no script context");
    js_load_file(js_global_context, str("billing.js"));
    if (!js_global_context) return str("no script context");
    resource_scope scope("Generate monthly invoice");
    invoice_request r{&invoice, api, str()};
    js_protected(js_global_context, invoice_body, &r);
    return r.refused;
}

int js_bill_reply(duk_context* ctx) {
    if (!duk_is_number(ctx, 0)) return 0;
    int connection = duk_get_int(ctx, 0);
    if (connection == bill_connection) bill_answered = true;
    if (!script_http_exists(connection)) return 0;
    if (duk_is_number(ctx, 1) && duk_get_int(ctx, 1) == 200)
        script_http_reply(connection, 200, str("Ok"), str("application/json"), js_get_str(ctx, 2));
    else
        script_http_error_reply(connection, 404);
    return 0;
}
