// An account's emergency location as the REST user settings write it: the
// account's `location` cell names a `locations` row of its tenant, shared by
// every account (and the tenant's default) with the same eleven fields.
#pragma once
#include <map>

class str;

// The eleven fields by name (missing ones count as empty). An equal current
// location only gets a new timestamp; else the old row is released (deleted
// when no account's `location` and no tenant's `default_location` names it),
// an equal row of the tenant is linked or a new one made (none when every
// field is empty), and the account's `location` holds its id or nothing. The
// account_set_location provider.
void account_location_set(int tenant, int account, const std::map<str, str>& fields);
