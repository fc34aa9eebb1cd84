/*
 * Works out, from the account settings, which paging groups of a tenant are in multicast mode,
 * whether an extension is in one, and what its settings are. Each query walks the tenant's active
 * groups in ascending account id, so a position n can shift when a group is added, removed or
 * deactivated. Membership is found by expanding the group's extension list recursively. These
 * functions keep no results between calls.
 */
#include "provisioning/multicast_paging.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "util/text.h"

namespace {

// The tenant's active paging groups, in ascending account id.
int_set paging_groups(int tenant) {
    return accounts_find_active(str("domain"), str(tenant), str("type"), str("hoots"));
}

bool is_multicast(int group) { return account_setting(group, hoots::mode) == "multicast"; }

bool member_of(int group, int extension, int tenant) {
    // Depth 3 expands groups named in the list and up to two further levels nested in those. The
    // group's own record setting plays no part here, only that of nested paging groups.
    return collect_extensions_of_accounts(tenant, account_setting(group, hoots::ext), 3).contains(extension);
}

}  // namespace

int_set collect_extensions_of_accounts(int tenant, const str& names, int depth) {
    int_set out;
    for (const str& name : str_split(names, ' ', -1)) {
        if (name.empty()) continue;
        int account = account_find_by_alias(tenant, name);
        if (account <= 0) continue;
        if (account_is_extension(account)) {
            out.insert(account);
        } else if (depth <= 0) {
            // At depth 0 extensions are still collected, but groups are skipped. This bound also
            // ends the recursion when groups name each other in a circle.
            continue;
        } else if (account_is_hoot(account)) {
            if (account_setting(account, hoots::record) != "trigger")
                out.insert_all(collect_extensions_of_accounts(tenant, account_setting(account, hoots::ext), depth - 1));
        } else if (account_is_hunt_group(account)) {
            for (column stage : {hunts::st1_ext, hunts::st2_ext, hunts::st3_ext})
                out.insert_all(collect_extensions_of_accounts(tenant, account_setting(account, stage), depth - 1));
        } else if (account_is_acd(account)) {
            out.insert_all(collect_extensions_of_accounts(tenant, account_setting(account, acds::all_agents), depth - 1));
        }
    }
    return out;
}

bool domain_has_multicast_paging(int account) {
    for (int group : paging_groups(account_domain_id(account)))
        if (is_multicast(group)) return true;
    return false;
}

bool extension_in_multicast_paging(int extension, int n) {
    int tenant = account_domain_id(extension);
    int i = 0;
    for (int group : paging_groups(tenant))
        if (i++ == n) return is_multicast(group) && member_of(group, extension, tenant);
    return false;
}

str multicast_paging_attribute(int extension, int n, int selector, const str& default_value) {
    int tenant = account_domain_id(extension);
    int i = 0;
    for (int group : paging_groups(tenant)) {
        // The order of the two tests matters: i advances only for multicast groups. With a unicast
        // group first and a multicast group second, n = 0 means the second group here, while
        // extension_in_multicast_paging needs n = 1.
        if (!is_multicast(group) || i++ != n) continue;
        if (!member_of(group, extension, tenant)) return default_value;
        str ip = account_setting(group, hoots::ip);
        switch (selector) {
            case 0: return ip.field(0, ':');
            case 1: return ip.field(1, ':');
            case 2: return ip;
            case 3: return setting_value(setting_packet_size);
            case 4: return account_setting(group, hoots::display);
            case 5: return account_name(group);
            case 6: return account_setting(group, hoots::codec);
            case 7: return str("true");
            default: return str();
        }
    }
    return default_value;
}
