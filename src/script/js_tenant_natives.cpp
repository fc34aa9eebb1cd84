/*
 * Settings are read and written by sending REST requests inside the system; look-ups,
 * do-not-disturb, calls and number forms go straight to the configuration and call functions. A
 * native first settles which tenant its argument means, then the account within that tenant, and
 * both steps refuse what the script may not reach. For a setting, the path is built from the
 * names, the value is wrapped in a one-member JSON object, and rest_answer returns the body that
 * the native judges or picks a member from. Nothing is kept here between calls.
 */
#include "script/js_tenant_natives.h"
#include "calls/call_legs.h"
#include "calls/number_rewriting.h"
#include "calls/web_links.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/escape.h"
#include "core/str.h"
#include "features/do_not_disturb.h"
#include "script/js_engine.h"
#include "script/js_system_natives.h"
#include "script/script_tenant_scope.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/json_check.h"
#include <duktape.h>

namespace {

// A REST request of the script inside the system, with the script's rights;
// the body of its 2xx answer, empty when refused.
str rest_answer(duk_context* ctx, int tenant, const char* method, const str& path, const str& body,
                str* refusal = nullptr) {
    // The request holds pointers, not copies, so these strings are named locals that live until
    // script_rest_api returns; the caller's path and body must last as long.
    str verb(method), type("application/json"), host, query;
    script_rest_request request;
    request.tenant = tenant;
    // The tenant acted on and the script's own tenant are passed separately: they differ when a
    // system script names a tenant.
    request.owner = script_tenant(ctx);
    request.method = &verb;
    request.path = &path;
    request.body = &body;
    request.content_type = &type;
    request.host = &host;
    request.query = &query;
    request.refusal = refusal;
    return script_rest_api(request);
}

// The tenant's name is encoded here, but the resource goes in as given, so a caller that puts a
// name into it encodes that name itself. A tenant called north with settings gives
// /rest/domain/north/settings.
str tenant_path(int tenant, const char* resource) {
    return str("/rest/domain/") + url_encode(domain_name(tenant)) + str("/") + str(resource);
}

str account_path(int tenant, int account) {
    return tenant_path(tenant, "user_settings/") + url_encode(account_name(account));
}

// The member of the answer object; undefined when it has none.
duk_ret_t push_member(duk_context* ctx, const str& answer, const str& name) {
    // Returning 0 tells Duktape that there is no result, which the script sees as undefined; an
    // answer that is no JSON object ends that way too.
    json_value object = json_value::from_text(answer);
    if (object.type() != json_type_object) return 0;
    auto it = object.object_members().find(name);
    if (it == object.object_members().end()) return 0;
    // A string is pushed directly. Any other value is written back to JSON text and decoded in
    // place on the stack, so 5 arrives as a number and a nested object as a script object.
    if (it->second.type() == json_type_string) {
        js_push_str(ctx, it->second.text_value());
        return 1;
    }
    js_push_str(ctx, json_value::to_text(it->second));
    duk_json_decode(ctx, -1);
    return 1;
}

// The JSON object {name: value} of a setting to write: a number or boolean as
// its text, an array or object as it is.
str setting_body(duk_context* ctx, const str& name, int value_index) {
    // A negative index counts from the top of the stack and would point at the new object after
    // the push below, so it is made absolute first.
    value_index = duk_normalize_index(ctx, value_index);
    duk_push_object(ctx);
    // The number 30 is sent as "30" and true as "true"; null and undefined are sent as empty text.
    if (duk_is_number(ctx, value_index) || duk_is_boolean(ctx, value_index)) {
        duk_dup(ctx, value_index);
        duk_to_string(ctx, -1);
    } else if (duk_is_null_or_undefined(ctx, value_index)) {
        duk_push_string(ctx, "");
    } else {
        duk_dup(ctx, value_index);
    }
    duk_put_prop_lstring(ctx, -2, name.data(), duk_size_t(name.length()));
    // The encoded text belongs to the value on the stack, so it is taken before the pop.
    str body(duk_json_encode(ctx, -1));
    duk_pop(ctx);
    return body;
}

bool tenant_exists(int tenant) { return tenant > 0 && domains::rows.exists(tenant); }

// The tenant of the argument, refused for a tenant's script naming another.
int reached_tenant(duk_context* ctx, const char* native, int index) {
    int tenant = script_tenant_argument(ctx, index);
    script_require_tenant(ctx, native, tenant);
    return tenant;
}

// The account of the argument within the tenant; 0 when the tenant has none
// such, refused for a tenant's script naming another tenant's.
int reached_account(duk_context* ctx, const char* native, int index, int tenant) {
    // The reach check runs before the test for existence and tenant, so a tenant's script naming a
    // foreign account is refused rather than given 0. A system script that names tenant 3 with an
    // account of tenant 5 gets 0.
    int account = script_account_argument(ctx, index, tenant);
    script_require_account(ctx, native, account);
    return account > 0 && users::rows.exists(account) && account_domain_id(account) == tenant ? account : 0;
}

// Whether the account's cell of that column is kept encrypted (its type row's
// or its users row's).
bool account_column_encrypted(int account, const str& name) {
    // The account's type names the table with its type-specific columns. That table decides when
    // it has the column; otherwise the users table does.
    str type = users::rows.get(account, users::type);
    if (account_type_is_valid(type)) {
        table& rows = table_by_name(type);
        if (rows.column_index(column_named(rows, name)) >= 0) return rows.is_encrypted(column_named(rows, name));
    }
    return users::rows.is_encrypted(column_named(users::rows, name));
}

// The members of the object at the index as they come: tenant from
// "domain", account from "account" in that tenant.
struct account_object {
    int tenant = 0;
    int account = 0;
};

account_object account_of_object(duk_context* ctx, const char* native) {
    account_object o;
    // Each member is read from the top of the stack and popped again. The tenant has to come
    // first, because the account is looked up within it.
    duk_get_prop_string(ctx, 0, "domain");
    o.tenant = reached_tenant(ctx, native, -1);
    duk_pop(ctx);
    duk_get_prop_string(ctx, 0, "account");
    o.account = reached_account(ctx, native, -1, o.tenant);
    duk_pop(ctx);
    return o;
}

}  // namespace

