#include "script/js_hooks.h"
#include "calls/pms_charge.h"
#include "calls/rate_tables.h"
#include "calls/incoming_call_screening.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "storage/table.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "script/integrations.h"
#include "clients/webclient.h"
#include "core/dialog_state.h"
#include "script/js_engine.h"
#include "script/script_cdr.h"
#include "storage/disk_table.h"
#include <set>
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

struct model_out {
    str* vendor;
    str* model;
    str* version;
    str* mac = nullptr;
    str* response = nullptr;
    str* encoding = nullptr;
    bool* show = nullptr;
    str* url = nullptr;
    bool* notify = nullptr;
    bool* contact = nullptr;
};

void read_model(duk_context* ctx, int index, void* udata) {
    model_out& o = *static_cast<model_out*>(udata);
    *o.vendor = js_get_prop_str(ctx, index, "vendor");
    *o.model = js_get_prop_str(ctx, index, "model");
    *o.version = js_get_prop_str(ctx, index, "version");
    if (o.mac) *o.mac = js_get_prop_str(ctx, index, "mac");
    if (o.response) *o.response = js_get_prop_str(ctx, index, "response");
    if (o.encoding) *o.encoding = js_get_prop_str(ctx, index, "encoding");
    if (o.show) *o.show = o.response->empty() ? true : js_get_prop_bool(ctx, index, "show", false);
    if (o.url) *o.url = js_get_prop_str(ctx, index, "url");
    if (o.notify) *o.notify = js_get_prop_bool(ctx, index, "notify", false);
    if (o.contact) *o.contact = js_get_prop_bool(ctx, index, "contact", false);
}

void show_off(void* udata) { *static_cast<model_out*>(udata)->show = false; }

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

}  // namespace

bool js_hook_run(js_hook_call& h) { return js_protected(h.ctx, hook_body, &h); }

bool js_hook_model_dhcp(const str& mac, const str& vendor_class, const str& host_name, const str& ip, str& vendor,
                        str& model, str& version) {
    str label = format_text("Model DHCP %s %s", {format_arg_str(vendor_class), format_arg_str(host_name)});
    model_out o{&vendor, &model, &version};
    js_hook_call h;
    h.function = "getVendorModelDhcp";
    h.args = {text_arg(mac), text_arg(vendor_class), text_arg(host_name), text_arg(ip)};
    h.error_label = &label;
    h.read = read_model;
    h.out = &o;
    str section = format_text("Model DHCP %s %s", {format_arg_str(vendor), format_arg_str(model)});
    global_hook("model.js", section, h,
                format_text("JavaScript threw error for DHCP(%s %s %s %s)",
                            {format_arg_str(mac), format_arg_str(vendor_class), format_arg_str(host_name),
                             format_arg_str(ip)}));
    return h.object;
}

bool js_hook_model_http(const str& mac, const str& user_agent, str& vendor, str& model, str& version) {
    str label = format_text("Model HTTP %s %s", {format_arg_str(mac), format_arg_str(user_agent)});
    model_out o{&vendor, &model, &version};
    js_hook_call h;
    h.function = "getVendorModelHttp";
    h.args = {text_arg(mac), text_arg(user_agent)};
    h.error_label = &label;
    h.read = read_model;
    h.out = &o;
    global_hook("model.js", format_text("Model Http %s %s", {format_arg_str(mac), format_arg_str(user_agent)}), h,
                format_text("JavaScript threw error for HTTP(%s %s)", {format_arg_str(mac), format_arg_str(user_agent)}));
    return h.object;
}

bool js_hook_model_tftp(const str& file, const str& user, str& vendor, str& model, str& version, str& mac,
                        str& response, str& encoding, bool& show) {
    str label = format_text("Model TFTP %s", {format_arg_str(file)});
    model_out o{&vendor, &model, &version};
    o.mac = &mac;
    o.response = &response;
    o.encoding = &encoding;
    o.show = &show;
    js_hook_call h;
    h.function = "getVendorModelTftp";
    h.args = {text_arg(file), text_arg(user)};
    h.error_label = &label;
    h.read = read_model;
    h.out = &o;
    h.after_call = show_off;
    global_hook("model.js", format_text("Model Tftp %s %s", {format_arg_str(vendor), format_arg_str(model)}), h,
                format_text("JavaScript threw error for TFTP(%s %s)", {format_arg_str(file), format_arg_str(user)}));
    return h.object;
}

