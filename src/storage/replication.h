// The tables' side of the replication to the external root database: they hand
// over every saved row and every deleted row here. The root database's client,
// which lives above the storage, registers both at start-up; without it both
// calls do nothing.
#pragma once
#include "core/registry.h"
#include <map>

class str;

// The row as plain column values (every declared column, none encrypted), keyed
// in the root database by its object id.
// Filled by the root database replication.
extern provider<void(const str& table, int id, const std::map<str, str>& row, const str& object_id)> replicate_row;
// Filled by the root database replication.
extern provider<void(const str& table, int id, const str& object_id)> replicate_row_delete;
// A recorded file of the tenant copied to the root database.
// Filled by the root database replication.
extern provider<void(int tenant, const str& path)> replicate_audio_file;
// Whether the root database's client "@" exists and the row write is there.
bool root_database_client_registered();
// Told by the client's side when "@" is made or goes.
void root_database_client_set_present(bool present);
