#include "script/js_hooks.h"
#include "core/int_set.h"
#include "calls/pms_charge.h"
#include "calls/rate_tables.h"
#include "calls/trunk_headers.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/domains.h"
#include "config/columns/locations.h"
#include "config/columns/macs.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsopting.h"
#include "config/columns/smspolicy.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings_duration.h"
#include "config/tenant_create.h"
#include "core/file.h"
#include "features/messages/sms_inbound.h"
#include "features/voicemail/voicemail_delivery.h"
#include "media/media_event_handlers.h"
#include "media/media_files.h"
#include "media/wav_format.h"
#include "sip/caller_id_rules.h"
#include "util/text.h"
#include "util/tz_values.h"
#include <algorithm>
#include <optional>
#include "calls/incoming_call_screening.h"
#include "config/accounts.h"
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
#include "script/script_tenant_scope.h"
#include "script/js_crypto_natives.h"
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


}  // namespace

str js_get_buttons(const str& vendor, const str& model) {
    str answer;
    str label("jsGetButtons");
    js_hook_call h;
    h.form = js_hook_form::system_tested;
    h.function = "getButtons";
    h.args = {text_arg(vendor), text_arg(model), bool_arg(true)};
    h.error_label = &label;
    h.text_answer = &answer;
    global_hook("model.js", format_text("Get buttons for %s %s", {format_arg_str(vendor), format_arg_str(model)}), h,
                format_text("JavaScript threw error for buttons of %s %s", {format_arg_str(vendor), format_arg_str(model)}));
    return answer;
}

str js_get_vendor_and_models() {
    str answer;
    str label("jsGetVendorAndModels");
    js_hook_call h;
    h.form = js_hook_form::system_tested;
    h.function = "getVendorAndModels";
    h.error_label = &label;
    h.text_answer = &answer;
    global_hook("model.js", str("Vendor and Models"), h, str("JavaScript threw error for vendor and models"));
    return answer;
}

str js_old_model_name(const str& vendor, const str& model) {
    str answer;
    str label("oldModelName");
    js_hook_call h;
    h.form = js_hook_form::system_untested;
    h.function = "oldModelName";
    h.args = {text_arg(vendor), text_arg(model)};
    h.error_label = &label;
    h.text_answer = &answer;
    global_hook("upgrade.js", format_text("GetOldVendorModel %s %s", {format_arg_str(vendor), format_arg_str(model)}), h,
                str("JavaScript threw error for upgrading vendor and model"));
    return answer;
}

namespace {

struct bytes_answer {
    str bytes;
    bool other = false;   // an object that holds no bytes
};

void read_buffer(duk_context* ctx, int index, void* out) {
    bytes_answer& a = *static_cast<bytes_answer*>(out);
    if (duk_is_buffer_data(ctx, index)) a.bytes = js_get_bytes(ctx, index);
    else a.other = true;
}

}  // namespace

