/*
 * Holds a map from tenant to address to account set, in which tenant 0 gathers the accounts of
 * every tenant. Adding and removing split the list with the same parser, so removing with the text
 * that was added undoes it exactly. When an account's list changes, the old text is therefore
 * needed for the removal and the new one for the addition.
 */
#include "config/email_index.h"
#include "config/columns/admins.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/address.h"
#include "util/text.h"
#include <map>
#include <vector>

namespace {


// A static inside the function is built on first use, so the index doesn't depend on the
// initialisation order of other source files.
std::map<int, std::map<str, int_set>>& index_by_tenant() {
    static std::map<int, std::map<str, int_set>> index;
    return index;
}

// The lower-cased addresses of a stored list, in its order.
std::vector<str> addresses_of(const str& list) {
    std::vector<str> out;
    if (list.empty()) return out;
    for (const str& entry : str_split(list, ';', -1)) {
        str name, address;
        if (parse_email_address(entry.trim(str(" \t\r\n")), name, address)) out.push_back(address.to_lower());
    }
    return out;
}

void add_one(int tenant, int account, const str& address) { index_by_tenant()[tenant][address].insert(account); }

// Emptied sets and maps are erased because email_index_has_tenant and email_index_tenant_count go
// by the presence of a key alone.
void remove_one(int tenant, int account, const str& address) {
    auto& index = index_by_tenant();
    auto t = index.find(tenant);
    if (t == index.end()) return;
    auto a = t->second.find(address);
    if (a != t->second.end()) {
        a->second.erase(account);
        if (a->second.empty()) t->second.erase(a);
    }
    if (t->second.empty()) index.erase(t);
}

}  // namespace

// Account 12 of tenant 5 with two addresses makes four entries, two under 5 and two under 0. The
// sets absorb an address that is listed twice.
void email_index_add(int tenant, int account, const str& addresses) {
    if (account <= 0) return;
    for (const str& address : addresses_of(addresses)) {
        add_one(0, account, address);
        if (tenant > 0) add_one(tenant, account, address);
    }
}

void email_index_remove(int tenant, int account, const str& addresses) {
    if (account <= 0) return;
    for (const str& address : addresses_of(addresses)) {
        remove_one(0, account, address);
        if (tenant > 0) remove_one(tenant, account, address);
    }
}

// Looks up with find, not with [], so that asking for an unknown tenant adds no empty map that
// would then count as a tenant.
int_set email_index_accounts(int tenant, const str& address) {
    const auto& index = index_by_tenant();
    auto t = index.find(tenant);
    if (t == index.end()) return int_set();
    auto a = t->second.find(address.to_lower());
    return a == t->second.end() ? int_set() : a->second;
}

bool email_index_has_tenant(int tenant) { return index_by_tenant().count(tenant) != 0; }

int email_index_tenant_count() { return int(index_by_tenant().size()); }

bool email_reset_available(int tenant) {
    // Tenant 0 is not asked of the index, whose map 0 holds the accounts of all tenants and says
    // nothing about the system level. Administrators of that level are the rows with an empty
    // domain.
    if (tenant == 0 && !setting_value(setting_email_list_performance).empty()) return true;
    if (tenant != 0 && email_index_has_tenant(tenant)) return true;
    for (int row : admins::rows.all_ids())
        if (admins::rows.get(row, admins::domain) == (tenant ? str(tenant) : str()) && !admins::rows.get(row, admins::email).empty())
            return true;
    return false;
}

void email_index_rebuild() {
    index_by_tenant().clear();
    for (int row : extensions::rows.all_ids()) {
        str list = extensions::rows.get(row, extensions::email_address);
        if (list.empty()) continue;
        // The index stores users ids, not extension ids, so the owning users row is found by type
        // and id; an extension without one is left out.
        int account = users::rows.find(users::type, extensions_table_name, users::id, str(row));
        if (account > 0) email_index_add(account_domain_id(account), account, list);
    }
}

bool account_has_email(int account, const str& address) {
    // Only the stored side is lower-cased here, so an address passed with capitals never matches.
    for (const str& own : addresses_of(account_setting(account, extensions::email_address)))
        if (own == address) return true;
    return false;
}