duk_ret_t js_domain_get(duk_context* ctx) {
    int tenant = reached_tenant(ctx, "domainGet", 0);
    str name = js_get_str(ctx, 1);
    if (!tenant_exists(tenant) || name.empty()) return 0;
    // Decided from the table before any request is made, so an encrypted cell reads as undefined
    // whatever the resource would show.
    if (domains::rows.is_encrypted(column_named(domains::rows, name))) return 0;
    return push_member(ctx, rest_answer(ctx, tenant, "GET", tenant_path(tenant, "settings"), str()), name);
}

duk_ret_t js_domain_set(duk_context* ctx) {
    int tenant = reached_tenant(ctx, "domainSet", 0);
    str name = js_get_str(ctx, 1);
    if (!tenant_exists(tenant) || name.empty()) {
        duk_push_false(ctx);
        return 1;
    }
    // Encrypted columns are not sorted out here as in domainGet; the resource decides on the
    // write. Success is read from the answer: an empty body means false.
    str answer = rest_answer(ctx, tenant, "POST", tenant_path(tenant, "settings"), setting_body(ctx, name, 2));
    duk_push_boolean(ctx, !answer.empty());
    return 1;
}

duk_ret_t js_account_get(duk_context* ctx) {
    int tenant = reached_tenant(ctx, "accountGet", 0);
    int account = reached_account(ctx, "accountGet", 1, tenant);
    str name = js_get_str(ctx, 2);
    // The encryption test reads the account's row, so it stands last, after the account is known
    // to exist.
    if (account <= 0 || name.empty() || account_column_encrypted(account, name)) return 0;
    return push_member(ctx, rest_answer(ctx, tenant, "GET", account_path(tenant, account), str()), name);
}

duk_ret_t js_account_set(duk_context* ctx) {
    int tenant = reached_tenant(ctx, "accountSet", 0);
    int account = reached_account(ctx, "accountSet", 1, tenant);
    str name = js_get_str(ctx, 2);
    if (account <= 0 || name.empty()) {
        duk_push_false(ctx);
        return 1;
    }
    str answer = rest_answer(ctx, tenant, "POST", account_path(tenant, account), setting_body(ctx, name, 3));
    duk_push_boolean(ctx, !answer.empty());
    return 1;
}

duk_ret_t js_create_accounts(duk_context* ctx) {
    if (!duk_is_object(ctx, 0)) return duk_error(ctx, DUK_ERR_TYPE_ERROR, "system.createAccounts: no object given");
    duk_get_prop_string(ctx, 0, "domain");
    int tenant = reached_tenant(ctx, "createAccounts", -1);
    duk_pop(ctx);
    if (!tenant_exists(tenant)) {
        duk_push_null(ctx);
        return 1;
    }
    // Encoding replaces the stack value by its text, so a copy is encoded and the script's object
    // at index 0 stays as it was.
    duk_dup(ctx, 0);
    json_value members = json_value::from_text(str(duk_json_encode(ctx, -1)));
    duk_pop(ctx);
    // The tenant is already named by the path, so the member is taken out of the body.
    members.object_members_mutable().erase(str("domain"));
    // A refused account (a taken name, an unknown type) answers with its
    // error word, which the script shows to whoever asked.
    str refusal;
    str answer = rest_answer(ctx, tenant, "POST", tenant_path(tenant, "addacc"), json_value::to_text(members), &refusal);
    // Only a refusal that is itself a JSON object is handed to the script; any other leaves the
    // answer empty and gives null.
    if (answer.empty() && json_text_is_object(refusal)) answer = refusal;
    if (answer.empty()) {
        duk_push_null(ctx);
        return 1;
    }
    js_push_str(ctx, answer);
    duk_json_decode(ctx, -1);
    return 1;
}