str js_upgrade_buttons(int tenant, const str& buttons, const str& vendor, const str& model) {
    str users_json("{");
    for (int account : users::rows.find_all(users::domain, str(tenant))) {
        str name = account_name(account);
        if (name.empty()) continue;
        if (users_json.length() > 1) users_json += ',';
        users_json += format_text("%j:%j", {format_arg_str(name), format_arg_str(users::rows.get(account, users::type))});
    }
    users_json += '}';
    str text;
    bytes_answer buffer;
    str label("ConvertOldButtons");
    js_hook_call h;
    h.form = js_hook_form::system_untested;
    h.function = "upgradeButtons";
    h.args = {text_arg(vendor), text_arg(model), json_arg(buttons), json_arg(users_json)};
    h.error_label = &label;
    h.text_answer = &text;
    h.read = read_buffer;
    h.out = &buffer;
    if (js_global_context) js_load_file(js_global_context, str("upgrade.js"));
    str line("JavaScript threw error for upgrading buttons");
    if (!global_hook("model.js", format_text("ConvertOldButtons %s %s", {format_arg_str(vendor), format_arg_str(model)}),
                     h, line))
        return str();
    // Neither a string nor a buffer: the answer cannot be read as bytes.
    if (buffer.other) {
        catch_text(line);
        return str();
    }
    return text.empty() ? buffer.bytes : text;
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

namespace {
// The connection a script question is being asked for while it runs, and
// whether its callback has answered it already.
int asking_connection = -1;
bool asking_answered = false;
}  // namespace

int js_reply_json(duk_context* ctx) {
    // Any waiting connection of the system is named by its number.
    script_require_system(ctx, "guestLoginCallback");
    if (duk_get_top(ctx) < 2 || !duk_is_number(ctx, 0) || !duk_is_string(ctx, 1)) return 0;
    int connection = duk_get_int(ctx, 0);
    if (connection == asking_connection) asking_answered = true;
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

// The request members scripts read of an HTTP request to them, on the object
// at the top of the stack.
void set_http_request_props(duk_context* ctx, const str& method, const str& scheme, const str& url, const str& body,
                            const http_headers& headers) {
    js_set_prop_str(ctx, -1, "method", method);
    js_set_prop_str(ctx, -1, "scheme", scheme);
    js_set_prop_str(ctx, -1, "url", url);
    js_set_prop_str(ctx, -1, "body", body);
    duk_push_array(ctx);
    duk_uarridx_t n = 0;
    for (const http_header& h : headers.items) {
        duk_push_object(ctx);
        js_set_prop_str(ctx, -1, "name", h.name);
        js_set_prop_str(ctx, -1, "value", h.value);
        duk_put_prop_index(ctx, -2, n++);
    }
    duk_put_prop_string(ctx, -2, "headers");
}

void push_onhttp_request(duk_context* ctx, const void* udata) {
    const onhttp_request& r = *static_cast<const onhttp_request*>(udata);
    duk_push_object(ctx);
    if (r.tenant != 0) js_set_prop_int(ctx, -1, "domain", r.tenant);
    js_set_prop_str(ctx, -1, "identifier", *r.identifier);
    set_http_request_props(ctx, *r.method, *r.scheme, *r.url, *r.body, *r.headers);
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
        // A function that returned may still answer from its own callbacks.
        answered_later =
            run_request_reply_hook(ctx, "onhttp", identifier, push_onhttp_request, push_reply_callback, &r);
    }
    // Nobody will answer: the client hears so now instead of at the idle close.
    if (!answered_later && script_http_replies == replies && script_http_exists(connection))
        script_http_error_reply(connection, 404);
}

namespace {

struct onfrontend_request {
    int tenant;
    int account;
    const str* identifier;
    int connection;
    const str* body;
};

void push_onfrontend_request(duk_context* ctx, const void* udata) {
    const onfrontend_request& r = *static_cast<const onfrontend_request*>(udata);
    duk_push_object(ctx);
    if (r.tenant != 0) js_set_prop_int(ctx, -1, "domain", r.tenant);
    if (r.account != 0) js_set_prop_int(ctx, -1, "user", r.account);
    js_set_prop_str(ctx, -1, "identifier", *r.identifier);
    js_set_prop_str(ctx, -1, "body", *r.body);
}

void push_onfrontend_reply(duk_context* ctx, const void* udata) {
    js_push_http_reply_callback(ctx, static_cast<const onfrontend_request*>(udata)->connection);
}

}  // namespace

bool js_hook_onfrontend(int tenant, int account, const str& identifier, int connection, const str& body) {
    duk_context* ctx = integration_context(tenant, identifier);
    if (!ctx) return false;
    int64_t replies = script_http_replies;
    onfrontend_request r{tenant, account, &identifier, connection, &body};
    // A function that returned may still answer from its own callbacks.
    bool called = run_request_reply_hook(ctx, "onfrontend", identifier, push_onfrontend_request, push_onfrontend_reply, &r);
    return called || script_http_replies != replies;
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

struct guest_login {
    int connection;
    const str* body;
};

void push_guest_login(duk_context* ctx, const void* udata) {
    const guest_login& g = *static_cast<const guest_login*>(udata);
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "id", g.connection);
    js_set_prop_str(ctx, -1, "data", *g.body);
}

}  // namespace

