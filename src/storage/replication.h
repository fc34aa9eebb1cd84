// The tables' side of the replication to the external root database: they hand
// over every saved row and every deleted row here. Without a root database
// client nothing is installed and both calls do nothing; the client code,
// which lives above the storage, installs its handlers at start-up.
#pragma once
#include <map>

class str;

using replication_row_handler = void (*)(const str& table, int id, const std::map<str, str>& row,
                                         const str& object_id);
using replication_delete_handler = void (*)(const str& table, int id, const str& object_id);

// Start-up of the root database's client (registered under the name "@").
// Passing null handlers unregisters it.
void replication_install(replication_row_handler row, replication_delete_handler row_delete);
// Whether the root database's client is registered.
bool root_database_client_registered();

// The row as plain column values (every declared column, none encrypted), keyed
// in the root database by its object id. Does nothing when no client is installed.
void replicate_row(const str& table, int id, const std::map<str, str>& row, const str& object_id);
void replicate_row_delete(const str& table, int id, const str& object_id);
