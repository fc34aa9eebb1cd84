#pragma once
// Tar blocks made by hand for the tests of what reads archives: headers with
// their checksum filled in, archives with a byte changed behind their
// checksum's back, the extended headers of the POSIX layout, GNU's long name
// records.
#include "core/str.h"
#include "util/tar.h"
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

// An extended header (type 'x', or 'g' for a global one) holding the records,
// as the POSIX layout writes it before the entry it describes.
inline str extended(std::string_view records, char type = 'x') {
    str h = tar_header(str("././@PaxHeader"), uint64_t(records.size()), 0);
    h.set_at(tar_type_offset, static_cast<unsigned char>(type));
    str out = sealed(h);
    out += str(records.data(), int(records.size()));
    out += str('\0', tar_padding(uint64_t(records.size())));
    return out;
}

// GNU's long name record (type 'L', or 'K' for a long link name) as GNU tar
// writes it before the header it names: the name and its NUL, counted in the
// size. The content is taken as given.
inline str long_name_record(std::string_view content, char type = 'L') {
    str h = tar_header(str("././@LongLink"), uint64_t(content.size()), 0);
    h.set_at(tar_type_offset, static_cast<unsigned char>(type));
    str out = sealed(h);
    out += str(content.data(), int(content.size()));
    out += str('\0', tar_padding(uint64_t(content.size())));
    return out;
}

}  // namespace tar_blocks