void js_emit_guest_login(const str& name, int connection, const str& body) {
    str catch_line("JavaScript threw error for guest login");
    if (!js_global_context) return catch_text(catch_line);
    str label("Guest login");
    resource_scope scope("Guest login");
    guest_login g{connection, &body};
    js_hook_call h;
    h.ctx = js_global_context;
    h.form = js_hook_form::system_untested;
    h.function = "emit";
    js_hook_arg event;
    event.push = push_guest_login;
    event.udata = &g;
    h.args = {text_arg(name), event};
    h.error_label = &label;
    if (!js_hook_run(h)) catch_text(catch_line);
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

// ---- services asked through the global context ----

namespace {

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
bool push_system_function(duk_context* ctx, const char* name, const char* member = nullptr) {
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    duk_get_prop_string(ctx, -1, name);
    if (member) duk_get_prop_string(ctx, -1, member);
    return duk_is_function(ctx, -1);
}

struct dns_request {
    int connection;
    const str* wildcard;
    const str* ip4;
    const str* ip6;
    bool system;
    bool called = false;
};

void create_dns_body(duk_context* ctx, void* udata) {
    dns_request& r = *static_cast<dns_request*>(udata);
    if (!push_system_function(ctx, "createDNS")) return;
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "id", r.connection);
    js_set_prop_str(ctx, -1, "wildcard", *r.wildcard);
    if (!r.ip4->empty()) js_set_prop_str(ctx, -1, "ip4", *r.ip4);
    if (!r.ip6->empty()) js_set_prop_str(ctx, -1, "ip6", *r.ip6);
    js_set_prop_bool(ctx, -1, "system", r.system);
    duk_push_c_function(ctx, js_create_dns_result, 2);
    if (duk_pcall(ctx, 2) == DUK_EXEC_SUCCESS) r.called = true;
    else js_log_script_error(ctx, str("system.createDNS"));
}

struct acd_request {
    int connection, account, tenant;
    const str* query;
    bool called = false;
};

void acd_info_body(duk_context* ctx, void* udata) {
    acd_request& r = *static_cast<acd_request*>(udata);
    if (!push_system_function(ctx, "getAcdInfo")) return;
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "id", r.connection);
    js_set_prop_int(ctx, -1, "user", r.account);
    js_set_prop_int(ctx, -1, "domain", r.tenant);
    js_set_prop_str(ctx, -1, "data", *r.query);
    duk_push_c_function(ctx, js_reply_json, 2);
    if (duk_pcall(ctx, 2) == DUK_EXEC_SUCCESS) r.called = true;
    else js_log_script_error(ctx, str("system.getAcdInfo"));
}

struct timezone_request {
    const str* parameter;
    const str* address;
    const str* zone;
    str result;
};

void timezone_body(duk_context* ctx, void* udata) {
    timezone_request& r = *static_cast<timezone_request*>(udata);
    if (!push_system_function(ctx, "timezones")) return;
    js_push_str(ctx, *r.parameter);
    std::map<str, str> strings;
    std::map<str, int> numbers;
    timezone_export(*r.zone, *r.address, strings, numbers);
    duk_push_object(ctx);
    // Both maps are in ascending byte order already.
    for (const auto& [name, value] : strings)
        if (!name.empty()) js_set_prop_str_named(ctx, -1, name, value);
    for (const auto& [name, value] : numbers) {
        duk_push_int(ctx, value);
        duk_put_prop_lstring(ctx, -2, name.data(), size_t(name.length()));
    }
    if (duk_pcall(ctx, 2) != DUK_EXEC_SUCCESS) {
        js_log_script_error(ctx, str("system.timezones"));
        return;
    }
    r.result = js_get_str(ctx, -1);
}

}  // namespace

bool js_create_dns(int connection, const str& wildcard, const str& ip4, const str& ip6, bool system) {
    dns_request r{connection, &wildcard, &ip4, &ip6, system};
    asking_connection = connection;
    asking_answered = false;
    run_global("autodns.js", "Auto DNS", str(), create_dns_body, &r, str("JavaScript threw error for system.createDNS"));
    bool taken = r.called || asking_answered;
    asking_connection = -1;
    return taken;
}

int js_create_dns_result(duk_context* ctx) {
    if (duk_get_top(ctx) < 2 || !duk_is_number(ctx, 0) || !duk_is_string(ctx, 1)) return 0;
    int connection = duk_get_int(ctx, 0);
    if (connection == asking_connection) asking_answered = true;
    str name = js_get_str(ctx, 1);
    str result("empty");
    if (!name.empty()) result = domain_create(std::vector<str>{name});
    if (!script_http_exists(connection)) return 0;
    script_http_json_ok(connection, result == "ok" ? format_text("{\"name\":%j}", {format_arg_str(name)})
                                                   : format_text("{\"error\":%j}", {format_arg_str(result)}));
    return 0;
}

bool js_acd_info(int connection, int account, int tenant, const str& query) {
    acd_request r{connection, account, tenant, &query};
    asking_connection = connection;
    asking_answered = false;
    run_global("stats.js", "Get ACD Info", str(), acd_info_body, &r, str("JavaScript threw error for get ACD info"));
    bool taken = r.called || asking_answered;
    asking_connection = -1;
    return taken;
}

str js_timezone_text(const str& parameter, const str& address, const str& zone) {
    timezone_request r{&parameter, &address, &zone, str()};
    run_global("timezones.js", "Calculate timezone data", str(), timezone_body, &r,
               str("JavaScript threw error for get timezone"));
    return r.result;
}

// ---- single sign-on ----

