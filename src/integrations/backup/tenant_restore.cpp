/*
 * Takes an uploaded backup archive, checks it as a whole and then writes its sections into a
 * tenant in small steps on a timer. tenant_restore_open writes no row until the archive, the
 * document and the checks it carries have passed; it then leaves a marker file and creates a
 * restore_job, keyed by the connection that waits for the answer. restore_timer gives each job one
 * restore_step per run and starts itself again while jobs are left. Sections are written in
 * document order, with call records and recordings split over many passes. finish resolves the
 * names left in rows, starts the tenant, logs the result, removes the marker and answers the
 * request. A marker still there at the next start tells restore_cut_report that a restore was cut.
 */
#include "integrations/backup/tenant_restore.h"
#include "config/account_change.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/admins.h"
#include "config/columns/adrbook.h"
#include "config/columns/apptokens.h"
#include "config/columns/audiofiles.h"
#include "config/columns/btmpl.h"
#include "config/columns/colines.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/domains.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/hoots.h"
#include "config/columns/images.h"
#include "config/columns/ipeis.h"
#include "config/columns/locations.h"
#include "config/columns/macs.h"
#include "config/columns/mohs.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smspolicy.h"
#include "config/columns/smsprovider.h"
#include "config/columns/smsopting.h"
#include "config/columns/srvflags.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/columns/weblogin.h"
#include "config/columns/webpages.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "config/mac_assign.h"
#include "config/trunk_activation.h"
#include "config/account_delete.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "crypto/hash.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/timer.h"
#include "integrations/backup/backup_job.h"
#include "integrations/backup/restore_rows.h"
#include "integrations/tenant_start.h"
#include "provisioning/buttons.h"
#include "rest/rest_body.h"
#include "rest/rest_replies.h"
#include "sip/sip_services.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/tar.h"
#include "util/text.h"
#include "util/xml.h"
#include "net/chunk_buffer.h"
#include "util/date_format.h"
#include "web/http_request.h"
#include <set>
#include <unistd.h>

