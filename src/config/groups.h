// Groups and permissions: every right of an account over itself or over another
// account is a named permission carried by the account's groups. Checks answer
// from a per-tenant cache that group_cache_rebuild renews after every change of
// the tenant's groups, accounts or account names.
#pragma once
#include "core/int_set.h"
#include "core/str.h"
#include <cstdint>
#include <map>
#include <vector>

// Scope kinds; readers treat listed and all-but-listed alike (accounts holds the
// covered ones) and use the group's members for group_scope_members.
enum group_scope_kind : int {
    group_scope_everyone = 0,
    group_scope_members = 1,
    group_scope_listed = 2,
    group_scope_all_but_listed = 3,
};

struct group_permission_scope {
    int kind = group_scope_listed;
    int_set accounts;   // for group_scope_members a copy of the members at the rebuild
};

struct group_cache_entry {
    std::map<str, group_permission_scope> permissions;
    int_set members;
    int32_t owner = 0;   // the account owning a personal group; 0 for a tenant-wide one
};

// ---- the cache ----
// Rebuilds the tenant's groups, account groups and permission holders from the
// tables; a tenant without a domains row is dropped from the cache.
void group_cache_rebuild(int tenant);
// A new account of the tenant, named and typed: answers what a rebuild would.
// Where every group of the tenant takes its members and scopes from plain
// words ("public", "members"), which a new account joins by its type alone,
// the cache learns of it in place of a rebuild, which walks every account of
// the tenant; anything else (a list of names, which may name the new
// account, or a cache behind the tables) rebuilds.
void group_cache_account_added(int tenant, int account);
// Forgets every tenant's entries, for a start that rebuilds those of the
// tenants it loaded: a tenant of the tables before is not answered for.
void group_cache_clear();
// The groups the account is a member of (owners are not members); empty when
// the tenant or the account has none.
int_set group_account_groups(int tenant, int account);
// The cached entry of a group; nullptr when absent. Valid until the next rebuild.
const group_cache_entry* group_cache_find(int tenant, int group);
// The scope of a permission in an entry; nullptr when the group has none.
const group_permission_scope* group_scope_find(const group_cache_entry& entry, const str& name);

// ---- checks ----
// The fourteen permissions an account holds for itself (asked with
// group_permission); every other name is asked towards a target account.
bool permission_without_target(const str& name);
bool group_permission(int tenant, int account, const str& name);
bool group_permission_for(int tenant, int account, int target, const str& name);
// Some active group of the account covers at least one account with the name.
bool group_permission_for_anyone(int tenant, int account, const str& name);
// The tenant's active accounts (of that type table when type is not empty) that
// the account's groups cover with the name.
int_set group_permission_targets(int tenant, int account, const str& name, const str& type);
// The members of every group that has the permission (without target) at the
// last rebuild, whatever its scope and activity.
int_set group_permission_holders(int tenant, const str& name);
// The tenant's accounts whose active groups grant the permission (without target) now.
int_set domain_accounts_with_permission(int tenant, const str& name);
bool group_grants_permission(int tenant, int group, const str& name);
bool group_grants_permission_for(int tenant, int group, int target, const str& name);

// ---- groups and members ----
// A group tied to a service flag is inactive while the flag is not set.
bool group_is_inactive(int tenant, int group);
int_set group_member_set(int tenant, int group);
bool group_has_member(int tenant, int group, int account);
bool group_has_member_or_owner(int tenant, int group, int account);
// Deletes a group of the tenant with its permissions and rebuilds the cache; the
// tenant's last default group ("public" members) and a group of another tenant
// are left alone.
void group_delete(int tenant, int group);
// The extensions a member list names: {"except":[...]} all active extensions but
// those, another object those of its "specific" array, anything else all.
int_set group_members_from_text(int tenant, const str& group_name, const str& text);
// The group's members in list order: a "specific" list in its own order (the
// names that resolve to no extension left out), else the active extensions
// (less an "except" list) by name.
std::vector<int> group_members_ordered(int tenant, int group);
// The member list text for a new member set, in the form of the old text.
str group_members_to_text(int tenant, const str& old_text, const int_set& members);
