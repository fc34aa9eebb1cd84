// The external root database (MongoDB) as the start-up sees it: the flag that
// the start-up waits on, the connection of the client "@" and the file fetch
// of the media requests.
#pragma once
#include "core/registry.h"
#include <cstdint>

class str;

// root_sync_pending: set by the start-up when it connects to the root
// database; cleared when the initial synchronisation finished or failed.
bool root_database_load_pending();
void root_database_set_load_pending(bool pending);
// The start-up's connection of the client "@" to the URL, with the read of
// the tenants or the copy of the system's data as the ready callback. Without
// a ready callback the synchronisation ends at
// once and the start goes on with the local data.
void root_database_connect(const str& url, void (*ready)());
// The hosts and ports of the last URL connected, for log lines: the URL's
// user and password are left out.
str root_database_address();
// The file fetch's callback: the owner tenant, the argument text handed back
// untouched, the path, the content (empty when the root holds no piece) and
// the writing time of its first piece.
using root_file_fetched = void (*)(int tenant, const str& argument, const str& path, const str& content,
                                   int64_t time);
// Reads a file of the root database; requests for one path share a query.
// Filled by the root database replication.
extern provider<void(const str& argument, const str& path, root_file_fetched done)> file_fetch_start;
