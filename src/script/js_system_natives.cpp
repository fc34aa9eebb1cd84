#include "script/js_system_natives.h"
#include "calls/call_hangup.h"
#include "calls/caller_id_updates.h"
#include "clients/admin_notifications.h"
#include "config/account_numbers.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "script/js_engine.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/trunk_numbers.h"
#include <duktape.h>
#include <map>

// setting(name): the system setting's value; undefined for a name no setting
// has and for the settings kept encrypted, whose secrets scripts never get.
duk_ret_t js_setting(duk_context* ctx) {
    int index = setting_index_by_name(js_get_str(ctx, 0));
    if (index < 0 || index >= setting_count || setting_is_encrypted(index)) return 0;
    js_push_str(ctx, setting_value(index));
    return 1;
}

// adminNotification(type, subject, body, tenant): the notification of the
// event type named by its setting, to the system administrators and, with a
// tenant id, that tenant's; nothing for an unknown type or empty subject.
duk_ret_t js_admin_notification(duk_context* ctx) {
    int type = setting_index_by_name(js_get_str(ctx, 0));
    str subject = js_get_str(ctx, 1);
    if (type < 0 || type >= setting_count || subject.empty()) return 0;
    int tenant = duk_is_number(ctx, 3) ? int(duk_get_int(ctx, 3)) : 0;
    send_admin_notification(tenant, type, subject, js_get_str(ctx, 2), str(), true, true);
    return 0;
}

// setCallInfo(port key, fields): the text members of the object merged into
// the leg's caller information.
duk_ret_t js_set_call_info(duk_context* ctx) {
    str port_key = js_get_str(ctx, 0);
    if (port_key.empty() || !duk_is_object(ctx, 1)) return 0;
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
    int code = duk_is_number(ctx, 1) ? int(duk_get_int(ctx, 1)) : 487;
    call_object_hangup(int(duk_get_int(ctx, 0)), code, js_get_str(ctx, 2), duk_get_boolean(ctx, 3) != 0);
    return 0;
}

provider<str(const str&, const str&, const str&)> script_local_number("script_local_number", provider_need::optional);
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
duk_ret_t by_tenant(duk_context* ctx, P& form) {
    str number = js_get_str(ctx, 1);
    int tenant = duk_is_number(ctx, 0) ? int(duk_get_int(ctx, 0)) : 0;
    js_push_str(ctx, form.provided() && tenant > 0 ? form(tenant, number) : number);
    return 1;
}

}  // namespace

duk_ret_t js_global_number(duk_context* ctx) { return by_codes(ctx, global_number); }
duk_ret_t js_local_number(duk_context* ctx) { return by_codes(ctx, script_local_number); }
duk_ret_t js_display_number(duk_context* ctx) { return by_codes(ctx, script_display_number); }
duk_ret_t js_domain_global_number(duk_context* ctx) { return by_tenant(ctx, domain_global_number); }
duk_ret_t js_domain_local_number(duk_context* ctx) { return by_tenant(ctx, domain_local_number); }
duk_ret_t js_domain_display_number(duk_context* ctx) { return by_tenant(ctx, display_number_format); }

provider<void(const str&)> script_software_update("script_software_update", provider_need::optional);

duk_ret_t js_software_update(duk_context* ctx) {
    str url = js_get_str(ctx, 0);
    if (!url.empty() && script_software_update.provided()) script_software_update(url);
    return 0;
}