namespace {

const str col_domain("domain"), col_user("user"), col_name("name"), col_trunk("trunk");

// What one restore has to remember between timer passes. It owns the archive's descriptor in
// members once tenant_restore_open has returned 0; finish or restores_drop closes it.
struct restore_job {
    int tenant = 0;
    str tenant_text;
    event_origin origin;
    member_map members;
    std::vector<str> sections;
    // Index of the first section not begun. It moves on before a section is written, so an open
    // cdr or recordings element is the one before it.
    size_t next = 0;
    str open_tag;        // a cdr or recordings element being written
    str open_content;    // what is left of it
    // From the id a provider or policy had in the backup to the id of its new row; later sections
    // still refer to the old ids.
    std::map<int, int> provider_ids, policy_ids;
    bool groups_cleared = false;
    // Rows whose trunk column may still hold a name, collected for repair_references.
    int_set dial_plan_entries, co_lines;
    restore_tally restored, skipped;
};

// The clock is looked at after this many call records, so a pass can run over its budget by the
// time one such group takes.
constexpr int restore_rows_per_check = 5;
// 5000 microseconds, that is 5 ms per pass and job.
constexpr int64_t restore_pass_budget_us = 5000;

std::map<int, restore_job> restores;   // by connection id
// Declared ahead because finish uses it before its definition in the reopened unnamed namespace.
str restore_marker(int tenant);
timer restores_timer;

// An id the backup did not bring becomes 0. The map fills as sections are written, so a provider
// or policy has to stand before the sections that refer to it.
int mapped(const std::map<int, int>& ids, const str& old_id) {
    auto it = ids.find(old_id.to_int());
    return it == ids.end() ? 0 : it->second;
}

// New row, filled without clearing, tied to the tenant, saved.
int common_row(table& t, column_map& row, const str& tenant_text) {
    // The id in the document belongs to the system that was backed up; left in the row it would be
    // written over the new row's own.
    row.erase(str("id"));
    int id = t.new_row(false);
    t.set_row(id, row, true);
    // Set after the document's columns, so the row belongs to this tenant whatever domain the
    // backup names.
    t.set(id, column_named(t, col_domain), tenant_text, false, false);
    // A backup carries no trunk's UUID, and one of an older version no
    // header rules: the restored trunk is completed as a save completes it.
    if (&t == &trunks::rows) trunk_row_complete(id, trunk_row_use::made);
    t.save_row(id, true);
    return id;
}

int tenant_trunk(const str& tenant_text, const str& name, bool global_too) {
    // The tenant's own trunk wins over a global one of the same name. A result of 0 or less means
    // that neither was found.
    int id = trunks::rows.find(trunks::name, name, trunks::domain, tenant_text);
    if (id <= 0 && global_too) id = trunks::rows.find(trunks::name, name, trunks::global, str("true"));
    return id;
}

int template_named(const str& tenant_text, const str& name) {
    // When several templates share the name, the last one find_all lists is taken; 0 means none.
    int found = 0;
    for (int id : btmpl::rows.find_all(btmpl::domain, tenant_text))
        if (btmpl::rows.get(id, btmpl::name) == name) found = id;
    return found;
}

int dial_plan_named(const str& tenant_text, const str& name) {
    // The same order as for trunks: the tenant's own plan first, then a global one.
    int id = dial_plan::rows.find(dial_plan::name, name, dial_plan::domain, tenant_text);
    if (id <= 0) id = dial_plan::rows.find(dial_plan::name, name, dial_plan::global, str("true"));
    return id;
}

// The memory tables whose sections are rows of their own, found by the
// section's name. Several are kept from the catalogue's lookups by name
// (admins among them), so they are named here rather than looked up.
table* plain_section_table(const str& name) {
    if (name == "admins") return &admins::rows;
    if (name == "locations") return &locations::rows;
    if (name == "adrbook") return &adrbook::rows;
    if (name == "webpages") return &webpages::rows;
    if (name == "trunks") return &trunks::rows;
    if (name == "smsprovider") return &smsprovider::rows;
    if (name == "smspolicy") return &smspolicy::rows;
    // restore_section dereferences the result without a test, so a table name added to the
    // branches that call this has to be added here as well.
    return nullptr;
}

// Why a section was not written; empty when it was.
str restore_section(restore_job& job, const xml_element& e) {
    // The returned reason ends up in brackets in the tally of skipped sections, for instance "macs
    // (address in use)". An early return must therefore leave no half-made row behind.
    const str& t = job.tenant_text;
    int tenant = job.tenant;
    str name = e.tag_name();
    column_map row;
    if (name == "users") {
        if (!restore_account(tenant, e.content_raw(), job.members, job.co_lines)) return str("not created");
        return str();
    }
    if (name == "mohs") return restore_moh(tenant, e.content_raw(), job.members);
    if (name == "alias") return str("the tenant keeps its own names");
    if (name == "dial_plan" || name == "group") {
        std::map<str, std::vector<str>> lists;
        str list_name = name == "dial_plan" ? str("dial_plan_entry") : str("permission");
        // Creates the key with an empty list. read_row_with_lists collects children just for names
        // it finds here, so this has to come before the call.
        lists[list_name];
        read_row_with_lists(e.content_raw(), row, lists);
        if (name == "dial_plan") {
            // The plan's row is made first because its new id ties the entries to it.
            int plan = common_row(dial_plan::rows, row, t);
            for (const str& entry : lists[list_name]) {
                column_map er;
                read_row_columns(entry, er);
                int id = dial_plan_entry::rows.new_row(false);
                dial_plan_entry::rows.set_row(id, er, true);
                // In an entry this column holds the id of its plan, so the value from the backup
                // is replaced by the new plan's.
                dial_plan_entry::rows.set(id, dial_plan_entry::id, str(plan), false, false);
                dial_plan_entry::rows.save_row(id, true);
                // An entry's trunk is still a name here; its trunk may come later in the document,
                // so repair_references looks it up at the end.
                job.dial_plan_entries.insert(id);
            }
        } else {
            // The first group in the backup clears the groups the tenant had. The flag keeps the
            // second one from deleting the first again, and a backup without groups leaves the
            // tenant's own in place.
            if (!job.groups_cleared) {
                groups::rows.delete_rows(groups::domain, t);
                job.groups_cleared = true;
            }
            backup_name_to_account(tenant, row, str("owner"));
            int group = common_row(groups::rows, row, t);
            for (const str& p : lists[list_name]) {
                column_map pr;
                read_row_columns(p, pr);
                int id = group_permissions::rows.new_row(false);
                group_permissions::rows.set_row(id, pr, true);
                // Ties the permission to the new group, whatever reference the backup held.
                group_permissions::rows.set(id, group_permissions::ref, str(group), false, false);
                group_permissions::rows.save_row(id, true);
            }
        }
        return str();
    }
    read_row_columns(e.content_raw(), row);
    if (name == "domains") {
        // The tenant keeps its own name, and its existing row is filled in place of a new one.
        // Names of the default dial plan, music and location stay in it until repair_references.
        row.erase(col_name);
        domains::rows.set_row(tenant, row, true);
        domains::rows.save_row(tenant, true);
    } else if (name == "admins") {
        // A second administrator of the same name would be one nobody can
        // sign in as, or shadow the one the tenant has.
        if (admins::rows.find(admins::name, row[col_name], admins::domain, t) > 0) return str("name in use");
        common_row(admins::rows, row, t);
    } else if (name == "locations" || name == "adrbook" || name == "webpages" || name == "trunks") {
        common_row(*plain_section_table(name), row, t);
    } else if (name == "weblogin" || name == "smsopting") {
        // Both are disk tables, so common_row does not fit; they also differ in the column that
        // holds the tenant.
        disk_table& d = name == "weblogin" ? weblogin::rows : smsopting::rows;
        if (name == "smsopting") {
            // The policy's old id becomes the new one, or 0 when that policy was not restored.
            row[str("p")] = str(mapped(job.policy_ids, row[str("p")]));
            row[str("d")] = t;
        } else {
            row[col_domain] = t;
        }
        int id = d.new_row(false);
        d.set_row(id, row);
        d.save_row(id);
    } else if (name == "apptokens") {
        backup_name_to_account(tenant, row, col_user);
        common_row(apptokens::rows, row, t);
    } else if (name == "btmpl") {
        int id = common_row(btmpl::rows, row, t);
        // Needs the id of the new template row, hence after common_row; the same goes for the
        // model defaults below.
        buttons_template_profile(id, row[str("buttons")]);
        buttons_model_defaults(tenant, id, row[str("defaults")]);
    } else if (name == "smsprovider" || name == "smspolicy") {
        // Taken before common_row, which erases "id" from the row; read afterwards the old id
        // would be lost and the mapping useless.
        str old_id = row[str("id")];
        int id = common_row(*plain_section_table(name), row, t);
        (name == "smsprovider" ? job.provider_ids : job.policy_ids)[old_id.to_int()] = id;
    } else if (name == "smsnumber") {
        // Both ids are mapped from the rows restored earlier; a missing one gives 0 and the number
        // is still restored.
        row[str("policy")] = str(mapped(job.policy_ids, row[str("policy")]));
        row[str("provider")] = str(mapped(job.provider_ids, row[str("provider")]));
        common_row(smsnumber::rows, row, t);
    } else if (name == "images") {
        backup_name_to_account(tenant, row, col_user);
        // The image is its bytes: one a row before took is not taken again.
        if (job.members.find(row[str("content")])) {
            if (job.members.used.count(row[str("content")]))
                return member_left_out_words(member_written::used_before);
            row[str("content")] = job.members.take_bytes(row[str("content")]);
        }
        common_row(images::rows, row, t);
    } else if (name == "audiofiles") {
        // The file's name holds the row's id, so the row comes first and the returns below that
        // give up have to delete it.
        int id = audiofiles::rows.new_row(false);
        str path = format_text("audio_upload/audio-%d.wav", {format_arg_int(id)});
        // In the document this column names the member; in the table it holds the file's path, set
        // near the end of this branch.
        const tar_place* member = job.members.find(row[col_name]);
        str written;
        // An empty member is an empty file, as the system would have written it.
        if (member && member->size == 0) {
            // The order matters: the insert marks the member as used and is reached just when the
            // disk still has room. The second test fails when an earlier row took the member.
            if (!job.members.no_room.empty() || !job.members.used.insert(row[col_name]).second) {
                audiofiles::rows.delete_row(id);
                return member_left_out_words(job.members.no_room.empty() ? member_written::used_before
                                                                         : member_written::no_room);
            }
            // restore_member_write treats an empty member as nothing to write, so the empty file
            // is made here. If that fails, written stays empty and the row goes on like one
            // without a file.
            str place = restore_free_path(path);
            if (!place.empty() && write_new_file(str(), place) == new_file_result::written) {
                written = place;
                job.members.files_written++;
            }
        } else if (member) {
            member_write w = restore_member_write(job.members, row[col_name], path);
            // An audio file is its file: one that could not be written
            // leaves no row.
            if (w.outcome != member_written::written && w.outcome != member_written::no_place) {
                audiofiles::rows.delete_row(id);
                return member_left_out_words(w.outcome);
            }
            // Empty after no_place. The search below then decides whether the row can still name a
            // free place or is dropped with a line in the log.
            written = w.place;
        }
        // An audio file whose member is not in the archive also gets here: its row is kept and
        // names a place where nothing is.
        str place = written.empty() ? restore_free_path(path) : written;
        // An audio file is its file: without a place for it, no row.
        if (place.empty()) {
            audiofiles::rows.delete_row(id);
            restore_no_place_logged(tenant, "audio file " + row[str("desc")], path, no_place_outcome::row_dropped);
            return str("no place for its file");
        }
        row[col_domain] = t;
        row[col_name] = place;
        audiofiles::rows.set_row(id, row, true);
        audiofiles::rows.save_row(id, true);
    } else if (name == "macs") {
        // The search has no tenant in it: an address in use by another tenant also keeps this one
        // out.
        if (macs::rows.find(macs::adr, row[str("adr")]) > 0) return str("address in use");
        // A set, so an account reached by two of its aliases is listed once. Names that find no
        // account are dropped. The ids are sorted as text, "10" before "9".
        std::set<str> ids;
        for (const str& n : str_split(row[col_user], ' ', -1)) {
            int account = n.empty() ? 0 : account_find_by_alias(tenant, n);
            if (account > 0) ids.insert(str(account));
        }
        row[col_user] = str_set_join(ids, ' ');
        // The template is given by name, so its own section has to be written before this one;
        // without a match the column is emptied.
        int templ = template_named(t, row[str("templ")]);
        row[str("templ")] = templ > 0 ? str(templ) : str();
        int id = common_row(macs::rows, row, t);
        // This call and the two after it work on the stored row, its id or the final list of
        // accounts, so they follow common_row.
        rps_notify_macs(tenant, row[str("adr")], true);
        buttons_load_mac_profile(id, row[str("buttons")]);
        user2mac_replace(id, str(), row[col_user]);
    } else if (name == "ipeis") {
        // As with macs, the address is looked up across tenants.
        if (ipeis::rows.find(ipeis::adr, row[str("adr")]) > 0) return str("address in use");
        backup_name_to_account(tenant, row, col_user);
        int templ = template_named(t, row[str("templ")]);
        row[str("templ")] = templ > 0 ? str(templ) : str();
        int id = common_row(ipeis::rows, row, t);
        buttons_load_ipei_profile(id, row[str("buttons")]);
    } else if (name == "did") {
        // This row is not made by common_row, because its id is needed for the recording's path
        // before the columns are set; the old id is therefore erased here.
        row.erase(str("id"));
        int id = user_alias::rows.new_row(false);
        if (!row[str("wav")].empty()) {
            // A number that names a recording keeps its row in each case. The recording is
            // written, or the column names a free place of its own, or it is erased.
            str path = format_text("recordings/alias%d.wav", {format_arg_int(id)});
            if (restore_file_reference(tenant, str("wav"), row, job.members, path, "number recordings",
                                       unwritten_file::own_place) == file_reference::no_place)
                restore_no_place_logged(tenant, "number " + row[col_name], path, no_place_outcome::value_dropped);
        }
        user_alias::rows.set_row(id, row, true);
        // Set after the document's columns, as common_row does it, so the number belongs to this
        // tenant.
        user_alias::rows.set(id, user_alias::domain, t, false, false);
        user_alias::rows.save_row(id, true);
    } else {
        return str("unknown section");
    }
    return str();
}

// References by name that only the whole document resolves.
void repair_references(restore_job& job) {
    const str& t = job.tenant_text;
    // Replaces a trunk's name by its id. True means that the row needs no more care, either
    // resolved or without a trunk; false leaves the name in place for the caller to deal with.
    auto resolve_trunk = [&](table& rows, int id, bool global_too) -> bool {
        str value = rows.get(id, column_named(rows, col_trunk));
        if (value.empty()) return true;
        int trunk = tenant_trunk(t, value, global_too);
        if (trunk <= 0) return false;
        rows.set(id, column_named(rows, col_trunk), str(trunk), true, true);
        return true;
    };
    // The rows were written over many passes, so each is looked up again before it is touched.
    for (int id : job.dial_plan_entries)
        if (dial_plan_entry::rows.exists(id)) resolve_trunk(dial_plan_entry::rows, id, true);
    for (int id : user_alias::rows.find_all(user_alias::domain, t, user_alias::type, str("did"))) {
        str value = user_alias::rows.get(id, user_alias::trunk);
        // Numbers the tenant had before are among these rows too and hold a trunk's id; a value
        // whose number is 0 is still a name.
        if (!value.empty() && value.to_int() == 0) resolve_trunk(user_alias::rows, id, true);
    }
    for (int id : job.co_lines) {
        // A CO line may use just a trunk of the tenant itself, hence false. One whose trunk is not
        // found is removed below, unlike dial plan entries and numbers, which keep their
        // unresolved name.
        if (!colines::rows.exists(id) || resolve_trunk(colines::rows, id, false)) continue;
        // Looked up for the log line: the account whose type row is this CO line gives its name.
        int account = users::rows.find(users::id, str(id), users::type, str("colines"));
        LOG_AT_WITH_DOMAIN(log_general, 3, job.tenant,
                           format_text("Trunk %s not found, removing CO-line %s",
                                       {format_arg_str(colines::rows.get(id, colines::trunk)),
                                        format_arg_str(account > 0 ? account_name(account) : str())}));
        colines::rows.delete_row(id);
    }
    // Goes over the tenant's accounts, restored or not. A dial plan or location that is not found
    // by its value stays as it is.
    for (int account : users::rows.find_all(users::domain, t)) {
        str plan = users::rows.get(account, users::dial_plan);
        int found = plan.empty() ? 0 : dial_plan_named(t, plan);
        if (found > 0) users::rows.set(account, users::dial_plan, str(found), true, true);
        str location = users::rows.get(account, users::location);
        found = location.empty() ? 0 : locations::rows.find(locations::name, location, locations::domain, t);
        if (found > 0) users::rows.set(account, users::location, str(found), true, true);
        if (users::rows.get(account, users::type) == "hoots") {
            // The account's id column leads to its row in the table of its type, here hoots.
            int row = users::rows.get(account, users::id).to_int();
            for (const char* c : {"start_page_audio", "end_page_audio"}) {
                // These columns carry the description of an audio file in the backup; it is
                // replaced by the id of the tenant's audio file with that description.
                str desc = hoots::rows.get(row, column_named(hoots::rows, str(c)));
                if (desc.empty()) continue;
                int audio = audiofiles::rows.find(audiofiles::domain, t, audiofiles::desc, desc);
                if (audio > 0) hoots::rows.set(row, column_named(hoots::rows, str(c)), str(audio), true, true);
            }
        }
    }
    str plan = domains::rows.get(job.tenant, domains::default_dialplan);
    int found = plan.empty() ? 0 : dial_plan_named(t, plan);
    if (found > 0) domains::rows.set(job.tenant, domains::default_dialplan, str(found), true, true);
    // The first music on hold with this name is taken, whichever domain its row has; without a
    // match the value stays.
    str moh = domains::rows.get(job.tenant, domains::moh);
    if (!moh.empty())
        for (int id = mohs::rows.first(); id > 0; id = mohs::rows.next(id))
            if (mohs::rows.get(id, mohs::name) == moh) {
                domains::rows.set(job.tenant, domains::moh, str(id), true, true);
                break;
            }
    str location = domains::rows.get(job.tenant, domains::default_location);
    found = location.empty() ? 0 : locations::rows.find(locations::name, location, locations::domain, t);
    if (found > 0) domains::rows.set(job.tenant, domains::default_location, str(found), true, true);
    for (int account : accounts_find_active(users_domain, t, users_type, str("srvflags"))) {
        int row = users::rows.get(account, users::id).to_int();
        // Flags in other modes keep the state from the backup. For a clock the saved state belongs
        // to the time of the backup, so it is cleared and evaluated anew.
        if (srvflags::rows.get(row, srvflags::mode) != "clock") continue;
        account_set_setting(account, srvflags::state, str());
        service_flag_evaluate(account);
    }
}

// One unit of work; true when the job has written everything, or ends
// because the disk is full.
bool restore_step(restore_job& job) {
    // Tested first, so a full disk ends the job even in the middle of an open section; finish then
    // reports what was not reached.
    if (!job.members.no_room.empty()) return true;
    if (!job.open_tag.empty()) {
        // Records are saved one by one: a pass also ends when it has taken
        // its share of the loop's time, looked at after each recording (each
        // writes its file, synced before it has its name).
        bool records = job.open_tag == "cdr";
        // Call records are checked five at a time, recordings one at a time, since each recording
        // brings a file with it.
        int per_check = records ? restore_rows_per_check : 1;
        usec_time start = usec_time::monotonic_now();
        for (int n = 0; n < restore_rows_per_pass && !job.open_content.empty() && job.members.no_room.empty();
             n += per_check) {
            restored_records done = records ? restore_call_records(job.tenant, job.open_content, per_check)
                                            : restore_recordings(job.tenant, job.open_content, job.members, per_check);
            if (done.restored > 0) job.restored.add(job.open_tag, done.restored);
            if (done.skipped > 0) job.skipped.add(job.open_tag + " (unknown record)", done.skipped);
            if (usec_time::diff_us(usec_time::monotonic_now(), start) >= restore_pass_budget_us) break;
        }
        // The section closes once its content is used up, and the next step goes on with the
        // following one. Content left over keeps the tag, so the next pass resumes here.
        if (job.open_content.empty()) job.open_tag.clear();
        return false;
    }
    if (job.next >= job.sections.size()) return true;
    xml_element e(job.sections[job.next++], 0);
    if (e.tag_name() == "cdr" || e.tag_name() == "recordings") {
        // Opening the section is a step of its own; its first records are written in the next
        // pass.
        job.open_tag = e.tag_name();
        job.open_content = e.content_raw();
        return false;
    }
    str why = restore_section(job, e);
    // Sections are counted under their tag name, so three accounts read "users 3" in the log.
    if (why.empty()) job.restored.add(e.tag_name());
    else job.skipped.add(format_text("%s (%s)", {format_arg_str(e.tag_name()), format_arg_str(why)}));
    return false;
}

// The name of a section from its start tag, without reading the rest.
str section_name(const str& section) {
    // Starts behind the "<" the section begins with. For "<users>" the loop stops at 6, and five
    // characters from 1 give "users".
    int end = 1;
    while (end < section.length() && section.at(end) != '>' && section.at(end) != '/' && section.at(end) != ' ' &&
           section.at(end) != '\t' && section.at(end) != '\r' && section.at(end) != '\n')
        end++;
    return section.substr(1, end - 1);
}

// What the restore wrote: the sections and records, then the files.
str restored_text(const restore_job& job) {
    // Gives for example "users 3, files 2 (64000 bytes)"; the separator is left out when no
    // section was restored.
    str out = job.restored.text();
    if (job.members.files_written > 0)
        out += format_text("%sfiles %d (%d bytes)", {format_arg_cstr(out.empty() ? "" : ", "),
                                                     format_arg_int(job.members.files_written),
                                                     format_arg_int64(job.members.bytes_written)});
    return out.empty() ? str("nothing") : out;
}

// What it left out: sections passed over, rows and files that could not be
// written, and, when it ended early, what it did not reach.
str not_restored_text(restore_job& job) {
    // A copy, so adding to it does not change the job's own tally.
    restore_tally left = job.skipped;
    for (const auto& [what, n] : job.members.left_out.counts) left.add(what, n);
    // Counts the records still in the open section. The recording that met the full disk was cut
    // off the content already and stands in left_out, so it is not counted twice.
    if (!job.open_tag.empty()) {
        int records = 0;
        str rest = job.open_content;
        while (!rest.empty())
            if (!xml_element(xml_next_element(rest), 0).tag_name().empty()) records++;
        if (records > 0) left.add(job.open_tag + " (not reached)", records);
    }
    // next already points behind the open section, which the lines above have covered.
    for (size_t k = job.next; k < job.sections.size(); k++) left.add(section_name(job.sections[k]) + " (not reached)");
    return left.text();
}

// The order counts: names are resolved once the rows are there and before tenant_start, so the
// tenant starts with ids in its columns. The caller erases the job afterwards.
void finish(int connection, restore_job& job) {
    close(job.members.fd);
    job.members.fd = -1;
    repair_references(job);
    tenant_start(job.tenant);
    str tenant_name = domain_name(job.tenant);
    bool full = !job.members.no_room.empty();
    if (full) {
        // The tenant holds part of the backup: said at the level a cut
        // restore is, with what it holds and what it lacks.
        LOG_AT_WITH_DOMAIN(log_general, 1, job.tenant,
                           format_text("Backup: the restore into %s ended at %s: the disk is full; the tenant holds "
                                       "what was restored before (%s), not the rest of the backup (not restored: %s); "
                                       "free room on the disk and restore the backup again, into a new tenant",
                                       {format_arg_str(tenant_name), format_arg_str(job.members.no_room),
                                        format_arg_str(restored_text(job)), format_arg_str(not_restored_text(job))}));
    } else {
        LOG_AT_WITH_DOMAIN(log_general, 3, job.tenant,
                           format_text("Backup: restored into %s: %s",
                                       {format_arg_str(tenant_name), format_arg_str(restored_text(job))}));
        str left = not_restored_text(job);
        if (!left.empty())
            LOG_AT_WITH_DOMAIN(log_general, 2, job.tenant,
                               format_text("Backup: not restored into %s: %s",
                                           {format_arg_str(tenant_name), format_arg_str(left)}));
    }
    extlog_add_system(job.origin, format_text("Load tenant %s", {format_arg_str(domain_name(job.tenant))}));
    // Removed after the references are repaired and the tenant is started; a stop before this
    // point leaves the marker for restore_cut_report.
    remove_file(restore_marker(job.tenant), true);
    if (!full) {
        http_request_json_ok_by_id(connection, str("true"));
        return;
    }
    // The client may have gone during the restore, and then nobody is left to answer. A full disk
    // is answered with 507, though the rows written so far stay.
    if (http_request* c = http_request_find(connection)) {
        rest_body_error refusal;
        rest_refusal(refusal, 507, "disk_full", str());
        rest_request_refuse(*c, refusal);
    }
}

// An element and everything inside it closes with its own name.
bool element_complete(const str& piece, int depth) {
    str text = piece.trim(str(" \t\r\n"));
    xml_element e(text, 0);
    str name = e.tag_name();
    if (name.empty()) return false;
    if (text.ends_with("/>")) return true;
    str close = "</" + name + ">";
    // The closing tag has to match to the letter and stand at the end, so a cut element or "</a >"
    // for "<a>" fails.
    if (text.length() < close.length() || text.right(close.length()) != close) return false;
    // depth says how many levels of children are checked as well; at 0 the element's own start and
    // end are enough.
    if (depth <= 0) return true;
    str rest = e.content_raw();
    while (!rest.empty()) {
        int lt = rest.find('<');
        // Text behind the last child is no element and ends the check.
        if (lt < 0) break;
        if (lt > 0) rest = rest.substr(lt);
        if (!element_complete(xml_next_element(rest), depth - 1)) return false;
    }
    return true;
}

}  // namespace

