/*
 * Sets, changes and clears the "#t" entry at the head of two blank-separated lists, a group's
 * modes and its destinations. redirection_table_of finds the table and columns for an account
 * type, redirection_set edits one group, and redirection_set_all repeats that for the groups of
 * one type in a tenant. Both lists have to gain or lose their first entry together, or the later
 * modes would stand beside the wrong destinations.
 */
#include "features/codes/redirection.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/attendants.h"
#include "config/columns/hunts.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "core/format.h"
#include "core/log.h"
#include "features/queues/queue_callback_notify.h"
#include "storage/object_store.h"
#include "storage/table.h"

namespace {

const str blanks(" \t\r\n");

str first_word(const str& list) {
    int blank = list.find(' ');
    return blank < 0 ? list : list.substr(0, blank);
}

// A list of one word leaves nothing, so removing the last entry empties the cell.
str without_first(const str& list) {
    int blank = list.find(' ');
    return blank < 0 ? str() : list.substr(blank + 1);
}

void log_change(int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_app, 6, tenant, text); }

}  // namespace

const redirection_table redirection_tables[3] = {
    {&attendants_table_name, &attendants::rows, attendants::flag, attendants::night},
    {&hunts_table_name, &hunts::rows, hunts::flag, hunts::night},
    {&acds_table_name, &acds::rows, acds::flag, acds::night},
};

const redirection_table* redirection_table_of(const str& type) {
    for (const redirection_table& kind : redirection_tables)
        if (type == *kind.name) return &kind;
    return nullptr;
}

int redirection_set(int tenant, int account, int target, const redirection_table& kind, const str& destination) {
    if (!group_permission_for(tenant, account, target, str("redir"))) return 0;
    // A user allowed to redirect would otherwise send the tenant's calls to any
    // number at its cost, past the checks on the user's own forwarding.
    if (!destination.empty() && !call_forward_permitted(tenant, account, destination)) return 0;
    table& t = *kind.rows;
    const column mode_column = kind.mode, destination_column = kind.destination;
    // The id in the users row is a row number in the type's own table, so kind has to match the
    // target's type; with another kind the number would point at an unrelated row.
    int row = users::rows.get(target, users::id).to_int();
    str modes = t.get(row, mode_column);
    str targets = t.get(row, destination_column);
    str name = account_name(target);
    str tenant_name = domain_name(tenant);
    bool active = first_word(modes) == "#t";
    if (destination.empty()) {
        if (!active) return 1;
        log_change(tenant, format_text("Clearing redirection for %s in domain %s",
                                       {format_arg_str(name), format_arg_str(tenant_name)}));
        // Modes "#t 9-17" with destinations "200 300" become "9-17" and "300".
        t.set(row, mode_column, without_first(modes), false, true);
        t.set(row, destination_column, without_first(targets), true, true);
        return 1;
    }
    if (!active) {
        log_change(tenant, format_text("Setting redirection for %s in domain %s to %s",
                                       {format_arg_str(name), format_arg_str(tenant_name), format_arg_str(destination)}));
        // The reverse of clearing: "9-17" and "300" become "#t 9-17" and "200 300". The trim
        // removes the blank left over when a list was empty.
        t.set(row, mode_column, (str("#t ") + modes).trim(blanks), false, true);
        t.set(row, destination_column, (destination + str(" ") + targets).trim(blanks), true, true);
        if (kind.rows == &acds::rows) acd_close_queue(target, destination);
        return 1;
    }
    log_change(tenant, format_text("Changing redirection for %s in domain %s to %s",
                                   {format_arg_str(name), format_arg_str(tenant_name), format_arg_str(destination)}));
    // The mode list already starts with "#t", so just the first destination is swapped: "200 300"
    // becomes "400 300".
    t.set(row, destination_column, (destination + str(" ") + without_first(targets)).trim(blanks), true, true);
    return 1;
}

int redirection_set_all(int account, int tenant, const redirection_table& kind, const str& destination) {
    int allowed = 0;
    // A group that refuses the change adds 0 and the walk goes on. The account comes before the
    // tenant in this parameter list, unlike in redirection_set.
    for (int target : users::rows.find_all(users::domain, str(tenant), users::type, *kind.name))
        allowed += redirection_set(tenant, account, target, kind, destination);
    return allowed;
}
