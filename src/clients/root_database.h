// The external root database (MongoDB) as the start-up sees it: the flag that
// the start-up waits on and the file fetch of the media requests. The MongoDB
// and MariaDB clients will enter their connections in the server loop's
// descriptor table (groups mongodb and mariadb) when they open them.
#pragma once

class str;

// Set by the start-up when it connects to the root database; cleared when the
// initial synchronisation finished or failed.
bool root_database_load_pending();
void root_database_set_load_pending(bool pending);
// The start-up's connection to the root database: with save_all the system's
// data is written into it, else the tenants are read from it.
void root_database_connect(const str& address, bool save_all);
// Fetches a file from the root database and calls back with its name, content
// and the keep text. Does nothing until the root database client exists.
void root_db_fetch_file(const str& keep, const str& file_name,
                        void (*done)(const str& name, const str& content, const str& keep));
