// The services a script is asked for in the global context: DNS records,
// queue information and time zones (each answered through its waiting
// connection) and the parsing of a single sign-on response.
#include "script/js_hooks.h"
#include "script/js_hooks_internal.h"
#include "config/tenant_create.h"
#include "util/tz_values.h"
#include "core/format.h"
#include "script/js_engine.h"
#include "script/script_tenant_scope.h"
#include <duktape.h>

namespace {


// Borrows the caller's strings by address, which works because the body runs while js_create_dns
// is still on the stack. called records that the script function returned without an error, not
// that a reply was sent.
struct dns_request {
    int connection;
    const str* wildcard;
    const str* ip4;
    const str* ip6;
    bool system;
    bool called = false;
};

// Calls system.createDNS(request, callback). The "id" in the request is the connection number,
// which the script has to give back as the callback's first argument so that the reply finds its
// client.
void create_dns_body(duk_context* ctx, void* udata) {
    dns_request& r = *static_cast<dns_request*>(udata);
    if (!push_system_function(ctx, "createDNS")) return;
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "id", r.connection);
    js_set_prop_str(ctx, -1, "wildcard", *r.wildcard);
    // Empty addresses are left out, so the script finds undefined instead of an empty string.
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

// Same pattern as create_dns_body, but the callback is js_reply_json, which passes the script's
// JSON text on to the connection as it is.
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

// result stays empty unless the script function returns normally, so an empty text is the failure
// value.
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
    // Fills both maps, which are then merged into one object; a number stored under the same name
    // as a string would replace it, as the numbers are written second.
    timezone_export(*r.zone, *r.address, strings, numbers);
    duk_push_object(ctx);
    // Both maps are in ascending byte order already.
    for (const auto& [name, value] : strings)
        if (!name.empty()) js_set_prop_str_named(ctx, -1, name, value);
    for (const auto& [name, value] : numbers) {
        duk_push_int(ctx, value);
        // Index -2 is the object, since the number just pushed lies on top; the call pops that
        // number again. The explicit length avoids relying on a terminating zero in the name.
        duk_put_prop_lstring(ctx, -2, name.data(), size_t(name.length()));
    }
    if (duk_pcall(ctx, 2) != DUK_EXEC_SUCCESS) {
        js_log_script_error(ctx, str("system.timezones"));
        return;
    }
    r.result = js_get_str(ctx, -1);
}

}  // namespace

namespace {
// The connection a script question is being asked for while it runs, and
// whether its callback has answered it already.
int asking_connection = -1;
// Cleared before each question and set only by a callback that names asking_connection. Answers
// for other connections leave it alone.
bool asking_answered = false;
}  // namespace

int js_reply_json(duk_context* ctx) {
    // Any waiting connection of the system is named by its number.
    script_require_system(ctx, "guestLoginCallback");
    // A wrong argument type is dropped silently: no reply goes out and the question does not count
    // as answered.
    if (duk_get_top(ctx) < 2 || !duk_is_number(ctx, 0) || !duk_is_string(ctx, 1)) return 0;
    int connection = duk_get_int(ctx, 0);
    // Noted before the connection is looked up, so an answer for a client that has meanwhile gone
    // still counts as one.
    if (connection == asking_connection) asking_answered = true;
    if (script_http_exists(connection)) script_http_json_ok(connection, js_get_str(ctx, 1));
    return 0;
}


bool js_create_dns(int connection, const str& wildcard, const str& ip4, const str& ip6, bool system) {
    dns_request r{connection, &wildcard, &ip4, &ip6, system};
    asking_connection = connection;
    asking_answered = false;
    run_global("autodns.js", "Auto DNS", str(), create_dns_body, &r, str("JavaScript threw error for system.createDNS"));
    // Either sign is enough. If the script answers connection 12 through the callback and then
    // throws, called is false but asking_answered is true, so the request still counts as taken.
    bool taken = r.called || asking_answered;
    // Back to -1, so that a callback arriving after this call no longer sets the flag.
    asking_connection = -1;
    return taken;
}

// Callback of system.createDNS: creates the domain under the name the script reports and answers
// the waiting connection with the outcome.
int js_create_dns_result(duk_context* ctx) {
    if (duk_get_top(ctx) < 2 || !duk_is_number(ctx, 0) || !duk_is_string(ctx, 1)) return 0;
    int connection = duk_get_int(ctx, 0);
    if (connection == asking_connection) asking_answered = true;
    str name = js_get_str(ctx, 1);
    str result("empty");
    // Runs before the connection is checked, so the domain is created even if the client has hung
    // up. An empty name never gets here and keeps "empty" as its error.
    if (!name.empty()) result = domain_create(std::vector<str>{name});
    if (!script_http_exists(connection)) return 0;
    // Only the exact text "ok" is success; any other result is sent as the error. The name
    // "a.example" gives {"name":"a.example"}, an empty name gives {"error":"empty"}.
    script_http_json_ok(connection, result == "ok" ? format_text("{\"name\":%j}", {format_arg_str(name)})
                                                   : format_text("{\"error\":%j}", {format_arg_str(result)}));
    return 0;
}

// Follows the protocol of js_create_dns: true means that the script returned normally or has
// already answered, so the reply itself may still be to come.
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

// Leaves the result empty if the function is missing, throws or returns something other than an
// object, so js_saml_parse has a single failure value.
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
    // Encodes in place: the object on top of the stack is replaced by its JSON text, which the
    // next line reads at the same index.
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
