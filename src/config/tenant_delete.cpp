#include "config/tenant_delete.h"
#include "config/account_change.h"
#include "config/account_delete.h"
#include "config/account_numbers.h"
#include "config/account_refs.h"
#include "config/accounts.h"
#include "config/adrbook_list.h"
#include "config/catalogue.h"
#include "config/endpoints.h"
#include "config/groups.h"
#include "config/media_file_removal.h"
#include "config/settings_hooks.h"
#include "config/trunk_activation.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include <vector>

provider<void(int)> integrations_init_domain("integrations_init_domain", provider_need::optional);
named_event<int> domain_deleted("domain_deleted");
provider<void(int, usec_time, int)> registration_timeline_update("registration_timeline_update",
                                                                 provider_need::optional);

namespace {

const str col_domain("domain");
const str col_trunk("trunk");
const str col_ref("ref");
const str col_d("d");
const str col_p("p");
const str col_f("f");
const str col_type("type");
const str col_file("file");
const str col_name("name");
const str col_intpub("intpub");
const str col_purpose("purpose");

str recording_log_text(const str& file) { return format_text("Deleting recording %s", {format_arg_str(file)}); }

// A music-on-hold file named without a folder lies in the folder of the
// system's music-on-hold files.
str moh_file_path(const str& file) {
    if (!file.field(1, '/').empty()) return file;
    return str("audio_moh/") + file;
}

// Numbers of the tenant's trunk: its own and the unassigned ones go; a number
// another tenant gave one of its accounts stays that account's name, no
// longer tied to the trunk.
void trunk_numbers_delete(int tenant, int trunk) {
    str t(tenant);
    for (int alias : user_alias.find_all(col_trunk, str(trunk))) {
        if (!user_alias.exists(alias)) continue;
        bool foreign = user_alias.get(alias, user_alias_domain) != t;
        if (foreign && user_alias.get(alias, user_alias_user).to_int() > 0) {
            user_alias.set(alias, col_trunk, str(), true, false);
            continue;
        }
        user_alias_delete(alias);
    }
}

}  // namespace

void user_alias_delete(int alias) {
    if (!user_alias.exists(alias)) return;
    int account = user_alias.get(alias, user_alias_user).to_int();
    int primary = users.get(account, users_alias).to_int();
    int tenant = account_domain_id(account);
    str name = user_alias.get(alias, user_alias_name);
    LOG_AT_WITH_DOMAIN(log_config, 1, tenant,
                       format_text("Deleting user alias %s for account %s",
                                   {format_arg_str(name), format_arg_str(account_address(account))}));
    if (account == 0) {
        user_alias.delete_row(alias);
        return;
    }
    std::vector<str> kept;
    for (int row : user_alias.find_all(user_alias_user, str(account)))
        if (row != alias) kept.push_back(user_alias.get(row, user_alias_name));
    // The account's last name: the account goes while its name still reads,
    // and its deletion takes the name with it.
    if (primary == alias && kept.empty() && users.exists(account)) {
        account_delete(account);
        return;
    }
    account_references_update(tenant, account, kept);
    account_alias_remove(tenant, account, name);
    if (primary != alias) return;
    int first = user_alias.find_first(user_alias_user, str(account));
    if (first == 0) {
        account_delete(account);
        return;
    }
    users.set(account, users_alias, str(first), false, false);
    users.set(account, users_domain, user_alias.get(first, user_alias_domain), true, false);
}

void account_aliases_delete(int account) {
    if (account <= 0) return;
    str a(account);
    // Taken first: a deletion re-points the primary name, and the last one
    // takes the account with the names left (a trunk's number stays, unassigned).
    for (int alias : user_alias.find_all(user_alias_user, a))
        if (user_alias.get(alias, user_alias_user) == a) user_alias_delete(alias);
}

