// The save log's record and the layout of its files: how a save is encoded
// and summed, how a log file starts, and how its whole records are read back.
// Private to the save log's own files (storage/save_log*.cpp).
#pragma once
#include "core/malloc_memory.h"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/types.h>

namespace save_log_internal {

inline uint64_t fnv1a(const char* data, size_t length) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < length; i++) h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    return h;
}

// ---- the record ----
// magic, body length, sequence number, kind, name length, name, text, checksum
// of everything before it. Little-endian, as written by this machine.
constexpr uint32_t record_magic = 0x32534c51;   // "QLS2": summed by record_sum
// Written by earlier builds and still read: summed byte by byte with fnv1a.
constexpr uint32_t record_magic_bytewise = 0x31534c51;   // "QLS1"
constexpr size_t header_bytes = 4 + 4 + 8 + 1 + 2;
constexpr size_t trailer_bytes = 8;
constexpr size_t name_most = 255;
constexpr char kind_write = 'w';
constexpr char kind_remove = 'x';

// One record as the applier keeps it: its encoded bytes (what is written to the
// log again after a failure) and where its parts lie in them.
struct record {
    uint64_t seq;
    char kind;
    char* bytes;         // malloc'd, the whole encoded record
    size_t length;       // of bytes
    const char* name;    // in bytes, not terminated
    size_t name_length;
    const char* text;    // in bytes
    size_t text_length;
    // The caller knew the file not to exist (a row that never had one): it is
    // made unnamed and linked, and there is no old inode to hold across a
    // rename. Only a hint: were it wrong, the link fails and the rename
    // replaces the file, letting the old inode go inside it, on the applier;
    // and a removal in the same pass leaves that file alone (a table is wrong
    // only about an empty file, which its loading passed over as no row).
    bool fresh;
};

inline void free_record(record& r) { free(r.bytes); }

// The record's encoded bytes (malloc'd; total is their length), summed. The
// name is 1 to name_most bytes, the text less than 2 GB.
char* encode_record(uint64_t seq, char kind, const char* name, size_t name_length, const char* text,
                    size_t text_length, size_t& total);
// Decodes one record at data (at most available bytes); false when what is
// there is not a whole, intact record.
bool decode(const char* data, size_t available, record& r);
// The record numbered anew, in this build's form.
void renumber_record(record& r, uint64_t seq);

// ---- a directory's log files ----
// A log file begins with a header: magic, four bytes of nothing, and the
// lowest sequence number its records may have. Emptying a file rewrites the
// header with a new start and lets the following records overwrite the old
// ones in place: a sync of the log then writes only data, no size change
// through the file system's journal. Replay stops at the first record that is
// not whole or lies below the start (one left from an earlier filling). A
// file without the header (written before it existed) holds records from
// its first byte.
constexpr uint32_t header_magic = 0x31484c51;   // "QLH1"
constexpr size_t file_header_bytes = 16;
// An emptied file larger than this is cut back, so that one burst does not
// keep its size for ever.
constexpr off_t file_keep_most = 8L * 1024 * 1024;

inline constexpr const char* log_names[2] = {"saves-0.log", "saves-1.log"};

bool pwrite_all(int fd, const char* data, size_t length, off_t at);
// The records' bytes at the log's end, in as few calls as the kernel takes
// them whole (for a regular file, all of them unless the disk is full).
bool pwrite_records(int fd, const record* records, int n, off_t at);
// Empties a log file for records from start on; false when it could not.
bool start_file(int fd, uint64_t start, off_t size);

// What read_log_records found in a log file.
struct log_file_read {
    off_t size = 0;        // of the file
    off_t end = 0;         // after its last whole record
    uint64_t start = 0;    // its header's, 0 without one
    uint64_t newest = 0;   // the highest sequence number of its records
};
// The log file's whole records from its header's start on, appended to found
// in file order; they point into content, which holds the file.
void read_log_records(int fd, mvector<char>& content, mvector<record>& found, log_file_read& read);

}  // namespace save_log_internal
