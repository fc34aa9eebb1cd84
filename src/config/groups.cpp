/*
 * Works out who belongs to a tenant's groups and what that membership permits. group_cache_rebuild
 * parses the member and scope texts of the tables into three maps per tenant, which have to change
 * together. The permission checks start from an account's cached groups and weigh each group's
 * scope, while the flag that switches a group off is read afresh each time. A changed member or
 * scope text therefore reaches the checks through a rebuild. The functions that convert member
 * texts work on the text and the accounts alone, without the cache.
 */
#include "config/groups.h"
#include <algorithm>
#include <optional>
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"
#include "util/json.h"

namespace {

constexpr str::literal_tag lit{};
const str key_except(lit, "except");
const str key_specific(lit, "specific");
const str scope_members(lit, "members");
const str permission_web(lit, "web");
// The quotes belong to the value: it is compared with the stored column text as it stands, before
// any JSON parsing.
const str default_members(lit, "\"public\"");

// Names for which the cache also records holders. A name missing here gets an empty answer from
// group_permission_holders and domain_accounts_with_permission, whatever the tables grant.
const str permissions_without_target[] = {
    str(lit, "adrbook"), str(lit, "ahrec"), str(lit, "app"),      str(lit, "blockout"), str(lit, "emergency"),
    str(lit, "group"),   str(lit, "mancdr"), str(lit, "manchat"), str(lit, "mwi"),      str(lit, "nolist"),
    str(lit, "privacy"), str(lit, "viewcdr"), str(lit, "viewcalls"), str(lit, "web"),
};

using tenant_groups = std::map<int, group_cache_entry>;
using tenant_account_groups = std::map<int, int_set>;
using tenant_holders = std::map<str, int_set>;

// Keyed by tenant id; a tenant's maps are only ever replaced as a whole.
std::map<int, tenant_groups> group_cache;
// By account, the groups it is a member of. Owners are not entered, so owning a group grants
// nothing through the permission checks.
std::map<int, tenant_account_groups> account_groups_cache;
// By permission name, the members of the groups that have a row of that name, whatever its scope
// says.
std::map<int, tenant_holders> permission_holders_cache;

// The system log and the tenant's own log, each when it wants the level; the
// text is built only when one of them does.
struct log_wanted {
    bool system;
    bool tenant;
    bool any() const { return system || tenant; }
};

// The two logs have separate levels, so one may want a line that the other does not. A tenant of 0
// or below has no log of its own to ask.
log_wanted group_log_wanted(int level, int tenant) {
    return {log_enabled(log_general, level), tenant > 0 && log_enabled_for_domain(log_general, level, tenant)};
}

void group_log(const log_wanted& wanted, int level, int tenant, const str& line) {
    if (wanted.system) log_message(log_general, level, tenant, line);
    if (wanted.tenant) log_message_for_domain(log_general, level, tenant, line);
}

str group_name(int group) { return groups::rows.get(group, groups::name); }

// The pointer leads into the cache and dies when the tenant is rebuilt or the cache is cleared.
// Look the entry up again after any call that might do either.
const group_cache_entry* cached_group(int tenant, int group) {
    auto t = group_cache.find(tenant);
    if (t == group_cache.end()) return nullptr;
    auto g = t->second.find(group);
    return g == t->second.end() ? nullptr : &g->second;
}

int_set active_extensions(int tenant) {
    return accounts_find_active(users_domain, str(tenant), users_type, extensions_table_name);
}

// An extension with no euse set counts as allowed.
bool euse_may_use_web(const str& euse) {
    return euse.empty() || euse.equals(euse_app) || euse.equals(euse_agent) || euse.equals(euse_hotel) ||
           euse.equals(euse_class);
}

// The tenant's active accounts, found when a scope first needs them: most
// tenants have no scope of all accounts but some, and finding them walks
// every account of the tenant (a rebuild follows every new account).
struct active_accounts {
    int tenant;
    std::optional<int_set> found;
    const int_set& get() {
        // The optional tells "not searched yet" from "searched and found none", so a tenant
        // without active accounts is not walked again for each scope.
        if (!found) found = accounts_find_active(users_domain, str(tenant));
        return *found;
    }
};

// One group_permissions row applied to the scope of its name; a later row of
// the same name works on what the earlier one left.
void apply_scope_row(int tenant, const str& group_label, const json_value& scope_text, active_accounts& all,
                     const int_set& members, group_permission_scope& scope) {
    if (scope_text.type() == json_type_object) {
        // "except" wins when both arrays are present. It assigns the set and so discards what an
        // earlier row of the name left: with accounts 40, 41 and 42 active, {"except":["41"]}
        // gives 40 and 42. Names that match no account are skipped without a log line.
        if (scope_text.has_array(key_except)) {
            scope.kind = group_scope_all_but_listed;
            scope.accounts = all.get();
            for (const json_value& item : scope_text.get_array(key_except).array_items()) {
                if (item.type() != json_type_string) continue;
                int account = account_find_by_alias(tenant, item.text_value());
                if (account) scope.accounts.erase(account);
            }
            return;
        }
        // The set is not cleared here, so names are added to those an earlier row of the same
        // permission left.
        scope.kind = group_scope_listed;
        for (const json_value& item : scope_text.get_array(key_specific).array_items()) {
            if (item.type() != json_type_string) continue;
            int account = account_find_by_alias(tenant, item.text_value());
            if (account) {
                scope.accounts.insert(account);
                continue;
            }
            log_wanted wanted = group_log_wanted(5, tenant);
            if (wanted.any()) {
                str line;
                str_format_2(line, "Member %s in group %s not found", format_arg_str(item.text_value()),
                             format_arg_str(group_label));
                group_log(wanted, 5, tenant, line);
            }
        }
        return;
    }
    if (scope_text.type() == json_type_string) {
        if (scope_text.text_value().equals(scope_members)) {
            scope.kind = group_scope_members;
            scope.accounts = members;
        } else {
            // Every string other than "members" means everyone, not just one particular word.
            scope.kind = group_scope_everyone;
            scope.accounts = all.get();
        }
    }
    // Any other value leaves the scope as it was: a first row of that kind
    // covers nobody.
}

}  // namespace

