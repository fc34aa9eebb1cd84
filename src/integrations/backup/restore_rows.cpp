/*
 * Turns the child elements of a backup's sections into column maps and saves them as table rows,
 * along with the archive members those rows name. A member goes through restore_member_write,
 * which copies it into a file that did not exist before and marks it used in the shared
 * member_map, so a later row naming it gets no second copy. The member_written outcome tells the
 * caller whether a column points at the new file, is erased, or takes its row with it. Call
 * records and recordings are cut off the front of a string the caller holds, so a long section can
 * be spread over several calls. A full disk is remembered in member_map::no_room, and later writes
 * stop on it.
 */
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

// The tenant column is set after the document's columns were read into the row, so a "d" element
// in the backup cannot put the record under another tenant.
void add_disk_row(disk_table& t, column_map& row, const str& tenant_text) {
    row[col_d] = tenant_text;
    int id = t.new_row(false);
    t.set_row(id, row);
    t.save_row(id);
}

// The extension of the last component of a path (".wav"), empty when none.
str path_extension(const str& path) {
    // Without a slash rfind gives -1, so the name starts at 0 and is the whole path.
    str last = path.substr(path.rfind('/') + 1);
    int dot = last.rfind('.');
    // Covers both no dot (-1) and a leading dot (0): ".wav" is a name without an extension, while
    // "a.b.wav" gives ".wav".
    if (dot <= 0) return str();
    str ext = last.substr(dot);
    for (int i = 1; i < ext.length(); i++) {
        // The extension is reused in names the restore makes itself, such as "restored-17.wav", so
        // anything beyond ASCII letters and digits makes it count as none.
        int c = ext.at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return str();
    }
    return ext;
}

// The folders of the recording template (record_location) that every
// recording of the system lies in: those before the first with a "$" word.
// Empty for a template that names no local file.
bool template_local(const str& name_template) {
    // A template that starts with "sip:" or "sips:", or that is_cloud_location recognises, yields
    // no local folder; both folder functions below depend on this test.
    return !name_template.starts_with("sip:") && !name_template.starts_with("sips:") &&
           !is_cloud_location(0, name_template);
}

// "/var/rec/$o/x.wav" splits into "", "var", "rec", "$o" and "x.wav", and gives "/var/rec": the
// empty first part brings back the leading slash, and the loop stops at "$o". The last part is the
// file's name and is left out even when it holds no "$".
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
    // A relative location needs no folder test, because the caller takes just the file's name from
    // it and builds the folder itself.
    if (location.at(0) != '/') return true;
    str folder = template_fixed_folder(setting_value(setting_record_location)).trim_right('/');
    // The slash is part of the comparison: with the folder "/var/rec", "/var/rec/a.wav" is
    // accepted and "/var/recent/a.wav" is not. An empty folder, as from a template starting with
    // "$", accepts no absolute location.
    return !folder.empty() && folder.at(0) == '/' && location.starts_with(folder + "/");
}

// "x.wav" beside as "x-<n>.wav".
str beside(const str& path, int n) {
    // For "rec/x.wav" and 2 the extension is ".wav" and the stem "rec/x", which gives
    // "rec/x-2.wav". A dot file such as "rec/.wav" has no extension for path_extension and becomes
    // "rec/.wav-2".
    int slash = path.rfind('/');
    str ext = path_extension(path);
    str stem = path.left(path.length() - ext.length());
    if (stem.length() <= slash + 1) stem = path;   // a name that is all extension
    return format_text("%s-%d%s", {format_arg_str(stem), format_arg_int(n), format_arg_str(stem == path ? str() : ext)});
}

}  // namespace

// Whole components are compared, so "a..b" and "..a" pass while "a/../b" does not.
bool path_has_dot_component(const str& path) {
    for (const str& part : str_split(path, '/', -1))
        if (part == "." || part == "..") return true;
    return false;
}

