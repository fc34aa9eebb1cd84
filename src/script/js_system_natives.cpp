#include "script/js_system_natives.h"
#include "calls/call_hangup.h"
#include "calls/caller_id_updates.h"
#include "clients/admin_notifications.h"
#include "config/account_location.h"
#include "config/account_numbers.h"
#include "config/accounts.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "calls/call_records.h"
#include "script/js_engine.h"
#include "script/script_kept_settings.h"
#include "script/script_tenant_scope.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/phone_number_forms.h"
#include "sip/trunk_numbers.h"
#include <duktape.h>
#include <map>

namespace {

// setting(name, text) of a value scripts keep beside the settings: keeps the
// text; with the name alone, what was kept. The values serve every tenant (the
// audio languages, the CRM clients' identifiers), so only the system's
// scripts set them.
duk_ret_t kept_setting(duk_context* ctx, const str& name) {
    if (duk_get_top(ctx) > 1 && duk_is_string(ctx, 1)) {
        script_require_system(ctx, "setting");
        script_kept_setting_set(name, js_get_str(ctx, 1));
    }
    js_push_str(ctx, script_kept_setting(name));
    return 1;
}

}  // namespace

// setting(name): the system setting's value; undefined for a name no setting
// has and for the settings that hold a secret (the enciphered ones and the
// cipher's own key), which scripts never get.
duk_ret_t js_setting(duk_context* ctx) {
    if (script_kept_setting_known(js_get_str(ctx, 0))) return kept_setting(ctx, js_get_str(ctx, 0));
    int index = setting_index_by_name(js_get_str(ctx, 0));
    if (index < 0 || index >= setting_count) return 0;
    if (setting_is_secret(index)) {
        LOG_AT_WITH_DOMAIN(log_script, 5, script_tenant(ctx),
                           format_text("Script asked for the setting %s, which is kept from scripts",
                                       {format_arg_cstr(setting_catalogue_name(index))}));
        return 0;
    }
    js_push_str(ctx, setting_value(index));
    return 1;
}

// adminNotification(type, subject, body, tenant): the notification of the
// event type named by its setting, to the system administrators and, with a
// tenant id, that tenant's; nothing for an unknown type or empty subject. A
// tenant's script notifies for its own tenant, named or not.
duk_ret_t js_admin_notification(duk_context* ctx) {
    int type = setting_index_by_name(js_get_str(ctx, 0));
    str subject = js_get_str(ctx, 1);
    if (type < 0 || type >= setting_count || subject.empty()) return 0;
    int tenant = duk_is_number(ctx, 3) ? int(duk_get_int(ctx, 3)) : script_tenant(ctx);
    script_require_tenant(ctx, "adminNotification", tenant);
    send_admin_notification(tenant, type, subject, js_get_str(ctx, 2), str(), true, true);
    return 0;
}

// setCallInfo(port key, fields): the text members of the object merged into
// the leg's caller information.
duk_ret_t js_set_call_info(duk_context* ctx) {
    str port_key = js_get_str(ctx, 0);
    if (port_key.empty() || !duk_is_object(ctx, 1)) return 0;
    if (script_tenant(ctx) != 0) {
        int leg = legs.find(leg_col::port_key, port_key);
        script_require_call(ctx, "setCallInfo", leg > 0 ? legs.get(leg, leg_col::call) : 0);
    }
    std::map<str, str> fields;
    duk_enum(ctx, 1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(ctx, -1, 1)) {
        if (duk_is_string(ctx, -1)) fields[js_get_str(ctx, -2)] = js_get_str(ctx, -1);
        duk_pop_2(ctx);
    }
    duk_pop(ctx);
    leg_set_caller_info(port_key, fields);
    return 0;
}

// endCall(call object id, code, reason, at once): hangs up every active leg
// with the code (default 487); at once takes the call object away now.
duk_ret_t js_end_call(duk_context* ctx) {
    if (!duk_is_number(ctx, 0)) return 0;
    script_require_call(ctx, "endCall", int(duk_get_int(ctx, 0)));
    int code = duk_is_number(ctx, 1) ? int(duk_get_int(ctx, 1)) : 487;
    call_object_hangup(int(duk_get_int(ctx, 0)), code, js_get_str(ctx, 2), duk_get_boolean(ctx, 3) != 0);
    return 0;
}

provider<str(const str&, const str&, const str&)> script_display_number("script_display_number",
                                                                          provider_need::optional);

namespace {

template <typename P>
duk_ret_t by_codes(duk_context* ctx, P& form) {
    str number = js_get_str(ctx, 2);
    js_push_str(ctx, form.provided() ? form(js_get_str(ctx, 0), js_get_str(ctx, 1), number) : number);
    return 1;
}

template <typename P>
duk_ret_t by_tenant(duk_context* ctx, P& form, const char* native) {
    str number = js_get_str(ctx, 1);
    int tenant = duk_is_number(ctx, 0) ? int(duk_get_int(ctx, 0)) : 0;
    script_require_tenant(ctx, native, tenant);
    js_push_str(ctx, form.provided() && tenant > 0 ? form(tenant, number) : number);
    return 1;
}

// The same for the forms of SIP's phone number forms, which are always there.
duk_ret_t by_codes_form(duk_context* ctx, str (*form)(const str&, const str&, const str&)) {
    js_push_str(ctx, form(js_get_str(ctx, 0), js_get_str(ctx, 1), js_get_str(ctx, 2)));
    return 1;
}

duk_ret_t by_tenant_form(duk_context* ctx, str (*form)(int, const str&), const char* native) {
    str number = js_get_str(ctx, 1);
    int tenant = duk_is_number(ctx, 0) ? int(duk_get_int(ctx, 0)) : 0;
    script_require_tenant(ctx, native, tenant);
    js_push_str(ctx, tenant > 0 ? form(tenant, number) : number);
    return 1;
}

}  // namespace