// ---- the cache ----

void group_cache_rebuild(int tenant) {
    // A tenant that is gone loses its entries in all three maps, so that no check can go on
    // granting from them.
    if (tenant <= 0 || !domains::rows.exists(tenant)) {
        group_cache.erase(tenant);
        account_groups_cache.erase(tenant);
        permission_holders_cache.erase(tenant);
        return;
    }
    // Indexing creates the entry even for a tenant without groups. group_cache_account_added takes
    // its presence as the sign that the tenant has been built before.
    tenant_groups& cached = group_cache[tenant];
    tenant_account_groups& memberships = account_groups_cache[tenant];
    tenant_holders& holders = permission_holders_cache[tenant];
    cached.clear();
    memberships.clear();
    holders.clear();

    str tenant_text(tenant);
    // Shared by all groups of this rebuild, so the accounts are walked at most once however many
    // scopes need them.
    active_accounts all{tenant, std::nullopt};
    for (int group : groups::rows.find_all(groups::domain, tenant_text)) {
        group_cache_entry& entry = cached[group];
        str label = group_name(group);
        // Passing the group's name turns on the log lines for members that cannot be found.
        entry.members = group_members_from_text(tenant, label, groups::rows.get(group, groups::members));
        entry.owner = groups::rows.get(group, groups::owner).to_int();
        // The same facts turned round: group 7 with members 3 and 5 puts 7 under both 3 and 5.
        for (int member : entry.members) memberships[member].insert(group);
        for (int row : group_permissions::rows.find_all(group_permissions::ref, str(group))) {
            str name = group_permissions::rows.get(row, group_permissions::name);
            json_value scope_text = json_value::from_text(group_permissions::rows.get(row, group_permissions::scope));
            // Several rows of one name share one scope object, created by the first of them. Row
            // order therefore matters to the result.
            apply_scope_row(tenant, label, scope_text, all, entry.members, entry.permissions[name]);
            // Holders are the group's members, who may use the permission, and not the accounts
            // its scope covers.
            if (permission_without_target(name)) holders[name].insert_all(entry.members);
        }
    }
}

