/*
 * Carries out the side effects of changing a group's permissions: replacing the stored rows,
 * logging the new names and dropping stale address-book views. The two scope texts for
 * group_adrbook_scope_changed have to be read separately, the old one before
 * group_permissions_store deletes its row.
 */
#include "config/group_changes.h"
#include "config/adrbook_list.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "core/format.h"
#include "storage/table.h"
#include "util/json.h"

namespace {
const str adrbook_permission("adrbook");
}  // namespace

str group_adrbook_scope(int, int group) {
    int row = group_permissions::rows.find(group_permissions::ref, str(group), group_permissions::name, adrbook_permission);
    return row > 0 ? group_permissions::rows.get(row, group_permissions::scope) : str();
}

void group_adrbook_scope_changed(int tenant, const str& old_scope, const str& new_scope) {
    if (old_scope == new_scope) return;
    // The empty group name: unknown names are not logged here.
    int_set before = group_members_from_text(tenant, str(), old_scope);
    int_set after = group_members_from_text(tenant, str(), new_scope);
    // Accounts in both sets keep their view. With {1,2} before and {2,3} after, 3 is dropped
    // first, then 1, and 2 is left alone.
    for (int account : after)
        if (!before.contains(account)) adrbook_cache_invalidate(account);
    for (int account : before)
        if (!after.contains(account)) adrbook_cache_invalidate(account);
}

void group_permissions_store(int tenant, int group, const json_value& body, const event_origin& origin) {
    const json_value& permissions = body.get_object(str("permissions"));
    // The old rows go before the body is looked at, so a body without a "permissions" object
    // leaves the group with none and logs an empty list of names.
    group_permissions::rows.delete_rows(group_permissions::ref, str(group));
    str names;
    if (permissions.type() == json_type_object) {
        for (const auto& [name, scope] : permissions.object_members()) {
            int row = group_permissions::rows.new_row(false);
            // The string's content is stored as it is and later parsed as JSON by the group cache,
            // so the word members has to arrive with its own quotes inside the string.
            group_permissions::rows.set(row, group_permissions::scope, scope.type() == json_type_string ? scope.text_value() : str(),
                                  false, false);
            group_permissions::rows.set(row, group_permissions::name, name, false, false);
            // Set last, so that a search by group cannot find the row before its scope and name
            // are filled in.
            group_permissions::rows.set(row, group_permissions::ref, str(group), true, true);
            if (!names.empty()) names += ' ';
            names += name;
        }
    }
    extlog_add_for_domain(tenant, origin,
                          format_text("Set group %j permission to %j",
                                      {format_arg_str(groups::rows.get(group, groups::name)), format_arg_str(names)}));
}