bool js_hook_model_sip(const str& mac, const str& vendor_parameter, const str& model_parameter,
                       const str& version_parameter, str& vendor, str& model, str& version, str& url, bool& notify,
                       bool& contact) {
    str label = format_text("Model SIP %s %s %s", {format_arg_str(vendor_parameter), format_arg_str(model_parameter),
                                                   format_arg_str(version_parameter)});
    model_out o{&vendor, &model, &version};
    o.url = &url;
    o.notify = &notify;
    o.contact = &contact;
    js_hook_call h;
    h.function = "getVendorModelSip";
    h.args = {text_arg(vendor_parameter), text_arg(model_parameter), text_arg(version_parameter), text_arg(mac)};
    h.error_label = &label;
    h.read = read_model;
    h.out = &o;
    global_hook("model.js", format_text("Model SIP %s %s", {format_arg_str(vendor), format_arg_str(model)}), h,
                format_text("JavaScript threw error for SIP(%s %s %s)",
                            {format_arg_str(vendor_parameter), format_arg_str(model_parameter),
                             format_arg_str(version_parameter)}));
    return h.object;
}

namespace {

js_hook_arg json_arg(const str& s) {
    js_hook_arg a;
    a.text = &s;
    a.is_json = true;
    return a;
}

void read_json_text(duk_context* ctx, int index, void* out) {
    duk_dup(ctx, index);
    duk_json_encode(ctx, -1);
    *static_cast<str*>(out) = js_get_str(ctx, -1);
    duk_pop(ctx);
}

}  // namespace

str js_get_buttons(const str& vendor, const str& model) {
    str answer;
    str label("getButtons");
    js_hook_call h;
    h.form = js_hook_form::system_tested;
    h.function = "getButtons";
    h.args = {text_arg(vendor), text_arg(model), bool_arg(true)};
    h.error_label = &label;
    h.text_answer = &answer;
    str line = format_text("JavaScript threw error for buttons of %s %s", {format_arg_str(vendor), format_arg_str(model)});
    if (global_hook("model.js", format_text("Buttons %s %s", {format_arg_str(vendor), format_arg_str(model)}), h, line) &&
        !h.called)
        catch_text(line);
    return answer;
}

str js_old_model_name(const str& vendor, const str& model) {
    str answer;
    str label("oldModelName");
    js_hook_call h;
    h.form = js_hook_form::system_tested;
    h.function = "oldModelName";
    h.args = {text_arg(vendor), text_arg(model)};
    h.error_label = &label;
    h.text_answer = &answer;
    str line("JavaScript threw error for upgrading vendor and model");
    if (global_hook("upgrade.js", format_text("Old model %s %s", {format_arg_str(vendor), format_arg_str(model)}), h, line) &&
        !h.called)
        catch_text(line);
    return answer;
}

str js_upgrade_buttons(int tenant, const str& buttons, const str& vendor, const str& model) {
    str users_json("{");
    for (int account : users::rows.find_all(users::domain, str(tenant))) {
        str name = account_name(account);
        if (name.empty()) continue;
        if (users_json.length() > 1) users_json += ',';
        users_json += format_text("%j:%j", {format_arg_str(name), format_arg_str(users::rows.get(account, users::type))});
    }
    users_json += '}';
    str answer, object_text;
    str label("upgradeButtons");
    js_hook_call h;
    h.form = js_hook_form::system_tested;
    h.function = "upgradeButtons";
    h.args = {text_arg(vendor), text_arg(model), json_arg(buttons), json_arg(users_json)};
    h.error_label = &label;
    h.text_answer = &answer;
    h.read = read_json_text;
    h.out = &object_text;
    if (js_global_context) js_load_file(js_global_context, str("model.js"));
    str line("JavaScript threw error for upgrading buttons");
    if (global_hook("upgrade.js", format_text("Upgrade buttons %s %s", {format_arg_str(vendor), format_arg_str(model)}), h,
                    line) &&
        !h.called)
        catch_text(line);
    return answer.empty() ? object_text : answer;
}

str js_check_sync(const str& user_agent, bool reboot) {
    str event;
    str label("jsCheckSync");
    js_hook_call h;
    h.form = js_hook_form::system_tested;
    h.function = "checksync";
    h.args = {text_arg(user_agent), bool_arg(reboot)};
    h.error_label = &label;
    h.text_answer = &event;
    global_hook("checksync.js", format_text("Check Sync %s", {format_arg_str(user_agent)}), h,
                format_text("JavaScript threw error for check-sync %s", {format_arg_str(user_agent)}));
    return event;
}