namespace {

// The kind a permission's scope rows leave when none of them is a list of
// names (false when one is), as apply_scope_row reads them.
bool scope_kind_from_words(int group, std::map<str, int>& kinds) {
    // emplace keeps the kind left by an earlier row. A row that is neither object nor string
    // changes nothing, just as in apply_scope_row.
    for (int row : group_permissions::rows.find_all(group_permissions::ref, str(group))) {
        auto it = kinds.emplace(group_permissions::rows.get(row, group_permissions::name), int(group_scope_listed)).first;
        json_value scope_text = json_value::from_text(group_permissions::rows.get(row, group_permissions::scope));
        // A list of names can change its meaning with a new account, because a name that matched
        // nobody before may now match. Such a group needs the full rebuild.
        if (scope_text.type() == json_type_object) return false;
        if (scope_text.type() == json_type_string)
            it->second = scope_text.text_value().equals(scope_members) ? group_scope_members : group_scope_everyone;
    }
    return true;
}

// The tenant's cached groups are those of the tables, with their owners and
// permission kinds, and all of them built from words only.
bool cache_current_from_words(int tenant, const tenant_groups& cached) {
    int_set rows = groups::rows.find_all(groups::domain, str(tenant));
    // Equal counts plus a hit for each row prove both sides hold the same groups. The permission
    // names below are compared in the same way.
    if (rows.size() != cached.size()) return false;
    for (int group : rows) {
        auto entry = cached.find(group);
        if (entry == cached.end()) return false;
        if (json_value::from_text(groups::rows.get(group, groups::members)).type() == json_type_object) return false;
        if (entry->second.owner != groups::rows.get(group, groups::owner).to_int()) return false;
        std::map<str, int> kinds;
        if (!scope_kind_from_words(group, kinds) || kinds.size() != entry->second.permissions.size()) return false;
        for (const auto& [name, kind] : kinds) {
            auto scope = entry->second.permissions.find(name);
            if (scope == entry->second.permissions.end() || scope->second.kind != kind) return false;
        }
    }
    return true;
}

}  // namespace

// Adds one new account to the maps without parsing every group again. This gives the result of a
// rebuild only if the cache agrees with the tables and no member or scope text lists names;
// otherwise the full rebuild runs.
void group_cache_account_added(int tenant, int account) {
    auto cached = group_cache.find(tenant);
    // The order of the tests matters: cached may be dereferenced only after it is known not to be
    // the end.
    if (account <= 0 || tenant <= 0 || cached == group_cache.end() || !domains::rows.exists(tenant) ||
        !cache_current_from_words(tenant, cached->second)) {
        group_cache_rebuild(tenant);
        return;
    }
    // The sets a rebuild would put it in: the tenant's active accounts, and
    // of those the extensions.
    if (!users::rows.get(account, users::domain).equals(str(tenant)) || account_is_disabled(account)) return;
    bool extension = account_is_extension(account);
    tenant_account_groups& memberships = account_groups_cache[tenant];
    tenant_holders& holders = permission_holders_cache[tenant];
    for (auto& [group, entry] : cached->second) {
        if (extension) {
            entry.members.insert(account);
            memberships[account].insert(group);
        }
        for (auto& [name, scope] : entry.permissions) {
            // A "members" scope holds its own copy of the member set, which has to grow along with
            // entry.members. An account that is no extension joins the scopes for everyone but
            // becomes a member of no group.
            if (scope.kind == group_scope_everyone || (scope.kind == group_scope_members && extension))
                scope.accounts.insert(account);
            if (extension && permission_without_target(name)) holders[name].insert(account);
        }
    }
}

// Until a tenant is rebuilt its accounts appear to have no groups, so the permission checks answer
// false for them.
void group_cache_clear() {
    group_cache.clear();
    account_groups_cache.clear();
    permission_holders_cache.clear();
}

// Returns a copy, so callers can loop over it even if a call inside the loop rebuilds the cache.
int_set group_account_groups(int tenant, int account) {
    auto t = account_groups_cache.find(tenant);
    if (t == account_groups_cache.end()) return int_set();
    auto a = t->second.find(account);
    return a == t->second.end() ? int_set() : a->second;
}

const group_cache_entry* group_cache_find(int tenant, int group) { return cached_group(tenant, group); }

// Null means that the group has no row for the permission, which differs from a scope that covers
// nobody.
const group_permission_scope* group_scope_find(const group_cache_entry& entry, const str& name) {
    auto it = entry.permissions.find(name);
    return it == entry.permissions.end() ? nullptr : &it->second;
}

// ---- checks ----

bool permission_without_target(const str& name) {
    for (const str& p : permissions_without_target)
        if (p.equals(name)) return true;
    return false;
}