namespace {

struct saml_request {
    const str* response;
    str result;
};

void saml_body(duk_context* ctx, void* udata) {
    saml_request& r = *static_cast<saml_request*>(udata);
    if (!push_system_function(ctx, "parseSamlResponse")) return;
    js_push_str(ctx, *r.response);
    // The response is not logged: it names the user and carries the assertion.
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) {
        js_log_script_error(ctx, str("system.parseSamlResponse"));
        return;
    }
    if (!duk_is_object(ctx, -1)) return;
    duk_json_encode(ctx, -1);
    r.result = js_get_str(ctx, -1);
}

}  // namespace

str js_saml_parse(const str& response) {
    saml_request r{&response, str()};
    run_global("saml.js", "SAML response", str(), saml_body, &r,
               str("JavaScript threw error for saml response processing"));
    return r.result;
}

// ---- provisioning ----

namespace {

void default_address_body(duk_context* ctx, void*) {
    if (!push_system_function(ctx, "createDefaultAddress")) return;
    js_push_str(ctx, setting_value(setting_sys_wildcard));
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("createDefaultAddress"));
}

}  // namespace

namespace {

void pbx_init_body(duk_context* ctx, void*) {
    if (!push_system_function(ctx, "pbxInit")) return;
    if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("pbxInit"));
}

}  // namespace

void js_pbx_init() {
    run_global("pbxinit.js", "PBX Init", str(), pbx_init_body, nullptr, str("JavaScript threw error for PBX init"));
}

void js_create_default_address() {
    run_global("pbxinit.js", "PBX Init", str(), default_address_body, nullptr,
               str("JavaScript threw error for createDefaultAddress"));
}

// ---- speech ----

namespace {

struct transcribe_request {
    int message;
    const str* key;
    const str* audio;
    bool cut;
    const str* language;
    const str* country;
    bool called = false;
};

void transcribe_body(duk_context* ctx, void* udata) {
    transcribe_request& r = *static_cast<transcribe_request*>(udata);
    if (!push_system_function(ctx, "transcribe")) return;
    duk_push_int(ctx, r.message);
    js_push_str(ctx, *r.key);
    js_push_str_uint8array(ctx, *r.audio);
    duk_push_boolean(ctx, r.cut);
    js_push_str(ctx, *r.language);
    js_push_str(ctx, *r.country);
    duk_push_c_function(ctx, js_transcribe_result, 2);
    if (duk_pcall(ctx, 7) != DUK_EXEC_SUCCESS) {
        js_log_script_error(ctx, str("systemTranscribe"));
        return;
    }
    r.called = true;
}

struct analyze_request {
    int tenant;
    const str* call;
    const str* number;
    const str* call_id;
    double start_ms;
    const std::vector<str>* audio;
    int record;   // the end of the call when audio is null
};

void analyze_body(duk_context* ctx, void* udata) {
    const analyze_request& r = *static_cast<const analyze_request*>(udata);
    if (!push_system_function(ctx, "analyze")) return;
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "domain", r.tenant);
    js_set_prop_str(ctx, -1, "call", *r.call);
    if (r.audio) {
        js_set_prop_str(ctx, -1, "number", *r.number);
        js_set_prop_str(ctx, -1, "callid", *r.call_id);
        duk_push_number(ctx, r.start_ms);
        duk_put_prop_string(ctx, -2, "start");
        js_push_chunk_array(ctx, *r.audio);
        duk_put_prop_string(ctx, -2, "audio");
    } else {
        js_set_prop_bool(ctx, -1, "finalize", true);
        js_set_prop_int(ctx, -1, "callid", r.record);
    }
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("systemAnalyze"));
}

struct speech_request_args {
    const str* type;
    const str* name;
    const str* file;
    const str* text;
    const str* language;
    bool keep;
    bool called = false;
};

void speech_body(duk_context* ctx, void* udata) {
    speech_request_args& r = *static_cast<speech_request_args*>(udata);
    if (!push_system_function(ctx, "speech")) return;
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "type", *r.type);
    js_set_prop_str(ctx, -1, "name", *r.name);
    js_set_prop_bool(ctx, -1, "keep", r.keep);
    js_set_prop_str(ctx, -1, "file", *r.file);
    if (*r.type == "text") {
        js_set_prop_str(ctx, -1, "lang", *r.language);
        js_set_prop_str(ctx, -1, "text", *r.text);
    }
    duk_push_c_function(ctx, js_speech_result, 1);
    duk_put_prop_string(ctx, -2, "callback");
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) {
        js_log_script_error(ctx, str("Speech"));
        return;
    }
    r.called = true;
}

// The file each named speech request asked for: a result may write only that.
std::map<str, str>& pending_speech() {
    static std::map<str, str> m;
    return m;
}

}  // namespace

