// The external root database (MongoDB) as the start-up sees it: the flag that
// the start-up waits on, the connection of the client "@" and the file fetch
// of the media requests.
#pragma once

class str;

// root_sync_pending: set by the start-up when it connects to the root
// database; cleared when the initial synchronisation finished or failed.
bool root_database_load_pending();
void root_database_set_load_pending(bool pending);
// The start-up's connection of the client "@" to the URL, with the read of
// the tenants or the copy of the system's data as the ready callback. Without
// a ready callback (the copy is not there yet) the synchronisation ends at
// once and the start goes on with the local data.
void root_database_connect(const str& url, void (*ready)());
// The hosts and ports of the last URL connected, for log lines: the URL's
// user and password are left out.
str root_database_address();
// Fetches a file from the root database and calls back with its name, content
// and the keep text. Does nothing until the root database client exists.
void root_db_fetch_file(const str& keep, const str& file_name,
                        void (*done)(const str& name, const str& content, const str& keep));
