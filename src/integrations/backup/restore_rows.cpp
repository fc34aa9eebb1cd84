#include "integrations/backup/restore_rows.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/mohs.h"
#include "config/columns/recs.h"
#include "config/columns/users.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "calls/recording_names.h"
#include "clients/recording_locations.h"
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

// The folders of the recording template (record_location) that every
// recording of the system lies in: those before the first with a "$" word.
// Empty for a template that names no local file.
bool template_local(const str& name_template) {
    return !name_template.starts_with("sip:") && !name_template.starts_with("sips:") &&
           !is_cloud_location(0, name_template);
}

str template_fixed_folder(const str& name_template) {
    if (!template_local(name_template)) return str();
    std::vector<str> parts = str_split(name_template, '/', -1);
    str out;
    for (size_t k = 0; k + 1 < parts.size() && !parts[k].contains('$'); k++) {
        if (k > 0) out += '/';
        out += parts[k];
    }
    return out;
}

// A recording's old place gives its file's name only when it lay below the
// root directory or inside the folders of record_location, never through "."
// or ".."; the folder is the restore's own (restore_recording_folder).
bool recording_location_accepted(const str& location) {
    if (location.empty() || path_has_dot_component(location)) return false;
    if (location.at(0) != '/') return true;
    str folder = template_fixed_folder(setting_value(setting_record_location)).trim_right('/');
    return !folder.empty() && folder.at(0) == '/' && location.starts_with(folder + "/");
}

