#include "util/tar.h"
#include "core/str.h"
#include <cstring>

namespace {

constexpr int name_limit = 99;   // a NUL must end the name within these bytes
constexpr int checksum_offset = 148;
constexpr int checksum_length = 8;
// The POSIX layout's magic and version, and the prefix of a long name that
// its writers split in two.
constexpr int magic_offset = 257;
constexpr int prefix_offset = 345;
constexpr int prefix_length = 155;

bool zero_block_at(const str& archive, int offset) {
    if (archive.length() - offset < tar_block_size) return false;
    const unsigned char* p = archive.udata() + offset;
    for (int i = 0; i < tar_block_size; i++)
        if (p[i] != 0) return false;
    return true;
}

// Whether every byte from the offset to the end is zero (true for none).
bool zero_bytes_at(const str& archive, int offset) {
    const unsigned char* p = archive.udata();
    for (int i = offset; i < archive.length(); i++)
        if (p[i] != 0) return false;
    return true;
}

bool name_byte(int c) { return c > 32 && c < 128; }

str name_at(const str& archive, int offset) {
    const unsigned char* p = archive.udata() + offset;
    int left = archive.length() - offset;
    for (int i = 0; i < name_limit; i++) {
        int c = i < left ? p[i] : 0;
        if (c == 0) return i == 0 ? str() : str(reinterpret_cast<const char*>(p), i);
        if (!name_byte(c)) return str();
    }
    return str();
}

int64_t octal_at(const str& archive, int offset, int digits) {
    const unsigned char* p = archive.udata();
    int64_t value = 0;
    for (int i = 0; i < digits; i++) {
        int k = offset + i;
        int c = k < archive.length() ? p[k] : 0;
        if (c == ' ') continue;
        if (c < '0' || c > '7') return -1;
        // Eleven digits stay below 2^33; longer fields cannot overflow either
        // before the caller's digit count ends.
        value = value * 8 + (c - '0');
    }
    return value;
}

// The checksum field as writers fill it: blanks, octal digits, then NULs or
// blanks ("%06o\0 " mostly, "%6o\0 " and "%07o\0" too); -1 for anything else.
int64_t checksum_field(const unsigned char* p) {
    int i = 0;
    while (i < checksum_length && p[i] == ' ') i++;
    int64_t value = 0;
    int digits = 0;
    for (; i < checksum_length && p[i] >= '0' && p[i] <= '7'; i++, digits++) value = value * 8 + (p[i] - '0');
    if (digits == 0) return -1;
    for (; i < checksum_length; i++)
        if (p[i] != 0 && p[i] != ' ') return -1;
    return value;
}

// Whether the block's checksum field holds its byte sum, its own field
// counted as blanks: the unsigned sum, or the signed one that old writers on
// machines with a signed char wrote and GNU tar accepts still.
bool checksum_matches(const unsigned char* p, int64_t field) {
    int64_t unsigned_sum = 0, signed_sum = 0;
    for (int i = 0; i < tar_block_size; i++) {
        int c = i >= checksum_offset && i < checksum_offset + checksum_length ? ' ' : p[i];
        unsigned_sum += c;
        signed_sum += static_cast<signed char>(c);
    }
    return field == unsigned_sum || field == signed_sum;
}

// The name of a header of the POSIX layout: a name its writer split at a
// slash keeps its first part in the prefix field. Empty when neither part is
// a name the reader takes; other layouts keep other fields there.
str posix_name(const str& archive, int offset, const str& name) {
    const unsigned char* p = archive.udata() + offset;
    if (memcmp(p + magic_offset, "ustar\0" "00", 8) != 0 || p[prefix_offset] == 0) return name;
    int n = 0;
    while (n < prefix_length && p[prefix_offset + n] != 0) n++;
    str full(reinterpret_cast<const char*>(p + prefix_offset), n);
    full += '/';
    full += name;
    return name.empty() || !tar_name_taken(full) ? str() : full;
}

// What an extended header (type 'x') gives the entry after it.
struct extended_records {
    str path;
    int64_t size = -1;
    bool sparse = false;
};

bool decimal(const str& text, int64_t& value) {
    // 18 digits stay below 2^63.
    if (text.empty() || text.length() > 18 || !text.is_digits()) return false;
    value = text.to_long();
    return true;
}

// The records "LEN key=value\n" of an extended header's content, LEN counting
// the whole record, its own digits and the newline included. Anything else
// than a whole record, before the NUL bytes some writers fill the rest with,
// makes the header damaged (false).
bool read_records(const str& content, extended_records& records) {
    const int n = content.length();
    int at = 0;
    while (at < n) {
        if (content.at(at) == 0) return zero_bytes_at(content, at);
        // The length is all that comes before the first blank.
        const int blank = content.find(str(" "), at);
        int64_t length = 0;
        if (blank < 0 || !decimal(content.substr(at, blank - at), length) || length > n - at) return false;
        const int end = at + int(length);   // past the record's newline
        if (blank >= end || content.at(end - 1) != '\n') return false;
        const int key_at = blank + 1;
        int equals = key_at;
        while (equals < end - 1 && content.at(equals) != '=') equals++;
        if (equals == key_at || equals >= end - 1) return false;
        str key = content.substr(key_at, equals - key_at), value = content.substr(equals + 1, end - 1 - equals - 1);
        // An empty value takes a record back: the header's own field holds.
        if (key == "path") {
            records.path = value;
        } else if (key == "size") {
            records.size = -1;
            if (!value.empty() && !decimal(value, records.size)) return false;
        } else if (key.starts_with("GNU.sparse.")) {
            // The content is a map of the file's pieces, not its bytes.
            records.sparse = true;
        }
        at = end;
    }
    return true;
}

}  // namespace

