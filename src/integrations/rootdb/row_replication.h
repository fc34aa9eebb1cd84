// Single rows between the tables and the root database: every saved row of a
// persistent memory table is upserted as its document into its tenant's
// database, and the tenant import stores documents back into rows.
#pragma once
#include "core/str.h"
#include <map>

void replicate_row_write(const str& table_name, int id, const std::map<str, str>& cells, const str& object_id);
// A deleted row's document leaves the root database, or a later import
// elsewhere would bring the row back.
void replicate_row_remove(const str& table_name, int id, const str& object_id);
// The document's field map (with "_id") stored into the row of that object id,
// or a new one, of the importing tenant.
void import_row(int tenant, const str& table_name, const std::map<str, str>& fields);
// Registers the row write with the table storage.
void row_replication_start();
// Tests: the databases already seen shared by two tenants are forgotten.
void row_replication_clear();