namespace {
void read_bytes(duk_context* ctx, int index, void* out) { *static_cast<str*>(out) = js_get_bytes(ctx, index); }
}  // namespace

str js_qrcode(const str& text, int size) {
    str image;
    str label("qrcode");
    js_hook_call h;
    h.form = js_hook_form::system_tested;
    h.function = "qrcode";
    h.args = {text_arg(text), int_arg(size)};
    h.error_label = &label;
    h.text_answer = &image;
    // Buffers are objects to the engine.
    h.read = read_bytes;
    h.out = &image;
    // The one hook without a diagnostic section.
    str catch_line("JavaScript threw error for QR code");
    if (js_global_context) js_load_file(js_global_context, str("qrcode.js"));
    if (!js_global_context) {
        catch_text(catch_line);
        return image;
    }
    h.ctx = js_global_context;
    if (!js_hook_run(h)) catch_text(catch_line);
    return image;
}

void js_hook_rps(const str& command, const str& mac, const str& domain, int http_port, int https_port,
                 const str& vendor) {
    static const char* const accounts[] = {"provuser",  "provuser2", "provuser3", "provuser4", "provuser5",
                                           "provuser6", "provuser7", "provuser9", "provuser10", "provuser11"};
    bool any = false;
    for (const char* name : accounts) {
        int index = setting_index_by_name(str(name));
        if (index >= 0 && !setting_value(index).empty()) any = true;
    }
    if (!any) return;
    str label = format_text("RPS %s %s %s", {format_arg_str(command), format_arg_str(mac), format_arg_str(domain)});
    js_hook_call h;
    h.function = "rps";
    h.args = {text_arg(command), text_arg(mac),       text_arg(domain),
              int_arg(http_port), int_arg(https_port), text_arg(vendor)};
    h.error_label = &label;
    global_hook("rps.js", format_text("RPS %s", {format_arg_str(mac)}), h,
                format_text("JavaScript threw error for RPS(%s %s %s)",
                            {format_arg_str(command), format_arg_str(mac), format_arg_str(domain)}));
}

// ---- billing ----

namespace {

struct bill_request {
    int account;
    str domain;
    const str* action;
    const str* json;
};

void bill_body(duk_context* ctx, void* udata) {
    const bill_request& b = *static_cast<const bill_request*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    duk_get_prop_string(ctx, -1, "bill");
    // A waiting request is answered at once when the script cannot answer
    // it, rather than left to the idle close.
    if (!duk_is_function(ctx, -1)) {
        if (b.account && script_http_exists(b.account)) script_http_error_reply(b.account, 404);
        return;
    }
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "id", b.account);
    js_set_prop_str(ctx, -1, "domain", b.domain);
    js_set_prop_str(ctx, -1, "action", *b.action);
    if (!b.json->empty()) js_set_prop_str(ctx, -1, "json", *b.json);
    duk_push_c_function(ctx, js_bill_reply, 3);
    duk_put_prop_string(ctx, -2, "callback");
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) {
        js_log_script_error(ctx, str("system.bill"));
        if (b.account && script_http_exists(b.account)) script_http_error_reply(b.account, 404);
    }
}

}  // namespace