// Without a target only a scope of everyone grants. A group whose "web" scope is "members" or a
// list gives false here, even to its own members.
bool group_grants_permission(int tenant, int group, const str& name) {
    const group_cache_entry* entry = cached_group(tenant, group);
    // The scope is looked for before the activity test, which spares groups without the permission
    // the flag lookup and its possible log line.
    if (!entry || !group_scope_find(*entry, name) || group_is_inactive(tenant, group)) return false;
    // The activity test may call out of this unit; look the entry up again.
    entry = cached_group(tenant, group);
    const group_permission_scope* scope = entry ? group_scope_find(*entry, name) : nullptr;
    return scope && scope->kind == group_scope_everyone;
}

bool group_grants_permission_for(int tenant, int group, int target, const str& name) {
    const group_cache_entry* entry = cached_group(tenant, group);
    if (!entry || group_is_inactive(tenant, group)) return false;
    // The activity test may call out of this unit; look the entry up again.
    entry = cached_group(tenant, group);
    if (!entry) return false;
    const group_permission_scope* scope = group_scope_find(*entry, name);
    if (!scope) return false;
    switch (scope->kind) {
    case group_scope_everyone:
        // Everyone means the tenant's accounts: a target of another tenant is
        // never covered.
        return target > 0 && account_domain_id(target) == tenant;
    case group_scope_members:
        return entry->members.contains(target);
    default:
        return scope->accounts.contains(target);
    }
}

// One granting group is enough, and the search stops there. Groups passed over before it are
// logged at level 9 if a log wants that level.
bool group_permission(int tenant, int account, const str& name) {
    int_set account_groups = group_account_groups(tenant, account);
    if (account_groups.empty()) return false;
    log_wanted wanted = group_log_wanted(9, tenant);
    int granting = 0;
    for (int group : account_groups) {
        if (group_grants_permission(tenant, group, name)) {
            granting = group;
            break;
        }
        if (wanted.any()) {
            str line;
            str_format_3(line, "Extension %s as member of group %s has no permission %s",
                         format_arg_str(account_name(account)), format_arg_str(group_name(group)),
                         format_arg_str(name));
            group_log(wanted, 9, tenant, line);
        }
    }
    if (granting == 0) return false;
    // For "web" a group's grant is not the last word: an extension must also have an euse that may
    // use it. Accounts that are not extensions skip this test.
    if (name.equals(permission_web) && account_is_extension(account)) {
        str euse = account_setting(account, extensions::euse);
        if (!euse_may_use_web(euse)) {
            if (wanted.any()) {
                str line;
                str_format_2(line, "Extension %s of type %s has no permission for web",
                             format_arg_str(account_name(account)), format_arg_str(euse));
                group_log(wanted, 9, tenant, line);
            }
            return false;
        }
    }
    if (wanted.any()) {
        str line;
        str_format_3(line, "Extension %s as member of group %s has permission %s",
                     format_arg_str(account_name(account)), format_arg_str(group_name(granting)),
                     format_arg_str(name));
        group_log(wanted, 9, tenant, line);
    }
    return true;
}

bool group_permission_for(int tenant, int account, int target, const str& name) {
    int_set account_groups = group_account_groups(tenant, account);
    if (account_groups.empty()) return false;
    log_wanted wanted = group_log_wanted(9, tenant);
    // Each group asked leaves its own line, granted or not, up to the first that grants. Later
    // groups are not asked.
    for (int group : account_groups) {
        bool granted = group_grants_permission_for(tenant, group, target, name);
        if (wanted.any()) {
            str line;
            str_format_4(line,
                         granted ? "Extension %s as member of group %s has permission %s for %s"
                                 : "Extension %s as member of group %s has no permission %s for %s",
                         format_arg_str(account_name(account)), format_arg_str(group_name(group)),
                         format_arg_str(name), format_arg_str(account_name(target)));
            group_log(wanted, 9, tenant, line);
        }
        if (granted) return true;
    }
    return false;
}

bool group_permission_for_anyone(int tenant, int account, const str& name) {
    for (int group : group_account_groups(tenant, account)) {
        const group_cache_entry* entry = cached_group(tenant, group);
        if (!entry || group_is_inactive(tenant, group)) continue;
        entry = cached_group(tenant, group);
        const group_permission_scope* scope = entry ? group_scope_find(*entry, name) : nullptr;
        // Works for every kind of scope because the cache fills accounts for each of them,
        // including everyone and members.
        if (scope && !scope->accounts.empty()) return true;
    }
    return false;
}

