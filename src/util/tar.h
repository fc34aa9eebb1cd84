// The tar layout every archive of the system uses (configuration archives,
// tenant backups, provisioning bundles, streamed replies): 512-byte header
// blocks with octal fields, no magic, and the two zero blocks that end an
// archive; a name longer than the header's name field goes before its header
// in a POSIX extended header. The reader takes what GNU tar, bsdtar and
// python's tarfile write too: the old layout, GNU's with its long name
// records and the POSIX one with its extended headers and name prefixes. It
// checks every header's checksum, and tells an archive that ends with its end
// blocks from one that stops after an entry: only the end blocks show that
// nothing was cut off.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <map>
#include <vector>

constexpr int tar_block_size = 512;
// Offsets of the header fields the system reads.
constexpr int tar_size_offset = 124;
constexpr int tar_size_digits = 11;
constexpr int tar_type_offset = 156;
// The zero bytes that end an archive: two blocks.
constexpr int tar_end_size = 2 * tar_block_size;
// The longest entry name the reader takes, in bytes: far more than any path
// the system writes (a tenant's name has at most 253 bytes), and short enough
// that the import's staging directory before it still leaves a path the
// file system takes.
constexpr int tar_name_longest = 1024;
// The bytes of a header's own name field.
constexpr int tar_name_field = 100;

// The lowest `digits` octal digits of the value, most significant first.
str tar_octal(uint64_t value, int digits);
// The checksum field of a header block whose checksum field holds eight
// blanks: six octal digits of the unsigned byte sum and a NUL (7 bytes).
str tar_checksum_text(const str& header);
// The 512-byte header block of a file entry (mode 0100644, owner 500, group
// 100, type '0'); the name is copied unchecked, cut to the name field.
str tar_header(const str& name, uint64_t size, int64_t mtime);
// What goes before a file entry's bytes: its header block, and for a name
// longer than the name field first a POSIX extended header whose path record
// holds the whole name (GNU tar, bsdtar and python's tarfile read it).
str tar_member_header(const str& name, uint64_t size, int64_t mtime);
// The bytes tar_member_header gives for the name.
int tar_member_header_size(const str& name);
// Zero bytes that fill an entry of that size up to whole blocks.
int tar_padding(uint64_t size);
// The two zero blocks every archive the system writes ends with.
str tar_end_blocks();
// The octal value of a field: blanks skipped, any other byte than 0 to 7 (NUL
// included) gives -1.
int64_t tar_octal_value(const str& field);
// The entry name of the header block at the front of the remaining archive:
// the bytes before a NUL within the first 99 bytes, each 33 to 127; empty
// when there is no such name. (The reader takes a whole header's name from
// all 100 bytes of its field when no NUL ends it, as the POSIX layout allows.)
str tar_entry_name(const str& text);
// Whether the reader takes the name of an entry: 1 to tar_name_longest
// bytes, each 33 to 127, wherever the name comes from (the header's field,
// a POSIX prefix, an extended header's path record, GNU's long name record).
// The export writes nothing the reader would refuse.
bool tar_name_taken(const str& name);
// Why the reader does not take the name, as words after "its name": "is
// empty", "is 1500 bytes long, more than the 1024 bytes a name in an archive
// may have", "holds a blank, a control byte below 32 or a byte above 127";
// empty when it takes it.
str tar_name_fault(const str& name);

// One header as the reader met it.
struct tar_entry {
    str name;
    int64_t size = 0;
    char type = 0;
    int content_offset = 0;   // where the entry's bytes begin in the archive
    bool truncated = false;   // the archive ends before size bytes of content
};

// An archive read where it lies: bytes in memory, or an open file read a
// block at a time (an upload larger than memory should hold).
class tar_source {
public:
    explicit tar_source(const str& bytes) : bytes_(&bytes), size_(bytes.length()) {}
    tar_source(int fd, int64_t size) : fd_(fd), size_(size) {}
    int64_t size() const { return size_; }
    // n bytes at offset, n at most what is left from there; nullptr when the
    // file could not be read. Valid until the next call.
    const unsigned char* at(int64_t offset, int n) const;
    // Whether a read of the file failed (or found it shorter than its size):
    // the reader's step then tells nothing about the archive's bytes.
    bool read_failed() const { return read_failed_; }

private:
    const str* bytes_ = nullptr;
    int fd_ = -1;
    int64_t size_ = 0;
    mutable std::vector<unsigned char> buffer_;   // what was read last, its room kept
    mutable bool read_failed_ = false;
};

// The most content an extended header or a long name record may have: far
// more than the names and records of any writer.
constexpr int tar_header_content_most = 1 << 20;

// One header as the reader met it in a source.
struct tar_place {
    str name;
    int64_t size = 0;
    char type = 0;
    int64_t content_offset = 0;
    bool truncated = false;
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
    bad_long_name,  // a GNU long name (or long link name) record that is empty,
                    // holds bytes after the NUL that ends it, or that another
                    // record of its kind, a global header or a zero block follows
    bad_name,   // a header of a name the reader does not take (tar_name_taken,
                // wherever the name came from); the entry's name is the name
                // refused, for tar_name_fault only: it may hold any byte
    not_file,   // tar_read_entries only: an entry of another type than a file
};

// A file entry: type '0', or NUL as the old layout (GNU tar's --format=v7)
// writes it. A sparse file of the POSIX layout reads as type 'S', as GNU's
// own layout marks one.
bool tar_is_file_type(char type);
// Reads the entry at offset, skipping whole zero blocks first. Zero blocks
// between entries are skipped; only those after the last entry count as its
// end blocks. An extended header (type 'x') gives the next entry its name
// ("path") and size ("size"); a global one (type 'g') is skipped. GNU's long
// name record (type 'L') gives the next entry its name, unless an extended
// header gives one; its long link name record (type 'K') names the target of
// a link, which is no file, and is read past. None of them is an entry of its
// own.
tar_step tar_next_entry(const str& archive, int& offset, tar_entry& entry);

// tar_next_entry over a source, with 64-bit offsets.
tar_step tar_next_place(const tar_source& source, int64_t& offset, tar_place& entry);
// tar_read_entries over a source: the places of the file entries by name
// (an entry cut short with the size of what is there), never their bytes.
tar_step tar_read_places(const tar_source& source, std::map<str, tar_place>& entries);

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
// A GNU long name record that is malformed: "the long name record after x is
// malformed, or no entry follows it".
str tar_problem_text(tar_step step, const char* noun, const str& where, bool definite);