bool js_transcribe(int message, const str& key, const str& audio, bool cut, const str& language, const str& country) {
    transcribe_request r{message, &key, &audio, cut, &language, &country};
    run_global("transcribe.js", "Transcribe", str(), transcribe_body, &r, str("JavaScript threw error for transcription"));
    return r.called;
}

int js_transcribe_result(duk_context* ctx) {
    transcription_done(duk_get_int(ctx, 0), js_get_str(ctx, 1));
    return 0;
}

void js_analyze_audio(int tenant, const str& call, const str& number, const str& call_id, uint64_t start_us,
                      const str& wav) {
    if (call.empty() || wav.length() <= 44) return;
    // The RIFF header in its four parts, then the samples.
    std::vector<str> audio{wav.substr(0, 4), wav.substr(4, 4), wav.substr(8, 32), wav.substr(40, 4), wav.substr(44)};
    analyze_request r{tenant, &call, &number, &call_id, double((start_us + 500) / 1000), &audio, 0};
    run_global("transcribe.js", "Transcribe", str(), analyze_body, &r, str("JavaScript threw error for analyze"));
}

void js_analyze_finalize(int tenant, const str& call, int record) {
    analyze_request r{tenant, &call, nullptr, nullptr, 0, nullptr, record};
    run_global("transcribe.js", "Transcribe", str(), analyze_body, &r, str("JavaScript threw error for analyze"));
}

bool js_load_speech(duk_context* ctx, const str& type, const str& name, const str& file, const str& text,
                    const str& language, bool keep) {
    // Without the global context the request is not taken: the media thread
    // hears at once that the file cannot be had.
    if (!ctx || !js_global_context) return false;
    js_load_file(js_global_context, str("transcribe.js"));
    if (!js_global_context) return false;
    speech_request_args r{&type, &name, &file, &text, &language, keep};
    resource_scope scope("Load speech", name);
    if (!js_protected(ctx, speech_body, &r)) catch_text(str("JavaScript threw error for loading speech"));
    if (r.called) pending_speech()[name] = file;
    return r.called;
}

int js_speech_result(duk_context* ctx) {
    if (!duk_is_object(ctx, 0)) return 0;
    str name = js_get_prop_str(ctx, 0, "name");
    str file = js_get_prop_str(ctx, 0, "file");
    str content = js_get_prop_str(ctx, 0, "content");
    bool keep = js_get_prop_bool(ctx, 0, "keep", false);
    if (file.empty()) return 0;
    auto it = pending_speech().find(name);
    bool asked = it != pending_speech().end() && it->second == file;
    if (asked) pending_speech().erase(it);
    // A script result names its own file: only the one this name asked for,
    // below the root, is ever written.
    if (!asked || !media_path_allowed(file)) {
        LOG_AT(log_script, 2, 0, format_text("Speech result for %s: file %s was not asked for",
                                             {format_arg_str(name), format_arg_str(file)}));
        speech_audio_deliver(name, str(), keep);
        return 0;
    }
    str audio = wav_data_acceptable(content) ? content : wav_downsample_to_8k(content);
    if (!audio.empty() && !write_file(audio, file)) audio = str();
    speech_audio_deliver(name, audio.empty() ? str() : file, keep);
    return 0;
}

// ---- emergency locations ----

namespace {

bool location_provider_set() { return !setting_value(setting_location_provider).empty(); }

struct eani_request {
    const str* tenant_name;
    const str* account_name;
    const str* number;
};

void eani_body(duk_context* ctx, void* udata) {
    const eani_request& r = *static_cast<const eani_request*>(udata);
    if (!push_system_function(ctx, "eani")) return;
    js_push_str(ctx, *r.tenant_name);
    js_push_str(ctx, *r.account_name);
    js_push_str(ctx, *r.number);
    if (duk_pcall(ctx, 3) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("EANI change"));
}

struct location_request {
    int tenant;
    const str* operation;
    int location, account, connection;
    bool called = false;
};

void location_body(duk_context* ctx, void* udata) {
    location_request& r = *static_cast<location_request*>(udata);
    if (!push_system_function(ctx, "location")) return;
    const str& op = *r.operation;
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "operation", op);
    js_set_prop_int(ctx, -1, "domain", r.tenant);
    if (r.connection != 0) {
        js_bind_request_resolve(ctx, r.connection);
        duk_put_prop_string(ctx, -2, "resolve");
        js_bind_request_reject(ctx, r.connection);
        duk_put_prop_string(ctx, -2, "reject");
    }
    if (op == "add" || op == "change" || op == "delete") js_set_prop_int(ctx, -1, "id", r.location);
    if (op == "add" || op == "delete") {
        duk_push_array(ctx);
        duk_uarridx_t n = 0;
        for (int account : users::rows.find_all(users::domain, str(r.tenant), users::type, str("extensions")))
            if (account_location(r.tenant, account) == r.location) {
                duk_push_int(ctx, account);
                duk_put_prop_index(ctx, -2, n++);
            }
        duk_put_prop_string(ctx, -2, "affected");
    }
    if (op == "endpoint-create" || op == "endpoint-delete")
        js_set_prop_str(ctx, -1, "epid", users::rows.get(r.account, users::epid));
    if (op == "endpoint-create") {
        outbound_ani_request q;
        q.tenant = r.tenant;
        q.account = r.account;
        str did, name;
        validate_outbound_ani(q, str(), did, name);
        js_set_prop_str(ctx, -1, "did", did);
        js_set_prop_str(ctx, -1, "name", name);
        js_set_prop_str(ctx, -1, "language", account_web_language(r.account));
        js_set_prop_int(ctx, -1, "location", users::rows.get(r.account, users::location).to_int());
    }
    r.called = true;
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("Location change"));
}

