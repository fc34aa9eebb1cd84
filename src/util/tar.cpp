#include "util/tar.h"
#include "core/file.h"
#include "core/format.h"
#include "core/str.h"
#include <cstring>

namespace {

constexpr int name_limit = 99;   // a NUL ends the name of a block cut short within these bytes
constexpr int checksum_offset = 148;
constexpr int checksum_length = 8;
// The POSIX layout's magic and version, and the prefix of a long name that
// its writers split in two.
constexpr char posix_magic[] = "ustar\0" "00";
constexpr int magic_offset = 257;
constexpr int prefix_offset = 345;
constexpr int prefix_length = 155;

bool zero_block_at(const tar_source& archive, int64_t offset) {
    if (archive.size() - offset < tar_block_size) return false;
    const unsigned char* p = archive.at(offset, tar_block_size);
    if (!p) return false;
    for (int i = 0; i < tar_block_size; i++)
        if (p[i] != 0) return false;
    return true;
}

// Whether every byte from the offset to the end is zero (true for none).
bool zero_bytes_at(const tar_source& archive, int64_t offset) {
    constexpr int piece = 65536;
    for (int64_t o = offset; o < archive.size(); o += piece) {
        int n = archive.size() - o < piece ? int(archive.size() - o) : piece;
        const unsigned char* p = archive.at(o, n);
        if (!p) return false;
        for (int i = 0; i < n; i++)
            if (p[i] != 0) return false;
    }
    return true;
}

bool zero_bytes_in(const str& text, int from) {
    const unsigned char* p = text.udata();
    for (int i = from; i < text.length(); i++)
        if (p[i] != 0) return false;
    return true;
}

bool name_byte(int c) { return c > 32 && c < 128; }

// The name at the front of a block, which may be cut short: the bytes
// before a NUL within the first 99, each a name byte; else empty. What
// begins so is taken for a header when less than a block remains; a whole
// header's name may fill all of its field (header_name).
str name_in(const unsigned char* p, int64_t left) {
    for (int i = 0; i < name_limit; i++) {
        int c = i < left ? p[i] : 0;
        if (c == 0) return i == 0 ? str() : str(reinterpret_cast<const char*>(p), i);
        if (!name_byte(c)) return str();
    }
    return str();
}

str name_at(const tar_source& archive, int64_t offset) {
    int64_t left = archive.size() - offset;
    const unsigned char* p = archive.at(offset, left < name_limit ? int(left) : name_limit);
    return p ? name_in(p, left) : str();
}

// A text field's bytes before its first NUL, whatever they are.
str field_text(const unsigned char* p, int length) {
    int n = 0;
    while (n < length && p[n] != 0) n++;
    return str(reinterpret_cast<const char*>(p), n);
}

int64_t octal_in(const unsigned char* p, int length, int digits) {
    int64_t value = 0;
    for (int i = 0; i < digits; i++) {
        int c = i < length ? p[i] : 0;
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

// The name a whole header block gives its entry, unchecked: a name its
// writer split at a slash keeps its first part in the prefix field of the
// POSIX layout (other layouts keep other fields there).
str header_name(const unsigned char* p) {
    str name = field_text(p, tar_name_field);
    if (name.empty() || memcmp(p + magic_offset, posix_magic, 8) != 0 || p[prefix_offset] == 0) return name;
    str full = field_text(p + prefix_offset, prefix_length);
    full += '/';
    full += name;
    return full;
}

// What an extended header (type 'x') gives the entry after it.
struct extended_records {
    str path;
    int64_t size = -1;
    bool sparse = false;
};

// What the headers before an entry's own gave it: an extended header's
// records, GNU's long name and long link name. At most one of each kind.
struct given_names {
    extended_records records;
    str long_name;
    bool extended = false, long_name_read = false, long_link_read = false;

    bool any() const { return extended || long_name_read || long_link_read; }
    // An extended header's path counts before a long name record's, as GNU
    // tar reads them; empty when neither gives one.
    const str& name() const { return records.path.empty() ? long_name : records.path; }
    // What is wrong when no entry follows them.
    tar_step fault() const { return extended ? tar_step::bad_extended : tar_step::bad_long_name; }
};

// The name of a GNU long name record: its content up to the NUL that GNU tar
// counts in the size. False for an empty one or bytes after the NUL but NULs.
bool long_name_of(const str& content, str& name) {
    name = field_text(content.udata(), content.length());
    return !name.empty() && zero_bytes_in(content, name.length());
}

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
        if (content.at(at) == 0) return zero_bytes_in(content, at);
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

bool tar_name_taken(const str& name) { return tar_name_fault(name).empty(); }

str tar_name_fault(const str& name) {
    if (name.empty()) return str("is empty");
    if (name.length() > tar_name_longest)
        return format_text("is %d bytes long, more than the %d bytes a name in an archive may have",
                           {format_arg_int(name.length()), format_arg_int(tar_name_longest)});
    for (int i = 0; i < name.length(); i++)
        if (!name_byte(name.at(i))) return str("holds a blank, a control byte below 32 or a byte above 127");
    return str();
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
    block.put_at(name.left(tar_name_field), 0);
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

namespace {

// The record "LEN path=NAME\n" of an extended header, LEN counting itself.
str path_record(const str& name) {
    const int rest = int(sizeof " path=\n") - 1 + name.length();
    int length = rest + 1;
    while (str(length).length() + rest != length) length++;
    str out(length);
    out += " path=";
    out += name;
    out += '\n';
    return out;
}

// The header as the POSIX layout marks its own, its checksum made anew.
str posix_header(str block, char type) {
    block.set_at(tar_type_offset, static_cast<unsigned char>(type));
    block.put_at(str(posix_magic, 8), magic_offset);
    block.put_at(str(' ', 8), checksum_offset);
    block.put_at(tar_checksum_text(block), checksum_offset);
    return block;
}

}  // namespace

str tar_member_header(const str& name, uint64_t size, int64_t mtime) {
    if (name.length() <= tar_name_field) return tar_header(name, size, mtime);
    const str records = path_record(name);
    str out = posix_header(tar_header(str("././@PaxHeader"), uint64_t(records.length()), mtime), 'x');
    out += records;
    out += str('\0', tar_padding(uint64_t(records.length())));
    // Its own field holds the name's beginning, for a reader that knows no
    // extended headers.
    out += posix_header(tar_header(name, size, mtime), '0');
    return out;
}

int tar_member_header_size(const str& name) {
    if (name.length() <= tar_name_field) return tar_block_size;
    const int records = path_record(name).length();
    return 2 * tar_block_size + records + tar_padding(uint64_t(records));
}

int64_t tar_octal_value(const str& field) { return octal_in(field.udata(), field.length(), field.length()); }

str tar_entry_name(const str& text) { return name_in(text.udata(), text.length()); }

const unsigned char* tar_source::at(int64_t offset, int n) const {
    if (bytes_) return bytes_->udata() + offset;
    if (n <= 0) return reinterpret_cast<const unsigned char*>("");
    if (buffer_.size() < size_t(n)) buffer_.resize(size_t(n));
    char* w = reinterpret_cast<char*>(buffer_.data());
    if (read_fully(fd_, w, n, offset) != n) {
        read_failed_ = true;
        return nullptr;
    }
    return reinterpret_cast<const unsigned char*>(w);
}

bool tar_is_file_type(char type) { return type == '0' || type == '\0'; }

tar_step tar_next_place(const tar_source& archive, int64_t& offset, tar_place& entry) {
    int64_t zeros_from = offset;
    given_names given;   // the block at the offset must be the header they describe
    for (;;) {
        const bool pending = given.any();
        if (!pending) {
            while (offset < archive.size() && zero_block_at(archive, offset)) offset += tar_block_size;
        }
        const int64_t left = archive.size() - offset;
        if (!pending && left < tar_block_size && zero_bytes_at(archive, offset)) {
            // Only the zero bytes after the last entry tell whether the archive
            // was written to its end: an archive cut after an entry, or in its
            // padding, ends the same way short of the two blocks.
            offset = archive.size();
            return archive.size() - zeros_from >= tar_end_size ? tar_step::end : tar_step::no_end;
        }
        const str described = entry.name;   // the previous header's own name, for a cut after it
        // A name given before that the reader takes names the entry in a cut.
        const str& given_name = given.name();
        const bool given_taken = tar_name_taken(given_name);
        entry = tar_place();
        entry.name = given_taken ? given_name : name_at(archive, offset);
        if (left < tar_block_size) {
            if (pending && entry.name.empty()) entry.name = described;
            return entry.name.empty() ? tar_step::not_tar : tar_step::cut;
        }
        // The block is kept: the source's own buffer serves the next read.
        unsigned char block[tar_block_size];
        const unsigned char* read = archive.at(offset, tar_block_size);
        if (!read) return tar_step::cut;
        memcpy(block, read, tar_block_size);
        const unsigned char* p = block;
        const int64_t checksum = checksum_field(p + checksum_offset);
        if (checksum < 0) return pending ? given.fault() : tar_step::not_tar;
        if (!checksum_matches(p, checksum)) return tar_step::bad_checksum;
        const char type = char(p[tar_type_offset]);
        entry.type = type;
        const bool is_extended = type == 'x' || type == 'g', is_long = type == 'L' || type == 'K';
        // Two of a kind in a row, or a global header inside an entry's headers.
        if (is_extended && given.extended) return tar_step::bad_extended;
        if (type == 'g' && pending) return given.fault();
        if ((type == 'L' && given.long_name_read) || (type == 'K' && given.long_link_read))
            return tar_step::bad_long_name;
        const bool own_size = !is_extended && !is_long && given.records.size >= 0;
        entry.size = own_size ? given.records.size : octal_in(p + tar_size_offset, tar_size_digits, tar_size_digits);
        if (entry.size < 0) return tar_step::bad_size;
        entry.content_offset = offset + tar_block_size;
        const int64_t rest = archive.size() - entry.content_offset;
        entry.truncated = entry.size > rest;
        const int64_t padded = (entry.size + tar_block_size - 1) / tar_block_size * tar_block_size;
        const int64_t next = entry.content_offset + padded;
        if (is_extended || is_long) {
            // Their content is needed whole: one cut short is the next
            // entry's header cut short.
            if (entry.truncated) return tar_step::cut;
            // Names and records of a few hundred bytes: one past any bound
            // a writer has is no such header.
            if (entry.size > tar_header_content_most) return is_extended ? tar_step::bad_extended : tar_step::bad_long_name;
            const unsigned char* bytes = archive.at(entry.content_offset, int(entry.size));
            if (!bytes) return tar_step::cut;
            const str content(reinterpret_cast<const char*>(bytes), int(entry.size));
            if (is_extended) {
                extended_records read;
                if (!read_records(content, read)) return tar_step::bad_extended;
                // A global header's records are defaults of the whole archive
                // (owners, times) that no file entry here needs.
                if (type == 'x') {
                    given.records = read;
                    given.extended = true;
                }
            } else {
                str name;
                if (!long_name_of(content, name)) return tar_step::bad_long_name;
                // A long link name only names the target of a link, which is
                // no file of an archive the system takes.
                if (type == 'L') given.long_name = name;
                (type == 'L' ? given.long_name_read : given.long_link_read) = true;
            }
            offset = next > archive.size() ? archive.size() : next;
            if (type == 'g') {
                zeros_from = offset;
                continue;
            }
            if (offset == archive.size()) {
                if (tar_name_taken(given.name())) entry.name = given.name();
                return tar_step::cut;
            }
            continue;
        }
        // Every rule the reader has for a name holds for the whole name,
        // wherever it came from.
        entry.name = given_name.empty() ? header_name(p) : given_name;
        if (!tar_name_taken(entry.name)) return tar_step::bad_name;
        // GNU tar's sparse files of the POSIX layout are plain files by their
        // type, yet their content is no file's bytes.
        if (given.records.sparse) entry.type = 'S';
        offset = next > archive.size() ? archive.size() : next;
        return tar_step::entry;
    }
}

tar_step tar_next_entry(const str& archive, int& offset, tar_entry& entry) {
    tar_source source(archive);
    int64_t at = offset;
    tar_place place;
    tar_step step = tar_next_place(source, at, place);
    offset = int(at);
    entry.name = static_cast<str&&>(place.name);
    entry.size = place.size;
    entry.type = place.type;
    entry.content_offset = int(place.content_offset);
    entry.truncated = place.truncated;
    return step;
}

tar_step tar_read_places(const tar_source& source, std::map<str, tar_place>& entries) {
    int64_t offset = 0;
    tar_place e;
    for (;;) {
        tar_step step = tar_next_place(source, offset, e);
        if (step != tar_step::entry) return step;
        if (!tar_is_file_type(e.type)) return tar_step::not_file;
        if (e.truncated) e.size = source.size() - e.content_offset < 0 ? 0 : source.size() - e.content_offset;
        entries[e.name] = e;
        if (e.truncated) return tar_step::cut;
    }
}

tar_step tar_read_entries(const str& text, std::map<str, str>& entries) {
    std::map<str, tar_place> places;
    tar_step step = tar_read_places(tar_source(text), places);
    for (const auto& [name, place] : places) entries[name] = text.substr(int(place.content_offset), int(place.size));
    return step;
}

str tar_problem_text(tar_step step, const char* noun, const str& where, bool definite) {
    const char* article = definite ? "the " : step == tar_step::bad_extended ? "an " : "a ";
    str text = str(article);
    switch (step) {
    case tar_step::bad_checksum: return text + "header " + where + " does not match its checksum";
    case tar_step::bad_size: return text + "header " + where + " gives a size that is not an octal number";
    case tar_step::bad_extended:
        return text + "extended header " + where + " is malformed, or no " + str(noun) + " follows it";
    case tar_step::bad_long_name:
        return text + "long name record " + where + " is malformed, or no " + str(noun) + " follows it";
    default: return text + "block " + where + " is no tar header";
    }
}

int tar_padding(uint64_t size) {
    int rest = int(size % tar_block_size);
    return rest == 0 ? 0 : tar_block_size - rest;
}

str tar_end_blocks() { return str('\0', tar_end_size); }
