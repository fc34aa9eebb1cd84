// The hooks of e-mailed reports and phone applications: the queue statistics
// and performance mails and the XML applications of "app.js".
#include "script/js_hooks.h"
#include "script/js_hooks_internal.h"
#include "config/account_settings.h"
#include "config/catalogue.h"
#include "storage/table.h"
#include "script/js_engine.h"
#include <duktape.h>

namespace {

// Carries the mail's arguments through the one untyped pointer that run_global hands to the body.
// The pointers borrow the caller's variables, which is enough because the body has finished when
// run_global returns.
struct acd_statistics {
    int tenant;
    const std::vector<int>* queues;
    const str* recipients;
    int days;
    const str* period;
};

void acd_statistics_body(duk_context* ctx, void* udata) {
    const acd_statistics& a = *static_cast<const acd_statistics*>(udata);
    // Without such a function the body ends normally, so run_global still returns true and no
    // catch line is written.
    if (!push_system_function(ctx, "emails", "acdstat")) return;
    duk_push_int(ctx, a.tenant);
    duk_push_array(ctx);
    duk_uarridx_t n = 0;
    for (int q : *a.queues) {
        duk_push_int(ctx, q);
        // The value just pushed is on top, so the array sits at -2; storing pops the value and
        // leaves the array on top for the next round.
        duk_put_prop_index(ctx, -2, n++);
    }
    js_push_str(ctx, *a.recipients);
    duk_push_int(ctx, a.days);
    js_push_str(ctx, *a.period);
    // The 5 must match the values pushed above: tenant, queue array, recipients, days, period. A
    // throw is caught and logged here, so the catch line is left for errors raised outside this
    // call.
    if (duk_pcall(ctx, 5) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("system.emails.acdstat"));
}

void performance_body(duk_context* ctx, void*) {
    if (!push_system_function(ctx, "emails", "performance")) return;
    if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("system.emails.performance"));
}

struct xml_app_call {
    const xml_app_request* request;
    xml_app_answer* answer;
};

void xml_app_body(duk_context* ctx, void* udata) {
    xml_app_call& call = *static_cast<xml_app_call*>(udata);
    const xml_app_request& r = *call.request;
    if (!push_system_function(ctx, "app")) return;
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "method", r.method);
    js_set_prop_str(ctx, -1, "path", r.path);
    js_set_prop_str(ctx, -1, "body", r.body);
    js_set_prop_str(ctx, -1, "content-type", r.content_type);
    js_set_prop_str(ctx, -1, "base", r.base);
    js_set_prop_int(ctx, -1, "user", r.account);
    js_set_prop_int(ctx, -1, "domain", r.tenant);
    js_set_prop_str(ctx, -1, "lang", account_web_language(r.account));
    js_set_prop_str(ctx, -1, "username", macs::rows.get(r.device, macs::adr));
    js_set_prop_str(ctx, -1, "password", macs::rows.get(r.device, macs::pass));
    // A throw and an answer that is no object end the same way, with the caller's answer still at
    // its preset 500.
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS || !duk_is_object(ctx, -1)) {
        js_log_script_error(ctx, str("system.app"));
        return;
    }
    xml_app_answer& a = *call.answer;
    a.code = js_get_prop_int(ctx, -1, "code", 200);
    a.explanation = js_get_prop_str(ctx, -1, "explanation");
    a.content_type = js_get_prop_str(ctx, -1, "content-type");
    a.body = js_get_prop_str(ctx, -1, "body");
    if (a.explanation.empty()) {
        // A script answer with code 404 and no explanation goes out as "Not Found"; one with 302
        // gets "Unknown".
        a.explanation = str(a.code == 200   ? "Ok"
                            : a.code == 401 ? "Unauthorized"
                            : a.code == 403 ? "Forbidden"
                            : a.code == 404 ? "Not Found"
                                            : "Unknown");
    }
}

}  // namespace

void js_email_acd_statistics(int tenant, const int_set& queues, const str& recipients, int days, const str& period) {
    if (queues.empty()) return;
    std::vector<int> list;
    for (int q : queues) list.push_back(q);
    // With no period given, 2 days give "day", 7 "week", 30 "month" and 61 "quarter". The text is
    // a local because the struct keeps only its address during the run.
    str name = !period.empty() ? period
               : str(days < 3 ? "day" : days < 21 ? "week" : days < 61 ? "month" : "quarter");
    acd_statistics a{tenant, &list, &recipients, days, &name};
    run_global("emails.js", "Send ACD stat email", str(), acd_statistics_body, &a,
               str("JavaScript threw error for send ACD statistics"));
}

void js_email_performance() {
    run_global("emails.js", "Send performance email", str(), performance_body, nullptr,
               str("JavaScript threw error for send system status"));
}

void js_xml_app_run(const xml_app_request& request, xml_app_answer& answer) {
    // Reset before the run, since run_global may fail before the body starts; the caller then
    // reads 500 with empty texts, not leftovers.
    answer = xml_app_answer();
    xml_app_call call{&request, &answer};
    run_global("app.js", nullptr, str(), xml_app_body, &call, str("JavaScript threw error for XML app"));
}
