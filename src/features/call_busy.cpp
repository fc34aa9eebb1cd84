/*
 * Decides whether a caller may camp on an extension, using the caller's number, the address book
 * and the tenant's cell phones. The checks run from the strictest down, and the first that applies
 * settles the matter, so their order is part of the rule.
 */
#include "features/call_busy.h"
#include "calls/number_rewriting.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/adrbook.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/call_handler.h"
#include "features/call_handler_internal.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {

// The type ("black", "white", ...) of the account's address-book entry for the
// number: the account's own entries first, then the tenant's shared ones;
// empty when there is none.
str address_book_entry_type(int account, const str& number) {
    int tenant = account_domain_id(account);
    int row = address_book_find_entry(tenant, account, number);
    // Row 0 means no entry. An own entry hides a shared one for the same number, even when its
    // type is neither black nor white.
    if (!row) row = address_book_find_entry(tenant, 0, number);
    return row ? adrbook::rows.get(row, adrbook::type) : str();
}

// The same number may be stored for users of several tenants, so rows of other tenants, or without
// an owner, are passed over. The first match in row order wins.
int owner_in_tenant(int tenant, const str& number) {
    for (int row : cells::rows.find_all(cells::number, number).to_ordered_set()) {
        int owner = cells::rows.get(row, cells::user).to_int();
        if (owner && account_domain_id(owner) == tenant) return owner;
    }
    return 0;
}

}  // namespace

int account_by_cell_number_run(int tenant, const str& number) {
    if (number.empty()) return 0;
    int owner = owner_in_tenant(tenant, number);
    if (owner) {
        LOG_AT_WITH_DOMAIN(log_general, 7, tenant,
                           format_text("Found cell phone %s for user %s",
                                       {format_arg_str(number), format_arg_str(account_name(owner))}));
        return owner;
    }
    // The short form is tried only after the full number has failed.
    if (domains::rows.get(tenant, domains::seven_digits) == "true") {
        // 16175551234 becomes 5551234. The lookup is still exact, so it finds only cell phones
        // stored in the seven-character form.
        str last = number.length() > 7 ? number.substr(number.length() - 7) : number;
        owner = owner_in_tenant(tenant, last);
        if (owner) {
            LOG_AT_WITH_DOMAIN(log_general, 7, tenant,
                               format_text("Found cell phone %s for user %s based on last digits",
                                           {format_arg_str(number), format_arg_str(account_name(owner))}));
            return owner;
        }
    }
    LOG_AT_WITH_DOMAIN(log_general, 9, tenant, format_text("Could not find cell phone %s", {format_arg_str(number)}));
    return 0;
}

// A setting of "false" refuses everybody, white list included.
bool camp_on_allowed(int call, int leg, int tenant, int account) {
    if (domain_or_system_setting(tenant, domains::camp_enabled, setting_camp_enabled) == "false") return false;
    str number = caller_global_number(tenant, call_caller_user(call));
    // Without a number neither list can be consulted, so the caller is refused, even one calling
    // from an extension.
    if (number.empty()) return false;
    str type = address_book_entry_type(account, number);
    // The black list is tested before the cell phones, so a blacklisted number is refused even if
    // it belongs to a user of the tenant.
    if (type == "black") {
        cobj_log(call, log_app, 5, tenant,
                 format_text("Caller %s is on the black list, not allowing camp on", {format_arg_str(number)}), str());
        return false;
    }
    if (type == "white") {
        cobj_log(call, log_app, 5, tenant,
                 format_text("Caller %s is on the white list, allowing camp on", {format_arg_str(number)}), str());
        return true;
    }
    if (account_by_cell_number_run(tenant, number)) {
        cobj_log(call, log_app, 5, tenant,
                 format_text("Caller %s is known cell phone, allowing camp on", {format_arg_str(number)}), str());
        return true;
    }
    // Callers on no list and without a known cell phone may camp on only if their leg belongs to
    // an account; without a leg the answer is no.
    return leg && legs.get(leg, leg_col::account) != 0;
}
