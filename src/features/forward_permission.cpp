#include "features/forward_permission.h"
#include "calls/call_queries.h"
#include "calls/dial_plans.h"
#include "calls/number_formats.h"
#include "calls/number_rewriting.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

bool refuse(int tenant, const str& text) {
    LOG_AT_WITH_DOMAIN(log_app, 4, tenant, text);
    return false;
}

str account_or_tenant(int tenant, int account, column own, column shared) {
    str value = account_setting(account, own);
    return value.empty() ? domains::rows.get(tenant, shared) : value;
}

// 0 a trunk or the loopback, 5 an account of the system; else no route.
int dial_plan_outcome(int tenant, int account, const str& number) {
    int plan = account_dial_plan_id(account);
    str global = phone_number_forms::domain_global_number(tenant, number);
    str glob = dial_plan::rows.get(plan, dial_plan::glob);
    str plan_number = glob.empty() ? phone_number_forms::domain_local_number(tenant, global)
                                   : format_number_for_plan(global, glob, domains::rows.get(tenant, domains::country_code),
                                                            domains::rows.get(tenant, domains::area_code));
    return dial_plan_route({plan, 0, tenant, account, plan_number}).code;
}

}  // namespace

bool forward_permitted(int tenant, int account, const str& number) {
    str name = account_name(account);
    str use = account_setting(account, extensions::euse);
    if (use == euse_mailbox || use == euse_noreg || use == euse_hotel || use == euse_hotdesk)
        return refuse(tenant, format_text("Extension %s can not change call forwarding because of extension type "
                                          "limitations",
                                          {format_arg_str(name)}));
    str emergency = account_setting(account, extensions::redirect_emergency);
    if (emergency.empty()) emergency = domains::rows.get(tenant, domains::redirect_emergency);
    if (emergency.empty()) emergency = setting_value(setting_redirect_emergency);
    if (is_emergency_number(tenant, number) && !(emergency == "true"))
        return refuse(tenant, format_text("Extension %s can not set call forwarding to an emergency number",
                                          {format_arg_str(name)}));
    bool internal = account_find_by_alias(tenant, number) != 0;
    str policy = account_or_tenant(tenant, account, extensions::redirect_destination, domains::redirect_destination);
    if (policy == "internal") {
        if (internal) return true;
        return refuse(tenant, format_text("Extension %s call forwarding restricted to internal numbers",
                                          {format_arg_str(name)}));
    }
    if (policy == "none")
        return refuse(tenant, format_text("Extension %s call forwarding is disabled", {format_arg_str(name)}));
    if (policy.length() >= 5 && policy.substr(0, 5) == "list:") {
        bool listed = false;
        for (const str& part : str_split(policy.substr(5), ' ', -1))
            if (part == number) listed = true;
        if (!listed)
            return refuse(tenant, format_text("Extension %s call forwarding number %s is not on the list",
                                              {format_arg_str(name), format_arg_str(number)}));
    }
    if (policy == "dial" && internal) return true;
    // Whatever the policy, a forward to an outside number the extension's own
    // dial plan does not route would let calls out at the tenant's cost that
    // the user could not dial: the plan has the last word on every such number.
    if (internal && policy != "external") return true;
    int outcome = dial_plan_outcome(tenant, account, number);
    if (outcome == 0 || outcome == 5) return true;
    return refuse(tenant, format_text("Extension %s call forwarding to number %s is not reachable b the dial plan",
                                      {format_arg_str(name), format_arg_str(number)}));
}
