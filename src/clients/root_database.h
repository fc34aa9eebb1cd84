// The external root database (MongoDB) and the MariaDB connections as the
// start-up and the server loop see them: the flag that the start-up waits on,
// the connections the loop polls, and the file fetch of the media requests.
#pragma once

class str;
class poll_set;

// Set by the start-up when it connects to the root database; cleared when the
// initial synchronisation finished or failed.
bool root_database_load_pending();
void root_database_set_load_pending(bool pending);
// The start-up's connection to the root database: with save_all the system's
// data is written into it, else the tenants are read from it.
void root_database_connect(const str& address, bool save_all);
// Fetches a file from the root database and calls back with its name, content
// and the keep text.
void root_db_fetch_file(const str& keep, const str& file_name,
                        void (*done)(const str& name, const str& content, const str& keep));

// The server loop's socket groups 11 (MongoDB) and 12 (MariaDB).
void mongodb_connections_poll_add(poll_set& set);
int mongodb_connections_serve(poll_set& set);
bool mongodb_connections_have(int fd);
void mariadb_connections_poll_add(poll_set& set);
int mariadb_connections_serve(poll_set& set);
bool mariadb_connections_have(int fd);