struct epid_request {
    int tenant, account;
    str* result;
    bool answered = false;
};

void epid_body(duk_context* ctx, void* udata) {
    epid_request& r = *static_cast<epid_request*>(udata);
    if (!push_system_function(ctx, "epid")) return;
    duk_push_int(ctx, r.tenant);
    duk_push_int(ctx, r.account);
    if (duk_pcall(ctx, 2) != DUK_EXEC_SUCCESS) {
        js_log_script_error(ctx, str("EPID determination"));
        return;
    }
    if (!duk_is_string(ctx, -1)) return;
    *r.result = js_get_str(ctx, -1);
    r.answered = true;
}

}  // namespace

void js_hook_eani_change(int tenant, int account, const str& numbers, bool is_eani) {
    if (!location_provider_set()) return;
    str catch_line("JavaScript threw error for EANI changed");
    if (js_global_context) js_load_file(js_global_context, str("eani.js"));
    if (!js_global_context) return catch_text(catch_line);
    // A plain ANI only stands in while no emergency number is set.
    if (!is_eani && (account != 0 ? !account_setting(account, str("eani")).empty()
                                  : !domains::rows.get(tenant, domains::e911_ani).empty()))
        return;
    std::vector<str> pieces;
    for (const str& p : str_split(numbers, ' ', -1))
        if (!p.empty()) pieces.push_back(p);
    if (pieces.empty()) return;
    str number = account_normalize_phone_number(tenant, pieces.back());
    str tenant_name = domain_name(tenant);
    str user = account != 0 ? account_name(account) : str();
    eani_request r{&tenant_name, &user, &number};
    run_global(nullptr, "EANI change", numbers, eani_body, &r, catch_line);
}

void js_eani_sync() {
    if (!location_provider_set()) return;
    std::vector<int> tenants;
    for (int t : domains::rows.all_ids()) tenants.push_back(t);
    std::vector<int> extensions;
    for (int a : accounts_find_active(str("type"), str("extensions"))) extensions.push_back(a);
    std::sort(tenants.begin(), tenants.end());
    std::sort(extensions.begin(), extensions.end());
    int wanted = int(tenants.size() + extensions.size());
    int allowed = setting_value(setting_max_web_requests).to_int();
    if (allowed < wanted) {
        LOG_AT(log_script, 1, 0, format_text("Sync EANI: Increasing the number of web requests from %d to %d",
                                             {format_arg_int(allowed), format_arg_int(wanted)}));
        ctrl_write_registry(setting_max_web_requests, str(wanted), true);
    }
    for (int t : tenants) {
        str eani = domains::rows.get(t, domains::e911_ani);
        if (!eani.empty()) js_hook_eani_change(t, 0, eani, true);
        else if (str ani = domains::rows.get(t, domains::ani); !ani.empty()) js_hook_eani_change(t, 0, ani, false);
    }
    for (int a : extensions) {
        int tenant = users::rows.get(a, users::domain).to_int();
        str eani = account_setting(a, str("eani"));
        if (!eani.empty()) js_hook_eani_change(tenant, a, eani, true);
        else if (str ani = users::rows.get(a, users::ani); !ani.empty()) js_hook_eani_change(tenant, a, ani, false);
    }
}

bool js_location_change(int tenant, const str& operation, int location, int account, int connection) {
    str name = location != 0 ? locations::rows.get(location, locations::name) : str();
    location_request r{tenant, &operation, location, account, connection};
    run_global("eani.js", "location change", name, location_body, &r, str("JavaScript threw error for EANI operation"));
    return r.called;
}