duk_ret_t js_global_number(duk_context* ctx) { return by_codes_form(ctx, phone_number_forms::global_number); }
duk_ret_t js_local_number(duk_context* ctx) { return by_codes_form(ctx, phone_number_forms::local_number); }
duk_ret_t js_display_number(duk_context* ctx) { return by_codes(ctx, script_display_number); }
duk_ret_t js_domain_global_number(duk_context* ctx) {
    return by_tenant_form(ctx, phone_number_forms::domain_global_number, "domainGlobalNumber");
}
duk_ret_t js_domain_local_number(duk_context* ctx) {
    return by_tenant_form(ctx, phone_number_forms::domain_local_number, "domainLocalNumber");
}
duk_ret_t js_domain_display_number(duk_context* ctx) {
    return by_tenant(ctx, display_number_format, "domainDisplayNumber");
}

provider<void(const str&)> script_software_update("script_software_update", provider_need::required);

duk_ret_t js_software_update(duk_context* ctx) {
    script_require_system(ctx, "softwareUpdate");
    str url = js_get_str(ctx, 0);
    if (!url.empty()) script_software_update(url);
    return 0;
}

provider<str(const script_rest_request&)> script_rest_api("script_rest_api", provider_need::required);

namespace {

str prop_or(duk_context* ctx, const char* name, const char* fallback) {
    str v = js_get_prop_str(ctx, 0, name);
    return v.empty() ? str(fallback) : v;
}

}  // namespace

duk_ret_t js_rest_api(duk_context* ctx) {
    if (!duk_is_object(ctx, 0)) return 0;
    str domain = prop_or(ctx, "domain", "localhost");
    str method = prop_or(ctx, "method", "GET");
    str path = js_get_prop_str(ctx, 0, "path"), body = js_get_prop_str(ctx, 0, "body");
    str content_type = js_get_prop_str(ctx, 0, "content-type"), host = js_get_prop_str(ctx, 0, "hostname");
    str query = js_get_prop_str(ctx, 0, "args");
    // A tenant's script asks as its tenant's administrator: the REST checks
    // keep it from other tenants and from the system's resources.
    int owner = script_tenant(ctx);
    script_rest_request request{owner ? owner : domain_find_by_name(domain), owner, &method, &path, &body,
                                &content_type, &host, &query};
    if (log_enabled(log_script, 8))
        log_message(log_script, 8, request.tenant,
                    format_text("REST API: %s %s", {format_arg_str(method), format_arg_str(path)}), body);
    js_push_str(ctx, script_rest_api(request));
    return 1;
}

provider<str(int, const str&, const str&, const str&, const std::vector<int>&, std::map<str, str>&)> script_pnp_file(
    "script_pnp_file", provider_need::required);

duk_ret_t js_pnp_file(duk_context* ctx) {
    if (!duk_is_object(ctx, 0)) return 0;
    int tenant = 0;
    duk_get_prop_string(ctx, 0, "domain");
    if (duk_is_number(ctx, -1)) tenant = int(duk_get_int(ctx, -1));
    else if (duk_is_string(ctx, -1)) tenant = domain_find_by_name(js_get_str(ctx, -1));
    duk_pop(ctx);
    script_require_tenant(ctx, "pnpFile", tenant);
    str encoding = prop_or(ctx, "encoding", "ascii");
    std::vector<int> accounts;
    duk_get_prop_string(ctx, 0, "accounts");
    if (duk_is_array(ctx, -1)) {
        duk_size_t n = duk_get_length(ctx, -1);
        for (duk_size_t i = 0; i < n; i++) {
            duk_get_prop_index(ctx, -1, duk_uarridx_t(i));
            if (duk_is_number(ctx, -1)) {
                accounts.push_back(int(duk_get_int(ctx, -1)));
                script_require_account(ctx, "pnpFile", accounts.back());
            }
            duk_pop(ctx);
        }
    }
    duk_pop(ctx);
    std::map<str, str> parameters;
    duk_get_prop_string(ctx, 0, "parameters");
    if (duk_is_object(ctx, -1)) {
        duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
        while (duk_next(ctx, -1, 1)) {
            if (duk_is_string(ctx, -1)) parameters[js_get_str(ctx, -2)] = js_get_str(ctx, -1);
            duk_pop_2(ctx);
        }
        duk_pop(ctx);
    }
    duk_pop(ctx);
    str text = js_get_prop_str(ctx, 0, "template");
    str file = js_get_prop_str(ctx, 0, "file");
    js_push_str(ctx, script_pnp_file(tenant, text, file, encoding, accounts, parameters));
    return 1;
}

duk_ret_t js_set_location(duk_context* ctx) {
    int account = duk_is_number(ctx, 0) ? int(duk_get_int(ctx, 0)) : 0;
    script_require_account(ctx, "setLocation", account);
    int tenant = account > 0 ? account_domain_id(account) : 0;
    if (tenant <= 0) {
        duk_push_false(ctx);
        return 1;
    }
    location_record fields;
    for (int i = 0; i < location_record::field_count; i++) fields.field(i) = js_get_str(ctx, i + 1);
    account_location_set(tenant, account, fields);
    duk_push_true(ctx);
    return 1;
}