bool tar_name_taken(const str& name) {
    if (name.empty() || name.length() >= name_limit) return false;
    for (int i = 0; i < name.length(); i++)
        if (!name_byte(name.at(i))) return false;
    return true;
}

str tar_octal(uint64_t value, int digits) {
    if (digits <= 0) return str();
    str out('0', digits);
    char* d = out.writable_data();
    for (int i = digits - 1; i >= 0; i--) {
        d[i] = char('0' + (value & 7));
        value >>= 3;
    }
    return out;
}

str tar_checksum_text(const str& header) {
    uint32_t sum = 0;
    const unsigned char* p = header.udata();
    for (int i = 0; i < tar_block_size && i < header.length(); i++) sum += p[i];
    str out = tar_octal(sum, 6);
    out += '\0';
    return out;
}

str tar_header(const str& name, uint64_t size, int64_t mtime) {
    str block('\0', tar_block_size);
    block.put_at(name.left(100), 0);
    block.put_at(str("0100644"), 100);
    block.put_at(tar_octal(500, 7), 108);
    block.put_at(tar_octal(100, 7), 116);
    block.put_at(tar_octal(size, 11), tar_size_offset);
    block.put_at(tar_octal(uint64_t(mtime < 0 ? 0 : mtime), 11), 136);
    block.put_at(str(' ', 8), checksum_offset);
    block.set_at(tar_type_offset, '0');
    block.put_at(tar_checksum_text(block), checksum_offset);
    return block;
}

int64_t tar_octal_value(const str& field) { return octal_at(field, 0, field.length()); }

str tar_entry_name(const str& text) { return name_at(text, 0); }

bool tar_is_file_type(char type) { return type == '0' || type == '\0'; }

