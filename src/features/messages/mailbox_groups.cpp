/*
 * Resolves the group names of a shared mailbox into member accounts, and caches per tenant which
 * shared mailboxes an account can reach. The cached side asks mailbox_group_member about each
 * active extension that has groups. Its answers stay until the tenant's cache is cleared, so a
 * change to groups or their members is not seen before that.
 */
#include "features/messages/mailbox_groups.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/str.h"
#include "features/queues/queue_agents.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/text.h"
#include <map>

provider<int_set(int, int)> hunt_group_member_set("hunt_group_member_set", provider_need::required);

namespace {

std::map<int, std::map<int, int_set>>& mailbox_group_cache() {
    static std::map<int, std::map<int, int_set>> m;
    return m;
}

// Anything but "false" counts as enabled, including an empty setting.
bool mailbox_takes_part(int mailbox) {
    return account_is_extension(mailbox) && account_setting(mailbox, extensions::mb_enable) != "false";
}

}  // namespace

int_set mailbox_group_members(int tenant, int mailbox) {
    int_set out;
    if (!mailbox_takes_part(mailbox)) return out;
    for (const str& name : str_split_list(account_setting(mailbox, extensions::mb_groups), ' ')) {
        int named = account_find_by_alias(tenant, name);
        if (named <= 0) continue;
        str type = users::rows.get(named, users::type);
        int_set add;
        if (type == "acds") add = acd_all_agents(tenant, named);
        else if (type == "hunts") add = hunt_group_member_set(tenant, named);
        else if (type == "extensions") add.insert(named);
        // The result is a set, so an account named by two groups appears once.
        for (int a : add) out.insert(a);
    }
    return out;
}

int_set mailbox_groups_accessible(int tenant, int account) {
    // The reference must survive the loop below: adding other tenants to the map does not move it,
    // but clearing this tenant in between would leave it dangling.
    auto& per_tenant = mailbox_group_cache()[tenant];
    auto it = per_tenant.find(account);
    if (it != per_tenant.end()) return it->second;
    int_set out;
    for (int extension : accounts_find_active(str("domain"), str(tenant), str("type"), str("extensions"))) {
        if (account_setting(extension, extensions::mb_groups).empty()) continue;
        if (mailbox_group_member(tenant, extension, account)) out.insert(extension);
    }
    // An empty result is stored too, so accounts without shared mailboxes do not repeat the scan.
    per_tenant[account] = out;
    return out;
}

void mailbox_group_cache_clear_run(int tenant) { mailbox_group_cache().erase(tenant); }

void mailbox_groups_start() { mailbox_group_cache_clear.provide(mailbox_group_cache_clear_run); }
