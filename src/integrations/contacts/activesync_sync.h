// The ActiveSync conversation once the server is known: FolderSync for the
// folder of the wanted type, a first Sync for its key, then Sync batches
// whose contacts go into the extension's personal address book and whose
// calendar items go to the meetings reader.
#pragma once
#include "core/str.h"

class http_headers;
struct activesync_account;

void activesync_folder_sync(activesync_account& record);
void activesync_initial_sync(activesync_account& record, const str& server_id);
void activesync_sync(activesync_account& record, const str& sync_key, const str& collection_id);
void activesync_folder_sync_response(const str& key, const str& host, const str& path, int code, const str& body,
                                     const http_headers& headers);
void activesync_initial_sync_response(const str& key, const str& host, const str& path, int code, const str& body,
                                      const http_headers& headers);
void activesync_sync_response(const str& key, const str& host, const str& path, int code, const str& body,
                              const http_headers& headers);
void activesync_read_folders(activesync_account& record, const str& body);
void activesync_read_initial_sync(activesync_account& record, const str& body);
void activesync_read_sync(activesync_account& record, const str& body);
void activesync_store_contacts(activesync_account& record, const str& commands);
// The request bodies, fixed WBXML byte sequences.
str activesync_folder_sync_body();
str activesync_sync_body(const str& sync_key, const str& collection_id);
// The command URL: server, command, the local part of the user.
str activesync_command_url(const activesync_account& record, const char* command);

// Sync answers with MoreAvailable that one folder conversation follows.
constexpr unsigned activesync_batches_most = 1000;
