#include "integrations/backup/restore_rows.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/mohs.h"
#include "config/columns/recs.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "core/format.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/text.h"
#include "util/xml.h"

namespace {

const str col_d("d");

void add_disk_row(disk_table& t, column_map& row, const str& tenant_text) {
    row[col_d] = tenant_text;
    int id = t.new_row(false);
    t.set_row(id, row);
    t.save_row(id);
}

// The extension of the last component of a path (".wav"), empty when none.
str path_extension(const str& path) {
    str last = path.substr(path.rfind('/') + 1);
    int dot = last.rfind('.');
    if (dot <= 0) return str();
    str ext = last.substr(dot);
    for (int i = 1; i < ext.length(); i++) {
        int c = ext.at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return str();
    }
    return ext;
}

// A recording's old place is used again only below the root directory or
// inside the folder of record_location, never through "." or "..".
bool recording_location_accepted(const str& location) {
    if (location.empty() || path_has_dot_component(location)) return false;
    if (location.at(0) != '/') return true;
    str folder = setting_value(setting_record_location).trim_right('/');
    return !folder.empty() && folder.at(0) == '/' && location.starts_with(folder + "/");
}

}  // namespace

bool path_has_dot_component(const str& path) {
    for (const str& part : str_split(path, '/', -1))
        if (part == "." || part == "..") return true;
    return false;
}

void read_row_columns(const str& content, column_map& row) {
    row.clear();
    str rest = content;
    while (!rest.empty()) {
        xml_element child(xml_next_element(rest), 0);
        if (!child.tag_name().empty()) row[child.tag_name()] = backup_element_value(child);
    }
}

void read_row_with_lists(const str& content, column_map& row, std::map<str, std::vector<str>>& lists) {
    row.clear();
    str rest = content;
    while (!rest.empty()) {
        xml_element child(xml_next_element(rest), 0);
        str name = child.tag_name();
        if (name.empty()) continue;
        auto list = lists.find(name);
        if (list != lists.end()) list->second.push_back(child.content_raw());
        else row[name] = backup_element_value(child);
    }
}

bool restore_file_reference(int tenant, const str& column, column_map& row, const member_map& members,
                            const str& new_path) {
    auto it = row.find(column);
    if (it == row.end() || it->second.empty()) return false;
    if (backup_reference_kept(tenant, it->second)) {
        // A kept reference must not lead a prompt out of the system's folders.
        if (path_has_dot_component(it->second)) row.erase(it);
        return false;
    }
    auto member = members.find(it->second);
    if (member == members.end() || member->second.empty()) {
        // A value naming no member is kept as written, unless it is a path of
        // its own: the system must not later play or remove a file a document
        // chose.
        if (it->second.contains('/') || path_has_dot_component(it->second)) row.erase(it);
        return false;
    }
    it->second = new_path;
    write_file(member->second, new_path);
    return true;
}

restored_records restore_call_records(int tenant, str& content, int most) {
    str tenant_text(tenant);
    restored_records done;
    for (int n = 0; n < most && !content.empty(); n++) {
        xml_element child(xml_next_element(content), 0);
        str name = child.tag_name();
        column_map row;
        if (name.empty()) continue;
        if (name == "obj" || name == "ext" || name == "trunk" || name == "ivr") done.restored++;
        else done.skipped++;
        if (name == "obj") {
            read_row_columns(child.content_raw(), row);
            backup_names_to_accounts(tenant, row, str("u"));
            backup_names_to_trunks(tenant, row, str("tr"));
            add_disk_row(cdr::rows, row, tenant_text);
        } else if (name == "ext") {
            read_row_columns(child.content_raw(), row);
            backup_name_to_account(tenant, row, str("u"));
            add_disk_row(cdre::rows, row, tenant_text);
        } else if (name == "trunk") {
            read_row_columns(child.content_raw(), row);
            backup_names_to_trunks(tenant, row, str("i"));
            backup_name_to_account(tenant, row, str("x"));
            add_disk_row(cdrt::rows, row, tenant_text);
        } else if (name == "ivr") {
            read_row_columns(child.content_raw(), row);
            backup_name_to_account(tenant, row, str("u"));
            backup_name_to_account(tenant, row, str("e"));
            add_disk_row(cdri::rows, row, tenant_text);
        }
    }
    return done;
}

restored_records restore_recordings(int tenant, str& content, const member_map& members, int most) {
    str tenant_text(tenant);
    restored_records done;
    for (int n = 0; n < most && !content.empty(); n++) {
        xml_element child(xml_next_element(content), 0);
        if (child.tag_name().empty()) continue;
        if (child.tag_name() != "rec") {
            done.skipped++;
            continue;
        }
        done.restored++;
        column_map row;
        read_row_columns(child.content_raw(), row);
        str location = row[str("location")];
        row.erase(str("location"));
        int id = recs::rows.new_row(false);
        if (!recording_location_accepted(location))
            location = format_text("recordings/restored-%d%s",
                                   {format_arg_int(id), format_arg_str(path_extension(location))});
        restore_file_reference(tenant, str("f"), row, members, location);
        row[str("f")] = location;
        row[col_d] = tenant_text;
        backup_name_to_account(tenant, row, str("a"));
        backup_name_to_account(tenant, row, str("e"));
        recs::rows.set_row(id, row);
        recs::rows.save_row(id);
    }
    return done;
}

bool restore_moh(int tenant, const str& content, const member_map& members) {
    column_map row;
    read_row_columns(content, row);
    bool system_wide = row[str("domain")] == "false";
    if (system_wide) {
        for (int id = mohs::rows.first(); id > 0; id = mohs::rows.next(id))
            if (mohs::rows.get(id, mohs::domain).empty() && mohs::rows.get(id, mohs::name) == row[str("name")])
                return false;
    }
    auto member = members.find(row[str("file")]);
    if (row[str("file")].empty() || member == members.end()) return false;
    int id = mohs::rows.new_row(false);
    str path = format_text("audio_upload/moh-%d.wav", {format_arg_int(id)});
    write_file(member->second, path);
    row[str("file")] = path;
    row[str("domain")] = system_wide ? str() : str(tenant);
    mohs::rows.set_row(id, row, true);
    mohs::rows.save_row(id, true);
    return true;
}
