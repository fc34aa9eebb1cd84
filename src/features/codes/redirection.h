// Redirection of auto attendants, hunt groups and queues from a phone: a
// night-mode entry "#t" put in front of the account's mode and destination
// lists, changed or removed.
#pragma once

#include "storage/column.h"

class str;
class table;

// A group type that takes a redirection: its table with the columns that hold
// the mode and destination lists.
struct redirection_table {
    const str* name;
    table* rows;
    column mode;
    column destination;
};

// The types, in the order a redirection of all groups walks them: auto
// attendants, hunt groups, queues.
extern const redirection_table redirection_tables[3];
// The entry of an account type; nullptr for a type that takes no redirection.
const redirection_table* redirection_table_of(const str& type);

// 1 when the dialling account has "redir" toward the target (whether or not
// anything changed), else 0. An empty destination clears; a destination that
// the dialling account could not forward to is refused (0, nothing changed).
int redirection_set(int tenant, int account, int target, const redirection_table& kind, const str& destination);
// redirection_set for every account of the tenant of that type, in ascending
// id order; the number of accounts it was allowed for.
int redirection_set_all(int account, int tenant, const redirection_table& kind, const str& destination);
