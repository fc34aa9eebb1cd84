#include "util/tar.h"
#include "core/format.h"
#include "core/log.h"
#include <cstring>

namespace {

constexpr int name_limit = 99;   // a NUL must end the name within these bytes
constexpr int checksum_offset = 148;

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

str name_at(const str& archive, int offset) {
    const unsigned char* p = archive.udata() + offset;
    int left = archive.length() - offset;
    for (int i = 0; i < name_limit; i++) {
        int c = i < left ? p[i] : 0;
        if (c == 0) return i == 0 ? str() : str(reinterpret_cast<const char*>(p), i);
        if (c <= 32 || c >= 128) return str();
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

// What an administrator uploaded is refused: a warning, not a failure of the
// daemon (level 0).
void log_not_tar(const char* text, const str& name) {
    if (!log_enabled(log_general, 4)) return;
    log_message(log_general, 4, 0, name.empty() ? str(text) : format_text(text, {format_arg_str(name)}));
}

}  // namespace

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
    const int zeros_from = offset;
    while (offset < archive.length() && zero_block_at(archive, offset)) offset += tar_block_size;
    int left = archive.length() - offset;
    if (left < tar_block_size && zero_bytes_at(archive, offset)) {
        // Only the zero bytes after the last entry tell whether the archive
        // was written to its end: an archive cut after an entry, or in its
        // padding, ends the same way short of the two blocks.
        offset = archive.length();
        return archive.length() - zeros_from >= tar_end_size ? tar_step::end : tar_step::no_end;
    }
    entry = tar_entry();
    entry.name = name_at(archive, offset);
    if (entry.name.empty()) return tar_step::not_tar;
    if (left < tar_block_size) return tar_step::cut;
    entry.size = octal_at(archive, offset + tar_size_offset, tar_size_digits);
    if (entry.size < 0) return tar_step::bad_size;
    entry.type = char(archive.at(offset + tar_type_offset));
    entry.content_offset = offset + tar_block_size;
    int64_t rest = int64_t(archive.length()) - entry.content_offset;
    entry.truncated = entry.size > rest;
    int64_t padded = (entry.size + tar_block_size - 1) / tar_block_size * tar_block_size;
    int64_t next = int64_t(entry.content_offset) + padded;
    offset = next > archive.length() ? archive.length() : int(next);
    return tar_step::entry;
}

tar_read tar_read_entries(const str& text, std::map<str, str>& entries) {
    int offset = 0;
    tar_entry e;
    for (;;) {
        switch (tar_next_entry(text, offset, e)) {
        case tar_step::end: return tar_read::whole;
        case tar_step::no_end: return tar_read::no_end;
        case tar_step::cut: return tar_read::cut;
        case tar_step::not_tar:
        case tar_step::bad_size: log_not_tar("Configuration: This is not a tar file", str()); return tar_read::not_tar;
        case tar_step::entry: break;
        }
        if (!tar_is_file_type(e.type)) {
            log_not_tar("Configuration: Cannot read tar file %s", e.name);
            return tar_read::not_file;
        }
        int64_t n = e.truncated ? text.length() - e.content_offset : e.size;
        entries[e.name] = text.substr(e.content_offset, int(n < 0 ? 0 : n));
        if (e.truncated) return tar_read::cut;
    }
}

int tar_padding(uint64_t size) {
    int rest = int(size % tar_block_size);
    return rest == 0 ? 0 : tar_block_size - rest;
}

str tar_end_blocks() { return str('\0', tar_end_size); }