str js_epid(int tenant, int account, bool& answered) {
    str result = account_setting(account, str("epid"));
    answered = false;
    if (!location_provider_set()) return result;
    epid_request r{tenant, account, &result};
    run_global("eani.js", "EPID", str(), epid_body, &r, str("JavaScript threw error for EPID determination"));
    answered = r.answered;
    return result;
}

// ---- messages ----

namespace {

void send_sms_raw(int tenant, const str& from, const str& name, const str& to, const str& text);

}  // namespace

bool sms_policy_permits(int tenant, int policy, const str& from, const str& name, const str& to, const str& text,
                        const str& content_type) {
    if (policy == 0) return true;
    if (!content_type.empty() && smspolicy::rows.get(policy, smspolicy::text) == "true") {
        str line = format_text("Policy %s does not permit sending %s",
                               {format_arg_str(smspolicy::rows.get(policy, smspolicy::name)), format_arg_str(content_type)});
        LOG_AT_WITH_DOMAIN(log_general, 4, tenant, line);
        return false;
    }
    str welcome = smspolicy::rows.get(policy, smspolicy::welcome_message);
    if (welcome.empty() || welcome == text) return true;
    usec_time now = usec_time::now();
    str stamp = now.to_text();
    int row = smsopting::rows.find(smsopting::p, str(policy), smsopting::r, to);
    if (row != 0) {
        str duration = smspolicy::rows.get(policy, smspolicy::welcome_duration);
        if (duration.empty()) return true;
        usec_time last = usec_time::from_seconds_text(smsopting::rows.get(row, smsopting::w));
        int64_t since = (int64_t(now.v) - int64_t(last.v) + 500000) / 1000000;
        if (duration_seconds(duration) >= since) return true;
        smsopting::rows.set(row, smsopting::w, stamp, true);
    } else {
        disk_cell cells[] = {{smsopting::d.text, str(tenant)}, {smsopting::p.text, str(policy)},
                             {smsopting::n.text, name}, {smsopting::r.text, to}, {smsopting::w.text, stamp}};
        smsopting::rows.add_row(cells, 5);
    }
    send_sms_raw(tenant, from, name, to, welcome);
    return true;
}

namespace {

struct sms_out {
    const str *from, *to, *name, *text;
    int tenant, provider, policy;
    const str *url, *filename, *data, *content_type;
    const str* wav;   // the WAV variant when not null
};

void send_sms_body(duk_context* ctx, void* udata) {
    const sms_out& m = *static_cast<const sms_out*>(udata);
    if (!push_system_function(ctx, "sms", "send")) return;
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "from", *m.from);
    js_set_prop_str(ctx, -1, "to", *m.to);
    js_set_prop_str(ctx, -1, "name", *m.name);
    js_set_prop_str(ctx, -1, "text", *m.text);
    if (m.wav) {
        js_set_prop_int(ctx, -1, "domain", m.tenant);
        js_set_prop_str(ctx, -1, "wav", *m.wav);
    } else {
        if (m.tenant != 0) js_set_prop_int(ctx, -1, "domain", m.tenant);
        if (m.provider != 0) js_set_prop_int(ctx, -1, "provider", m.provider);
        if (m.policy != 0) js_set_prop_int(ctx, -1, "policy", m.policy);
        if (!m.url->empty()) js_set_prop_str(ctx, -1, "url", *m.url);
        if (!m.filename->empty()) js_set_prop_str(ctx, -1, "filename", *m.filename);
        if (!m.data->empty()) js_set_prop_str(ctx, -1, "data", *m.data);
        if (!m.content_type->empty()) js_set_prop_str(ctx, -1, "content-type", *m.content_type);
    }
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("system.sms.send"));
}

// The tenant's sending row of the number, else the system-wide one.
int sending_number(int tenant, const str& from) {
    if (int row = smsnumber::rows.find(smsnumber::domain, str(tenant), smsnumber::number, from)) return row;
    return smsnumber::rows.find(smsnumber::global, str("true"), smsnumber::number, from);
}

void send_message(int tenant, const str& from, const str& name, const str& to, const str& text,
                  const str& content_type, const str& data, const str& url, const str& filename, const str* wav) {
    const char* section = wav ? "Send WAV" : "Send SMS";
    str catch_line(wav ? "JavaScript threw error for send SMS WAV" : "JavaScript threw error for send SMS");
    if (js_global_context) js_load_file(js_global_context, str("sms.js"));
    if (!js_global_context) return catch_text(catch_line);
    int row = sending_number(tenant, from);
    int provider = row ? smsnumber::rows.get(row, smsnumber::provider).to_int() : 0;
    int policy = row ? smsnumber::rows.get(row, smsnumber::policy).to_int() : 0;
    if (!sms_policy_permits(tenant, policy, from, name, to, text, wav ? str("audio/wav") : content_type)) return;
    sms_out m{&from, &to, &name, &text, tenant, provider, policy, &url, &filename, &data, &content_type, wav};
    run_global(nullptr, section, str(), send_sms_body, &m, catch_line);
}