bool backup_document_sections(const str& document, std::vector<str>& sections) {
    sections.clear();
    // The declaration must stand at the very first byte, so even a leading space refuses the
    // document.
    if (!document.starts_with(backup_declaration)) return false;
    str rest = document.substr(backup_declaration.length());
    str root;
    while (!rest.empty()) {
        str piece = xml_next_element(rest);
        xml_element e(piece, 0);
        if (e.tag_name().empty()) {
            // A declaration or comment may stand before the root; a piece
            // that ends nothing is a cut document.
            if (piece.trim(str(" \t\r\n")).ends_with(">")) continue;
            return false;
        }
        // The first element with a name is the root; what follows it in the document is not looked
        // at.
        root = piece;
        break;
    }
    // Depth 0 tests just the root's own end here, as the loop below checks the sections one by
    // one.
    if (root.empty() || !element_complete(root, 0)) return false;
    xml_element domain(root, 0);
    if (domain.tag_name() != "domain") return false;
    str body = domain.content_raw();
    while (!body.empty()) {
        int lt = body.find('<');
        if (lt < 0) break;
        if (lt > 0) body = body.substr(lt);
        str piece = xml_next_element(body);
        // The section and four levels below it must close. On false, sections may hold the ones
        // found before, so the caller must not use the list then.
        if (!element_complete(piece, 4)) return false;
        sections.push_back(piece);
    }
    return true;
}

