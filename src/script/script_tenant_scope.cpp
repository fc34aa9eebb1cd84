/*
 * Decides what a script may touch from the owner of its context: owner 0 passes the reach tests,
 * and any other must match the tenant behind the id a native was given. The may_reach functions
 * answer yes or no; the require forms turn a no into a refusal, which logs, throws and so ends the
 * native on the spot. Natives therefore have to ask before they change anything. The argument
 * readers only turn script values into ids, which still need a reach test.
 */
#include "script/script_tenant_scope.h"
#include "config/accounts.h"
#include "calls/call_records.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "script/js_engine.h"
#include <duktape.h>

void script_refuse(duk_context* ctx, const char* native, const str& why) {
    script_refuse_named(ctx, str("system.") + str(native), why);
}

void script_refuse_named(duk_context* ctx, const str& native, const str& why) {
    int tenant = script_tenant(ctx);
    if (tenant == 0)
        LOG_AT(log_script, 3, 0,
               format_text("System script refused %s: %s", {format_arg_str(native), format_arg_str(why)}));
    else
        LOG_AT_WITH_DOMAIN(log_script, 3, tenant,
                           format_text("Script of tenant %s refused %s: %s",
                                       {format_arg_str(domain_name(tenant)), format_arg_str(native),
                                        format_arg_str(why)}));
    // Built before the throw and passed below with its length through "%.*s", so a percent sign in
    // a name or reason is printed and not read as a format.
    str text = format_text("%s: %s", {format_arg_str(native), format_arg_str(why)});
    // No C source position: the error names the script's file and line.
    duk_push_error_object_raw(ctx, DUK_ERR_ERROR, nullptr, 0, "%.*s", text.length(), text.data());
    duk_throw(ctx);
    // duk_throw unwinds by an exception; the engine's header does not say it never returns.
    __builtin_unreachable();
}

int script_tenant(duk_context* ctx) { return js_context_owner(ctx); }

bool script_may_reach_tenant(duk_context* ctx, int tenant) {
    int own = script_tenant(ctx);
    // A system script passes with any number, even one that names no tenant, so a native must
    // still cope with an id that finds nothing.
    return own == 0 || (tenant > 0 && tenant == own);
}

bool script_may_reach_account(duk_context* ctx, int account) {
    int own = script_tenant(ctx);
    return own == 0 || (account > 0 && account_domain_id(account) == own);
}

bool script_may_reach_call(duk_context* ctx, int call) {
    int own = script_tenant(ctx);
    // The order matters: the row is read only once the call is known to exist. To a tenant's
    // script a call that is gone is refused just like one of another tenant.
    return own == 0 || (call > 0 && cobjs.exists(call) && cobjs.get(call, cobj_col::domain) == own);
}

client_reach script_client_reach(duk_context* ctx) {
    return script_tenant(ctx) == 0 ? client_reach::any : client_reach::outside;
}

void script_require_tenant(duk_context* ctx, const char* native, int tenant) {
    if (!script_may_reach_tenant(ctx, tenant))
        script_refuse(ctx, native, format_text("tenant %d is not the script's tenant", {format_arg_int(tenant)}));
}

void script_require_account(duk_context* ctx, const char* native, int account) {
    if (!script_may_reach_account(ctx, account))
        script_refuse(ctx, native,
               format_text("account %d is not of the script's tenant", {format_arg_int(account)}));
}

void script_require_call(duk_context* ctx, const char* native, int call) {
    if (!script_may_reach_call(ctx, call))
        script_refuse(ctx, native, format_text("call %d is not of the script's tenant", {format_arg_int(call)}));
}

void script_require_system(duk_context* ctx, const char* native) {
    if (script_tenant(ctx) != 0) script_refuse(ctx, native, str("only system scripts may call it"));
}

void script_require_outside(duk_context* ctx, const char* native, const str& raw_adr) {
    // The reach is any for a system script and outside for a tenant's; client_may_reach judges the
    // address by it.
    if (!client_may_reach(script_client_reach(ctx), raw_adr))
        script_refuse(ctx, native,
               format_text("%s is not outside the system", {format_arg_str(ip_adr_to_text(raw_adr, false))}));
}

int script_tenant_argument(duk_context* ctx, int index) {
    // An argument the script left out lies past the top of the stack and normalizes to
    // DUK_INVALID_INDEX; it then counts like null.
    duk_idx_t at = duk_normalize_index(ctx, index);
    if (at == DUK_INVALID_INDEX || duk_is_null_or_undefined(ctx, at)) return script_tenant(ctx);
    // Taken as it stands, with no look at whether the tenant exists or is the script's own, so the
    // caller has to test it. A fraction is cut off: 7.9 gives 7.
    if (duk_is_number(ctx, at)) return int(duk_get_int(ctx, at));
    if (duk_is_string(ctx, at)) return domain_find_by_name_exact(js_get_str(ctx, at));
    // A value of another type, such as a boolean, names no tenant; the reach test refuses 0 to a
    // tenant's script.
    return 0;
}

int script_account_argument(duk_context* ctx, int index, int tenant) {
    if (duk_is_number(ctx, index)) return int(duk_get_int(ctx, index));
    // Names are looked up within one tenant, so a text gives 0 when the tenant is 0, while a
    // number needs no tenant.
    if (duk_is_string(ctx, index) && tenant > 0) return account_find_by_alias(tenant, js_get_str(ctx, index));
    return 0;
}