void send_sms_raw(int tenant, const str& from, const str& name, const str& to, const str& text) {
    str none;
    send_message(tenant, from, name, to, text, none, none, none, none, nullptr);
}

}  // namespace

void js_send_sms_message(int tenant, const str& from, const str& name, const str& to, const str& text,
                         const str& content_type, const str& data, const str& url, const str& filename) {
    send_message(tenant, from, name, to, text, content_type, data, url, filename, nullptr);
}

void js_send_sms_text(int tenant, const str& from, const str& name, const str& to, const str& text) {
    send_sms_raw(tenant, from, name, to, text);
}

void js_send_sms_wav_file(int tenant, const str& from, const str& name, const str& to, const str& text,
                          const str& wav) {
    str none;
    send_message(tenant, from, name, to, text, none, none, none, none, &wav);
}

// ---- hotel systems ----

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

// ---- e-mails and phone applications ----

namespace {

struct acd_statistics {
    int tenant;
    const std::vector<int>* queues;
    const str* recipients;
    int days;
    const str* period;
};

void acd_statistics_body(duk_context* ctx, void* udata) {
    const acd_statistics& a = *static_cast<const acd_statistics*>(udata);
    if (!push_system_function(ctx, "emails", "acdstat")) return;
    duk_push_int(ctx, a.tenant);
    duk_push_array(ctx);
    duk_uarridx_t n = 0;
    for (int q : *a.queues) {
        duk_push_int(ctx, q);
        duk_put_prop_index(ctx, -2, n++);
    }
    js_push_str(ctx, *a.recipients);
    duk_push_int(ctx, a.days);
    js_push_str(ctx, *a.period);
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
    answer = xml_app_answer();
    xml_app_call call{&request, &answer};
    run_global("app.js", nullptr, str(), xml_app_body, &call, str("JavaScript threw error for XML app"));
}

// ---- messages from the gateways ----

namespace {

struct sms_request {
    int tenant, provider, policy;
    const str *method, *path, *body;
    sms_script_answer* answer;
};

void sms_receive_body(duk_context* ctx, void* udata) {
    sms_request& r = *static_cast<sms_request*>(udata);
    if (!push_system_function(ctx, "sms", "recv")) return;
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
    if (duk_has_prop_string(ctx, -1, "code")) a.code = js_get_prop_int(ctx, -1, "code", 200);
    if (duk_has_prop_string(ctx, -1, "explanation")) a.explanation = js_get_prop_str(ctx, -1, "explanation");
    if (duk_has_prop_string(ctx, -1, "type")) a.type = js_get_prop_str(ctx, -1, "type");
    if (duk_has_prop_string(ctx, -1, "content")) a.content = js_get_prop_str(ctx, -1, "content");
}

}  // namespace

void js_sms_receive(int tenant, int provider, int policy, const str& method, const str& path, const str& body,
                    sms_script_answer& answer) {
    str catch_line("JavaScript threw error for receive SMS");
    if (js_global_context) js_load_file(js_global_context, str("sms.js"));
    if (!js_global_context) return catch_text(catch_line);
    answer.code = 200;
    answer.explanation = str("Ok");
    answer.type = str("application/json");
    answer.content = str("true");
    sms_request r{tenant, provider, policy, &method, &path, &body, &answer};
    run_global(nullptr, "Receive SMS", str(), sms_receive_body, &r, catch_line);
}

int js_sms_received(duk_context* ctx) {
    if (!duk_is_object(ctx, 0)) {
        LOG_AT(log_script, 3, 0, str("Received callback for SMS without object"));
        return 0;
    }
    str from = js_get_prop_str(ctx, 0, "from"), to = js_get_prop_str(ctx, 0, "to"), name = js_get_prop_str(ctx, 0, "name");
    int tenant = js_get_prop_int(ctx, 0, "domain", 0);
    if (duk_has_prop_string(ctx, 0, "content")) {
        duk_get_prop_string(ctx, 0, "content");
        str content = js_get_bytes(ctx, -1);
        duk_pop(ctx);
        mms_receive(tenant, from, to, name, js_get_prop_str(ctx, 0, "text"), js_get_prop_str(ctx, 0, "content-type"), content);
    }
    if (duk_has_prop_string(ctx, 0, "text"))
        sms_receive(tenant, js_get_prop_int(ctx, 0, "policy", 0), from, to, name, js_get_prop_str(ctx, 0, "text"));
    return 0;
}
