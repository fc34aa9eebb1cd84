// The hotel system hooks: the property management script's start and the
// wake-up, charge, do-not-disturb, maid, emergency and web events it hears.
#include "script/js_hooks.h"
#include "script/js_hooks_internal.h"
#include "calls/pms_charge.h"
#include "calls/rate_tables.h"
#include "config/catalogue.h"
#include "storage/table.h"
#include "script/js_engine.h"
#include <duktape.h>

bool pms_script_active(int tenant) {
    if (!js_global_context) return false;
    str type = domains::rows.get(tenant, domains::uhll_type);
    return !type.empty() && type != "uhll" && type != "gcpabx";
}

void js_pms_init(int tenant) {
    if (!pms_script_active(tenant)) return;
    js_load_file(js_global_context, str("cloudbeds.js"));
    if (js_global_context) js_load_file(js_global_context, str("pms.js"));
    if (!js_global_context) catch_text(str("JavaScript threw error for PMS init"));
}

namespace {

struct pms_event {
    int tenant;
    const char* kind;
    const char* label;
    void (*fill)(duk_context* ctx, const void* udata);
    const void* udata;
    int connection = 0;   // "web": the waiting request
    bool called = false;
};

void pms_body(duk_context* ctx, void* udata) {
    pms_event& e = *static_cast<pms_event*>(udata);
    if (!push_system_function(ctx, "pms")) return;
    duk_push_int(ctx, e.tenant);
    duk_push_string(ctx, e.kind);
    duk_push_object(ctx);
    e.fill(ctx, e.udata);
    int nargs = 3;
    if (e.connection != 0) {
        js_push_http_reply_callback(ctx, e.connection);
        nargs = 4;
    }
    if (duk_pcall(ctx, nargs) != DUK_EXEC_SUCCESS) {
        js_log_script_error(ctx, str(e.label));
        return;
    }
    e.called = true;
}

// False when the tenant has no script interface or the report is switched off.
bool pms_report(pms_event& e, const column* off, const str& catch_line) {
    if (!pms_script_active(e.tenant)) return false;
    if (off && domains::rows.get(e.tenant, *off) == "false") return false;
    run_global("pms.js", nullptr, str(), pms_body, &e, catch_line);
    return true;
}

struct pms_user_state {
    int account;
    const str* state;
    bool on;
    const str* reason;
};

void fill_wakeup(duk_context* ctx, const void* udata) {
    const pms_user_state& s = *static_cast<const pms_user_state*>(udata);
    js_set_prop_str(ctx, -1, "state", *s.state);
    js_set_prop_int(ctx, -1, "user", s.account);
}

void fill_dnd(duk_context* ctx, const void* udata) {
    const pms_user_state& s = *static_cast<const pms_user_state*>(udata);
    js_set_prop_bool(ctx, -1, "state", s.on);
    js_set_prop_int(ctx, -1, "user", s.account);
    js_set_prop_str(ctx, -1, "reason", *s.reason);
}

void fill_maid(duk_context* ctx, const void* udata) {
    const pms_user_state& s = *static_cast<const pms_user_state*>(udata);
    js_set_prop_int(ctx, -1, "user", s.account);
    js_set_prop_str(ctx, -1, "code", *s.state);
}

void fill_charge(duk_context* ctx, const void* udata) {
    const pms_charge& c = *static_cast<const pms_charge*>(udata);
    js_set_prop_int(ctx, -1, "user", c.account);
    js_set_prop_str(ctx, -1, "number", c.number);
    js_set_prop_str(ctx, -1, "from", c.from);
    js_set_prop_str(ctx, -1, "to", c.to);
    duk_push_number(ctx, c.start.to_double());
    duk_put_prop_string(ctx, -2, "start");
    js_set_prop_int(ctx, -1, "duration", c.duration);
    js_set_prop_str(ctx, -1, "cost", c.cost);
    js_set_prop_str(ctx, -1, "rate", c.rate);
    js_set_prop_str(ctx, -1, "description", c.description);
    duk_push_number(ctx, double(c.units));
    duk_put_prop_string(ctx, -2, "units");
    js_set_prop_str(ctx, -1, "currency", billing_currency(c.tenant));
}

struct pms_emergency_state {
    int account;
    const std::map<str, str>* variables;
};

void fill_emergency(duk_context* ctx, const void* udata) {
    const pms_emergency_state& s = *static_cast<const pms_emergency_state*>(udata);
    for (const auto& [name, value] : *s.variables) js_set_prop_str_named(ctx, -1, name, value);
    js_set_prop_int(ctx, -1, "user", s.account);
}

struct pms_web_request {
    const str *method, *scheme, *url, *body;
    const http_headers* headers;
};

void fill_web(duk_context* ctx, const void* udata) {
    const pms_web_request& r = *static_cast<const pms_web_request*>(udata);
    set_http_request_props(ctx, *r.method, *r.scheme, *r.url, *r.body, *r.headers);
}

}  // namespace

void js_pms_wakeup(int tenant, int account, const str& time) {
    pms_user_state s{account, &time, false, nullptr};
    pms_event e{tenant, "wakeup", "system.pms wakeup", fill_wakeup, &s};
    pms_report(e, nullptr, str("JavaScript threw error for PMS wakeup"));
}

void js_pms_charge_run(const pms_charge& charge) {
    pms_event e{charge.tenant, "charge", "system.pms charge", fill_charge, &charge};
    pms_report(e, &domains::uhll_call_charge, str("JavaScript threw error for PMS charge"));
}

void js_pms_dnd(int tenant, int account, bool on, const str& reason) {
    pms_user_state s{account, nullptr, on, &reason};
    pms_event e{tenant, "dnd", "system.pms dnd", fill_dnd, &s};
    pms_report(e, &domains::uhll_dnd, str("JavaScript threw error for PMS dnd"));
}

void js_pms_maid(int tenant, int account, const str& code) {
    pms_user_state s{account, &code, false, nullptr};
    pms_event e{tenant, "maid", "system.pms maid", fill_maid, &s};
    pms_report(e, &domains::uhll_maid_code, str("JavaScript threw error for PMS maid"));
}

void js_pms_emergency(int tenant, int account, const std::map<str, str>& variables) {
    pms_emergency_state s{account, &variables};
    pms_event e{tenant, "emergency", "system.pms emergency", fill_emergency, &s};
    pms_report(e, nullptr, str("JavaScript threw error for PMS emergency"));
}

void js_pms_web(int tenant, const str& method, const str& scheme, const str& url, const str& body,
                const http_headers& headers, int connection) {
    int64_t replies = script_http_replies;
    pms_web_request r{&method, &scheme, &url, &body, &headers};
    pms_event e{tenant, "web", "system.pms web", fill_web, &r, connection};
    pms_report(e, nullptr, str("JavaScript threw error for PMS web request"));
    // Nobody will answer: the PMS hears so now instead of at the idle close.
    if (!e.called && script_http_replies == replies && script_http_exists(connection))
        script_http_error_reply(connection, 404);
}