duk_ret_t js_find_user(duk_context* ctx) {
    int tenant = reached_tenant(ctx, "findUser", 0);
    str name = js_get_str(ctx, 1);
    int account = 0;
    if (tenant_exists(tenant) && !name.empty()) {
        // The alias wins over the e-mail address, which is tried only when no alias matched and
        // the name contains an @. Both searches stay within the tenant.
        account = account_find_by_alias(tenant, name);
        if (account == 0 && name.contains('@')) account = account_find_by_email_in_domain(tenant, name);
    }
    if (account <= 0) {
        duk_push_null(ctx);
        return 1;
    }
    js_push_account(ctx, account);
    return 1;
}

duk_ret_t js_get_group_members(duk_context* ctx) {
    int tenant = reached_tenant(ctx, "getGroupMembers", 0);
    int group = 0;
    // The argument's type chooses the look-up: the number 7 is taken as a group id, while the
    // string "7" is searched as a name among the tenant's groups.
    if (duk_is_number(ctx, 1)) group = int(duk_get_int(ctx, 1));
    else if (duk_is_string(ctx, 1) && tenant > 0)
        group = groups::rows.find(groups::name, js_get_str(ctx, 1), groups::domain, str(tenant));
    duk_push_array(ctx);
    // An id given as a number may belong to another tenant's group, so the row's domain is
    // compared. The array is already pushed, so an unknown tenant or group gives an empty array,
    // not undefined.
    if (!tenant_exists(tenant) || group <= 0 || groups::rows.get(group, groups::domain).to_int() != tenant) return 1;
    duk_uarridx_t at = 0;
    for (int account : group_members_ordered(tenant, group)) {
        js_push_account(ctx, account);
        duk_put_prop_index(ctx, -2, at++);
    }
    return 1;
}

duk_ret_t js_set_presence(duk_context* ctx) {
    if (!duk_is_object(ctx, 0)) return duk_error(ctx, DUK_ERR_TYPE_ERROR, "system.setPresence: no object given");
    account_object o = account_of_object(ctx, "setPresence");
    if (o.account <= 0 || !account_is_extension(o.account)) {
        duk_push_false(ctx);
        return 1;
    }
    // A missing state counts as false, so an object without it switches do-not-disturb off.
    bool on = js_get_prop_bool(ctx, 0, "state", false);
    // A script acts with an administrator's rights.
    account_set_dnd(o.account, str("admin"), str(on ? "true" : "false"), js_get_prop_str(ctx, 0, "reason"),
                    js_get_prop_str(ctx, 0, "expires"), js_get_prop_str(ctx, 0, "forward"));
    duk_push_true(ctx);
    return 1;
}

duk_ret_t js_start_call(duk_context* ctx) {
    if (!duk_is_object(ctx, 0)) return duk_error(ctx, DUK_ERR_TYPE_ERROR, "system.startCall: no object given");
    account_object o = account_of_object(ctx, "startCall");
    str to = js_get_prop_str(ctx, 0, "to");
    if (o.account <= 0 || to.empty()) {
        duk_push_false(ctx);
        return 1;
    }
    str from = js_get_prop_str(ctx, 0, "from");
    if (from.empty()) from = account_name(o.account);
    str number = js_get_prop_str(ctx, 0, "number");
    // The id is made before the call and passed into it, so the value the script receives is the
    // one the call was started with.
    str reference = new_call_id();
    bool started = js_get_prop_bool(ctx, 0, "connect", false)
                       ? click_to_dial_connect_call(reference, o.account, from, to, number)
                       : click_to_dial_call(reference, o.account, from, to, number);
    if (started) js_push_str(ctx, reference);
    else duk_push_false(ctx);
    return 1;
}

duk_ret_t js_domain_process_number(duk_context* ctx) {
    int tenant = reached_tenant(ctx, "domainProcessNumber", 0);
    // An unknown tenant is no error here: the number is then put in the form for tenant 0.
    js_push_str(ctx, number_in_tenant_form(tenant_exists(tenant) ? tenant : 0, js_get_str(ctx, 1)));
    return 1;
}

duk_ret_t js_process_number(duk_context* ctx) {
    js_push_str(ctx, number_in_tenant_form(script_tenant(ctx), js_get_str(ctx, 0)));
    return 1;
}
