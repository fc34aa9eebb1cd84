// Where a row lives in the root database: a tenant's name gives the name of
// its database, and the table catalogue gives the tenant that owns a row of a
// replicated table (0 for the system and for tables it does not know).
#pragma once

class str;

// Lower case, with the characters a database name may not hold written as
// "_"; at most 63 bytes.
str sanitize_database_name(const str& name);
int table_owner_tenant(const str& table_name, int id);
// The tenant of the users row whose type row this is; 0 when none is.
int account_row_tenant(int id, const str& table_name);

// Registers the naming and the row owners for the scripts.
void root_naming_start();
