#include "features/codes/code_families.h"
#include "calls/call_queries.h"
#include "calls/caller_id_updates.h"
#include "calls/dial_number.h"
#include "config/account_change.h"
#include "config/account_numbers.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/codes/code_operations.h"
#include "features/codes/code_support.h"
#include "features/codes/starcode_call.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"

namespace {

void app_log(const starcode_call& view, const str& text) { LOG_AT_WITH_DOMAIN(log_app, 5, view.domain, text); }

str global_of(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

str local_of(int tenant, const str& number) {
    return phone_number_forms::domain_local_number(tenant, number);
}

starcode_phase hot_desking(starcode_call& view, const str& dial, const str& argument, bool& go_on) {
    if (argument.empty()) return starcode_phase::cfr1;
    int target = code_lookup(view, argument);
    if (target == 0 || !account_is_extension(target)) {
        go_on = true;
        return starcode_phase::other;
    }
    str use = account_setting(target, extensions::euse);
    if (!(use.empty() || use == euse_agent || use == euse_app)) {
        app_log(view, format_text("Extension %s type %s can not use hot desking",
                                  {format_arg_str(argument), format_arg_str(use)}));
        return starcode_phase::unavail;
    }
    if (legs.get(view.leg, leg_col::account) == target) {
        app_log(view, code_text("Extension %s cleared hot seating", argument));
        code_activity(view, target, code_text("Clear host desking (%s)", dial));
        account_set_setting(target, extensions::cfr, str());
        return starcode_phase::cfr4;
    }
    str pin = account_setting(target, extensions::mb_pin);
    if (!pin.empty()) {
        // The PIN is read from the target when it is compared, never kept in the call.
        view.keyed = str();
        view.item = str();
        view.party = str(target);
        return starcode_phase::cfr2;
    }
    app_log(view, code_text("Extension %s has no PIN, hot desking not possible for that account", argument));
    return starcode_phase::cfr5;
}

bool domain_policy_allows(int tenant, const str& number) {
    if (ani_list_contains(tenant, domains::rows.get(tenant, domains::ani), number)) return true;
    for (int account : users::rows.find_all(users::domain, str(tenant), users::type, extensions_table_name)) {
        if (users::rows.get(account, users::disabled) == "true") continue;
        if (ani_list_contains(tenant, users::rows.get(account, users::ani), number)) return true;
    }
    return false;
}

starcode_phase outgoing_number(starcode_call& view, const str& argument) {
    int tenant = view.domain;
    if (argument.empty() && !domains::rows.get(tenant, domains::ani).empty()) {
        users::rows.set(view.account, users::ani, str(), true, true);
        return starcode_phase::thanks;
    }
    std::vector<str> fields = str_split(argument, '*', -1);
    if (fields.empty() || fields[0].empty()) return starcode_phase::numnotfound;
    str number = global_of(tenant, fields[0]);
    str policy = domains::rows.get(tenant, domains::anipolicy);
    bool accepted = false;
    if (policy == "ani") accepted = true;
    else if (policy == "nanpa") accepted = number.length() == 12 && number.substr(0, 2) == "+1";
    else if (policy == "domain") accepted = domain_policy_allows(tenant, number);
    else if (policy == "own") accepted = ani_list_contains(tenant, users::rows.get(view.account, users::ani), number);
    if (!accepted) return starcode_phase::numnotfound;
    view.keyed = local_of(tenant, number);
    if (policy == "ani" || policy == "nanpa") users::rows.set(view.account, users::ani, view.keyed, true, true);
    else ani_list_make_first(tenant, view.account, view.keyed);
    if (fields.size() > 1 && !fields[1].empty() && view.call != 0) {
        name_addr from = name_addr::from_text(view.record.from);
        from.set_display_name(domain_display_number(tenant, number));
        cobjs.set(view.record, cobj_col::from, from.to_text());
        str destination = global_of(tenant, fields[1]);
        str local = local_of(tenant, destination);
        name_addr to = name_addr::from_text(view.record.to);
        to.uri.user = local;
        to.set_display_name(domain_display_number(tenant, destination));
        cobjs.set(view.record, cobj_col::to, to.to_text());
        // The caller's phone shows the destination it dials under the chosen identity.
        leg_update_caller_id(legs.get(view.leg, leg_col::port_key), to.to_text());
        int handed = view.call;
        view.call = 0;
        cobj_dial_number(view.account, account_dial_plan_id(view.account), handed, destination);
    }
    return starcode_phase::thanks;
}

}  // namespace

starcode_phase hotdesk_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on) {
    go_on = false;
    if (column == "code_cfr") return hot_desking(view, dial, argument, go_on);
    if (column == "code_sa") return outgoing_number(view, argument);
    return starcode_phase::unavail;
}