void js_bill_account(int account, int tenant, const str& action, const str& json) {
    if (!js_global_context) {
        catch_text(str("JavaScript threw error bill account"));
        return;
    }
    js_load_file(js_global_context, str("billing.js"));
    if (!js_global_context) {
        catch_text(str("JavaScript threw error bill account"));
        return;
    }
    bill_request b{account, domain_name(tenant), &action, &json};
    js_protected(js_global_context, bill_body, &b);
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

void pms_charge_body(duk_context* ctx, void* udata) {
    const pms_charge& c = *static_cast<const pms_charge*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_string(ctx, -1, "pms");
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_string(ctx, -1, "charge");
    if (!duk_is_function(ctx, -1)) return;
    duk_dup(ctx, -2);
    duk_push_object(ctx);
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
    js_set_prop_int(ctx, -1, "units", c.units);
    js_set_prop_str(ctx, -1, "currency", billing_currency(c.tenant));
    if (duk_pcall_method(ctx, 1) != DUK_EXEC_SUCCESS) catch_text(str("JavaScript threw error for PMS charge"));
}

struct pms_wakeup {
    int account;
    const str* time;
};

void pms_wakeup_body(duk_context* ctx, void* udata) {
    const pms_wakeup& w = *static_cast<const pms_wakeup*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_string(ctx, -1, "pms");
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_string(ctx, -1, "wakeup");
    if (!duk_is_function(ctx, -1)) return;
    duk_dup(ctx, -2);
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "user", w.account);
    js_set_prop_str(ctx, -1, "state", *w.time);
    if (duk_pcall_method(ctx, 1) != DUK_EXEC_SUCCESS) catch_text(str("JavaScript threw error for PMS wakeup"));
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

void js_pms_charge_run(const pms_charge& charge) {
    if (!js_global_context) return;
    js_load_file(js_global_context, str("pms.js"));
    if (!js_global_context) return;
    pms_charge copy = charge;
    js_protected(js_global_context, pms_charge_body, &copy);
}

void js_pms_wakeup_run(int, int account, const str& time) {
    if (!js_global_context) return;
    js_load_file(js_global_context, str("pms.js"));
    if (!js_global_context) return;
    pms_wakeup w{account, &time};
    js_protected(js_global_context, pms_wakeup_body, &w);
}

int js_bill_reply(duk_context* ctx) {
    if (!duk_is_number(ctx, 0)) return 0;
    int connection = duk_get_int(ctx, 0);
    if (!script_http_exists(connection)) return 0;
    if (duk_is_number(ctx, 1) && duk_get_int(ctx, 1) == 200)
        script_http_reply(connection, 200, str("Ok"), str("application/json"), js_get_str(ctx, 2));
    else
        script_http_error_reply(connection, 404);
    return 0;
}

// ---- the reply callback ----

namespace {

bool holds_line_break(const str& s) { return s.contains('\r') || s.contains('\n'); }

// The bound natives read their connection id from `this` (system.bind).
int bound_connection(duk_context* ctx) {
    duk_push_this(ctx);
    int connection = duk_get_int(ctx, -1);
    duk_pop(ctx);
    return connection;
}

// Replies the scripts sent: a hook tells by it whether its script answered.
int64_t script_http_replies = 0;

duk_ret_t js_http_reply_native(duk_context* ctx) {
    int connection = bound_connection(ctx);
    if (!script_http_exists(connection)) return 0;
    script_http_replies++;
    int status = duk_is_number(ctx, 0) ? int(duk_get_int(ctx, 0)) : 200;
    str reason = js_get_str_default(ctx, 1, str("Ok"));
    str type = js_get_str(ctx, 2);
    str body = js_get_str(ctx, 3);
    // A script cannot split the reply: no status line out of range, no line
    // break in a header value.
    if (status < 100 || status > 599 || holds_line_break(reason) || holds_line_break(type)) {
        LOG_AT(log_script, 2, 0,
               format_text("Script reply refused: status %d on connection %d", {format_arg_int(status), format_arg_int(connection)}));
        script_http_reply(connection, 500, str("Internal Server Error"), str(), str());
        return 0;
    }
    script_http_reply(connection, status, reason, type, body);
    return 0;
}

duk_ret_t js_resolve_native(duk_context* ctx) {
    int connection = bound_connection(ctx);
    if (!script_http_exists(connection)) return 0;
    str body("true");
    if (duk_is_object(ctx, 0) || duk_is_boolean(ctx, 0) || duk_is_string(ctx, 0) || duk_is_number(ctx, 0)) {
        duk_dup(ctx, 0);
        duk_json_encode(ctx, -1);
        // A function is an object that JSON cannot write.
        if (duk_is_string(ctx, -1)) body = js_get_str(ctx, -1);
        duk_pop(ctx);
    }
    script_http_json_ok(connection, body);
    return 0;
}

duk_ret_t js_reject_native(duk_context* ctx) {
    int connection = bound_connection(ctx);
    if (!script_http_exists(connection)) return 0;
    int status = duk_is_number(ctx, 0) ? int(duk_get_int(ctx, 0)) : 400;
    // As for the reply callback: no status line out of range.
    if (status < 100 || status > 599) status = 500;
    script_http_error_reply(connection, status);
    return 0;
}

int push_bound(duk_context* ctx, duk_c_function native, int connection) {
    duk_get_global_string(ctx, "system");
    duk_push_string(ctx, "bind");
    duk_push_c_function(ctx, native, 4);
    duk_push_int(ctx, connection);
    int rc = duk_pcall_prop(ctx, -4, 2);
    duk_remove(ctx, -2);
    return rc;
}

}  // namespace

int js_push_http_reply_callback(duk_context* ctx, int connection) {
    return push_bound(ctx, js_http_reply_native, connection);
}

int js_bind_request_resolve(duk_context* ctx, int connection) { return push_bound(ctx, js_resolve_native, connection); }

int js_bind_request_reject(duk_context* ctx, int connection) { return push_bound(ctx, js_reject_native, connection); }

int js_reply_json(duk_context* ctx) {
    if (duk_get_top(ctx) < 2 || !duk_is_number(ctx, 0) || !duk_is_string(ctx, 1)) return 0;
    int connection = duk_get_int(ctx, 0);
    if (script_http_exists(connection)) script_http_json_ok(connection, js_get_str(ctx, 1));
    return 0;
}

namespace {

struct cdr_ref {
    int tenant, row;
};

void push_cdr_arg(duk_context* ctx, const void* udata) {
    const cdr_ref* r = static_cast<const cdr_ref*>(udata);
    js_push_cdr(ctx, r->tenant, r->row);
}

void cdr_catch_text(int tenant) { LOG_AT_WITH_DOMAIN(log_script, 1, tenant, str("JavaScript threw error emit CDR")); }

}  // namespace

void js_hook_cdr(int tenant, int cdr_row) {
    cdr_ref ref{tenant, cdr_row};
    js_hook_arg record;
    record.push = push_cdr_arg;
    record.udata = &ref;
    str event("cdr");
    if (!js_global_context) {
        cdr_catch_text(tenant);
    } else {
        resource_scope scope("Emit CDR");
        str label("CDR");
        js_hook_call h;
        h.ctx = js_global_context;
        h.form = js_hook_form::system_untested;
        h.function = "emit";
        js_hook_arg name;
        name.text = &event;
        h.args = {name, record};
        h.error_label = &label;
        if (!js_hook_run(h)) cdr_catch_text(tenant);
    }
    std::set<int> accounts;
    for (int row : cdre::rows.find_all(cdre::cid, cdr::rows.get(cdr_row, cdr::i))) {
        str user = cdre::rows.get(row, cdre::u);
        if (!user.empty()) accounts.insert(user.to_int());
    }
    for (const str& id : integrations_for_domain(tenant, accounts)) {
        duk_context* ctx = integration_context(tenant, id);
        if (!ctx) continue;
        resource_scope scope("Emit CDR");
        str label = format_text("Action oncdr for %s", {format_arg_str(id)});
        js_hook_call h;
        h.ctx = ctx;
        h.form = js_hook_form::global;
        h.function = "oncdr";
        h.args = {record};
        h.error_label = &label;
        if (!js_hook_run(h)) cdr_catch_text(tenant);
    }
}

void script_cdr_emit(int cdr_row) { js_hook_cdr(cdr::rows.get(cdr_row, cdr::d).to_int(), cdr_row); }

namespace {

struct onhttp_request {
    int tenant;
    const str* identifier;
    int connection;
    const str *method, *scheme, *url, *body;
    const http_headers* headers;
};

void push_onhttp_request(duk_context* ctx, const void* udata) {
    const onhttp_request& r = *static_cast<const onhttp_request*>(udata);
    duk_push_object(ctx);
    if (r.tenant != 0) js_set_prop_int(ctx, -1, "domain", r.tenant);
    js_set_prop_str(ctx, -1, "identifier", *r.identifier);
    js_set_prop_str(ctx, -1, "method", *r.method);
    js_set_prop_str(ctx, -1, "scheme", *r.scheme);
    js_set_prop_str(ctx, -1, "url", *r.url);
    js_set_prop_str(ctx, -1, "body", *r.body);
    duk_push_array(ctx);
    duk_uarridx_t n = 0;
    for (const http_header& h : r.headers->items) {
        duk_push_object(ctx);
        js_set_prop_str(ctx, -1, "name", h.name);
        js_set_prop_str(ctx, -1, "value", h.value);
        duk_put_prop_index(ctx, -2, n++);
    }
    duk_put_prop_string(ctx, -2, "headers");
}

void push_reply_callback(duk_context* ctx, const void* udata) {
    js_push_http_reply_callback(ctx, static_cast<const onhttp_request*>(udata)->connection);
}

}  // namespace

void js_hook_onhttp(int tenant, const str& identifier, int connection, const str& method, const str& scheme,
                    const str& url, const str& body, const http_headers& headers) {
    duk_context* ctx = integration_context(tenant, identifier);
    int64_t replies = script_http_replies;
    bool answered_later = false;
    if (ctx) {
        onhttp_request r{tenant, &identifier, connection, &method, &scheme, &url, &body, &headers};
        str label = format_text("Action onhttp for %s", {format_arg_str(identifier)});
        resource_scope scope("hook", label);
        js_hook_call h;
        h.ctx = ctx;
        h.form = js_hook_form::global;
        h.function = "onhttp";
        js_hook_arg request, reply;
        request.push = push_onhttp_request;
        request.udata = &r;
        reply.push = push_reply_callback;
        reply.udata = &r;
        h.args = {request, reply};
        h.error_label = &label;
        if (!js_hook_run(h)) catch_text(str("JavaScript threw error onhttp"));
        // A function that returned may still answer from its own callbacks.
        answered_later = h.called;
    }
    // Nobody will answer: the client hears so now instead of at the idle close.
    if (!answered_later && script_http_replies == replies && script_http_exists(connection))
        script_http_error_reply(connection, 404);
}

namespace {

struct emit_event {
    int account, tenant;
    const char* value_name;
    const str* value;
};

void push_emit_event(duk_context* ctx, const void* udata) {
    const emit_event& e = *static_cast<const emit_event*>(udata);
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "user", e.account);
    js_set_prop_int(ctx, -1, "domain", e.tenant);
    js_set_prop_str(ctx, -1, e.value_name, *e.value);
}

// The emit hooks of settings an account or administrator wrote: system.emit
// (name, {user, domain, value}) in the global context.
void emit_setting(const str& name, const emit_event& e, const char* label, const char* catch_line) {
    if (!js_global_context) {
        catch_text(str(catch_line));
        return;
    }
    str error_label(label);
    resource_scope scope(label);
    js_hook_call h;
    h.ctx = js_global_context;
    h.form = js_hook_form::system_untested;
    h.function = "emit";
    js_hook_arg event;
    event.push = push_emit_event;
    event.udata = &e;
    h.args = {text_arg(name), event};
    h.error_label = &error_label;
    if (!js_hook_run(h)) catch_text(str(catch_line));
}

}  // namespace