void domain_alias_delete(int alias) {
    if (!domain_alias.exists(alias)) return;
    int tenant = domain_alias.get(alias, domain_alias_domain).to_int();
    str name = domain_alias.get(alias, domain_alias_name);
    str primary = domains.get(tenant, domains_name);
    domain_alias.delete_row(alias);
    if (primary != name) return;
    int next = domain_alias.find_first(domain_alias_domain, str(tenant));
    if (next != 0) {
        domains.set(tenant, domains_name, domain_alias.get(next, domain_alias_name), true, false);
        return;
    }
    LOG_AT_WITH_DOMAIN(log_webserver, 2, tenant, str("Deleting last alias, removing all domain data"));
    domain_delete(tenant);
}

void domain_delete(int tenant) {
    if (tenant <= 0) return;
    str t(tenant);
    LOG_AT_WITH_DOMAIN(log_config, 1, tenant,
                       format_text("Delete domain %s", {format_arg_str(domains.get(tenant, domains_name))}));
    std::vector<str> names;
    for (int alias : domain_alias.find_all(domain_alias_domain, t))
        names.push_back(domain_alias.get(alias, domain_alias_name).to_lower());
    js_hook_acme_delete(names);

    int_set tenant_groups = groups.find_all(col_domain, t);
    for (int group : tenant_groups) group_permissions.delete_rows(col_ref, str(group));
    groups.delete_rows(tenant_groups);
    if (domains.exists(tenant)) domains.set(tenant, col_intpub, str(), true, false);
    integrations_init_domain(tenant);

    for (int alias : user_alias.find_all(user_alias_domain, t)) user_alias_delete(alias);
    for (int plan : dial_plan.find_all(col_domain, t)) dial_plan_delete(plan);
    int_set tenant_trunks = trunks.find_all(col_domain, t);
    for (int trunk : tenant_trunks) trunk_remove(str(trunk));
    for (int trunk : tenant_trunks) trunk_numbers_delete(tenant, trunk);
    trunks.delete_rows(tenant_trunks);
    registrations_delete_where(col_domain, t);

    adrbook.delete_rows(col_domain, t);
    adrbook_cache_invalidate_domain(tenant);
    admins.delete_rows(col_domain, t);
    extlog.delete_rows(col_d, t);
    availdata.delete_rows(col_domain, t);
    availbegin.delete_rows(col_domain, t);

    for (int row : cdr.find_all(col_d, t)) media_file_discard(tenant, cdr.get(row, col_p));
    for (disk_table* records : {&cdr, &cdre, &cdrt, &cdri}) records->delete_rows(col_d, t);
    syncedcontacts.delete_rows(col_domain, t);
    for (table* rows : {&locations, &smsprovider, &smsnumber, &smspolicy}) rows->delete_rows(col_domain, t);
    smsopting.delete_rows(col_d, t);
    billcdr.delete_rows(col_d, t);

    for (int row : recs.find_all(col_d, t)) {
        str file = recs.get(row, col_f);
        int owner = recs.get(row, col_d).to_int();
        LOG_AT_WITH_DOMAIN(log_general, 7, owner, recording_log_text(file));
        media_file_discard(tenant, file);
        recs.delete_row(row);
    }
    for (int row : mohs.find_all(col_domain, t)) {
        if (mohs.get(row, col_type) == "file") media_file_discard(tenant, moh_file_path(mohs.get(row, col_file)));
        mohs.delete_row(row);
    }
    for (int row : audiofiles.find_all(col_domain, t)) {
        media_file_discard(tenant, audiofiles.get(row, col_name));
        audiofiles.delete_row(row);
    }
    for (table* rows : {&images, &webpages, &btmpl, &ipeis}) rows->delete_rows(col_domain, t);
    log_remove_domain(tenant);
    weblogin.delete_rows(col_domain, t);
    domain_deleted.emit(tenant);
    if (registration_timeline_update.provided())
        registration_timeline_update(tenant, usec_time(), 0);
    else
        timelines.delete_rows(col_domain, t, col_purpose, str("regs"));
    domains.delete_row(tenant);
    domain_alias.delete_rows(domain_alias_domain, t);
    group_cache_rebuild(tenant);
    mailbox_group_cache_clear(tenant);
}
