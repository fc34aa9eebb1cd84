// The phone provisioning hooks: the device model of "model.js" by DHCP, HTTP,
// TFTP and SIP, the button layouts and vendor lists, synchronisation events,
// QR codes, the redirection service of "rps.js" and the start-up hooks of
// "pbxinit.js".
#include "script/js_hooks.h"
#include "script/js_hooks_internal.h"
#include "config/accounts.h"
#include "config/columns/users.h"
#include "storage/table.h"
#include "config/settings.h"
#include "core/format.h"
#include "script/js_engine.h"
#include <duktape.h>

namespace {

// Destinations for read_model. vendor, model and version are dereferenced without a test, so each
// must point to a live string. The other pointers stay null for a protocol whose hook has no such
// result, and read_model then skips them. Setting show requires response as well, because the
// value of show is derived from it.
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

// Serves as the read handler of the DHCP, HTTP, TFTP and SIP hooks; udata is the model_out each of
// them puts in h.out. It writes straight through to the caller's variables, so nothing is copied
// back afterwards.
void read_model(duk_context* ctx, int index, void* udata) {
    model_out& o = *static_cast<model_out*>(udata);
    *o.vendor = js_get_prop_str(ctx, index, "vendor");
    *o.model = js_get_prop_str(ctx, index, "model");
    *o.version = js_get_prop_str(ctx, index, "version");
    if (o.mac) *o.mac = js_get_prop_str(ctx, index, "mac");
    if (o.response) *o.response = js_get_prop_str(ctx, index, "response");
    if (o.encoding) *o.encoding = js_get_prop_str(ctx, index, "encoding");
    // Must come after the response is read. Without response text, show becomes true whatever the
    // script says; with it, the script's own "show" counts and a missing one means false. So
    // {response: "x"} gives false, {response: "x", show: true} gives true, and an answer with
    // neither gives true.
    if (o.show) *o.show = o.response->empty() ? true : js_get_prop_bool(ctx, index, "show", false);
    if (o.url) *o.url = js_get_prop_str(ctx, index, "url");
    if (o.notify) *o.notify = js_get_prop_bool(ctx, index, "notify", false);
    if (o.contact) *o.contact = js_get_prop_bool(ctx, index, "contact", false);
}

// Takes the same model_out as read_model but does not test show for null, so a hook may install it
// as after_call only when it has set o.show.
void show_off(void* udata) { *static_cast<model_out*>(udata)->show = false; }

}  // namespace

bool js_hook_model_dhcp(const str& mac, const str& vendor_class, const str& host_name, const str& ip, str& vendor,
                        str& model, str& version) {
    str label = format_text("Model DHCP %s %s", {format_arg_str(vendor_class), format_arg_str(host_name)});
    // Just the three required targets are given; the null defaults make read_model ignore "mac",
    // "url" and the other optional members.
    model_out o{&vendor, &model, &version};
    js_hook_call h;
    h.function = "getVendorModelDhcp";
    h.args = {text_arg(mac), text_arg(vendor_class), text_arg(host_name), text_arg(ip)};
    // The label is held by address, so it has to be a local that outlives the global_hook call, as
    // do o and the strings behind the arguments.
    h.error_label = &label;
    h.read = read_model;
    h.out = &o;
    // vendor and model still hold what the caller passed in, since read_model replaces them only
    // when the hook runs. They are therefore inputs here as well as results.
    str section = format_text("Model DHCP %s %s", {format_arg_str(vendor), format_arg_str(model)});
    global_hook("model.js", section, h,
                format_text("JavaScript threw error for DHCP(%s %s %s %s)",
                            {format_arg_str(mac), format_arg_str(vendor_class), format_arg_str(host_name),
                             format_arg_str(ip)}));
    // The result is taken from h after the run, not from global_hook's return value, so h has to
    // be a named object that is still alive here.
    return h.object;
}

// Works like the DHCP hook, with the user agent as the only hint besides the MAC address. Here
// vendor and model are pure results: no text is built from their incoming values.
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

