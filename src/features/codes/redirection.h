// Redirection of auto attendants, hunt groups and queues from a phone: a
// night-mode entry "#t" put in front of the account's mode and destination
// lists, changed or removed.
#pragma once

class str;

// 1 when the dialling account has "redir" toward the target (whether or not
// anything changed), else 0. An empty destination clears; a destination that
// the dialling account could not forward to is refused (0, nothing changed).
int redirection_set(int tenant, int account, int target, const str& table_name, const str& mode_column,
                    const str& destination_column, const str& destination);
// redirection_set for every account of the tenant of that type, in ascending
// id order; the number of accounts it was allowed for.
int redirection_set_all(int account, int tenant, const str& table_name, const str& mode_column,
                        const str& destination_column, const str& destination);