void read_row_columns(const str& content, column_map& row) {
    // The row is emptied first, so a map used for an earlier element leaves no columns behind in
    // this one.
    row.clear();
    str rest = content;
    while (!rest.empty()) {
        // Each call takes one piece off the front of rest, the local copy; the caller's content
        // stays whole. Pieces without a tag name, such as text between elements, add no column.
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
        // A name counts as a list just when its key is in lists before the call; without the key
        // its children would overwrite one another as a column.
        auto list = lists.find(name);
        // The content stays raw because the caller reads it again with read_row_columns. Entities
        // resolved here would turn an escaped "<" inside a value into markup on that second
        // reading.
        if (list != lists.end()) list->second.push_back(child.content_raw());
        else row[name] = backup_element_value(child);
    }
}

// This looks and creates nothing. It serves rows that name a place without a file; where bytes are
// written, restore_member_write finds out from the creation itself whether a place is taken.
str restore_free_path(const str& path) {
    if (!path_exists(path)) return path;
    for (int n = 1; n <= restore_places_beside; n++) {
        str place = beside(path, n);
        if (!path_exists(place)) return place;
    }
    return str();
}

void restore_no_place_logged(int tenant, const str& row, const str& path, no_place_outcome outcome) {
    // Both texts take the same four arguments in the same order, so a change to one format has to
    // be matched in the other.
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

void restore_tally::add(const str& what, int n) {
    // A search through a vector keeps the names in the order they first came, which a sorted map
    // would lose. The binding is by reference, so the addition below changes the stored count.
    for (auto& [name, count] : counts)
        if (name == what) {
            count += n;
            return;
        }
    counts.emplace_back(what, n);
}

str restore_tally::text() const {
    str out;
    for (const auto& [name, count] : counts) {
        if (!out.empty()) out += ", ";
        out += format_text("%s %d", {format_arg_str(name), format_arg_int(count)});
    }
    return out;
}

// The pointer leads into places and holds until that entry is erased; adding other entries to a
// std::map does not move it.
const tar_place* member_map::find(const str& name) const {
    auto it = places.find(name);
    return it == places.end() ? nullptr : &it->second;
}

str restore_member_bytes(const tar_source& archive, const tar_place& m) {
    // The limit also keeps the int casts below exact: 1 << 30 is 1073741824, under the 2147483647
    // a 32-bit int holds.
    if (m.size <= 0 || m.size > restore_member_bytes_most) return str();
    const unsigned char* p = archive.at(m.content_offset, int(m.size));
    return p ? str(reinterpret_cast<const char*>(p), int(m.size)) : str();
}

str member_map::take_bytes(const str& name) {
    const tar_place* m = find(name);
    // The insert both tests and marks: second is false when the name was in the set already. The
    // mark is made before the read, so a member whose read fails counts as used too.
    if (!m || !used.insert(name).second) return str();
    // The source is given a size that ends right behind this member, which is as far as the read
    // goes.
    return restore_member_bytes(tar_source(fd, m->content_offset + m->size), *m);
}

str member_left_out_words(member_written outcome) {
    // The words become part of a tally's name, so rows left out for the same reason add up under
    // one entry, such as "recordings (its file could not be written) 2".
    switch (outcome) {
    case member_written::used_before: return str("its member was restored for an earlier row");
    case member_written::no_place: return str("no place for its file");
    case member_written::name_refused: return str("the file system refuses its file's name");
    case member_written::failed: return str("its file could not be written");
    case member_written::no_room: return str("the disk is full");
    default: return str();
    }
}

namespace {

// One place tried: the member (never empty) copied there whole, or nothing.
member_written member_to_new_file(member_map& members, const str& name, const tar_place& m, const str& place) {
    // The copy reports a file that is there instead of replacing it, and that report is what lets
    // restore_member_write go on to the next place.
    new_file_result r = copy_to_new_file(members.fd, m.content_offset, m.size, place);
    switch (r) {
    case new_file_result::written:
        members.used.insert(name);
        members.files_written++;
        members.bytes_written += m.size;
        return member_written::written;
    // This outcome and name_refused leave the member unused, so the caller can try the same member
    // again under another name.
    case new_file_result::exists: return member_written::no_place;
    case new_file_result::name_refused: return member_written::name_refused;
    case new_file_result::no_room:
        members.used.insert(name);
        // The place doubles as a flag: once no_room is not empty, member_writable turns down
        // further members and restore_step ends the job.
        members.no_room = place;
        return member_written::no_room;
    // Other errors use the member up, since part of it may have been written; a later row naming
    // it gets used_before.
    default: members.used.insert(name); return member_written::failed;
    }
}

// Before any place is tried: nothing to write, or nothing may be.
bool member_writable(const member_map& members, const str& name, const tar_place* member, member_write& w) {
    // The null test comes first, as size is read through the pointer. It also makes a name that is
    // no member come out as no_member even on a full disk, so callers can still treat the value as
    // plain text.
    if (!member || member->size <= 0) w.outcome = member_written::no_member;
    else if (!members.no_room.empty()) w.outcome = member_written::no_room;
    else if (members.used.count(name)) w.outcome = member_written::used_before;
    else return true;
    return false;
}

}  // namespace

member_write restore_member_write(member_map& members, const str& name, const str& path) {
    member_write w;
    const tar_place* member = members.find(name);
    if (!member_writable(members, name, member, w)) return w;
    // The start value lets the loop run its first round, and it is also the result when the last
    // place is taken.
    w.outcome = member_written::no_place;
    // Round 0 tries the path itself and the others "-1" to "-1000", so at most 1001 places. An
    // outcome other than no_place ends the loop at once; another name would not cure a full disk
    // or an I/O error.
    for (int n = 0; n <= restore_places_beside && w.outcome == member_written::no_place; n++) {
        str place = n == 0 ? path : beside(path, n);
        w.outcome = member_to_new_file(members, name, *member, place);
        if (w.outcome == member_written::written) w.place = place;
    }
    return w;
}

bool restore_member_write_fixed(int tenant, member_map& members, const str& name, const str& path, const char* what) {
    member_write w;
    const tar_place* member = members.find(name);
    // One try and no place beside it: the system looks the file up by this exact name, so a copy
    // called "x-1" would not be found.
    if (member_writable(members, name, member, w)) w.outcome = member_to_new_file(members, name, *member, path);
    // Here no_place means that the path itself is taken. The member stays unused, and the case is
    // logged instead of joining the tally.
    if (w.outcome == member_written::no_place)
        LOG_AT_WITH_DOMAIN(log_general, 2, tenant,
                           format_text("Backup: %s is there already: kept, member %s of the archive not restored",
                                       {format_arg_str(path), format_arg_str(name)}));
    else if (w.outcome != member_written::written && w.outcome != member_written::no_member)
        members.left_out.add(format_text("%s (%s)", {format_arg_cstr(what),
                                                     format_arg_str(member_left_out_words(w.outcome))}));
    return w.outcome == member_written::written;
}

namespace {

// The file rule without what becomes of a column where nothing was written.
member_written file_reference_written(int tenant, const str& column, column_map& row, member_map& members,
                                      const str& new_path) {
    auto it = row.find(column);
    if (it == row.end() || it->second.empty()) return member_written::no_member;
    if (backup_reference_kept(tenant, it->second)) {
        // A kept reference must not lead a prompt out of the system's folders.
        if (path_has_dot_component(it->second)) row.erase(it);
        return member_written::no_member;
    }
    // The column's value is the member's name in the archive until the write succeeds; then it is
    // replaced by the place on the system.
    member_write w = restore_member_write(members, it->second, new_path);
    if (w.outcome == member_written::no_member) {
        // A value naming no member is kept as written (a member number),
        // unless it is a path or names something below the root directory:
        // the system must not later play or remove a file a document chose.
        if (it->second.contains('/') || path_has_dot_component(it->second) || path_exists(it->second)) row.erase(it);
    } else if (w.outcome == member_written::written) {
        it->second = w.place;
    }
    // After no_place, used_before, name_refused, failed or no_room the column still holds the
    // member's name; restore_file_reference erases it by this result.
    return w.outcome;
}

}  // namespace

file_reference restore_file_reference(int tenant, const str& column, column_map& row, member_map& members,
                                      const str& new_path, const char* what, unwritten_file unwritten) {
    member_written outcome = file_reference_written(tenant, column, row, members, new_path);
    if (outcome == member_written::written) return file_reference::written;
    // A file that could not be written leaves nothing naming it.
    if (outcome != member_written::no_member && outcome != member_written::no_place) {
        row.erase(column);
        members.left_out.add(format_text("%s (%s)", {format_arg_cstr(what),
                                                     format_arg_str(member_left_out_words(outcome))}));
        return file_reference::left_out;
    }
    // Kept out of the tally, because the caller logs this case with the path and decides whether
    // the row goes as well.
    if (outcome == member_written::no_place) {
        row.erase(column);
        return file_reference::no_place;
    }
    if (unwritten == unwritten_file::kept) return file_reference::not_written;
    // Reached when nothing was written and the caller asked for own_place: the column then names a
    // place where no file is yet, replacing what it still held.
    str place = restore_free_path(new_path);
    if (place.empty()) {
        row.erase(column);
        return file_reference::no_place;
    }
    row[column] = place;
    return file_reference::not_written;
}

str restore_recording_folder(int tenant, int account) {
    // The tenant's name goes through recording_name_part before it serves as a folder, both in the
    // default and for "$o" in the template.
    str tenant_part = recording_name_part(domain_name(tenant));
    str folder = "recordings/" + tenant_part;
    str name_template = setting_value(setting_record_location);
    if (template_local(name_template)) {
        std::vector<str> parts = str_split(name_template, '/', -1);
        str made;
        bool found = false;
        // With the tenant "t1" the template "$r/$o/x.wav" gives "recordings" and then "t1", so
        // made is "recordings/t1". The loop ends at the component that held "$o"; folders behind
        // it are not used.
        for (size_t k = 0; k + 1 < parts.size() && !found; k++) {
            str part;
            const str& p = parts[k];
            bool fixed = true;
            for (int i = 0; i < p.length() && fixed; i++) {
                if (p.at(i) != '$') {
                    part += p.at(i);
                    continue;
                }
                // A "$" at the very end of a component gives 0, which matches no word and makes
                // the component not fixed.
                int c = i + 1 < p.length() ? p.at(i + 1) : 0;
                if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
                // Steps over the letter behind the "$"; the loop's own i++ then moves to the
                // character after it. "$$" stands for one "$".
                i++;
                if (c == '$') part += '$';
                else if (c == 'r') part += "recordings";
                else if (c == 'o') part += tenant_part, found = true;
                else fixed = false;
            }
            // A component with another word ends the search, and nothing of it goes into made.
            if (!fixed) break;
            if (k > 0) made += '/';
            made += part;
        }
        // Unless the tenant's folder was reached the default stays. Doubled slashes get a test of
        // their own, since path_has_dot_component looks for "." and "..".
        if (found && !made.empty() && !path_has_dot_component(made) && made.find(str("//")) < 0) folder = made;
    }
    // With an account of 0, or one that has no row, the recording goes straight into the tenant's
    // folder.
    if (account > 0 && users::rows.exists(account)) folder += "/" + recording_name_part(account_name(account));
    return folder;
}

restored_records restore_call_records(int tenant, str& content, int most) {
    str tenant_text(tenant);
    restored_records done;
    // n counts pieces, those without a tag name included, so a call may report no record while
    // content is left. A caller has to go on until content is empty and not judge by the counts.
    for (int n = 0; n < most && !content.empty(); n++) {
        // Cuts the piece off the caller's own string; that is how the next call knows where to go
        // on.
        xml_element child(xml_next_element(content), 0);
        str name = child.tag_name();
        column_map row;
        if (name.empty()) continue;
        if (name == "obj" || name == "ext" || name == "trunk" || name == "ivr") done.restored++;
        else done.skipped++;
        if (name == "obj") {
            read_row_columns(child.content_raw(), row);
            // The document refers to accounts and trunks by name, so these columns are mapped for
            // this tenant before the row is saved.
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

restored_records restore_recordings(int tenant, str& content, member_map& members, int most) {
    str tenant_text(tenant);
    restored_records done;
    for (int n = 0; n < most && !content.empty() && members.no_room.empty(); n++) {
        xml_element child(xml_next_element(content), 0);
        if (child.tag_name().empty()) continue;
        if (child.tag_name() != "rec") {
            done.skipped++;
            continue;
        }
        column_map row;
        read_row_columns(child.content_raw(), row);
        // The old location serves to name the file and is no column of the new row, so it is taken
        // out before set_row.
        str location = row[str("location")];
        row.erase(str("location"));
        // The row is made before its file because the fallback name holds its id, as in
        // "restored-17.wav". A recording that ends up without a place therefore has to delete the
        // row again.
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
            str own_name = format_text("restored-%d%s", {format_arg_int(id), format_arg_str(path_extension(location))});
            if (!recording_location_accepted(location) || name.empty()) name = own_name;
            // Column "a" has been mapped above from a name to an account, so its number can choose
            // the account's folder.
            str folder = restore_recording_folder(tenant, row[str("a")].to_int());
            str place = folder + "/" + recording_name_part(name);
            member_write w;
            // With no member named, w keeps its default no_member, and the recording is handled
            // below like one whose member is missing or empty.
            if (!f.empty()) w = restore_member_write(members, f, place);
            // A name the file system does not take (too long for it) is
            // one of the restore's own.
            if (w.outcome == member_written::name_refused && name != own_name) {
                name = own_name;
                place = folder + "/" + name;
                w = restore_member_write(members, f, place);
            }
            // A recording without a member keeps its row and names a free place. Other failures
            // leave f empty, which drops the row below.
            f = w.outcome == member_written::written   ? w.place
                : w.outcome == member_written::no_member ? restore_free_path(place)
                                                         : str();
            // A recording is its file: without its file or a place for it,
            // no row.
            if (f.empty()) {
                recs::rows.delete_row(id);
                if (w.outcome == member_written::no_member || w.outcome == member_written::no_place)
                    restore_no_place_logged(tenant, "recording " + name, place, no_place_outcome::row_dropped);
                else
                    members.left_out.add(
                        format_text("recordings (%s)", {format_arg_str(member_left_out_words(w.outcome))}));
                continue;
            }
        }
        done.restored++;
        // The row is saved after its file was written, so a saved row does not name a member that
        // is still to be copied.
        recs::rows.set_row(id, row);
        recs::rows.save_row(id);
    }
    return done;
}

str restore_moh(int tenant, const str& content, member_map& members) {
    column_map row;
    read_row_columns(content, row);
    // The document marks system-wide music with the word "false"; in the table such a row has an
    // empty domain, as set further down.
    bool system_wide = row[str("domain")] == "false";
    if (system_wide) {
        for (int id = mohs::rows.first(); id > 0; id = mohs::rows.next(id))
            if (mohs::rows.get(id, mohs::domain).empty() && mohs::rows.get(id, mohs::name) == row[str("name")])
                return str("there already");
    }
    // Tested before new_row, so an entry without audio leaves no row to delete.
    if (row[str("file")].empty() || !members.find(row[str("file")])) return str("without audio");
    int id = mohs::rows.new_row(false);
    str path = format_text("audio_upload/moh-%d.wav", {format_arg_int(id)});
    member_write w = restore_member_write(members, row[str("file")], path);
    // An empty member names a place of its own where nothing is.
    row[str("file")] = w.outcome == member_written::written   ? w.place
                       : w.outcome == member_written::no_member ? restore_free_path(path)
                                                                : str();
    // The row was made early for the id in its path, so it has to go when no file and no place
    // came of it.
    if (row[str("file")].empty()) {
        mohs::rows.delete_row(id);
        if (w.outcome != member_written::no_member && w.outcome != member_written::no_place)
            return member_left_out_words(w.outcome);
        restore_no_place_logged(tenant, "music on hold " + row[str("name")], path, no_place_outcome::row_dropped);
        return str("no place for its file");
    }
    row[str("domain")] = system_wide ? str() : str(tenant);
    mohs::rows.set_row(id, row, true);
    mohs::rows.save_row(id, true);
    return str();
}
