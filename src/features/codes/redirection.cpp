#include "features/codes/redirection.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "config/catalogue.h"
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

str without_first(const str& list) {
    int blank = list.find(' ');
    return blank < 0 ? str() : list.substr(blank + 1);
}

void log_change(int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_app, 6, tenant, text); }

}  // namespace

int redirection_set(int tenant, int account, int target, const str& table_name, const str& mode_column,
                    const str& destination_column, const str& destination) {
    if (!group_permission_for(tenant, account, target, str("redir"))) return 0;
    // A user allowed to redirect would otherwise send the tenant's calls to any
    // number at its cost, past the checks on the user's own forwarding.
    if (!destination.empty() && !call_forward_permitted(tenant, account, destination)) return 0;
    table& t = table_by_name(table_name);
    int row = users::rows.get(target, users::id).to_int();
    str modes = t.get(row, column_named(t, mode_column));
    str targets = t.get(row, column_named(t, destination_column));
    str name = account_name(target);
    str tenant_name = domain_name(tenant);
    bool active = first_word(modes) == "#t";
    if (destination.empty()) {
        if (!active) return 1;
        log_change(tenant, format_text("Clearing redirection for %s in domain %s",
                                       {format_arg_str(name), format_arg_str(tenant_name)}));
        t.set(row, column_named(t, mode_column), without_first(modes), false, true);
        t.set(row, column_named(t, destination_column), without_first(targets), true, true);
        return 1;
    }
    if (!active) {
        log_change(tenant, format_text("Setting redirection for %s in domain %s to %s",
                                       {format_arg_str(name), format_arg_str(tenant_name), format_arg_str(destination)}));
        t.set(row, column_named(t, mode_column), (str("#t ") + modes).trim(blanks), false, true);
        t.set(row, column_named(t, destination_column), (destination + str(" ") + targets).trim(blanks), true, true);
        if (table_name == acds_table_name) acd_close_queue(target, destination);
        return 1;
    }
    log_change(tenant, format_text("Changing redirection for %s in domain %s to %s",
                                   {format_arg_str(name), format_arg_str(tenant_name), format_arg_str(destination)}));
    t.set(row, column_named(t, destination_column), (destination + str(" ") + without_first(targets)).trim(blanks), true, true);
    return 1;
}

int redirection_set_all(int account, int tenant, const str& table_name, const str& mode_column,
                        const str& destination_column, const str& destination) {
    int allowed = 0;
    for (int target : users::rows.find_all(users::domain, str(tenant), users::type, table_name))
        allowed += redirection_set(tenant, account, target, table_name, mode_column, destination_column, destination);
    return allowed;
}
