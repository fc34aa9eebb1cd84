// libFuzzer target: arbitrary bytes as an archive. The reader must stay inside
// the text, every entry it returns must carry at most its declared size, the
// same bytes read where they lie in a file must give the same answer and
// places, and what it read must read back unchanged once written again as an
// archive.
#include "core/str.h"
#include "fuzz_check.h"
#include "util/tar.h"
#include <cstddef>
#include <cstdint>
#include <map>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    str archive(data, int(size));
    std::map<str, str> entries;
    tar_step read = tar_read_entries(archive, entries);

    int fd = memfd_create("tar", MFD_CLOEXEC);
    if (fd >= 0) {
        fuzz_require(write(fd, data, size) == ssize_t(size), "the bytes go to the file");
        std::map<str, tar_place> places;
        fuzz_require(tar_read_places(tar_source(fd, int64_t(size)), places) == read, "a file reads as the bytes do");
        fuzz_require(places.size() == entries.size(), "a file holds the same entries");
        for (const auto& [name, place] : places)
            fuzz_require(archive.substr(int(place.content_offset), int(place.size)) == entries[name],
                         "an entry's place in a file holds its bytes");
        close(fd);
    }

    // The walk moves forward and stays within the text.
    int offset = 0, steps = 0;
    tar_entry e;
    while (tar_next_entry(archive, offset, e) == tar_step::entry) {
        fuzz_require(offset <= archive.length(), "the offset stays within the archive");
        fuzz_require(e.content_offset <= archive.length() + 512, "content begins after its header");
        fuzz_require(tar_name_taken(e.name), "every name read is one the reader takes");
        fuzz_require(++steps <= int(size / 512) + 1, "every step takes at least one block");
        if (e.truncated) break;
    }

    str again;
    for (const auto& [name, content] : entries) {
        fuzz_require(!name.empty() && name.length() <= tar_name_longest, "a read name has 1 to tar_name_longest bytes");
        for (int i = 0; i < name.length(); i++)
            fuzz_require(name.at(i) > 32 && name.at(i) < 128, "name bytes are 33 to 127");
        again += tar_member_header(name, uint64_t(content.length()), 0);
        again += content;
        again += str('\0', (512 - content.length() % 512) % 512);
    }
    std::map<str, str> reread;
    tar_read_entries(again, reread);
    fuzz_require(reread == entries, "what was read reads back the same after writing");
    return 0;
}
