#include "integrations/soap/config_documents.h"
#include "clients/webclient.h"
#include "config/catalogue.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/trunk_activation.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/clear_directory.h"
#include "storage/table.h"
#include "util/xml.h"
#include <climits>
#include <cstdlib>
#include <map>
#include <string>

namespace {

bool named(const xml_element& e, const char* name) { return xml_local_name(e.tag_name()).equals_nocase(name); }

bool has_dot_dot(const str& path) {
    int start = 0;
    for (int i = 0; i <= path.length(); ++i) {
        if (i < path.length() && path.at(i) != '/') continue;
        if (i - start == 2 && path.at(start) == '.' && path.at(start + 1) == '.') return true;
        start = i + 1;
    }
    return false;
}

std::string resolved(const std::string& path) {
    char out[PATH_MAX];
    return realpath(path.c_str(), out) ? std::string(out) : std::string();
}

void set_entry(const xml_element& command) {
    str name = command.attribute(str("table"));
    int row = command.attribute(str("row")).to_int();
    if (!table_name_is_memory_table(name) || row == 0) return;
    std::map<str, str> columns;
    str rest = command.content_raw();
    while (!rest.empty()) {
        str text = xml_next_element(rest);
        xml_element column(text, 1);
        if (!named(column, "Column")) continue;
        str column_name = column.attribute(str("name"));
        if (!column_name.empty()) columns[column_name] = column.content();
    }
    table& t = table_by_name(name);
    if (columns.empty()) {
        t.delete_row(row);
        return;
    }
    const bool made = !t.exists(row);
    for (const auto& c : columns) t.set(row, column_named(t, c.first), c.second, false, true);
    // A trunk that the document writes calls out as after a restart.
    if (&t == &trunks::rows) trunk_row_complete(row, made ? trunk_row_use::made : trunk_row_use::stored);
    t.save_row(row, true);
}

}  // namespace

bool config_path_below_root(const str& path) {
    if (path.empty() || has_dot_dot(path)) return false;
    std::string root = resolved(".");
    std::string target = resolved(std::string(path.data(), size_t(path.length())));
    if (root.empty() || target.empty()) return false;
    if (target == root) return true;
    if (root == "/") return true;
    return target.size() > root.size() && target.compare(0, root.size(), root) == 0 && target[root.size()] == '/';
}

void config_apply_commands(const str& content) {
    str rest = content;
    while (!rest.empty()) {
        str text = xml_next_element(rest);
        xml_element command(text, 1);
        if (named(command, "DeleteTable")) {
            str name = command.attribute(str("table"));
            if (table_name_is_memory_table(name)) table_by_name(name).delete_all_rows();
        } else if (named(command, "SetSetting")) {
            int index = setting_index_by_name(command.attribute(str("name")));
            if (index >= setting_count) continue;
            // A value the setting does not take is left out, as the REST
            // write refuses it, instead of being stored for its readers to
            // find unusable.
            setting_fault f = setting_value_check(index, command.content());
            if (!f.refused()) ctrl_write_registry(index, command.content(), true);
            else
                LOG_AT(log_webserver, 2, 0,
                       format_text("Loading Configuration: %s: left out",
                                   {format_arg_str(setting_fault_text(setting_name(index), command.content(), f))}));
        } else if (named(command, "DeleteDirectory")) {
            str path = command.content();
            if (config_path_below_root(path)) clear_directory(path);
        } else if (named(command, "SetEntry")) {
            set_entry(command);
        }
    }
}

void on_config_available(const str&, const str&, const str&, int code, const str& body, const http_headers&) {
    if (code < 200 || code > 299) {
        LOG_AT(log_webserver, 2, 0, format_text("Loading Configuration: Server returned %d", {format_arg_int(code)}));
        return;
    }
    str rest = body;
    while (!rest.empty()) {
        str text = xml_next_element(rest);
        xml_element element(text, 1);
        if (named(element, "Config")) config_apply_commands(element.content_raw());
    }
}
