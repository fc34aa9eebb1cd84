/*
 * Deletes names, and with the last name what it stood for: user_alias_delete ends in
 * account_delete when an account has no name left, domain_alias_delete in domain_delete when a
 * tenant has none. domain_delete works through the tables in order: groups, then user names and
 * with them accounts, then dial plans and trunks, then records and media, with the tenant's own
 * row near the end. Lists are taken before the deletions they drive, and one deletion can remove
 * rows further down a list, so the name deletions check again that a row still stands.
 */
#include "config/tenant_delete.h"
#include "config/account_change.h"
#include "config/account_delete.h"
#include "config/account_numbers.h"
#include "config/account_refs.h"
#include "config/accounts.h"
#include "config/adrbook_list.h"
#include "config/columns/admins.h"
#include "config/columns/adrbook.h"
#include "config/columns/audiofiles.h"
#include "config/columns/availbegin.h"
#include "config/columns/availdata.h"
#include "config/columns/billcdr.h"
#include "config/columns/btmpl.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extlog.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/images.h"
#include "config/columns/ipeis.h"
#include "config/columns/locations.h"
#include "config/columns/mohs.h"
#include "config/columns/recs.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsopting.h"
#include "config/columns/smspolicy.h"
#include "config/columns/smsprovider.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/timelines.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/columns/weblogin.h"
#include "config/columns/webpages.h"
#include "config/endpoints.h"
#include "config/groups.h"
#include "config/media_file_removal.h"
#include "config/moh_prompts.h"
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

// Column names for the loops that delete from several tables: column_named finds the column of
// that name in each table.
const str col_domain("domain");
const str col_d("d");

str recording_log_text(const str& file) { return format_text("Deleting recording %s", {format_arg_str(file)}); }

// Numbers of the tenant's trunk: its own and the unassigned ones go; a number
// another tenant gave one of its accounts stays that account's name, no
// longer tied to the trunk.
void trunk_numbers_delete(int tenant, int trunk) {
    str t(tenant);
    for (int alias : user_alias::rows.find_all(user_alias::trunk, str(trunk))) {
        if (!user_alias::rows.exists(alias)) continue;
        bool foreign = user_alias::rows.get(alias, user_alias::domain) != t;
        // With tenant 3 going, a number of tenant 5 used by account 41 keeps its row and only
        // loses the trunk; a number of tenant 5 without an account is deleted, as are those of
        // tenant 3.
        if (foreign && user_alias::rows.get(alias, user_alias::user).to_int() > 0) {
            user_alias::rows.set(alias, user_alias::trunk, str(), true, false);
            continue;
        }
        user_alias_delete(alias);
    }
}

}  // namespace

void user_alias_delete(int alias) {
    if (!user_alias::rows.exists(alias)) return;
    int account = user_alias::rows.get(alias, user_alias::user).to_int();
    int primary = users::rows.get(account, users::alias).to_int();
    int tenant = account_domain_id(account);
    str name = user_alias::rows.get(alias, user_alias::name);
    LOG_AT_WITH_DOMAIN(log_config, 1, tenant,
                       format_text("Deleting user alias %s for account %s",
                                   {format_arg_str(name), format_arg_str(account_address(account))}));
    if (account == 0) {
        user_alias::rows.delete_row(alias);
        return;
    }
    // The names that remain without the one being deleted. account_references_update gets them
    // before account_alias_remove runs, and an empty list marks the account's last name.
    std::vector<str> kept;
    for (int row : user_alias::rows.find_all(user_alias::user, str(account)))
        if (row != alias) kept.push_back(user_alias::rows.get(row, user_alias::name));
    // The account's last name: the account goes while its name still reads,
    // and its deletion takes the name with it.
    if (primary == alias && kept.empty() && users::rows.exists(account)) {
        account_delete(account);
        return;
    }
    account_references_update(tenant, account, kept);
    account_alias_remove(tenant, account, name);
    if (primary != alias) return;
    int first = user_alias::rows.find_first(user_alias::user, str(account));
    if (first == 0) {
        account_delete(account);
        return;
    }
    // The account's primary name and tenant both follow the next row: if rows 7 and 9 name account
    // 41 and 7 was primary, deleting 7 stores 9 here, and the tenant is taken from row 9.
    users::rows.set(account, users::alias, str(first), false, false);
    users::rows.set(account, users::domain, user_alias::rows.get(first, user_alias::domain), true, false);
}

void account_aliases_delete(int account) {
    if (account <= 0) return;
    str a(account);
    // Taken first: a deletion re-points the primary name, and the last one
    // takes the account with the names left (a trunk's number stays, unassigned).
    for (int alias : user_alias::rows.find_all(user_alias::user, a))
        if (user_alias::rows.get(alias, user_alias::user) == a) user_alias_delete(alias);
}

void domain_alias_delete(int alias) {
    if (!domain_alias::rows.exists(alias)) return;
    // Tenant, name and primary are read while the row stands; after delete_row the alias number
    // could no longer tell whose name it was.
    int tenant = domain_alias::rows.get(alias, domain_alias::domain).to_int();
    str name = domain_alias::rows.get(alias, domain_alias::name);
    str primary = domains::rows.get(tenant, domains::name);
    domain_alias::rows.delete_row(alias);
    if (primary != name) return;
    // Only the loss of the primary name gets here. The next alias row takes its place; with none
    // left the tenant itself goes.
    int next = domain_alias::rows.find_first(domain_alias::domain, str(tenant));
    if (next != 0) {
        domains::rows.set(tenant, domains::name, domain_alias::rows.get(next, domain_alias::name), true, false);
        return;
    }
    LOG_AT_WITH_DOMAIN(log_webserver, 2, tenant, str("Deleting last alias, removing all domain data"));
    domain_delete(tenant);
}