tar_step tar_next_entry(const str& archive, int& offset, tar_entry& entry) {
    int zeros_from = offset;
    extended_records records;
    str taken_path;   // the records' path when the reader takes it
    bool extended = false;   // the block at the offset must be the header the records describe
    for (;;) {
        if (!extended) {
            while (offset < archive.length() && zero_block_at(archive, offset)) offset += tar_block_size;
        }
        const int left = archive.length() - offset;
        if (!extended && left < tar_block_size && zero_bytes_at(archive, offset)) {
            // Only the zero bytes after the last entry tell whether the archive
            // was written to its end: an archive cut after an entry, or in its
            // padding, ends the same way short of the two blocks.
            offset = archive.length();
            return archive.length() - zeros_from >= tar_end_size ? tar_step::end : tar_step::no_end;
        }
        const str described = entry.name;   // the extended header's own name, for a cut after it
        entry = tar_entry();
        entry.name = taken_path.empty() ? name_at(archive, offset) : taken_path;
        if (left < tar_block_size) {
            if (extended && entry.name.empty()) entry.name = described;
            return entry.name.empty() ? tar_step::not_tar : tar_step::cut;
        }
        const unsigned char* p = archive.udata() + offset;
        const int64_t checksum = checksum_field(p + checksum_offset);
        if (checksum < 0) return extended ? tar_step::bad_extended : tar_step::not_tar;
        if (!checksum_matches(p, checksum)) return tar_step::bad_checksum;
        entry.type = char(p[tar_type_offset]);
        const bool is_extended = entry.type == 'x' || entry.type == 'g';
        if (is_extended && extended) return tar_step::bad_extended;   // two in a row
        entry.size = records.size >= 0 ? records.size : octal_at(archive, offset + tar_size_offset, tar_size_digits);
        if (entry.size < 0) return tar_step::bad_size;
        entry.content_offset = offset + tar_block_size;
        const int64_t rest = int64_t(archive.length()) - entry.content_offset;
        entry.truncated = entry.size > rest;
        const int64_t padded = (entry.size + tar_block_size - 1) / tar_block_size * tar_block_size;
        const int64_t next = int64_t(entry.content_offset) + padded;
        if (is_extended) {
            // Its records are needed whole: one cut short is the next entry's
            // header cut short.
            if (entry.truncated) return tar_step::cut;
            extended_records read;
            if (!read_records(archive.substr(entry.content_offset, int(entry.size)), read))
                return tar_step::bad_extended;
            offset = next > archive.length() ? archive.length() : int(next);
            // A global header's records are defaults of the whole archive
            // (owners, times) that no file entry here needs.
            if (entry.type == 'g') {
                zeros_from = offset;
                continue;
            }
            records = read;
            taken_path = tar_name_taken(records.path) ? records.path : str();
            extended = true;
            if (offset == archive.length()) {
                if (!taken_path.empty()) entry.name = taken_path;
                return tar_step::cut;
            }
            continue;
        }
        if (!records.path.empty()) {
            if (taken_path.empty()) return tar_step::bad_name;
        } else {
            entry.name = posix_name(archive, offset, entry.name);
            if (entry.name.empty()) return tar_step::bad_name;
        }
        // GNU tar's sparse files of the POSIX layout are plain files by their
        // type, yet their content is no file's bytes.
        if (records.sparse) entry.type = 'S';
        offset = next > archive.length() ? archive.length() : int(next);
        return tar_step::entry;
    }
}

tar_step tar_read_entries(const str& text, std::map<str, str>& entries) {
    int offset = 0;
    tar_entry e;
    for (;;) {
        tar_step step = tar_next_entry(text, offset, e);
        if (step != tar_step::entry) return step;
        if (!tar_is_file_type(e.type)) return tar_step::not_file;
        int64_t n = e.truncated ? text.length() - e.content_offset : e.size;
        entries[e.name] = text.substr(e.content_offset, int(n < 0 ? 0 : n));
        if (e.truncated) return tar_step::cut;
    }
}

str tar_problem_text(tar_step step, const char* noun, const str& where, bool definite) {
    const char* article = definite ? "the " : step == tar_step::bad_extended ? "an " : "a ";
    str text = str(article);
    switch (step) {
    case tar_step::bad_checksum: return text + "header " + where + " does not match its checksum";
    case tar_step::bad_size: return text + "header " + where + " gives a size that is not an octal number";
    case tar_step::bad_extended:
        return text + "extended header " + where + " is malformed, or no " + str(noun) + " follows it";
    default: return text + "block " + where + " is no tar header";
    }
}

int tar_padding(uint64_t size) {
    int rest = int(size % tar_block_size);
    return rest == 0 ? 0 : tar_block_size - rest;
}

str tar_end_blocks() { return str('\0', tar_end_size); }
