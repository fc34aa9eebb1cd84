#include "script/script_file_reach.h"
#include "config/moh_prompts.h"
#include "core/format.h"
#include "core/str.h"
#include "features/recording_owner.h"
#include "media/media_files.h"
#include "script/js_file_natives.h"
#include "script/script_tenant_scope.h"
#include <vector>

namespace {

// As the media source reads a pause: "space", then a sign and digits.
bool pause_item(const str& item) {
    if (!item.starts_with("space")) return false;
    int i = 5;
    bool negative = false;
    if (i < item.length() && (item.at(i) == '-' || item.at(i) == '+')) negative = item.at(i++) == '-';
    int64_t v = 0;
    while (i < item.length() && item.at(i) >= '0' && item.at(i) <= '9' && v < 100000000) v = v * 10 + (item.at(i++) - '0');
    return !negative && v > 0;
}

// The folders of the name, without empty and "." parts.
std::vector<str> parts_of(const str& name) {
    std::vector<str> parts;
    int start = 0;
    for (int i = 0; i <= name.length(); i++) {
        if (i < name.length() && name.at(i) != '/') continue;
        str part = name.substr(start, i - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = i + 1;
    }
    return parts;
}

str joined(const std::vector<str>& parts) {
    str out;
    for (const str& p : parts) {
        if (!out.empty()) out += "/";
        out += p;
    }
    return out;
}

// The prompt and music folders of the system ("audio_en", "audio_moh"...):
// every tenant's calls play them. Uploaded audio lies beside them but has an
// owner.
bool shared_prompt_folder(const str& folder) { return folder.starts_with("audio_") && folder != "audio_upload"; }

// The music of a tenant's rows is that tenant's alone; the system's music
// (shipped in the music folder, or named by a row of no tenant) and a file
// the asking tenant's own row names stay playable, so that a tenant naming
// the system's music in a row of its own takes it from nobody.
bool music_of_another_tenant(const std::vector<str>& parts, int tenant) {
    str file = joined(parts);
    if (moh_system_music(file) || moh_file_named_by_tenant(file, tenant)) return false;
    return moh_file_named_by_other_tenant(file, tenant);
}

}  // namespace

str script_play_item_refusal(duk_context* ctx, const str& item) {
    int tenant = script_tenant(ctx);
    if (tenant == 0 || item.empty()) return str();
    if (pause_item(item) || item.starts_with("dtmf:") || item.starts_with("$s/")) return str();
    // One answer for every file that is not the tenant's: whether another
    // tenant has such a file is none of the script's business.
    str refusal = format_text("%s is not one of the tenant's files", {format_arg_str(item)});
    if (!media_path_allowed(item) || item.contains('\\')) return refusal;
    for (int i = 0; i < item.length(); i++)
        if (item.at(i) < 0x20 || item.at(i) == 0x7f) return refusal;
    std::vector<str> parts = parts_of(item);
    if (parts.size() >= 2 && shared_prompt_folder(parts[0]))
        return music_of_another_tenant(parts, tenant) ? refusal : str();
    if (!parts.empty() && parts[0] == "tenant_files")
        return parts.size() >= 3 && parts[1] == str(tenant) && script_path_in_tenant_folder(tenant, joined(parts))
                   ? str()
                   : refusal;
    recording_owner owner = recording_owner_of(item);
    return owner.found && owner.tenant == tenant ? str() : refusal;
}

void script_require_playable(duk_context* ctx, const char* native, const str& reference) {
    if (script_tenant(ctx) == 0) return;
    int start = 0;
    for (int i = 0; i <= reference.length(); i++) {
        if (i < reference.length() && reference.at(i) != ' ') continue;
        str item = reference.substr(start, i - start);
        start = i + 1;
        str why = script_play_item_refusal(ctx, item);
        if (!why.empty()) script_refuse_named(ctx, str(native), why);
    }
}