void js_hook_oauth_code(const str& name, int account, int tenant, const str& value) {
    emit_setting(name, emit_event{account, tenant, "authdata", &value}, "OAuth code",
                 "JavaScript threw error for OAuth code");
}

void js_emit_softphone_setting(const str& name, int account, int tenant, const str& value) {
    emit_setting(name, emit_event{account, tenant, "data", &value}, "JS Callback",
                 "JavaScript threw error for emit callback");
}

namespace {

struct dialog_event {
    int tenant, account;
    const dialog_info* info;
};

void put_participant(duk_context* ctx, const char* side, const dialog_participant& p) {
    static const char* const names[][4] = {{"local-display", "local-identity", "local-target", "local-tag"},
                                           {"remote-display", "remote-identity", "remote-target", "remote-tag"}};
    const char* const* n = names[side[0] == 'l' ? 0 : 1];
    js_set_prop_str(ctx, -1, n[0], p.display);
    js_set_prop_str(ctx, -1, n[1], p.identity);
    js_set_prop_str(ctx, -1, n[2], p.target);
    js_set_prop_str(ctx, -1, n[3], p.tag);
}

void dialog_body(duk_context* ctx, void* udata) {
    const dialog_event& e = *static_cast<const dialog_event*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_string(ctx, -1, "events");
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_string(ctx, -1, "dialog");
    // Nobody listens for dialog events: nothing is built.
    if (duk_is_undefined(ctx, -1)) return;
    duk_pop_2(ctx);
    duk_push_string(ctx, "emit");
    duk_push_string(ctx, "dialog");
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "version", int(e.info->version));
    js_set_prop_str(ctx, -1, "domain", domain_name(e.tenant));
    js_set_prop_str(ctx, -1, "user", account_name(e.account));
    duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const dialog_info_entry& d : e.info->dialogs) {
        static const char* const states[] = {"trying", "early", "confirmed"};
        duk_push_object(ctx);
        js_set_prop_str(ctx, -1, "id", d.id);
        js_set_prop_str(ctx, -1, "cid", d.cid);
        js_set_prop_str(ctx, -1, "dir", d.dir);
        js_set_prop_str(ctx, -1, "state", str(d.state <= 2 ? states[d.state] : "terminated"));
        js_set_prop_str(ctx, -1, "user", account_name(d.user));
        put_participant(ctx, "local", d.local);
        put_participant(ctx, "remote", d.remote);
        js_set_prop_bool(ctx, -1, "rendering", d.rendering);
        js_set_prop_bool(ctx, -1, "resume", d.resume);
        duk_put_prop_index(ctx, -2, i++);
    }
    duk_put_prop_string(ctx, -2, "state");
    if (duk_pcall_prop(ctx, -4, 2) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("dialog"));
}

}  // namespace