bool restore_running_for(int tenant) {
    // The map is keyed by connection, so finding a tenant takes a walk through the jobs.
    for (const auto& [connection, job] : restores)
        if (job.tenant == tenant) return true;
    return false;
}

void restore_timer() {
    std::vector<int> done;
    for (auto& [connection, job] : restores) {
        if (!restore_step(job)) continue;
        // Erasing here would invalidate the iterator of the running loop, so finished jobs are
        // noted and removed after it.
        done.push_back(connection);
        finish(connection, job);
    }
    for (int connection : done) restores.erase(connection);
    // A delay of 0 ms goes through the timer queue instead of looping here, so other work gets its
    // turn between passes. Once the last job is gone the timer is not started again.
    if (!restores.empty()) restores_timer.start(control_timer_queue, usec_from_ms(0), callback_argument(restore_timer));
}

namespace {

// The marker a restore leaves while it writes: made before its first row,
// removed after its last, so that a start after a cut finds it.
str restore_marker(int tenant) {
    return format_text("%s/%d.running", {format_arg_cstr(restore_folder), format_arg_int(tenant)});
}

// Each member's size and SHA-256, read from the file in pieces; false when
// the file could not be read.
bool member_sums(const tar_source& archive, const std::map<str, tar_place>& places,
                 std::map<str, sent_member>& sums) {
    // 64 KiB at a time keeps a large recording from being read into memory whole.
    constexpr int piece = 1 << 16;
    for (const auto& [name, m] : places) {
        sha256_context digest;
        for (int64_t done = 0; done < m.size;) {
            // A member of 150000 bytes is read as 65536, 65536 and 18928. The rest is cast to int
            // once it is known to be below one piece. An empty member skips the loop and gets the
            // digest of no bytes.
            int n = m.size - done < piece ? int(m.size - done) : piece;
            const unsigned char* p = archive.at(m.content_offset + done, n);
            if (!p) return false;
            digest.update(p, size_t(n));
            done += n;
        }
        sums[name] = sent_member{name, m.size, digest.finish(), true};
    }
    return true;
}

}  // namespace

