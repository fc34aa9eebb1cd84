#include "media/media_files.h"
#include "config/media_file_removal.h"
#include "core/file.h"
#include "core/str.h"
#include "storage/storage_config.h"

// An external root database keeps the media files itself.

// The location comes from the media thread's own records, but a cloud
// location aside it is a file name like any stored one: only below the root.
void media_file_delete(const str& location, int tenant) { media_file_remove(tenant, location); }

void media_file_write(const str& location, const str& data) {
    if (storage_rootdb_configured()) return;
    make_parent_directories(location);
    remove_file(location, true);
    append_file(data, location);
}

void media_file_append(const str& location, const str& data) {
    if (storage_rootdb_configured()) return;
    append_file(data, location);
}

void media_file_finish(const str& location, const str& new_name) {
    if (storage_rootdb_configured()) return;
    if (!new_name.empty()) rename_file(location, new_name);
}
