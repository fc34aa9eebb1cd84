#include "clients/root_database.h"
#include "core/log.h"
#include "core/str.h"

namespace {
bool load_pending = false;
}

bool root_database_load_pending() { return load_pending; }

void root_database_set_load_pending(bool pending) { load_pending = pending; }

// Without a database client the synchronisation fails at once, and the start
// goes on with the data it has. The address may carry credentials: not logged.
void root_database_connect(const str&, bool) {
    LOG_AT(log_mongodb, 1, 0, str("Root database: no database client available"));
    load_pending = false;
}

void root_db_fetch_file(const str&, const str&, void (*)(const str&, const str&, const str&)) {}