// The widest of the model hooks: besides the device, the script can name the MAC address and
// supply a response with its encoding. The MAC address is a result here, not an argument, as the
// request brings just a file name and a user.
bool js_hook_model_tftp(const str& file, const str& user, str& vendor, str& model, str& version, str& mac,
                        str& response, str& encoding, bool& show) {
    str label = format_text("Model TFTP %s", {format_arg_str(file)});
    model_out o{&vendor, &model, &version};
    o.mac = &mac;
    // response and show go together: read_model looks at the response text to decide show, so
    // dropping this line while keeping show would dereference null.
    o.response = &response;
    o.encoding = &encoding;
    o.show = &show;
    js_hook_call h;
    h.function = "getVendorModelTftp";
    h.args = {text_arg(file), text_arg(user)};
    h.error_label = &label;
    h.read = read_model;
    h.out = &o;
    // show has two writers, show_off through this handler and read_model from the answer. Both
    // reach the caller's variable through o.
    h.after_call = show_off;
    global_hook("model.js", format_text("Model Tftp %s %s", {format_arg_str(vendor), format_arg_str(model)}), h,
                format_text("JavaScript threw error for TFTP(%s %s)", {format_arg_str(file), format_arg_str(user)}));
    return h.object;
}

// Adds the contact URL and two flags to the device. A flag missing from the script's answer is
// read as false, and none of the three is touched unless read_model runs.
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
    // The MAC address goes last, while the DHCP and HTTP hooks pass it first. The script receives
    // its arguments by position, so following the order of the C++ parameters here would shift
    // every one of them.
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

// Keeps the address of s, not a copy, so the string must live until the hook has run; a temporary
// would leave the argument dangling. The is_json flag is what sets it apart from plain text.
js_hook_arg json_arg(const str& s) {
    js_hook_arg a;
    a.text = &s;
    a.is_json = true;
    return a;
}


}  // namespace

// The answer arrives through h.text_answer and no read handler is set, so the caller gets an empty
// string when no text is stored there.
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

// An empty result means that no old name was given, so callers need not tell a missing script from
// one that has nothing to say.
str js_old_model_name(const str& vendor, const str& model) {
    str answer;
    str label("oldModelName");
    js_hook_call h;
    // No "upgrade.js" ships: a script or function that is not there is no
    // error, as every phone's file generation asks.
    h.form = js_hook_form::system_tested;
    h.function = "oldModelName";
    h.args = {text_arg(vendor), text_arg(model)};
    h.error_label = &label;
    h.text_answer = &answer;
    global_hook("upgrade.js", format_text("GetOldVendorModel %s %s", {format_arg_str(vendor), format_arg_str(model)}), h,
                str("JavaScript threw error for upgrading vendor and model"));
    return answer;
}

namespace {

// Separates an empty buffer from an object that is no buffer: bytes is empty for both, and only
// other tells them apart.
struct bytes_answer {
    str bytes;
    bool other = false;   // an object that holds no bytes
};

// duk_is_buffer_data accepts plain buffers as well as buffer objects such as a Uint8Array.
// Anything else that arrives here, for example {a: 1}, is just flagged, so that js_upgrade_buttons
// can report it.
void read_buffer(duk_context* ctx, int index, void* out) {
    bytes_answer& a = *static_cast<bytes_answer*>(out);
    if (duk_is_buffer_data(ctx, index)) a.bytes = js_get_bytes(ctx, index);
    else a.other = true;
}

}  // namespace