void js_emit_dialog_state(int tenant, int account, const dialog_info& info) {
    if (!js_global_context) {
        catch_text(str("JavaScript threw error for dialog state"));
        return;
    }
    resource_scope scope("Emit dialog state");
    dialog_event e{tenant, account, &info};
    if (!js_protected(js_global_context, dialog_body, &e)) catch_text(str("JavaScript threw error for dialog state"));
}

namespace {

struct lookup_args {
    const str *tenant_name, *attributes, *provider, *uri, *from_name, *ani, *to_name, *did;
    bool taken = false;
};

void lookup_body(duk_context* ctx, void* udata) {
    lookup_args& a = *static_cast<lookup_args*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    duk_get_prop_string(ctx, -1, "lookup");
    if (!duk_is_function(ctx, -1)) return;
    js_push_str(ctx, *a.tenant_name);
    js_push_str(ctx, *a.provider);
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "uri", *a.uri);
    js_set_prop_str(ctx, -1, "from-display", *a.from_name);
    js_set_prop_str(ctx, -1, "from-number", *a.ani);
    js_set_prop_str(ctx, -1, "to-display", *a.to_name);
    js_set_prop_str(ctx, -1, "to-number", *a.did);
    js_push_str(ctx, *a.attributes);
    duk_push_c_function(ctx, js_lookup_result, 3);
    if (duk_pcall(ctx, 5) != DUK_EXEC_SUCCESS) {
        js_log_script_error(ctx, str("system.lookup"));
        return;
    }
    // Only the boolean true takes the call over: 1 or "true" do not.
    a.taken = duk_is_boolean(ctx, -1) && duk_get_boolean(ctx, -1);
}

}  // namespace

