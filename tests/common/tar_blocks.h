#pragma once
// Tar blocks made by hand for the tests of what reads archives: headers with
// their checksum filled in, archives with a byte changed behind their
// checksum's back, the extended headers of the POSIX layout, GNU's long name
// records.
#include "core/str.h"
#include "util/tar.h"
#include <string>
#include <string_view>

namespace tar_blocks {

constexpr int checksum_offset = 148;

// The block with its checksum field filled in as writers do: the sum of its
// bytes, the field itself counted as blanks.
inline str sealed(str block) {
    block.put_at(str(' ', 8), checksum_offset);
    block.put_at(tar_checksum_text(block), checksum_offset);
    return block;
}

// The archive with one byte changed ("7" becomes "6", any other byte "7"),
// its header's checksum left as it was.
inline str damaged(str archive, int at) {
    archive.set_at(at, archive.at(at) == '7' ? '6' : '7');
    return archive;
}

// One record of an extended header: its length counts itself and the newline.
inline std::string record(const std::string& key, const std::string& value) {
    std::string body = " " + key + "=" + value + "\n";
    size_t n = body.size() + 1;
    while (std::to_string(n).size() + body.size() != n) n++;
    return std::to_string(n) + body;
}

// A member whose content describes the entry after it, under the header
// name its writers give it.
inline str special_member(const char* header_name, std::string_view content, char type) {
    str h = tar_header(str(header_name), uint64_t(content.size()), 0);
    h.set_at(tar_type_offset, static_cast<unsigned char>(type));
    str out = sealed(h);
    out += str(content.data(), int(content.size()));
    out += str('\0', tar_padding(uint64_t(content.size())));
    return out;
}

// An extended header (type 'x', or 'g' for a global one) holding the records,
// as the POSIX layout writes it before the entry it describes.
inline str extended(std::string_view records, char type = 'x') {
    return special_member("././@PaxHeader", records, type);
}

// GNU's long name record (type 'L', or 'K' for a long link name) as GNU tar
// writes it before the header it names: the name and its NUL, counted in the
// size. The content is taken as given.
inline str long_name_record(std::string_view content, char type = 'L') {
    return special_member("././@LongLink", content, type);
}

}  // namespace tar_blocks