// Hands the script the old buttons together with a map of the tenant's account names to their
// types, and returns the converted buttons as text or bytes. An empty string stands for failure as
// well as for an empty answer.
str js_upgrade_buttons(int tenant, const str& buttons, const str& vendor, const str& model) {
    str users_json("{");
    for (int account : users::rows.find_all(users::domain, str(tenant))) {
        str name = account_name(account);
        // A nameless account would add an entry with an empty key.
        if (name.empty()) continue;
        // Length 1 means that only the opening brace is there. Testing the length instead of a
        // loop count keeps the JSON valid when the first accounts are skipped: the first named one
        // still gets no comma. Two accounts give {"40":"x","41":"y"}, none gives {}.
        if (users_json.length() > 1) users_json += ',';
        users_json += format_text("%j:%j", {format_arg_str(name), format_arg_str(users::rows.get(account, users::type))});
    }
    users_json += '}';
    str text;
    bytes_answer buffer;
    str label("ConvertOldButtons");
    js_hook_call h;
    // As for oldModelName: without the function the old buttons give none.
    h.form = js_hook_form::system_tested;
    h.function = "upgradeButtons";
    h.args = {text_arg(vendor), text_arg(model), json_arg(buttons), json_arg(users_json)};
    h.error_label = &label;
    h.text_answer = &text;
    h.read = read_buffer;
    h.out = &buffer;
    // The hook below is run for "model.js", so the file meant to bring upgradeButtons has to be
    // loaded separately and beforehand.
    if (js_global_context) js_load_file(js_global_context, str("upgrade.js"));
    str line("JavaScript threw error for upgrading buttons");
    if (!global_hook("model.js", format_text("ConvertOldButtons %s %s", {format_arg_str(vendor), format_arg_str(model)}),
                     h, line))
        return str();
    // Neither a string nor a buffer: the answer cannot be read as bytes.
    if (buffer.other) {
        // The call itself succeeded, so the catch line is issued here; the caller sees the same
        // empty string as after a failed call.
        catch_text(line);
        return str();
    }
    // A string answer takes precedence; the buffer counts only when there is no text.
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
// Here out is the result string itself, not a struct as for read_buffer, and the type of the value
// is not tested first.
void read_bytes(duk_context* ctx, int index, void* out) { *static_cast<str*>(out) = js_get_bytes(ctx, index); }
}  // namespace

// Calls js_hook_run directly instead of global_hook, so loading the script, checking the context
// and issuing the catch line are all done by hand here.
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
    // The same string as text_answer, so the image ends up in one place whether the script returns
    // a string or a buffer.
    h.out = &image;
    // The one hook without a diagnostic section.
    str catch_line("JavaScript threw error for QR code");
    if (js_global_context) js_load_file(js_global_context, str("qrcode.js"));
    // Tested after the load, so that h.ctx below takes the pointer as it stands then, and a
    // context that is gone counts as a script failure with an empty image.
    if (!js_global_context) {
        catch_text(catch_line);
        return image;
    }
    h.ctx = js_global_context;
    if (!js_hook_run(h)) catch_text(catch_line);
    return image;
}

// Tells the script about a redirection command and takes nothing back: neither a read handler nor
// a text answer is set.
void js_hook_rps(const str& command, const str& mac, const str& domain, int http_port, int https_port,
                 const str& vendor) {
    static const char* const accounts[] = {"provuser",  "provuser2", "provuser3", "provuser4", "provuser5",
                                           "provuser6", "provuser7", "provuser9", "provuser10", "provuser11"};
    bool any = false;
    for (const char* name : accounts) {
        int index = setting_index_by_name(str(name));
        // The index is negative for a name that is no setting, so it must be checked before the
        // value is looked up.
        if (index >= 0 && !setting_value(index).empty()) any = true;
    }
    // With none of these settings filled in, the script is not even started. One non-empty value
    // is enough to go on, and the script is not told which one it was.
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

namespace {

// duk_pcall catches what the script throws, so the error is logged here under the function's name
// and does not reach the caller. The return value is ignored.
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

// Uses the same script file and section name as js_create_default_address; only the body and the
// catch line differ. The bodies ignore their second parameter, hence the null.
void js_pbx_init() {
    run_global("pbxinit.js", "PBX Init", str(), pbx_init_body, nullptr, str("JavaScript threw error for PBX init"));
}

void js_create_default_address() {
    run_global("pbxinit.js", "PBX Init", str(), default_address_body, nullptr,
               str("JavaScript threw error for createDefaultAddress"));
}
