// The one tar layout every archive of the system uses (configuration archives,
// tenant backups, provisioning bundles, streamed replies): 512-byte header
// blocks with octal fields, no magic, no long names, no end blocks written.
// The reader takes what GNU tar and the old layout write alike.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <map>

constexpr int tar_block_size = 512;
// Offsets of the header fields the system reads.
constexpr int tar_size_offset = 124;
constexpr int tar_size_digits = 11;
constexpr int tar_type_offset = 156;

// The lowest `digits` octal digits of the value, most significant first.
str tar_octal(uint64_t value, int digits);
// The checksum field of a header block whose checksum field holds eight
// blanks: six octal digits of the unsigned byte sum and a NUL (7 bytes).
str tar_checksum_text(const str& header);
// The 512-byte header block of a file entry (mode 0100644, owner 500, group
// 100, type '0'); the name is copied unchecked.
str tar_header(const str& name, uint64_t size, int64_t mtime);
// Zero bytes that fill an entry of that size up to whole blocks.
int tar_padding(uint64_t size);
// The octal value of a field: blanks skipped, any other byte than 0 to 7 (NUL
// included) gives -1.
int64_t tar_octal_value(const str& field);
// The entry name of the header block at the front of the remaining archive:
// the bytes before a NUL within the first 99 bytes, each 33 to 127; empty
// when there is no such name.
str tar_entry_name(const str& text);

// One header as the reader met it.
struct tar_entry {
    str name;
    int64_t size = 0;
    char type = 0;
    int content_offset = 0;   // where the entry's bytes begin in the archive
    bool truncated = false;   // the archive ends before size bytes of content
};

enum class tar_step : uint8_t {
    entry,      // an entry was read; the offset is past its content and padding
    end,        // nothing but zero blocks up to the end
    not_tar,    // a block that is neither a named header nor all zero
    bad_size,   // a named header whose size field is not octal
};

// A file entry: type '0', or NUL as the old layout (GNU tar's --format=v7)
// writes it.
bool tar_is_file_type(char type);
// Reads the entry at offset, skipping whole zero blocks first.
tar_step tar_next_entry(const str& archive, int& offset, tar_entry& entry);
// The file entries of an archive by name (a later entry replaces an earlier
// one); reading stops, with its log line, at a block that is no header, a size
// that is not octal or an entry that is no file. What was read stays. True
// when the archive was read to its end, its last entry whole.
bool tar_read_entries(const str& text, std::map<str, str>& entries);