// "x.wav" beside as "x-<n>.wav".
str beside(const str& path, int n) {
    int slash = path.rfind('/');
    str ext = path_extension(path);
    str stem = path.left(path.length() - ext.length());
    if (stem.length() <= slash + 1) stem = path;   // a name that is all extension
    return format_text("%s-%d%s", {format_arg_str(stem), format_arg_int(n), format_arg_str(stem == path ? str() : ext)});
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

str restore_free_path(const str& path) {
    if (!path_exists(path)) return path;
    for (int n = 1; n <= restore_places_beside; n++) {
        str place = beside(path, n);
        if (!path_exists(place)) return place;
    }
    return str();
}

void restore_no_place_logged(int tenant, const str& row, const str& path, no_place_outcome outcome) {
    LOG_AT_WITH_DOMAIN(
        log_general, 2, tenant,
        format_text(outcome == no_place_outcome::row_dropped
                        ? "Backup: %s not restored into %s: no place for its file (%s and the %d places beside it "
                          "are taken)"
                        : "Backup: %s restored into %s without its file: no place for it (%s and the %d places "
                          "beside it are taken)",
                    {format_arg_str(row), format_arg_str(domain_name(tenant)), format_arg_str(path),
                     format_arg_int(restore_places_beside)}));
}

const tar_place* member_map::find(const str& name) const {
    auto it = places.find(name);
    return it == places.end() ? nullptr : &it->second;
}

str restore_member_bytes(const tar_source& archive, const tar_place& m) {
    if (m.size <= 0 || m.size > restore_member_bytes_most) return str();
    const unsigned char* p = archive.at(m.content_offset, int(m.size));
    return p ? str(reinterpret_cast<const char*>(p), int(m.size)) : str();
}

str member_map::bytes(const str& name) const {
    const tar_place* m = find(name);
    if (!m) return str();
    return restore_member_bytes(tar_source(fd, m->content_offset + m->size), *m);
}

namespace {

// The member's bytes (never empty) as a new file at exactly that place.
new_file_result member_to_new_file(const member_map& members, const tar_place& m, const str& place) {
    if (m.size > restore_member_in_memory_most) return copy_to_new_file(members.fd, m.content_offset, m.size, place);
    str bytes = restore_member_bytes(tar_source(members.fd, m.content_offset + m.size), m);
    if (bytes.empty()) return new_file_result::failed;
    return write_new_file(bytes, place);
}

}  // namespace

str restore_member_write(const member_map& members, const str& name, const str& path) {
    const tar_place* member = members.find(name);
    if (!member || member->size <= 0) return str();
    for (int n = 0; n <= restore_places_beside; n++) {
        str place = n == 0 ? path : beside(path, n);
        new_file_result r = member_to_new_file(members, *member, place);
        if (r == new_file_result::written) return place;
        if (r == new_file_result::failed) return str();
    }
    return str();
}

bool restore_member_write_fixed(int tenant, const member_map& members, const str& name, const str& path) {
    const tar_place* member = members.find(name);
    if (!member || member->size <= 0) return false;
    new_file_result r = member_to_new_file(members, *member, path);
    if (r == new_file_result::exists)
        LOG_AT_WITH_DOMAIN(log_general, 2, tenant,
                           format_text("Backup: %s is there already: kept, member %s of the archive not restored",
                                       {format_arg_str(path), format_arg_str(name)}));
    return r == new_file_result::written;
}

namespace {

// The file rule without what becomes of a column where nothing was written.
bool file_reference_written(int tenant, const str& column, column_map& row, const member_map& members,
                            const str& new_path) {
    auto it = row.find(column);
    if (it == row.end() || it->second.empty()) return false;
    if (backup_reference_kept(tenant, it->second)) {
        // A kept reference must not lead a prompt out of the system's folders.
        if (path_has_dot_component(it->second)) row.erase(it);
        return false;
    }
    str written = restore_member_write(members, it->second, new_path);
    if (written.empty()) {
        // A value naming no member is kept as written (a member number),
        // unless it is a path or names something below the root directory:
        // the system must not later play or remove a file a document chose.
        if (it->second.contains('/') || path_has_dot_component(it->second) || path_exists(it->second)) row.erase(it);
        return false;
    }
    it->second = written;
    return true;
}

}  // namespace

file_reference restore_file_reference(int tenant, const str& column, column_map& row, const member_map& members,
                                      const str& new_path, unwritten_file unwritten) {
    if (file_reference_written(tenant, column, row, members, new_path)) return file_reference::written;
    auto it = row.find(column);
    const tar_place* member = it == row.end() ? nullptr : members.find(it->second);
    // A file came and was not written: whether for want of a place is asked
    // only then (or when the column needs a place of its own anyway).
    if (unwritten == unwritten_file::kept && !(member && member->size > 0)) return file_reference::not_written;
    str place = restore_free_path(new_path);
    if (place.empty()) {
        if (it != row.end()) row.erase(it);
        return file_reference::no_place;
    }
    if (unwritten == unwritten_file::own_place) row[column] = place;
    return file_reference::not_written;
}

str restore_recording_folder(int tenant, int account) {
    str tenant_part = recording_name_part(domain_name(tenant));
    str folder = "recordings/" + tenant_part;
    str name_template = setting_value(setting_record_location);
    if (template_local(name_template)) {
        std::vector<str> parts = str_split(name_template, '/', -1);
        str made;
        bool found = false;
        for (size_t k = 0; k + 1 < parts.size() && !found; k++) {
            str part;
            const str& p = parts[k];
            bool fixed = true;
            for (int i = 0; i < p.length() && fixed; i++) {
                if (p.at(i) != '$') {
                    part += p.at(i);
                    continue;
                }
                int c = i + 1 < p.length() ? p.at(i + 1) : 0;
                if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
                i++;
                if (c == '$') part += '$';
                else if (c == 'r') part += "recordings";
                else if (c == 'o') part += tenant_part, found = true;
                else fixed = false;
            }
            if (!fixed) break;
            if (k > 0) made += '/';
            made += part;
        }
        if (found && !made.empty() && !path_has_dot_component(made) && made.find(str("//")) < 0) folder = made;
    }
    if (account > 0 && users::rows.exists(account)) folder += "/" + recording_name_part(account_name(account));
    return folder;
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
        column_map row;
        read_row_columns(child.content_raw(), row);
        str location = row[str("location")];
        row.erase(str("location"));
        int id = recs::rows.new_row(false);
        row[col_d] = tenant_text;
        backup_name_to_account(tenant, row, str("a"));
        backup_name_to_account(tenant, row, str("e"));
        str& f = row[str("f")];
        // A recording kept by a cloud provider stays there; every other lies
        // in the tenant's own folder, under the name it had (or a name of its
        // own for a place refused), beside a file of that name.
        bool cloud = !f.empty() && !f.starts_with("$s/") && backup_reference_kept(tenant, f);
        if (!cloud) {
            str name = location.substr(location.rfind('/') + 1);
            if (!recording_location_accepted(location) || name.empty())
                name = format_text("restored-%d%s", {format_arg_int(id), format_arg_str(path_extension(location))});
            str place = restore_recording_folder(tenant, row[str("a")].to_int()) + "/" + recording_name_part(name);
            str written = f.empty() ? str() : restore_member_write(members, f, place);
            f = written.empty() ? restore_free_path(place) : written;
            // A recording is its file: without a place for it, no row.
            if (f.empty()) {
                recs::rows.delete_row(id);
                restore_no_place_logged(tenant, "recording " + name, place, no_place_outcome::row_dropped);
                continue;
            }
        }
        done.restored++;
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
    if (row[str("file")].empty() || !members.find(row[str("file")])) return false;
    int id = mohs::rows.new_row(false);
    str path = format_text("audio_upload/moh-%d.wav", {format_arg_int(id)});
    str written = restore_member_write(members, row[str("file")], path);
    row[str("file")] = written.empty() ? restore_free_path(path) : written;
    if (row[str("file")].empty()) {
        mohs::rows.delete_row(id);
        restore_no_place_logged(tenant, "music on hold " + row[str("name")], path, no_place_outcome::row_dropped);
        return false;
    }
    row[str("domain")] = system_wide ? str() : str(tenant);
    mohs::rows.set_row(id, row, true);
    mohs::rows.save_row(id, true);
    return true;
}
