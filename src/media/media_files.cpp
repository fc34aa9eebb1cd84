#include "media/media_files.h"
#include "clients/recording_locations.h"
#include "config/media_file_removal.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "media/wav_format.h"
#include "util/text.h"
#include <list>
#include <vector>

// With a root database the files are written here too: its copy is read from
// the local file once the recording is done (replicate_audio_file), and a
// deleted file's copies go when that finds the file gone.

namespace {

// The names come from the media thread, which took them from commands and
// prompt references: each is checked before it reaches a file.
bool refused(const str& location, const char* what) {
    if (media_path_allowed(location)) return false;
    LOG_AT(log_media, 2, 0,
           format_text("Media: Refusing to %s %s outside the root directory", {format_arg_str(str(what)), format_arg_str(location)}));
    return true;
}

}  // namespace

// Cloud names go to their upload or their provider first; every other name
// comes from the media thread's own records, but is a file name like any
// stored one: only below the root.
void media_file_delete(const str& location, int tenant) {
    if (cloud_file_delete(tenant, location)) return;
    if (refused(location, "delete")) return;
    // Not media_file_remove: that leaves files to a root database, and these
    // are local with one too (see above), so a kept one would stay for good.
    remove_file(normalize_path(location), true);
}

void media_file_write(const str& location, const str& data) {
    int tenant = 0;
    std::list<str>* pieces = nullptr;
    if (cloud_upload_find(location, tenant, pieces)) {
        pieces->clear();
        if (!data.empty()) pieces->push_back(data);
        return;
    }
    if (refused(location, "write")) return;
    make_parent_directories(location);
    remove_file(location, true);
    append_file(data, location);
}

void media_file_append(const str& location, const str& data) {
    int tenant = 0;
    std::list<str>* pieces = nullptr;
    if (cloud_upload_find(location, tenant, pieces)) {
        if (!data.empty()) pieces->push_back(data);
        return;
    }
    if (refused(location, "append to")) return;
    append_file(data, location);
}

void media_file_finish(const str& location, const str& new_name) {
    int tenant = 0;
    std::list<str>* list = nullptr;
    if (cloud_upload_find(location, tenant, list)) {
        // One object under the registered name; the new name is not used.
        std::vector<str> pieces(list->begin(), list->end());
        cloud_upload_remove(location);
        wav_chunks_fix_header(pieces);
        std::vector<str> parts = str_split(location, ':', -1);
        int found = 0;
        const json_value* provider = cloud_provider_for(tenant, parts.empty() ? str() : parts[0], found);
        cloud_upload_object(tenant, provider, parts, location, pieces);
        return;
    }
    if (refused(location, "finish")) return;
    wav_fix_sizes(location);
    if (!new_name.empty() && !refused(new_name, "rename to")) rename_file(location, new_name);
}

bool media_path_allowed(const str& name) {
    if (name.empty()) return false;
    str path = name;
    int colon = name.find(':');
    int slash = name.find('/');
    if (colon > 0 && (slash < 0 || colon < slash)) {
        // A cloud name's object path ("s3main:/bucket/key") begins at the
        // provider's root; as a file name the whole name stays relative.
        path = name.substr(colon + 1);
        while (path.starts_with("/")) path = path.substr(1);
    }
    if (path.empty()) return false;
    for (int i = 0; i < path.length(); i++)
        if (path.data()[i] == '\0') return false;
    if (path.at(0) == '/' || path.at(0) == '\\') return false;
    int start = 0;
    for (int i = 0; i <= path.length(); i++) {
        bool end = i == path.length() || path.at(i) == '/' || path.at(i) == '\\';
        if (!end) continue;
        if (i - start == 2 && path.at(start) == '.' && path.at(start + 1) == '.') return false;
        start = i + 1;
    }
    return true;
}
