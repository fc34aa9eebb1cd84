#include "storage/clear_directory.h"
#include "core/file.h"
#include "core/str.h"
#include <sys/stat.h>
#include <vector>

namespace {

// The listing shows a link to a directory as a directory; descending through it
// would empty a tree outside this one, so links are removed as files.
bool is_link(const str& path) {
    str z = normalize_path(path);
    if (z.empty()) return false;
    z += zero_byte_str;
    struct stat st;
    return lstat(z.data(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

void clear_directory(const str& path) {
    std::vector<dir_entry> entries;
    list_directory(entries, path);
    for (const dir_entry& e : entries) {
        str full = path;
        full += slash_str;
        full += e.name;
        if (!e.is_directory || is_link(full)) {
            remove_file(full, true);
            continue;
        }
        // Hidden directories belong to someone else (version control, editors).
        if (e.name.at(0) != '.') clear_directory(full);
    }
}
