// The tenants the root database holds, read once at start-up from its
// "domains" collection: each tenant database with its display name and
// aliases, and the aliases' index. Also the cursor read the readers of the
// root database share.
#pragma once
#include "clients/bson.h"
#include "core/str.h"
#include <cstdint>
#include <map>
#include <vector>

struct tenant_directory_entry {
    std::vector<str> aliases;
    str display;
};

// ---- cursor read ----
// As clients/mongodb_client.h declares it.
using mongodb_reply_callback = void (*)(const str& context, const str& document);
// Sends the find document to "<database>.$cmd" on the client "@"; false when
// that client does not exist.
bool root_cursor_find(const str& database, const str& find_document, mongodb_reply_callback callback,
                      const str& context);
// The documents of the reply's cursor array ("firstBatch" or "nextBatch") in
// index order; the cursor id, 0 when the reply holds no cursor.
int64_t root_cursor_batch(const str& reply, const str& array_name, std::vector<bson_map>& documents);
// The getMore of the cursor on the collection; false without the client "@".
bool root_cursor_more(const str& database, int64_t cursor_id, const str& collection,
                      mongodb_reply_callback callback, const str& context);
// The root client's own database, "pbx" without the client.
str root_database_name();

// ---- the directory ----
// The ready callback of the start-up's connection: reads "domains".
void tenant_directory_load();
void tenant_directory_on_reply(const str& context, const str& document);
// The database of a tenant named by one of its aliases (exact), or empty.
str tenant_directory_database(const str& alias);
int tenant_directory_count();
// A JSON array of the entries of that page (counted from 1) in database
// order; "[]" for a page or size below 1 or past the end.
str tenant_directory_page(int page, int size);
const std::map<str, tenant_directory_entry>& tenant_directory();
// Tests: the directory and the index emptied.
void tenant_directory_clear();
// Registers the directory's lookups for the registrar.
void tenant_directory_start();