namespace {

// The archive read, checked and, when taken, handed to a new job (0); else
// the status to answer.
int tenant_restore_open(int tenant, int connection, member_map& members, int64_t size, const str& password,
                        rest_body_error& refusal) {
    // Logs the reason, fills the refusal for the client and returns 400, so that a check can end
    // with a single return statement.
    auto refuse = [&](const char* code, const char* field, const str& why) {
        LOG_AT_WITH_DOMAIN(log_general, 3, tenant,
                           format_text("Backup: nothing restored into %s: %s (%s)",
                                       {format_arg_str(domain_name(tenant)), format_arg_str(why),
                                        format_arg_cstr(code)}));
        rest_body_fail(refusal, code, str(field));
        return 400;
    };
    // A read of the upload that fails says nothing of the archive: not the
    // client's fault, and no damage to name.
    auto unreadable = [&] {
        LOG_AT_WITH_DOMAIN(log_general, 1, tenant,
                           format_text("Backup: nothing restored into %s: the uploaded archive cannot be read",
                                       {format_arg_str(domain_name(tenant))}));
        return 500;
    };
    tar_source archive(members.fd, size);
    std::map<str, tar_place>& places = members.places;
    tar_step read = tar_read_places(archive, places);
    // Tested ahead of the parse result, because a failed read can look like a cut or damaged
    // archive.
    if (archive.read_failed()) return unreadable();
    // A member cut short would restore a greeting or a message cut short.
    if (read == tar_step::cut) return refuse("damaged_archive", "", "a member of the archive is cut short");
    // A header that does not match its checksum may name another member or
    // size than its writer gave it.
    if (read == tar_step::bad_checksum || read == tar_step::bad_size || read == tar_step::bad_extended ||
        read == tar_step::bad_long_name)
        return refuse("damaged_archive", "", tar_problem_text(read, "member", str("of the archive"), false));
    if (read == tar_step::bad_name)
        return refuse("damaged_archive", "", "a member of the archive has a name the restore does not take");
    // Comes before the not_tar test: no member at all means that the upload is something else,
    // while a bad block after good members means damage.
    if (places.empty()) return refuse("not_an_archive", "", "the upload is not a tar archive");
    if (read == tar_step::not_tar)
        return refuse("damaged_archive", "",
                      "the archive is damaged after its first members: a block is no tar header");
    if (read == tar_step::not_file)
        return refuse("damaged_archive", "", "a member of the archive is no file (a directory or a link)");
    // Every backup ends with them: an archive cut between two members would
    // restore some of the tenant's files and leave the rest out unseen.
    if (read == tar_step::no_end)
        return refuse("no_end_blocks", "", "the archive ends after a member without its end blocks (cut short)");
    // The pointers found here and below lead into places and are used before the erases near the
    // end of this function.
    const tar_place* doc_place = members.find(str("domain.xml"));
    if (!doc_place) return refuse("no_backup_document", "", "the archive holds no domain.xml");
    // The document is read whole, as the writer held it whole.
    if (doc_place->size > restore_member_bytes_most)
        return refuse("damaged_document", "",
                      format_text("the document has %d bytes, more than a backup's document can have",
                                  {format_arg_int64(doc_place->size)}));
    // The checks are read whole before anything holds them true: one larger
    // than any the writer makes is damaged, and is not read at all.
    const tar_place* check_place = members.find(backup_check_member);
    if (check_place && check_place->size > backup_check_most)
        return refuse("damaged_document", "",
                      format_text("the check of the document is damaged: it has %d bytes, more than a check can have",
                                  {format_arg_int64(check_place->size)}));
    const tar_place* sums_place = members.find(backup_members_member);
    if (sums_place) {
        // The largest check a writer could have made is worked out from the number of members and
        // the longest name among them.
        int64_t longest = 0;
        for (const auto& [name, m] : places) longest = name.length() > longest ? name.length() : longest;
        if (sums_place->size > backup_members_check_most(int64_t(places.size()), longest))
            return refuse("damaged_archive", "",
                          format_text("the check of the archive's members is damaged: it has %d bytes, more than "
                                      "the check of %d members can have",
                                      {format_arg_int64(sums_place->size), format_arg_int(int(places.size()))}));
    }
    str doc = restore_member_bytes(archive, *doc_place);
    str check = check_place ? restore_member_bytes(archive, *check_place) : str();
    str sums_text = sums_place ? restore_member_bytes(archive, *sums_place) : str();
    // restore_member_bytes gives an empty text for a failed read as well as for an empty member;
    // the source tells the two apart.
    if (archive.read_failed()) return unreadable();
    if (!check_place && !sums_place)
        LOG_AT_WITH_DOMAIN(log_general, 3, tenant,
                           format_text("Backup: the archive for %s carries no check of its document nor of its "
                                       "other members (written before backups had one): damage in the document "
                                       "is found only where it does not read back, damage in its other members "
                                       "(recordings, greetings, messages, audio files) not at all",
                                       {format_arg_str(domain_name(tenant))}));
    // A null check says that the archive has none; an empty text would be a check that is there
    // but holds nothing.
    backup_opened opened = backup_open_member(doc, check_place ? &check : nullptr, password);
    if (opened.result == backup_open::password_needed) return refuse("password_needed", "password", opened.why);
    if (opened.result == backup_open::wrong_password) return refuse("wrong_password", "password", opened.why);
    if (opened.result == backup_open::wrong_password_or_changed)
        return refuse("wrong_password_or_changed", "password", opened.why);
    if (opened.result == backup_open::changed) return refuse("changed_document", "", opened.why);
    if (opened.result != backup_open::ok) return refuse("damaged_document", "", opened.why);
    // Every record is read here, before anything is written: a record the
    // restore could not read back as it was written refuses the whole upload
    // rather than leaving a tenant without it.
    backup_document_read read_back = backup_read_document(opened.document);
    if (!read_back.problem.empty()) return refuse("damaged_document", "", read_back.problem);
    std::vector<str> sections;
    if (!backup_document_sections(opened.document, sections))
        return refuse("damaged_document", "", str("the document is damaged or cut short"));
    opened.document.clear();
    // Every other member against the archive's check of them, before
    // anything is written: a recording or greeting changed by one bit would
    // otherwise restore as a success. The document reads whole, so what is
    // damaged is the archive's other content.
    std::map<str, sent_member> sums;
    if (sums_place && !member_sums(archive, places, sums)) return unreadable();
    // Has to be found out before doc is cleared: a document member that does not begin with the
    // plain declaration was enciphered.
    bool enciphered = !doc.starts_with(backup_declaration);
    doc.clear();
    backup_members_result files = backup_check_member_sums(sums, sums_place ? &sums_text : nullptr, enciphered,
                                                           password, read_back.announces_members);
    if (!files.why.empty()) return refuse("damaged_archive", "", files.why);
    if (!files.checked && check_place)
        LOG_AT_WITH_DOMAIN(log_general, 3, tenant,
                           format_text("Backup: the archive for %s carries no check of its other members (written "
                                       "before backups had one): damage in them (recordings, greetings, messages, "
                                       "audio files) is not found",
                                       {format_arg_str(domain_name(tenant))}));
    // A file that shrank while the backup was written was filled with zero
    // bytes to its announced size: it restores as a file the backup lacks.
    for (const str& name : files.not_whole) {
        LOG_AT_WITH_DOMAIN(log_general, 2, tenant,
                           format_text("Backup: member %s of the archive for %s is not whole (its file shrank while "
                                       "the backup was written): restored without it",
                                       {format_arg_str(name), format_arg_str(domain_name(tenant))}));
        // With the member gone from the map, rows that name it are restored as if the archive had
        // none of that name.
        places.erase(name);
    }
    // The document and the two checks leave the map, so no row can name one of them as its own
    // file.
    places.erase(str("domain.xml"));
    places.erase(backup_check_member);
    places.erase(backup_members_member);
    LOG_AT(log_general, 5, tenant,
           format_text("Backup: restoring %d sections into %s (%s)",
                       {format_arg_int(int(sections.size())), format_arg_str(domain_name(tenant)),
                        format_arg_cstr(opened.checked && files.checked ? "its checks hold"
                                        : opened.checked || files.checked ? "partly checked"
                                                                          : "unchecked")}));
    // Rows are saved as they come: a restore cut by a stop leaves them, and
    // the next start says so.
    str marker = format_text("%s\n%d\n", {format_arg_str(domain_name(tenant)),
                                          format_arg_int64(int64_t(usec_time::now().seconds()))});
    // Written before the job exists and thus before its first row; without a marker a cut restore
    // would go unnoticed, so a failure here ends the restore.
    if (!write_file(marker, restore_marker(tenant))) {
        LOG_AT_WITH_DOMAIN(log_general, 1, tenant,
                           format_text("Backup: nothing restored into %s: %s cannot be written",
                                       {format_arg_str(domain_name(tenant)), format_arg_str(restore_marker(tenant))}));
        return 500;
    }
    restore_job& job = restores[connection];
    job.tenant = tenant;
    job.tenant_text = str(tenant);
    // Taken now, while the request is at hand, since finish logs under this origin many passes
    // later.
    job.origin = rest_event_origin(http_request_by_id(connection));
    // From here on the job owns the descriptor. After the 0 below the caller must not close it,
    // while for other results it must.
    job.members = static_cast<member_map&&>(members);
    job.sections = static_cast<std::vector<str>&&>(sections);
    restores_timer.start(control_timer_queue, usec_from_ms(0), callback_argument(restore_timer));
    return 0;
}

}  // namespace

