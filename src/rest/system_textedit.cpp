#include "rest/system_textedit.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/event_log.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "rest/rest_query.h"
#include "rest/rest_body.h"
#include "util/json.h"
#include "web/dictionary.h"
#include "web/web_services.h"
#include "web/web_session.h"
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

str real_path(const str& path) {
    char buffer[PATH_MAX];
    return realpath(std::string(path.data(), size_t(path.length())).c_str(), buffer) ? str(buffer) : str();
}

bool confined_path_refused(const str& path) {
    return path.find(str("..")) >= 0 || path.starts_with("/") || !path_stays_in_root(path);
}

void text_ok(rest_reply& reply, const str& text) { reply.send(200, str("Ok"), str("text/plain"), text); }

str listing_json(const std::vector<dir_entry>& entries) {
    str out;
    for (const dir_entry& e : entries) {
        if (!out.empty()) out += ',';
        out += format_text("{\"dir\":%j,\"name\":%j,\"size\":%j}",
                           {format_arg_bool(e.is_directory), format_arg_str(e.name), format_arg_int64(e.size)});
    }
    return "[" + out + "]";
}

void read_file(rest_reply& reply, const str& path) {
    int64_t total = 0, mtime = 0;
    str text;
    if (!load_file_range(path, 0, textedit_read_limit, total, mtime, text)) return text_ok(reply, str());
    if (total > textedit_read_limit) return reply.refuse(413, "file_too_large", str("path"));
    text_ok(reply, text);
}

}  // namespace

bool path_stays_in_root(const str& path) {
    str root = real_path(str("."));
    if (root.empty()) return false;
    // The part of the path that exists: a file to be written or a rename's
    // target need not exist yet, but the directory it lands in does.
    str existing = path.empty() ? str(".") : path;
    str resolved;
    for (;;) {
        resolved = real_path(existing);
        if (!resolved.empty()) break;
        int slash = existing.rfind('/');
        if (slash <= 0) {
            existing = str(".");
        } else {
            existing = existing.left(slash);
        }
        if (existing == ".") {
            resolved = root;
            break;
        }
    }
    return resolved == root || resolved.starts_with(root + "/");
}

str textedit_listing_text(const str& path) {
    std::vector<dir_entry> entries;
    list_directory(entries, path);
    std::sort(entries.begin(), entries.end(), [](const dir_entry& a, const dir_entry& b) {
        return a.name.compare(b.name) < 0;
    });
    int width = 0;
    for (const dir_entry& e : entries) width = std::max(width, e.name.length());
    str out;
    for (const dir_entry& e : entries) {
        if (!out.empty()) out += '\n';
        str name = e.name;
        while (name.length() < width) name += ' ';
        out += format_text("%s %s %7d", {format_arg_cstr(e.is_directory ? "D" : " "), format_arg_str(name),
                                         format_arg_int64(e.size)});
    }
    return out;
}

void rest_system_textedit(const rest_call& request, rest_reply& reply) {
    str path, format, move;
    query_args3(request.query, "path", path, "format", format, "move", move);
    if (!downloads_allowed()) return reply.permission_denied();
    if (!request.root_with_password()) {
        if (!request.system_admin()) return reply.permission_denied();
        if (confined_path_refused(path) || (!move.empty() && confined_path_refused(move)))
            return reply.permission_denied();
    }
    if (request.method == "GET") {
        if (!move.empty()) {
            rename_file(path, move);
            return reply.json_ok(str("true"));
        }
        if (!is_directory(path)) return read_file(reply, path);
        if (format == "json") {
            std::vector<dir_entry> entries;
            list_directory(entries, path);
            return reply.json_ok(listing_json(entries));
        }
        return text_ok(reply, textedit_listing_text(path));
    }
    if (request.method == "POST") {
        // Without a path there is no file to write or delete.
        if (path.empty()) return reply.refuse(400, "missing_field", str("path"));
        if (request.body.empty()) {
            remove_file(path);
        } else {
            make_parent_directories(path);
            if (!write_file(request.body, path)) remove_file(path, true);
        }
        extlog_add_system(request.origin(), format_text("Write file %s", {format_arg_str(path)}));
        return reply.json_ok(str("true"));
    }
    reply.unsupported_text(str("REST: Unsupported call"));
}

void rest_system_langedit(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    web_session& session = rest_session(request.connection);
    if (request.method == "GET")
        return reply.json_ok(str(session.attribute(str("editmode")) == "true" ? "true" : "false"));
    if (request.method != "POST" && request.method != "PUT")
        return reply.unsupported_text(str("REST: Unsupported call"));
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"editmode", rest_field_type::string, field_limit::account_name, rest_field_need::required}},
                        json, error))
        return reply.body_refused(error);
    bool on = json.get_string(str("editmode")) == "true";
    session.attributes[str("editmode")] = str(on ? "true" : "false");
    if (on) {
        extlog_add_system(request.origin(), str("Start editing the dictionary"));
        dictionary_fetch_latest();
        str language = session.attribute(str("lang"));
        if (language != "en") dictionary_write_missing(language);
    }
    reply.json_ok(str("true"));
}
