#include "web/web_files.h"
#include "config/accounts.h"
#include "config/columns/webpages.h"
#include "storage/table.h"
#include "config/settings.h"
#include "core/file.h"
#include "core/format.h"
#include "core/version.h"
#include "util/date_format.h"
#include "util/text.h"
#include "web/web_log.h"
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct roots {
    str admin = str("pbxwebai/");
    str user = str("pbxaui/");
    str pnp = str("pnp/");
    str email = str("email/");
    str js = str("js/");
    str integrations = str("integrations/");
};

roots& dirs() {
    static roots r;
    return r;
}

str& source_directory(file_source source) {
    roots& r = dirs();
    switch (source) {
    case file_source::admin_web: return r.admin;
    case file_source::user_web: return r.user;
    case file_source::pnp: return r.pnp;
    case file_source::scripts: return r.js;
    case file_source::email: return r.email;
    case file_source::integrations: return r.integrations;
    }
    return r.admin;
}

struct help_lists {
    std::map<str, str> links;   // lower-case key to link text
    std::map<str, str> bases;   // language to base address
};

help_lists& help() {
    static help_lists h;
    return h;
}

const str trim_set(" \t\r\n");

str with_separator(const str& dir) {
    if (dir.empty() || dir.ends_with("/") || dir.ends_with("\\")) return dir;
    return dir + (dir.contains('\\') ? "\\" : "/");
}

void log_file(int tenant, const str& text) { LOG_WEB(log_webserver, 9, tenant, text); }

str without_bom(const str& text) { return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text; }

int account_copy(const str& name, int account) {
    return webpages::rows.find(webpages::name, name, webpages::user, str(account));
}

int tenant_copy(const str& name, int tenant) {
    return webpages::rows.find(webpages::name, name, webpages::domain, str(tenant), webpages::user, str());
}

int system_copy(const str& name) { return webpages::rows.find(webpages::name, name, webpages::domain, str()); }

str row_content(int row, str& date) {
    date = webpages::rows.get(row, webpages::timestamp);
    // A stamp stored with the one-digit day written before goes out in the
    // two-digit form.
    int64_t stored = parse_gmt_date(date);
    if (stored >= 0) date = format_time_gmt_month_first(stored);
    return webpages::rows.get(row, webpages::content);
}

// A name that may stand as one directory level of a composed path.
bool is_path_part(const str& part) { return path_is_safe(part) && !part.contains('/') && !part.contains('\\'); }

// The disk steps of the resolution order; false when none found the file.
bool admin_dir_steps(const str& name, int tenant, int account, bool with_account, str& date, str& content) {
    if (!path_is_safe(name)) return false;
    str mode = setting_value(setting_http_content);
    if (mode == "all" && tenant != 0) {
        str tenant_name = domain_name(tenant);
        if (with_account && account != 0) {
            str account_part = account_name(account);
            if (is_path_part(tenant_name) && is_path_part(account_part)) {
                str path = format_text("%s/%s/%s", {format_arg_str(tenant_name), format_arg_str(account_part),
                                                    format_arg_str(name)});
                if (load_admin_dir_file(tenant, path, name, date, content)) return true;
            }
        }
        if (is_path_part(tenant_name)) {
            str path = format_text("%s/%s", {format_arg_str(tenant_name), format_arg_str(name)});
            if (load_admin_dir_file(tenant, path, name, date, content)) return true;
        }
    }
    if (mode != "none" && load_admin_dir_file(tenant, name, name, date, content)) return true;
    return false;
}

// An existing, non-empty disk file below the root.
bool disk_file_there(const str& root, const str& name) {
    str path = root + name;
    return file_not_empty(path) && file_within_directory(path, root);
}

void load_help_links() {
    help_lists& h = help();
    h.links.clear();
    h.bases.clear();
    str text = get_system_file(str("helplinks.txt"));
    int i = 0, n = text.length();
    while (i < n) {
        int e = i;
        while (e < n && text.at(e) != '\r' && text.at(e) != '\n') e++;
        str line = text.substr(i, e - i).trim(trim_set);
        if (e < n) {
            int second = e + 1 < n && text.at(e + 1) != text.at(e) && (text.at(e + 1) == '\r' || text.at(e + 1) == '\n');
            e += 1 + second;
        }
        i = e;
        if (line.empty() || line.starts_with("#")) continue;
        int colon = line.find(':');
        if (colon < 0) continue;
        str key = line.left(colon).trim(trim_set);
        int v = colon;
        while (v < line.length() && line.at(v) == ':') v++;
        str value = line.substr(v).trim(trim_set);
        if (key == "path") {
            str base = value.word(0, str(" "));
            str language = value.word(1, str(" "));
            if (language.empty()) language = str("en");
            h.bases[language] = base;
        } else if (!key.empty()) {
            h.links[key.to_lower()] = value;
        }
    }
}

}  // namespace

bool path_is_safe(const str& name) {
    str n = name.trim(trim_set);
    if (n.empty()) return false;
    int colon = n.find(':');
    if (colon >= 0 && colon + 1 < n.length()) return false;
    int first = n.at(0);
    if (first == '/' || first == '\\' || first == '.') return false;
    return n.find(str("..")) < 0;
}

std::map<str, str>& builtin_files() {
    static std::map<str, str> files;
    return files;
}

bool web_files_missing() { return builtin_files().empty(); }

str builtin_file_date() {
    // The build date "Mar  5 2024" in the month-first form of web files.
    str date = build_date_string();
    return format_text("%s, %02d %s %s GMT", {format_arg_str(date.left(3)), format_arg_int(date.substr(4, 2).trim(str(" ")).to_int()),
                                              format_arg_str(date.substr(7)), format_arg_str(build_time_string())});
}