int_set group_permission_targets(int tenant, int account, const str& name, const str& type) {
    str tenant_text(tenant);
    // The answer stays within these active accounts, so a listed account that is disabled or of
    // another type drops out.
    int_set candidates = type.empty() ? accounts_find_active(users_domain, tenant_text)
                                      : accounts_find_active(users_domain, tenant_text, users_type, type);
    int_set result;
    for (int group : group_account_groups(tenant, account)) {
        const group_cache_entry* entry = cached_group(tenant, group);
        if (!entry || !group_scope_find(*entry, name) || group_is_inactive(tenant, group)) continue;
        entry = cached_group(tenant, group);
        const group_permission_scope* scope = entry ? group_scope_find(*entry, name) : nullptr;
        if (!scope) continue;
        if (scope->kind == group_scope_everyone) {
            // Nothing can be added to the full candidate set, so the remaining groups are skipped.
            // With candidates 1, 2 and 3, a list of 2 and 9 gives 2, and a following scope of
            // everyone gives all three.
            result.insert_all(candidates);
            break;
        }
        const int_set& covered = scope->kind == group_scope_members ? entry->members : scope->accounts;
        result.insert_all(int_set_intersection(candidates, covered));
    }
    return result;
}

int_set group_permission_holders(int tenant, const str& name) {
    auto t = permission_holders_cache.find(tenant);
    if (t == permission_holders_cache.end()) return int_set();
    auto h = t->second.find(name);
    return h == t->second.end() ? int_set() : h->second;
}

// Starts from the cached holders to avoid checking every account of the tenant, then keeps those
// for whom group_permission says yes now.
int_set domain_accounts_with_permission(int tenant, const str& name) {
    int_set out;
    // The holders' list ignores scope and activity; the check weighs both.
    for (int account : group_permission_holders(tenant, name))
        if (group_permission(tenant, account, name)) out.insert(account);
    return out;
}

// ---- groups and members ----

bool group_is_inactive(int tenant, int group) {
    // A group without a flag is active. With a service flag it is active only while the flag's
    // state text equals true_str. A flag name that leads to no service flag is logged and leaves
    // the group active.
    str flag = groups::rows.get(group, groups::flag);
    if (flag.empty()) return false;
    int account = account_find_by_alias(tenant, flag);
    if (account_is_service_flag(account)) return !account_service_flag_state_text(account).equals(true_str);
    log_wanted wanted = group_log_wanted(4, tenant);
    if (wanted.any()) {
        str line;
        str_format_2(line, "Flag %s for group %s not found", format_arg_str(flag), format_arg_str(group_name(group)));
        group_log(wanted, 4, tenant, line);
    }
    return false;
}

// The empty set stands for an inactive group, an uncached one and one without members alike.
int_set group_member_set(int tenant, int group) {
    if (group_is_inactive(tenant, group)) return int_set();
    const group_cache_entry* entry = cached_group(tenant, group);
    return entry ? entry->members : int_set();
}

bool group_has_member(int tenant, int group, int account) {
    if (group_is_inactive(tenant, group)) return false;
    const group_cache_entry* entry = cached_group(tenant, group);
    return entry && entry->members.contains(account);
}

bool group_has_member_or_owner(int tenant, int group, int account) {
    if (group_is_inactive(tenant, group)) return false;
    const group_cache_entry* entry = cached_group(tenant, group);
    if (!entry) return false;
    // An owner of 0 means none. Without that test an account of 0 would pass as owner of every
    // group that has no owner. The owner need not be a member.
    if (entry->owner != 0 && entry->owner == account) return true;
    return entry->members.contains(account);
}

void group_delete(int tenant, int group) {
    str tenant_text(tenant);
    // A group id from a request of one tenant must not reach another tenant's
    // group (nor get round the protection of that tenant's default group).
    if (tenant <= 0 || group <= 0 || !groups::rows.exists(group) || !groups::rows.get(group, groups::domain).equals(tenant_text)) {
        log_wanted wanted = group_log_wanted(4, tenant);
        if (wanted.any()) {
            str line;
            str_format_2(line, "Group %d not found in tenant %d", format_arg_int(group), format_arg_int(tenant));
            group_log(wanted, 4, tenant, line);
        }
        return;
    }
    // Only the last group with the default member text is protected. If two groups of the tenant
    // have it, either can be deleted, and the one that remains is then kept.
    if (groups::rows.get(group, groups::members).equals(default_members) &&
        groups::rows.count(groups::domain, tenant_text, groups::members, default_members) == 1) {
        log_wanted wanted = group_log_wanted(9, tenant);
        if (wanted.any()) {
            str line;
            str_format_1(line, "Can't delete the default group \"%s\"", format_arg_str(group_name(group)));
            group_log(wanted, 9, tenant, line);
        }
        return;
    }
    // The permission rows go first, while the group they refer to still exists, and the rebuild
    // comes last so that it reads the tables without either.
    group_permissions::rows.delete_rows(group_permissions::ref, str(group));
    groups::rows.delete_row(group);
    group_cache_rebuild(tenant);
}

