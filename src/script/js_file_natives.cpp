#include "script/js_file_natives.h"
#include "calls/call_control.h"
#include "config/field_limits.h"
#include "core/file.h"
#include "core/format.h"
#include "core/str.h"
#include "media/media_event_handlers.h"
#include "media/media_files.h"
#include "media/wav_format.h"
#include "script/js_crypto_natives.h"
#include "script/js_engine.h"
#include "script/script_tenant_scope.h"
#include "storage/clear_directory.h"
#include <climits>
#include <sys/stat.h>
#include <cstdlib>
#include <duktape.h>
#include <string>

namespace {

constexpr int name_most = 1024;

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string plain(const str& text) { return std::string(text.data(), size_t(text.length())); }

// A regular file (through its links) is there.
bool regular_file(const str& path) {
    struct stat st;
    return stat(plain(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Why the name is no plain relative path; empty when it is one.
str name_fault(const str& name) {
    if (name.empty()) return str("no file name given");
    if (name.length() > name_most) return str("the file name is too long");
    for (int i = 0; i < name.length(); i++) {
        int c = name.at(i);
        if (c < 0x20 || c == 0x7f) return str("the file name holds a control byte");
        if (c == '\\') return str("the file name holds a backslash");
        if (c == ':') return str("the file name holds a colon");
    }
    if (name.at(0) == '/') return str("an absolute path is not taken");
    int start = 0;
    for (int i = 0; i <= name.length(); i++) {
        if (i < name.length() && name.at(i) != '/') continue;
        if (i - start == 2 && name.at(start) == '.' && name.at(start + 1) == '.') return str("the file name climbs with ..");
        start = i + 1;
    }
    return str();
}

// Where a script's names resolve: below the root, or below its tenant's folder.
str base_folder(duk_context* ctx) {
    int tenant = script_tenant(ctx);
    return tenant > 0 ? script_tenant_folder(tenant) : str();
}

str joined(const str& base, const str& name) { return base.empty() ? name : base + str("/") + name; }

// Whether the path, resolved as far as it exists (the path itself, else its
// nearest existing folder), lies within the folder as it resolves below the
// root: a link on the way that leads out of it does not.
bool stays_within(const str& base, const str& path) {
    std::string root = resolved(".");
    if (root.empty()) return false;
    std::string expected = base.empty() ? root : root + "/" + plain(base);
    if (!base.empty() && resolved(plain(base)) != expected) return false;
    std::string p = plain(path);
    for (;;) {
        std::string r = resolved(p);
        if (!r.empty()) return r == expected || r.rfind(expected + "/", 0) == 0;
        if (p == ".") return false;
        size_t slash = p.rfind('/');
        if (slash == 0) return false;
        // the folder above: the path's own part cut off, "." when none is left
        p.resize(slash == std::string::npos ? 0 : slash);
        if (p.empty()) p.push_back('.');
    }
}

enum class file_use { read, write };

// The path of the script's file name, below the root directory; refuses
// (does not return) a name the script may not use. Empty when the script's
// folder does not exist yet and nothing is to be written.
str script_file(duk_context* ctx, const char* native, const str& name, file_use use) {
    str why = name_fault(name);
    str base = base_folder(ctx);
    str path = joined(base, name);
    if (why.empty() && !media_path_allowed(path)) why = str("the file is not below the root directory");
    if (!why.empty()) script_refuse(ctx, native, why);
    if (!base.empty() && !is_directory(base)) {
        if (use == file_use::read) return str();
        make_parent_directories(joined(base, str("x")));
    }
    if (!stays_within(base, path)) script_refuse(ctx, native, str("the file lies outside the script's folder"));
    return path;
}

str name_argument(duk_context* ctx, int index) { return duk_is_string(ctx, index) ? js_get_str(ctx, index) : str(); }

// The bytes to write, within the upload bound.
str bounded_content(duk_context* ctx, const char* native, int index) {
    str content = js_require_bytes(ctx, index);
    int64_t most = field_limit_bytes(field_limit::uploaded_file);
    if (int64_t(content.length()) > most)
        script_refuse(ctx, native,
                      format_text("%d bytes are more than the %d a file may have",
                                  {format_arg_int(content.length()), format_arg_int64(most)}));
    return content;
}

}  // namespace

str script_tenant_folder(int tenant) { return format_text("tenant_files/%d", {format_arg_int(tenant)}); }

bool script_path_in_tenant_folder(int tenant, const str& path) {
    str base = script_tenant_folder(tenant);
    return tenant > 0 && path.starts_with(base + str("/")) && is_directory(base) && stays_within(base, path);
}

void script_tenant_files_forget(int tenant) {
    if (tenant > 0) clear_directory(script_tenant_folder(tenant));
}

duk_ret_t js_read_file(duk_context* ctx) {
    str path = script_file(ctx, "readFile", name_argument(ctx, 0), file_use::read);
    if (path.empty() || !regular_file(path)) return 0;
    int64_t most = field_limit_bytes(field_limit::uploaded_file);
    if (file_size(path) > most)
        script_refuse(ctx, "readFile", format_text("the file is larger than %d bytes", {format_arg_int64(most)}));
    str content = load_file(path, true);
    bool binary = duk_get_top(ctx) > 1 && duk_to_boolean(ctx, 1);
    if (binary) js_push_str_uint8array(ctx, content);
    else js_push_str(ctx, content);
    return 1;
}

duk_ret_t js_write_file(duk_context* ctx) {
    str name = name_argument(ctx, 0);
    str content = bounded_content(ctx, "writeFile", 1);
    str path = script_file(ctx, "writeFile", name, file_use::write);
    if (is_directory(path)) {
        duk_push_false(ctx);
        return 1;
    }
    make_parent_directories(path);
    bool written = write_file(content, path);
    // What played the old content must not play it from a cache.
    if (written) media_file_invalidate_quiet(script_tenant(ctx), path);
    duk_push_boolean(ctx, written);
    return 1;
}

duk_ret_t js_delete_file(duk_context* ctx) {
    str path = script_file(ctx, "deleteFile", name_argument(ctx, 0), file_use::read);
    // A link goes as a link: what it leads to stays.
    struct stat st;
    bool removed = !path.empty() && lstat(plain(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
                   remove_file(path, true);
    if (removed) media_file_invalidate_quiet(script_tenant(ctx), path);
    duk_push_boolean(ctx, removed);
    return 1;
}

duk_ret_t js_has_audio_file(duk_context* ctx) {
    str path = script_file(ctx, "hasAudioFile", name_argument(ctx, 0), file_use::read);
    duk_push_boolean(ctx, !path.empty() && audio_file_obtainable(path));
    return 1;
}

duk_ret_t js_add_audio_file(duk_context* ctx) {
    str name = name_argument(ctx, 0);
    str content = bounded_content(ctx, "addAudioFile", 1);
    str path = script_file(ctx, "addAudioFile", name, file_use::write);
    str audio = wav_data_acceptable(content) ? content : wav_downsample_to_8k(content);
    if (audio.empty() || is_directory(path)) {
        duk_push_false(ctx);
        return 1;
    }
    make_parent_directories(path);
    if (!write_file(audio, path)) {
        duk_push_false(ctx);
        return 1;
    }
    media_file_invalidate(script_tenant(ctx), path, true);
    js_push_str(ctx, path);
    return 1;
}

duk_ret_t js_invalidate_cache(duk_context* ctx) {
    int tenant = script_tenant_argument(ctx, 0);
    script_require_tenant(ctx, "invalidateCache", tenant);
    str name = name_argument(ctx, 1);
    str why = name_fault(name);
    if (why.empty() && !media_path_allowed(name)) why = str("the file is not below the root directory");
    str base = base_folder(ctx);
    if (why.empty() && !base.empty() && !normalize_path(name).starts_with(base + str("/")))
        why = str("the file is not in the script's folder");
    if (!why.empty()) script_refuse(ctx, "invalidateCache", why);
    media_file_invalidate(tenant, name, duk_to_boolean(ctx, 2) != 0);
    return 0;
}
