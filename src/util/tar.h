// The tar layout every archive of the system uses (configuration archives,
// tenant backups, provisioning bundles, streamed replies): 512-byte header
// blocks with octal fields, no magic, no long names, and the two zero blocks
// that end an archive. The reader takes what GNU tar, bsdtar and python's
// tarfile write too: the old layout, GNU's and the POSIX one with its
// extended headers. It checks every header's checksum, and tells an archive
// that ends with its end blocks from one that stops after an entry: only the
// end blocks show that nothing was cut off.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <map>

constexpr int tar_block_size = 512;
// Offsets of the header fields the system reads.
constexpr int tar_size_offset = 124;
constexpr int tar_size_digits = 11;
constexpr int tar_type_offset = 156;
// The zero bytes that end an archive: two blocks.
constexpr int tar_end_size = 2 * tar_block_size;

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
// The two zero blocks every archive the system writes ends with.
str tar_end_blocks();
// The octal value of a field: blanks skipped, any other byte than 0 to 7 (NUL
// included) gives -1.
int64_t tar_octal_value(const str& field);
// The entry name of the header block at the front of the remaining archive:
// the bytes before a NUL within the first 99 bytes, each 33 to 127; empty
// when there is no such name.
str tar_entry_name(const str& text);
// Whether the reader takes the name of an entry: 1 to 98 bytes, each 33 to
// 127 (a name from an extended header or a POSIX prefix obeys the header's
// rule). The export leaves out what the reader would refuse.
bool tar_name_taken(const str& name);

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
    end,        // nothing but zero bytes up to the end, at least the two end blocks
    no_end,     // the archive stops without its end blocks: nothing, or fewer zero
                // bytes than two blocks, follow (cut after an entry or in the end blocks)
    cut,        // less than a header block remains, and it begins with a name:
                // a header cut short (the entry's name is filled in); or an
                // extended header cut short or the last thing in the archive
    not_tar,    // a block that is neither a header (an octal checksum field,
                // a name) nor all zero
    bad_checksum,   // a header whose checksum field is not its byte sum: damaged
    bad_size,   // a header whose size field is not octal
    bad_extended,   // an extended header whose records are malformed, or that
                    // another extended header or a zero block follows
    bad_name,   // a header of a name the reader does not take: empty, more than
                // 98 bytes, a byte outside 33 to 127 (the name of an extended
                // header's path record or a POSIX prefix too)
    not_file,   // tar_read_entries only: an entry of another type than a file
};

// A file entry: type '0', or NUL as the old layout (GNU tar's --format=v7)
// writes it. A sparse file of the POSIX layout reads as type 'S', as GNU's
// own layout marks one.
bool tar_is_file_type(char type);
// Reads the entry at offset, skipping whole zero blocks first. Zero blocks
// between entries are skipped; only those after the last entry count as its
// end blocks. An extended header (type 'x') gives the next entry its name
// ("path") and size ("size"); a global one (type 'g') is skipped. Neither is
// an entry of its own.
tar_step tar_next_entry(const str& archive, int& offset, tar_entry& entry);

// The file entries of an archive by name (a later entry replaces an earlier
// one); reading stops at the first step that is no entry, at an entry that is
// no file and at an entry cut short (its bytes up to the cut are kept). What
// was read stays; the caller says why it stopped: end when the end blocks
// follow the last entry and every entry is whole, cut for an entry cut short,
// not_file, or the step that stopped the reading.
tar_step tar_read_entries(const str& text, std::map<str, str>& entries);
// A damaged header or block as a sentence's subject and verb, "the" (or "a")
// before it: "the header after x does not match its checksum". The noun names
// what the archive holds ("no entry follows it"), `where` the place ("after
// x", "of the archive"). A block that is no header for any other step.
str tar_problem_text(tar_step step, const char* noun, const str& where, bool definite);
