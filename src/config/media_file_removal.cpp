/*
 * Deletes the media files that stored rows name, with one name test in front of every path to the
 * disk. media_file_discard removes the file and then sends the cache notice, while
 * media_file_remove repeats the test because it can also be called on its own.
 */
#include "config/media_file_removal.h"
#include "config/wipe_list.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/storage_config.h"

namespace {

void log_refused(int tenant, const str& name) {
    LOG_AT_WITH_DOMAIN(log_general, 1, tenant,
                       format_text("Not deleting media file %s outside the root directory", {format_arg_str(name)}));
}

}  // namespace

bool media_file_name_removable(const str& name) {
    // Absolute names are turned away as given, before normalising; a leading backslash counts as
    // absolute too.
    if (name.empty() || name.at(0) == '/' || name.at(0) == '\\') return false;
    str path = normalize_path(name);
    return !path.empty() && !path.equals(".") && path.at(0) != '/';
}

void media_file_discard(int tenant, const str& name) {
    if (name.empty()) return;
    if (!media_file_name_removable(name)) {
        log_refused(tenant, name);
        return;
    }
    media_file_remove(tenant, name);
    // Sent whatever media_file_remove returned, so the caches drop the name even when an external
    // root database keeps the file.
    invalidate_media_file(tenant, name, false);
}

bool media_file_remove(int tenant, const str& name) {
    if (name.empty()) return false;
    if (!media_file_name_removable(name)) {
        log_refused(tenant, name);
        return false;
    }
    // An external root database keeps the media files itself.
    if (storage_rootdb_configured()) return false;
    return remove_file(normalize_path(name), true);
}
