#include "web/program_data_file.h"
#include "web/web_version.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "util/deflate.h"
#include "util/encoding.h"
#include "web/web_files.h"
#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

// Every byte from offset 4 on is XORed with the byte of this table at its
// offset modulo 100 (offsets from the start of the file).
const unsigned char scramble_key[100] = {
    0xC8, 0x1C, 0x79, 0xC4, 0x82, 0x65, 0xC5, 0xE7, 0x87, 0x68, 0x22, 0xF1, 0xB6, 0xD5, 0x80, 0xD7, 0x75,
    0x48, 0x33, 0x48, 0xA6, 0xA1, 0x8F, 0xE4, 0xB1, 0xDB, 0x37, 0xD8, 0xE1, 0xE7, 0xB8, 0x27, 0x2E, 0x14,
    0xDB, 0x9B, 0xA9, 0x53, 0x8B, 0xEC, 0xC2, 0xB7, 0xE7, 0xCC, 0x20, 0x3B, 0xBC, 0x45, 0xDB, 0x9B, 0xA5,
    0x1F, 0x30, 0x58, 0xF2, 0xDD, 0xF1, 0x81, 0x2E, 0x31, 0x0B, 0xA5, 0xF8, 0xF2, 0xF0, 0x36, 0xF8, 0xC6,
    0x06, 0xB1, 0x27, 0x19, 0x59, 0xC9, 0x40, 0x80, 0xDD, 0x89, 0x62, 0x4A, 0x5E, 0xAD, 0x22, 0x2F, 0x6E,
    0x23, 0xE3, 0xB2, 0x35, 0x04, 0x15, 0xD9, 0x14, 0x72, 0x83, 0xE3, 0xB6, 0x12, 0x0C, 0x0A,
};

constexpr int entry_name_max = 255;
constexpr int entry_content_max = 0xFFFFFF;
constexpr int inflate_piece = 300;

str tag;

// The bytes from offset 4 on, unscrambled (the operation is its own inverse).
str scrambled(const str& file) {
    str out(file.data() + 4, file.length() - 4);
    char* w = out.writable_data();
    for (int i = 0; i < out.length(); i++) w[i] = char(uint8_t(w[i]) ^ scramble_key[(i + 4) % 100]);
    return out;
}

str entries_of(const std::vector<std::pair<str, str>>& files, bool& ok) {
    str out;
    ok = true;
    for (const auto& [name, content] : files) {
        if (name.length() > entry_name_max || content.length() > entry_content_max) {
            ok = false;
            return str();
        }
        int n = content.length();
        out.append_char(char(name.length()));
        out += name;
        out.append_char(char((n >> 16) & 0xFF));
        out.append_char(char((n >> 8) & 0xFF));
        out.append_char(char(n & 0xFF));
        out += content;
    }
    return out;
}

// Takes every complete entry from the front of the window. Entries cut short
// by the end of the data are an error once no more data follows.
bool take_entries(str& window, int64_t& position, bool at_end, std::map<str, str>& files, bool show) {
    int used = 0;
    const unsigned char* p = window.udata();
    int n = window.length();
    while (used < n) {
        int name_length = p[used];
        if (n - used < 1 + name_length + 3) break;
        const unsigned char* q = p + used + 1 + name_length;
        int content_length = (q[0] << 16) | (q[1] << 8) | q[2];
        if (n - used < 4 + name_length + content_length) break;
        str name(reinterpret_cast<const char*>(p + used + 1), name_length);
        // A copy of its own, so that no content keeps the window alive.
        files[name] = str(reinterpret_cast<const char*>(q + 3), content_length);
        if (show) {
            str line = format_text("%d: %s (%d)\n", {format_arg_int64(position), format_arg_str(name),
                                                    format_arg_int(content_length)});
            fwrite(line.data(), 1, size_t(line.length()), stdout);
        }
        int size = 4 + name_length + content_length;
        used += size;
        position += size;
    }
    window = used == n ? str() : window.substr(used);
    return !at_end || window.empty();
}

bool read_plain(const str& file, std::map<str, str>& files, bool show) {
    str data = scrambled(file);
    int64_t position = 4;
    return take_entries(data, position, true, files, show);
}

bool read_deflated(const str& file, std::map<str, str>& files, bool show) {
    str data = scrambled(file);
    if (data.empty()) return true;   // the magic alone: no entries
    inflater inf;
    inf.set_output_limit(data_file_decompressed_limit);
    str window;
    int64_t position = 0;
    // The inflater stops at the final block: the Adler-32 trailer that ends
    // the file is checked here, so that a file cut short or changed inside is
    // never taken.
    uint32_t sum = 1;
    for (int pos = 0; pos < data.length(); pos += inflate_piece) {
        str out = inf.inflate(data.substr(pos, inflate_piece));
        if (inf.failed()) return false;
        sum = adler32(sum, out.udata(), out.length());
        window += out;
        if (!take_entries(window, position, false, files, show)) return false;
    }
    if (!inf.finished() || data.length() < 4) return false;
    const unsigned char* t = data.udata() + data.length() - 4;
    uint32_t trailer = (uint32_t(t[0]) << 24) | (uint32_t(t[1]) << 16) | (uint32_t(t[2]) << 8) | uint32_t(t[3]);
    if (trailer != sum) return false;
    return take_entries(window, position, true, files, show);
}

bool read_entries(const str& file, std::map<str, str>& files, bool show) {
    if (file.length() >= 4 && file.starts_with("QXDT")) return read_plain(file, files, show);
    if (file.length() >= 4 && file.starts_with("QXD2")) return read_deflated(file, files, show);
    return false;
}

const str data_file_name("quilmd.dat");

}  // namespace

bool load_data_file(bool show) { return load_data_file_bytes(load_file(data_file_name), show); }

str data_file_path() {
    char buffer[4096];
    if (!getcwd(buffer, sizeof buffer)) return data_file_name;
    str dir(buffer);
    return dir.ends_with("/") ? dir + data_file_name : dir + "/" + data_file_name;
}

bool load_data_file_bytes(const str& file, bool show) {
    std::map<str, str> files;
    if (!read_entries(file, files, show)) {
        LOG_AT(log_general, 1, 0, str("Could not read dictionary"));
        return false;
    }
    // Files the new one lacks keep their old content.
    for (auto& [name, content] : files) builtin_files()[name] = content;
    tag = hex_encode(md5_digest(file).left(4), false);
    web_version_set_system(tag);
    return true;
}

bool data_file_bytes_valid(const str& file) {
    std::map<str, str> files;
    return read_entries(file, files, false);
}

str data_file_tag() { return tag; }

void set_data_file_tag(const str& value) { tag = value; }

str data_file_pack(const std::vector<std::pair<str, str>>& files) {
    bool ok;
    str entries = entries_of(files, ok);
    if (!ok) return str();
    str file = str("QXD2") + zlib_compress(entries);
    return str("QXD2") + scrambled(file);
}

str data_file_pack_plain(const std::vector<std::pair<str, str>>& files) {
    bool ok;
    str entries = entries_of(files, ok);
    if (!ok) return str();
    str file = str("QXDT") + entries;
    return str("QXDT") + scrambled(file);
}