int tenant_restore_start(int tenant, int connection, const str& archive, const str& password,
                         rest_body_error& refusal) {
    refusal = rest_body_error();
    // Jobs are keyed by connection, so a second one on the same connection would overwrite the
    // first. A backup or restore of the same tenant also has to end first.
    if (restore_running_for(tenant) || backup_running_for(tenant) || restores.count(connection)) return 409;
    // Read as an upload is: from a file of its own, which goes with the restore.
    str path = format_text("%s/%d.upload", {format_arg_cstr(restore_folder), format_arg_int(tenant)});
    if (!write_file_atomic(archive, path, false)) return 500;
    int status = tenant_restore_start_file(tenant, connection, path, password, refusal);
    // The name goes whatever the status. A job that has started reads on through its open
    // descriptor, which keeps the bytes on disk until it is closed.
    remove_file(path, true);
    return status;
}

int tenant_restore_start_file(int tenant, int connection, const str& path, const str& password,
                              rest_body_error& refusal) {
    refusal = rest_body_error();
    // Tested here too, because tenant_restore_upload calls this function directly when the upload
    // is a file already.
    if (restore_running_for(tenant) || backup_running_for(tenant) || restores.count(connection)) return 409;
    // The archive stays open for the restore: its name may go (the upload's
    // file is removed once the request is answered), its bytes stay.
    member_map members;
    members.fd = open_file_read(path);
    file_status status;
    if (members.fd < 0 || !file_status_of(members.fd, status)) {
        if (members.fd >= 0) close(members.fd);
        LOG_AT_WITH_DOMAIN(log_general, 1, tenant,
                           format_text("Backup: nothing restored into %s: the upload %s cannot be read",
                                       {format_arg_str(domain_name(tenant)), format_arg_str(path)}));
        return 500;
    }
    int result = tenant_restore_open(tenant, connection, members, status.size, password, refusal);
    // A started job has taken the descriptor over; in the other cases it is still this function's
    // to close.
    if (result != 0) close(members.fd);
    return result;
}