void domain_delete(int tenant) {
    // Zero is what find_first answers for no row, so it must not be taken for a tenant and used as
    // a search value below.
    if (tenant <= 0) return;
    str t(tenant);
    LOG_AT_WITH_DOMAIN(log_config, 1, tenant,
                       format_text("Delete domain %s", {format_arg_str(domains::rows.get(tenant, domains::name))}));
    std::vector<str> names;
    for (int alias : domain_alias::rows.find_all(domain_alias::domain, t))
        names.push_back(domain_alias::rows.get(alias, domain_alias::name).to_lower());
    js_hook_acme_delete(names);

    int_set tenant_groups = groups::rows.find_all(groups::domain, t);
    // Permission rows name their group, not their tenant, so they are reached through the group
    // numbers collected just before.
    for (int group : tenant_groups) group_permissions::rows.delete_rows(group_permissions::ref, str(group));
    groups::rows.delete_rows(tenant_groups);
    // Cleared before integrations_init_domain runs, so that a provider reading the cell finds it
    // empty.
    if (domains::rows.exists(tenant)) domains::rows.set(tenant, domains::intpub, str(), true, false);
    integrations_init_domain(tenant);

    // Accounts have no loop of their own here: an account goes when user_alias_delete removes its
    // last name.
    for (int alias : user_alias::rows.find_all(user_alias::domain, t)) user_alias_delete(alias);
    for (int plan : dial_plan::rows.find_all(dial_plan::domain, t)) dial_plan_delete(plan);
    int_set tenant_trunks = trunks::rows.find_all(trunks::domain, t);
    for (int trunk : tenant_trunks) trunk_remove(str(trunk));
    // Found by trunk and not by tenant, so numbers that other tenants hold on these trunks are
    // caught too; the trunk rows stay until this is done.
    for (int trunk : tenant_trunks) trunk_numbers_delete(tenant, trunk);
    trunks::rows.delete_rows(tenant_trunks);
    registrations_delete_where(col_domain, t);

    adrbook::rows.delete_rows(adrbook::domain, t);
    adrbook_cache_invalidate_domain(tenant);
    admins::rows.delete_rows(admins::domain, t);
    extlog::rows.delete_rows(extlog::d, t);
    availdata::rows.delete_rows(availdata::domain, t);
    availbegin::rows.delete_rows(availbegin::domain, t);

    // The file names are read from the rows, so the files are discarded before the records are
    // deleted.
    for (int row : cdr::rows.find_all(cdr::d, t)) media_file_discard(tenant, cdr::rows.get(row, cdr::p));
    for (disk_table* records : {&cdr::rows, &cdre::rows, &cdrt::rows, &cdri::rows}) records->delete_rows(column_named(*records, col_d), t);
    syncedcontacts::rows.delete_rows(syncedcontacts::domain, t);
    for (table* rows : {&locations::rows, &smsprovider::rows, &smsnumber::rows, &smspolicy::rows}) rows->delete_rows(column_named(*rows, col_domain), t);
    smsopting::rows.delete_rows(smsopting::d, t);
    billcdr::rows.delete_rows(billcdr::d, t);

    for (int row : recs::rows.find_all(recs::d, t)) {
        str file = recs::rows.get(row, recs::f);
        int owner = recs::rows.get(row, recs::d).to_int();
        LOG_AT_WITH_DOMAIN(log_general, 7, owner, recording_log_text(file));
        media_file_discard(tenant, file);
        recs::rows.delete_row(row);
    }
    for (int row : mohs::rows.find_all(mohs::domain, t)) {
        str file = mohs::rows.get(row, mohs::file);
        // A row of the tenant may name the system's music or a file another
        // tenant's row names too: those stay for the others.
        bool shared = moh_system_music(file) || moh_file_named_by_other_tenant(file, tenant);
        // A shared file loses just this row: if tenant 5 names it too, deleting tenant 3 leaves
        // the file for tenant 5. A row of another type than "file" has nothing discarded.
        if (mohs::rows.get(row, mohs::type) == "file" && !shared) media_file_discard(tenant, moh_file_path(file));
        mohs::rows.delete_row(row);
    }
    for (int row : audiofiles::rows.find_all(audiofiles::domain, t)) {
        media_file_discard(tenant, audiofiles::rows.get(row, audiofiles::name));
        audiofiles::rows.delete_row(row);
    }
    for (table* rows : {&images::rows, &webpages::rows, &btmpl::rows, &ipeis::rows}) rows->delete_rows(column_named(*rows, col_domain), t);
    log_remove_domain(tenant);
    weblogin::rows.delete_rows(weblogin::domain, t);
    // Sent while the tenant's row still stands, so a listener can still read its cells, though its
    // group and trunk rows are already gone.
    domain_deleted.emit(tenant);
    // With a provider the timeline is left to it; without one the rows of purpose "regs" are
    // deleted directly.
    if (registration_timeline_update.provided())
        registration_timeline_update(tenant, usec_time(), 0);
    else
        timelines::rows.delete_rows(timelines::domain, t, timelines::purpose, str("regs"));
    domains::rows.delete_row(tenant);
    domain_alias::rows.delete_rows(domain_alias::domain, t);
    // The caches come last, so that a rebuild reads tables that no longer hold the tenant's
    // groups.
    group_cache_rebuild(tenant);
    mailbox_group_cache_clear(tenant);
}