str get_file2(const str& name, str& date, int tenant, int account) {
    if (tenant != 0 && account != 0) {
        if (int row = account_copy(name, account)) {
            log_file(tenant, format_text("Load modified file %s for user %s",
                                         {format_arg_str(name), format_arg_str(account_name(account))}));
            return row_content(row, date);
        }
    }
    if (tenant != 0) {
        if (int row = tenant_copy(name, tenant)) {
            log_file(tenant, format_text("Load modified file %s from domain", {format_arg_str(name)}));
            return row_content(row, date);
        }
    }
    if (int row = system_copy(name)) {
        log_file(tenant, format_text("Load modified file %s", {format_arg_str(name)}));
        return row_content(row, date);
    }
    str content;
    if (admin_dir_steps(name, tenant, account, true, date, content)) return content;
    auto it = builtin_files().find(name);
    if (it == builtin_files().end()) {
        date.clear();
        return str();
    }
    date = builtin_file_date();
    return it->second;
}

str get_file_without_bom(const str& name, str& date, int tenant, int account) {
    return without_bom(get_file2(name, date, tenant, account));
}

str get_file_for_domain(const str& name, int tenant) {
    if (tenant != 0) {
        if (int row = tenant_copy(name, tenant)) return webpages::rows.get(row, webpages::content);
        if (int row = system_copy(name)) return webpages::rows.get(row, webpages::content);
    }
    str date, content;
    if (admin_dir_steps(name, tenant, 0, false, date, content)) return content;
    auto it = builtin_files().find(name);
    if (it != builtin_files().end()) return without_bom(it->second);
    LOG_AT(log_webserver, 5, 0, format_text("Web Server: Default file %s not found", {format_arg_str(name)}));
    return str();
}

str get_system_file(const str& name) {
    str date;
    str content = get_file_without_bom(name, date, 0, 0);
    // A system file that neither a stored copy, the override directory nor
    // the data file holds is read from the root directory, where the
    // installation (and a test) may have put it.
    if (content.empty() && date.empty() && path_is_safe(name) && !name.contains('/') && !name.contains('\\'))
        content = without_bom(load_file(name.trim(trim_set), true));
    return content;
}

bool web_file_exists(const str& name) {
    if (path_is_safe(name)) {
        str mode = setting_value(setting_http_content);
        if (mode == "all" || mode == "system") {
            if (disk_file_there(dirs().admin, name) || disk_file_there(dirs().user, name)) return true;
        }
    }
    if (name.ends_with(".js") && !name.contains('/')) return false;
    return builtin_files().count(name) != 0;
}

bool system_modified_file_exists(const str& name) {
    return webpages::rows.find(webpages::name, name, webpages::domain, str(), webpages::user, str()) != 0;
}

bool domain_modified_file_exists(const str& name, int tenant) { return tenant_copy(name, tenant) != 0; }

bool tenant_stored_file_used(const str& name, int tenant, int account) {
    if (tenant == 0) return false;
    return (account != 0 && account_copy(name, account) != 0) || tenant_copy(name, tenant) != 0;
}

void delete_file(const str& name, int tenant, int account) {
    if (tenant != 0 && account != 0) {
        if (int row = account_copy(name, account)) {
            webpages::rows.delete_row(row);
            return;
        }
    }
    int row = tenant != 0 ? tenant_copy(name, tenant) : system_copy(name);
    if (row) webpages::rows.delete_row(row);
}

bool load_admin_dir_file(int tenant, const str& path, const str& name, str& date, str& content) {
    str full = dirs().admin + path;
    str text = load_file(full, true);
    if (text.empty()) return false;
    // A link inside the directory may point anywhere: only what lies below
    // the root is served.
    if (!file_within_directory(full, dirs().admin)) return false;
    log_file(tenant, format_text("Load file %s from the admin directory", {format_arg_str(name)}));
    date = format_time_gmt_month_first(file_mtime(full));
    content = text;
    return true;
}

void file_source_set_directory(file_source source, const str& directory) {
    source_directory(source) = with_separator(directory);
}

str file_source_directory(file_source source) { return source_directory(source); }

str help_base_url(const str& language) {
    str doc = setting_value(setting_app_doc);
    str base;
    if (!doc.empty()) {
        base = doc;
    } else {
        auto it = help().bases.find(language);
        if (it == help().bases.end()) it = help().bases.find(str("en"));
        if (it != help().bases.end()) base = it->second;
    }
    if (base.ends_with("/")) base = base.left(base.length() - 1);
    return base;
}

str help_link(const str& key, const str& language, bool reload) {
    if (!reload) {
        auto it = help().links.find(key.to_lower());
        return it == help().links.end() ? str() : it->second;
    }
    load_help_links();
    auto it = help().links.find(key.to_lower());
    if (it == help().links.end()) return str();
    return format_text("%s/%s", {format_arg_str(help_base_url(language)), format_arg_str(it->second)});
}

bool file_within_directory(const str& file, const str& directory) {
    char resolved_file[PATH_MAX], resolved_dir[PATH_MAX];
    std::string f(file.data(), size_t(file.length()));
    std::string d = directory.empty() ? std::string(".") : std::string(directory.data(), size_t(directory.length()));
    if (!realpath(f.c_str(), resolved_file) || !realpath(d.c_str(), resolved_dir)) return false;
    // Below the directory: its path and then a "/" (the root directory "/"
    // holds every path).
    size_t n = strlen(resolved_dir);
    if (n == 1 && resolved_dir[0] == '/') return true;
    return strncmp(resolved_file, resolved_dir, n) == 0 && resolved_file[n] == '/';
}