// Removes the .upload and .running files it finds, so it has to run before a restore of this
// process has put its own there.
void restore_cut_report() {
    std::vector<dir_entry> list;
    list_directory(list, str(restore_folder));
    for (const dir_entry& e : list) {
        str path = str(restore_folder) + "/" + e.name;
        if (e.name.ends_with(".upload")) {
            remove_file(path, true);
            continue;
        }
        if (!e.name.ends_with(".running")) continue;
        std::vector<str> lines = str_split(load_file(path, true), '\n', -1);
        // ".running" has 8 characters, so "12.running" leaves "12". That number stands in for the
        // name when the marker is empty.
        str name = lines.empty() || lines[0].empty() ? e.name.left(e.name.length() - 8) : lines[0];
        int64_t began = lines.size() > 1 ? lines[1].to_long() : 0;
        // The tenant's own log says it too, while the tenant is the one the
        // restore wrote into.
        int tenant = e.name.left(e.name.length() - 8).to_int();
        // A tenant that is gone, or whose id now belongs to another name, gets no line in its log;
        // 0 is logged in its place.
        if (tenant <= 0 || !domains::rows.exists(tenant) || domain_name(tenant) != name) tenant = 0;
        LOG_AT_WITH_DOMAIN(log_general, 1, tenant,
                           format_text("Backup: the restore into %s begun %s did not finish (the daemon stopped "
                                       "during it): the tenant holds the rows and files written before the stop, not "
                                       "the whole backup; restore the backup again, into a new tenant",
                                       {format_arg_str(log_quote(name)), format_arg_str(format_rfc3339_utc(began))}));
        // With the marker removed, the same cut is not reported again at the next start.
        remove_file(path, true);
    }
}

// Ends the jobs without finish: names stay unresolved and the connections get no answer here. The
// markers stay on disk, so the next restore_cut_report tells of these restores.
void restores_drop() {
    for (auto& [connection, job] : restores) close(job.members.fd);
    restores.clear();
    restores_timer.cancel();
}

int tenant_restore_upload(int tenant, int connection, const str& archive, const str& archive_file,
                          const str& password, rest_body_error& refusal) {
    // An upload that already lies in a file is read from there; the text in archive is used just
    // when no file is given.
    if (!archive_file.empty()) return tenant_restore_start_file(tenant, connection, archive_file, password, refusal);
    return tenant_restore_start(tenant, connection, archive, password, refusal);
}