int_set group_members_from_text(int tenant, const str& group_name_text, const str& text) {
    json_value list = json_value::from_text(text);
    // Anything but an object, such as the default text, means all active extensions of the tenant.
    if (list.type() != json_type_object) return active_extensions(tenant);
    bool except = list.has_array(key_except);
    // "except" starts full and removes, "specific" starts empty and adds. With extensions 40, 41
    // and 42 active, {"except":["41"]} gives 40 and 42, and {"specific":["41"]} gives 41.
    int_set members = except ? active_extensions(tenant) : int_set();
    for (const json_value& item : list.get_array(except ? key_except : key_specific).array_items()) {
        if (item.type() != json_type_string) continue;
        int account = account_find_by_alias(tenant, item.text_value());
        // A name that leads to an account of another type is treated like an unknown one: it
        // changes nothing and is logged as not found.
        if (account && account_is_extension(account)) {
            if (except) members.erase(account);
            else members.insert(account);
            continue;
        }
        // Callers that want no log lines pass an empty group name.
        if (group_name_text.empty()) continue;
        log_wanted wanted = group_log_wanted(5, tenant);
        if (wanted.any()) {
            str line;
            str_format_2(line, "Group member %j in group %s not found", format_arg_str(item.text_value()),
                         format_arg_str(group_name_text));
            group_log(wanted, 5, tenant, line);
        }
    }
    return members;
}

// Reads the stored text and not the cache, because the cached set does not keep the order of the
// list. The group's flag is not consulted.
std::vector<int> group_members_ordered(int tenant, int group) {
    std::vector<int> out;
    json_value list = json_value::from_text(groups::rows.get(group, groups::members));
    if (list.type() == json_type_object && list.has_array(key_specific)) {
        for (const json_value& item : list.get_array(key_specific).array_items()) {
            if (item.type() != json_type_string) continue;
            int account = account_find_by_alias(tenant, item.text_value());
            // Keeps the order in which the names were written, and a name listed twice appears
            // twice.
            if (account > 0 && account_is_extension(account)) out.push_back(account);
        }
        return out;
    }
    int_set members = active_extensions(tenant);
    if (list.type() == json_type_object && list.has_array(key_except))
        for (const json_value& item : list.get_array(key_except).array_items())
            if (item.type() == json_type_string) members.erase(account_find_by_alias(tenant, item.text_value()));
    // These members have no written order, so they are sorted by account name.
    std::vector<std::pair<str, int>> named;
    for (int account : members) named.emplace_back(account_name(account), account);
    std::stable_sort(named.begin(), named.end(),
                     [](const std::pair<str, int>& a, const std::pair<str, int>& b) { return a.first < b.first; });
    for (const auto& entry : named) out.push_back(entry.second);
    return out;
}

str group_members_to_text(int tenant, const str& old_text, const int_set& members) {
    json_value old_list = json_value::from_text(old_text);
    // The form of the old text is kept, a plain string counting as "except". In that form,
    // extensions added later become members by themselves.
    bool except = old_list.type() == json_type_string ||
                  (old_list.type() == json_type_object && old_list.has_array(key_except));
    int_set listed = members;
    if (except) {
        // "except" has to store the complement: with 40, 41 and 42 active and members 40 and 42,
        // the text becomes {"except":["41"]}. Under "specific" the same members give
        // {"specific":["40","42"]}.
        listed = active_extensions(tenant);
        listed.erase_all(members);
    }
    str names;
    for (int account : listed) {
        if (!names.empty()) names += ',';
        str quoted;
        str_format_1(quoted, "%j", format_arg_str(account_name(account)));
        names += quoted;
    }
    str out;
    // The names were quoted one by one above, so the joined list goes in with %s; a second %j
    // would quote it as a single string.
    str_format_1(out, except ? "{\"except\":[%s]}" : "{\"specific\":[%s]}", format_arg_str(names));
    return out;
}