int js_lookup_result(duk_context* ctx) {
    str attributes = duk_is_string(ctx, 0) ? js_get_str(ctx, 0) : str();
    caller_lookup_result found;
    if (duk_is_object(ctx, 1)) {
        duk_get_prop_string(ctx, 1, "score");
        found.score = duk_is_number(ctx, -1) ? duk_get_int(ctx, -1) : 0;
        duk_pop(ctx);
        struct member {
            const char* name;
            str* out;
        } members[] = {{"from-display", &found.from_display}, {"from-number", &found.from_number},
                       {"to-display", &found.to_display},     {"to-number", &found.to_number},
                       {"melody", &found.melody}};
        for (const member& m : members) {
            duk_get_prop_string(ctx, 1, m.name);
            if (duk_is_string(ctx, -1)) *m.out = js_get_str(ctx, -1);
            duk_pop(ctx);
        }
    }
    route_call_after_lookup(attributes, found);
    return 0;
}

bool js_caller_id_lookup(int tenant, const str& attributes, const str& provider, const str& uri, const str& from_name,
                         const str& ani, const str& to_name, const str& did) {
    str catch_line = format_text("JavaScript threw error for looking up caller-ID %s", {format_arg_str(provider)});
    if (js_global_context) js_load_file(js_global_context, str("lookup.js"));
    if (!js_global_context) {
        catch_text(catch_line);
        return false;
    }
    resource_scope scope("JS Callback");
    str tenant_name = domain_name(tenant);
    lookup_args a{&tenant_name, &attributes, &provider, &uri, &from_name, &ani, &to_name, &did};
    if (!js_protected(js_global_context, lookup_body, &a)) {
        catch_text(catch_line);
        return false;
    }
    return a.taken;
}
