// Media files in the root database: the root-database name of a local file
// (accounts by name instead of id), the tenant that owns it, and the copy of a
// file into its tenant's "files" collection in pieces.
#pragma once
#include <cstdint>

class str;

constexpr int root_file_piece = 262144;

// Empty when the file is not replicated. The tenant is not used.
str root_file_name(int tenant, const str& local_name);
int recording_file_owner(const str& local_name);
// The tenant's database ("files" lives there); the root client's own for 0.
str root_file_database(int tenant);
// Copies one local file (older copies deleted first; a missing or empty file
// only deletes them). Nothing without the root database client.
void replicate_audio_file_copy(int tenant, const str& local_name);
// content_type "audio/wav" stores the samples with the type "wav/<tag>/<channels>".
void insert_file_document(int tenant, const str& root_name, const str& content_type, const str& content,
                          int64_t now);
void delete_file_documents(int tenant, const str& root_name);
// Every file below the folder that belongs to the tenant.
void replicate_directory(int tenant, const str& folder);
// Registers the copy with the table storage's hook.
void file_replication_start();
