#include "integrations/backup/backup_job.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/admins.h"
#include "config/columns/adrbook.h"
#include "config/columns/apptokens.h"
#include "config/columns/audiofiles.h"
#include "config/columns/btmpl.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/images.h"
#include "config/columns/ipeis.h"
#include "config/columns/locations.h"
#include "config/columns/macs.h"
#include "config/columns/messages.h"
#include "config/columns/mohs.h"
#include "config/columns/recs.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsopting.h"
#include "config/columns/smspolicy.h"
#include "config/columns/smsprovider.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/columns/weblogin.h"
#include "config/columns/webpages.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/timer.h"
#include "core/version.h"
#include "features/voicemail/mailbox_greetings.h"
#include "integrations/backup/backup_document.h"
#include "integrations/backup/tenant_restore.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/tar.h"
#include "util/text.h"
#include "util/timezone.h"
#include "net/chunk_buffer.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include <vector>

namespace {

// Keyed by connection id, so a connection has at most one job. Entries are erased in backup_timer
// after its loop, or all at once by backup_jobs_clear.
std::map<int, backup_job> jobs;
// Shared by all jobs; backup_timer starts it again for as long as a job remains.
timer jobs_timer;

const str col_domain("domain"), col_user("user"), col_name("name"), col_d("d");

// Gives the caller a map of its own: the sections erase and rewrite columns freely for the
// document while the stored row stays as it is.
column_map row_of(table& t, int id) {
    column_map row;
    t.get_row(id, row);
    return row;
}

column_map row_of(disk_table& t, int id) {
    column_map row;
    t.get_row(id, row);
    return row;
}

void erase_columns(column_map& row, std::initializer_list<const char*> columns) {
    for (const char* c : columns) row.erase(str(c));
}

// A single id column becomes the name of the row of t it names; none removes it.
void id_to_name(column_map& row, const str& column, table& t) {
    // An id of 0 or less, an id whose row is gone and a row with an empty name all end the same
    // way: the column is erased, so no bare id that means nothing elsewhere gets into the
    // document.
    auto it = row.find(column);
    if (it == row.end()) return;
    int id = it->second.to_int();
    str name = id > 0 && t.exists(id) ? t.get(id, column_named(t, col_name)) : str();
    if (name.empty()) row.erase(it);
    else it->second = name;
}

// A round trip through the bytes: the value stays the same, while the Base64 text takes the layout
// this encoder gives, whatever layout was stored.
str reencoded_base64(const str& value) { return base64_encode(base64_decode(value), -1); }

// "@<account id>" becomes "@<account name>"; a number stays.
str chat_party(const str& value) {
    // "@42" loses its first character, 42 is looked up as an account id, and the result is "@"
    // followed by that account's name. Text without the "@" is returned untouched.
    if (!value.starts_with("@")) return value;
    return format_text("@%s", {format_arg_str(account_name(value.substr(1).to_int()))});
}

// One call record table as step() and write_call_record see it. The phase string is also the table
// name handed to backup_row_xml for its log line; the rows pointer refers to a global table and
// owns nothing.
struct cdr_table {
    const char* phase;
    disk_table* rows;
    const char* element;
};

// The order is part of the logic: step() moves from one entry to the next and on to "recs" after
// the last, and write_call_record picks its conversions by index. An entry moved or added here
// needs the same change there.
const cdr_table cdr_tables[] = {
    {"cdr", &cdr::rows, "obj"}, {"cdre", &cdre::rows, "ext"}, {"cdrt", &cdrt::rows, "trunk"}, {"cdri", &cdri::rows, "ivr"}};
// Must equal the number of entries above, since it bounds the lookup and decides when the closing
// cdr tag is written.
constexpr int cdr_table_count = 4;

int cdr_index(const str& phase) {
    for (int i = 0; i < cdr_table_count; i++)
        if (phase == cdr_tables[i].phase || phase == str(cdr_tables[i].phase) + "-todo") return i;
    return -1;
}

// Holds nothing but a reference to the job, so a new one can be made in each step() without losing
// progress. Whatever has to last between passes belongs in backup_job.
class writer {
public:
    explicit writer(backup_job& j) : job(j) {}

    // A file reference: kept as written, a member number for an existing
    // non-empty file, else the column goes.
    void add_file(column_map& row, const str& column) {
        auto it = row.find(column);
        if (it == row.end()) return;
        str path = it->second;
        // Kept references leave before the file test below, because they need not name a local
        // file that file_not_empty could find.
        if (!path.empty() && backup_reference_kept(job.tenant, path)) return;
        if (path.empty() || !file_not_empty(path)) {
            row.erase(it);
            return;
        }
        // From here on the column holds the member's number in place of the path, which is how the
        // document points at the file in the archive.
        it->second = member_for(path);
    }

    // A file that becomes a member (messages, audio files).
    str member_for(const str& path) {
        // One counter serves files and contents, so their numbers never collide. It advances in a
        // size estimate too, which gives the estimate numbers to list in the member check. With
        // the counter at 12, the caller's column becomes "12" and the next member is 13.
        str name(job.next_member++);
        if (job.size_only) sized(name, file_size(path));
        else job.file_members[name] = path;
        return name;
    }

    // For members found by a name built from the account rather than by a number in a column. A
    // missing or empty file is passed over, and nothing in the document refers to it.
    void named_file(const str& name, const str& path) {
        if (!file_not_empty(path)) return;
        if (job.size_only) sized(name, file_size(path));
        else job.file_members[name] = path;
    }

    // For bytes that come from a column and not from a file. They stay in the job's memory until
    // backup_archive_push hands them to the output.
    str content_member(const str& bytes) {
        str name(job.next_member++);
        if (job.size_only) sized(name, bytes.length());
        else job.content_members[name] = bytes;
        return name;
    }

    // The estimate counts a member and its line in the member check.
    void sized(const str& name, int64_t size) {
        // A negative size counts as 0, and the member still costs what tar_member_size gives for
        // empty content. The name and size are kept as well, because estimated_checks needs both
        // to work out the member check's length.
        if (size < 0) size = 0;
        job.other += tar_member_size(int(size));
        job.sized_members.emplace_back(name, size);
    }

    // The rows of a tenant-level section.
    void section(table& t, const str& element, bool ownerless, std::initializer_list<const char*> removed,
                 void (writer::*convert)(column_map&, int) = nullptr) {
        // For each row the order is: skip it if owned, erase the named columns, convert
        // references, write. A convert method therefore no longer sees the removed columns, and
        // whatever it leaves in the row reaches the document.
        for (int id : t.find_all(column_named(t, col_domain), job.tenant_text)) {
            column_map row = row_of(t, id);
            // Rows with a user belong to an account and are written inside that account's element.
            // Looking up a missing column with [] adds it empty, which does no harm as
            // backup_row_xml leaves empty columns out.
            if (ownerless && !row[col_user].empty()) continue;
            erase_columns(row, removed);
            if (convert) (this->*convert)(row, id);
            job.document += backup_row_xml(row, element, element, id);
        }
    }

    // Carries the row's own id into the document as a column named "id", which the other convert
    // methods do not do.
    void sms_id(column_map& row, int id) { row[str("id")] = str(id); }
    // Called straight from the "did" phase and not through section(), because that phase selects
    // its rows by domain and type together.
    void did_refs(column_map& row, int) {
        id_to_name(row, str("trunk"), trunks::rows);
        add_file(row, str("wav"));
    }
    // The user column is a list of ids separated by spaces. Ids without an account become the
    // empty string, and all of those are removed in one go before joining: "12 15", with 15
    // deleted, leaves just the name of 12. If no name remains, the column is empty and drops out
    // of the row's XML.
    void mac_refs(column_map& row, int) {
        std::set<str> names;
        for (const str& part : str_split_set(row[col_user], ' ')) {
            int id = part.to_int();
            names.insert(id > 0 && users::rows.exists(id) ? account_name(id) : str());
        }
        names.erase(str());
        row[col_user] = str_set_join(names, ' ');
        id_to_name(row, str("templ"), btmpl::rows);
    }
    void ipei_refs(column_map& row, int) {
        backup_account_to_name(row, col_user);
        id_to_name(row, str("templ"), btmpl::rows);
    }
    void image_refs(column_map& row, int) {
        backup_account_to_name(row, col_user);
        auto it = row.find(str("content"));
        // The image's bytes leave the row and become a member; the column keeps the member's
        // number, so the document does not grow by the image.
        if (it != row.end() && !it->second.empty()) it->second = content_member(it->second);
    }
    void audio_refs(column_map& row, int id) {
        str path = row[col_name];
        // A row without a name stands for the file at the path built from its id: row 7 gives
        // audio_upload/audio-7.wav. Either way the name column ends up as a member number.
        if (path.empty()) path = format_text("audio_upload/audio-%d.wav", {format_arg_int(id)});
        row[col_name] = member_for(path);
    }
    void trunk_refs(column_map& row, int) { backup_fix_encrypted(row, str("trunks")); }
    void token_refs(column_map& row, int) { backup_account_to_name(row, col_user); }

    // Has to run first: it assigns job.document where the other methods append, so anything
    // written earlier would be lost. The root element opened here stays open until the "finish"
    // phase closes it.
    void write_domain() {
        column_map row = row_of(domains::rows, job.tenant);
        id_to_name(row, str("default_dialplan"), dial_plan::rows);
        backup_moh_to_name(row, str("moh"));
        id_to_name(row, str("default_location"), locations::rows);
        backup_fix_encrypted(row, str("domains"));
        job.document = backup_declaration + "\r\n";
        // The mark in the root announces the member check, which backup_archive_push has to
        // deliver as the last member; the restore refuses an announced archive without it.
        job.document += format_text("<domain version=\"%m\" %s>",
                                    {format_arg_str(version_string()), format_arg_cstr(backup_members_mark)});
        job.document += backup_row_xml(row, str("domains"), str("domains"), job.tenant);
    }

    void write_aliases() {
        for (int id : domain_alias::rows.find_all(domain_alias::domain, job.tenant_text))
            job.document += backup_value_xml(str("alias"), domain_alias::rows.get(id, domain_alias::name));
    }

    void write_mohs(bool system_wide) {
        int_set ids;
        // System-wide rows have an empty domain and are collected by walking the whole table. Both
        // kinds end up as a set of ids, so one loop below writes them.
        if (!system_wide) ids = mohs::rows.find_all(mohs::domain, job.tenant_text);
        else
            for (int id = mohs::rows.first(); id > 0; id = mohs::rows.next(id))
                if (mohs::rows.get(id, mohs::domain).empty()) ids.insert(id);
        for (int id : ids) {
            column_map row = row_of(mohs::rows, id);
            // The domain column no longer holds a tenant id in the document but a flag: "true" for
            // the tenant's own row, "false" for a system-wide one.
            row[col_domain] = system_wide ? str("false") : str("true");
            if (row[str("type")] == "file") {
                str path = row[str("file")];
                // A bare file name is taken to lie in audio_moh: "wait.wav" becomes
                // "audio_moh/wait.wav", while a path that has a slash stays. This comes before the
                // file test, which needs the full path.
                if (!path.empty() && !path.contains('/')) path = str("audio_moh/") + path;
                // Without a usable file the whole row is left out, not just the column, as a row
                // of type "file" has nothing to play without it.
                if (path.empty() || !file_not_empty(path)) continue;
                row[str("file")] = path;
                add_file(row, str("file"));
            }
            job.document += backup_row_xml(row, str("mohs"), str("mohs"), id);
        }
    }

    void write_dial_plans() {
        for (int id : dial_plan::rows.find_all(dial_plan::domain, job.tenant_text)) {
            column_map row = row_of(dial_plan::rows, id);
            row.erase(col_domain);
            // The outer tag is written by hand and the row without a wrapper, so that the plan's
            // columns and its entries sit side by side in one element.
            job.document += "<dial_plan>" + backup_row_xml(row, str(), str("dial_plan"), id);
            for (int entry : dial_plan_entry::rows.find_all(dial_plan_entry::id, str(id))) {
                column_map e = row_of(dial_plan_entry::rows, entry);
                // In an entry this column is the id of its plan, which the nesting already
                // expresses.
                e.erase(str("id"));
                // A trunk of 0 is kept as it stands. id_to_name would erase it, since it treats 0
                // as naming no row; for other values it puts the trunk's name or removes the
                // column.
                if (e[str("trunk")].to_int() != 0) id_to_name(e, str("trunk"), trunks::rows);
                job.document += backup_row_xml(e, str("dial_plan_entry"), str("dial_plan_entry"), entry);
            }
            job.document += "</dial_plan>";
        }
    }

    // Built like the dial plans: group columns first, then the permissions nested inside. Of a
    // permission just name and scope are written, as its reference to the group follows from the
    // nesting.
    void write_groups() {
        for (int id : groups::rows.find_all(groups::domain, job.tenant_text)) {
            column_map row = row_of(groups::rows, id);
            row.erase(col_domain);
            backup_account_to_name(row, str("owner"));
            job.document += "<group>" + backup_row_xml(row, str(), str("groups"), id);
            for (int p : group_permissions::rows.find_all(group_permissions::ref, str(id))) {
                column_map permission = row_of(group_permissions::rows, p);
                job.document += "<permission>" + backup_value_xml(str("name"), permission[str("name")]) +
                                backup_value_xml(str("scope"), permission[str("scope")]) + "</permission>";
            }
            job.document += "</group>";
        }
    }

    // A chat's texts come from its parties: bytes that are no UTF-8 text
    // travel in Base64 like a row's (backup_value_xml).
    void write_chat(int history) {
        column_map h = row_of(chist::rows, history);
        // The messages are collected apart and appended behind the chat's own fields, so the
        // element begins with the parties.
        str messages;
        for (int m : chat::rows.find_all(chat::r, str(history))) {
            column_map c = row_of(chat::rows, m);
            messages += "<c>" + backup_value_xml(str("i"), c[str("i")]) + backup_value_xml(str("c"), c[str("c")]) +
                        format_text("<t>%s</t>", {format_arg_str(base64_encode(c[str("t")], 18))}) +
                        backup_value_xml(str("p"), c[str("p")]) + backup_value_xml(str("m"), c[str("m")]) + "</c>";
        }
        // An id of 0 or less gives an empty value here and is not looked up as an account.
        int user = h[str("u")].to_int(), last = h[str("l")].to_int();
        job.document += "<chat>" + backup_value_xml(str("remote"), chat_party(h[str("n")])) +
                        backup_value_xml(str("local"), chat_party(h[str("e")])) +
                        backup_value_xml(str("user"), user > 0 ? account_name(user) : str()) +
                        backup_value_xml(str("last"), last > 0 ? account_name(last) : str()) +
                        backup_value_xml(str("new"), h[str("r")]) + backup_value_xml(str("stamp"), h[str("s")]) +
                        messages + "</chat>";
    }

    // Writes the extension's row with its address book, web pages and messages nested in one body,
    // then notes greeting files as members. The nested rows lose user and domain, because their
    // place inside the account's element says whose they are.
    void write_extension_body(int account, int type_row) {
        column_map row = row_of(extensions::rows, type_row);
        erase_columns(row, {"email_status", "vm_indicator", "avail", "active_calls"});
        backup_moh_to_name(row, str("moh"));
        backup_fix_encrypted(row, str("extensions"));
        job.document += "<body>" + backup_row_xml(row, str(), str("extensions"), type_row);
        for (int id : adrbook::rows.find_all(adrbook::user, str(account))) {
            column_map a = row_of(adrbook::rows, id);
            erase_columns(a, {"user", "domain"});
            job.document += backup_row_xml(a, str("adrbook"), str("adrbook"), id);
        }
        for (int id : webpages::rows.find_all(webpages::user, str(account))) {
            column_map w = row_of(webpages::rows, id);
            erase_columns(w, {"user", "domain"});
            job.document += backup_row_xml(w, str("webpages"), str("webpages"), id);
        }
        for (int id : messages::rows.find_all(messages::user, str(account))) {
            column_map m = row_of(messages::rows, id);
            m.erase(col_user);
            // The test keeps an empty preview out of the conversion, and the same goes for the two
            // file columns below. Those become member numbers, so the paths on this system do not
            // travel.
            if (!m[str("preview")].empty()) m[str("preview")] = reencoded_base64(m[str("preview")]);
            if (!m[str("filename")].empty()) m[str("filename")] = member_for(m[str("filename")]);
            if (!m[str("mp3")].empty()) m[str("mp3")] = member_for(m[str("mp3")]);
            job.document += backup_row_xml(m, str("messages"), str("messages"), id);
        }
        job.document += "</body>";
        // Greetings travel as members named by the account, without a column.
        json_value prompts = json_value::from_text(row[str("prompts")]);
        str name = account_name(account);
        if (prompts.get_bool(str("name"), false)) named_file("name-" + name, mailbox_name_recording_path(account));
        for (int k = 1; k <= 5; k++) {
            str key = format_text("personal%d", {format_arg_int(k)});
            // For account "40" with the flag personal2 set, the member is called "personal2-40". A
            // flag whose file is missing or empty yields no member, as named_file checks that.
            if (prompts.get_bool(key, false)) named_file(key + "-" + name, personal_greeting_path(account, str(k)));
        }
    }

    // Each account type keeps its settings in a table of the same name, and each branch prepares
    // the columns that refer to files, music, trunks or encrypted values. A new column of that
    // kind has to be added to its branch, or the document carries a raw id or path.
    void write_type_body(int account, const str& type, int type_row) {
        if (type == "extensions") return write_extension_body(account, type_row);
        table& t = table_by_name(type);
        column_map row = row_of(t, type_row);
        if (type == "acds") {
            erase_columns(row, {"last_state", "usage"});
            backup_fix_encrypted(row, type);
            // Covers wavfile0 to wavfile9. Columns the row does not have are passed over by
            // add_file.
            for (int k = 0; k <= 9; k++) add_file(row, format_text("wavfile%d", {format_arg_int(k)}));
            backup_moh_to_name(row, str("moh"));
        } else if (type == "attendants") {
            add_file(row, str("wavfile"));
            for (int k = 1; k <= 5; k++) add_file(row, format_text("wf%d", {format_arg_int(k)}));
            backup_moh_to_name(row, str("moh"));
        } else if (type == "hunts") {
            backup_moh_to_name(row, str("moh"));
            add_file(row, str("rat"));
            backup_fix_encrypted(row, type);
        } else if (type == "ivrnodes") {
            add_file(row, str("wavfile"));
            backup_fix_encrypted(row, type);
        } else if (type == "conferences") {
            backup_moh_to_name(row, str("moh"));
            backup_fix_encrypted(row, type);
        } else if (type == "orbits") {
            backup_moh_to_name(row, str("moh"));
        } else if (type == "hoots") {
            // The audio file is identified by its desc, as its name column turns into a member
            // number in audio_refs. An id without a row or an empty desc removes the column.
            for (const char* c : {"start_page_audio", "end_page_audio"}) {
                auto it = row.find(str(c));
                if (it == row.end()) continue;
                int id = it->second.to_int();
                str desc = id > 0 && audiofiles::rows.exists(id) ? audiofiles::rows.get(id, audiofiles::desc) : str();
                if (desc.empty()) row.erase(it);
                else it->second = desc;
            }
            backup_fix_encrypted(row, type);
        } else if (type == "colines") {
            erase_columns(row, {"user", "ts", "leg"});
            id_to_name(row, str("trunk"), trunks::rows);
        } else if (type != "callingcards" && type != "doors" && type != "srvflags") {
            LOG_AT_WITH_DOMAIN(log_general, 0, job.tenant,
                               format_text("Cannot serialize type %s", {format_arg_str(type)}));
            return;
        }
        job.document += backup_row_xml(row, str("body"), type, type_row);
    }

    void write_account(int account) {
        column_map row = row_of(users::rows, account);
        // These three are read before the columns are erased below; they steer the rest of the
        // method and are not written as ids.
        int primary = row[str("alias")].to_int();
        str type = row[str("type")];
        int type_row = row[str("id")].to_int();
        erase_columns(row, {"alias", "domain", "id"});
        id_to_name(row, str("dial_plan"), dial_plan::rows);
        id_to_name(row, str("location"), locations::rows);
        backup_fix_encrypted(row, str("users"));
        job.document += "<users>" + backup_row_xml(row, str(), str("users"), account);
        for (int id : user_alias::rows.find_all(user_alias::user, str(account))) {
            column_map a = row_of(user_alias::rows, id);
            erase_columns(a, {"user", "domain"});
            add_file(a, str("wav"));
            // Looking the column up this way spares the conversion for names without a trunk. An
            // id whose trunk is gone removes the column.
            if (!a[str("trunk")].empty()) id_to_name(a, str("trunk"), trunks::rows);
            // The account's alias column holds the id of its primary name. With 5 there, row 5 is
            // written as primary-name and the account's other rows as alias-name, so the link
            // survives without the id.
            job.document += backup_row_xml(a, id == primary ? str("primary-name") : str("alias-name"),
                                           str("user_alias"), id);
        }
        for (int h : chist::rows.find_all(chist::u, str(account))) write_chat(h);
        write_type_body(account, type, type_row);
        job.document += "</users>";
    }

    // The index chooses both the table and which columns hold accounts or trunks. The column
    // removed first is the tenant, which the document as a whole already stands for.
    void write_call_record(int index, int id) {
        const cdr_table& ct = cdr_tables[index];
        column_map row = row_of(*ct.rows, id);
        row.erase(col_d);
        if (index == 0) {
            backup_accounts_to_names(row, str("u"));
            backup_trunks_to_names(row, str("tr"));
        } else if (index == 1) {
            backup_account_to_name(row, str("u"));
        } else if (index == 2) {
            backup_trunks_to_names(row, str("i"));
            backup_account_to_name(row, str("x"));
        } else {
            backup_account_to_name(row, str("u"));
            backup_account_to_name(row, str("e"));
        }
        job.document += backup_row_xml(row, str(ct.element), str(ct.phase), id);
    }

    void write_recording(int id) {
        column_map row = row_of(recs::rows, id);
        row.erase(col_d);
        if (!row[str("p")].empty()) row[str("p")] = reencoded_base64(row[str("p")]);
        backup_account_to_name(row, str("a"));
        backup_account_to_name(row, str("e"));
        str path = row[str("f")];
        // The path as stored is kept under "location", because the column "f" may be replaced by a
        // member number just below. For a kept reference both columns hold the same text.
        row[str("location")] = path;
        if (!path.empty() && !backup_reference_kept(job.tenant, path)) row[str("f")] = member_for(path);
        job.document += backup_row_xml(row, str("rec"), str("recs"), id);
    }

    backup_job& job;
};

}  // namespace

// Does one piece of work and returns: a whole section, one account, one call record or one
// recording. Transitions that cost little use continue, so the next phase starts in the same pass.
// Called in phase "done" it changes nothing.
void backup_job::step() {
    writer w(*this);
    for (;;) {
        if (phase == "init") {
            w.write_domain();
            phase = "alias";
        } else if (phase == "alias") {
            w.write_aliases();
            phase = "locations";
        } else if (phase == "locations") {
            w.section(locations::rows, str("locations"), false, {"domain"});
            phase = "administrators";
        } else if (phase == "administrators") {
            w.section(admins::rows, str("admins"), false, {"domain"});
            phase = "weblogin";
        } else if (phase == "weblogin") {
            for (int id : weblogin::rows.find_all(weblogin::domain, tenant_text)) {
                column_map row = row_of(weblogin::rows, id);
                row.erase(col_domain);
                document += backup_row_xml(row, str("weblogin"), str("weblogin"), id);
            }
            phase = "adrbook";
        } else if (phase == "adrbook") {
            w.section(adrbook::rows, str("adrbook"), true, {"user", "domain"});
            phase = "webpages";
        } else if (phase == "webpages") {
            w.section(webpages::rows, str("webpages"), true, {"domain", "user"});
            phase = "templates";
        } else if (phase == "templates") {
            w.section(btmpl::rows, str("btmpl"), false, {"domain"});
            phase = "sms_provider";
        } else if (phase == "sms_provider") {
            w.section(smsprovider::rows, str("smsprovider"), false, {"domain"}, &writer::sms_id);
            phase = "sms_policy";
        } else if (phase == "sms_policy") {
            w.section(smspolicy::rows, str("smspolicy"), false, {"domain"}, &writer::sms_id);
            phase = "sms_number";
        } else if (phase == "sms_number") {
            w.section(smsnumber::rows, str("smsnumber"), false, {"domain"});
            phase = "sms_opting";
        } else if (phase == "sms_opting") {
            for (int id : smsopting::rows.find_all(smsopting::d, tenant_text)) {
                column_map row = row_of(smsopting::rows, id);
                row.erase(col_d);
                document += backup_row_xml(row, str("smsopting"), str("smsopting"), id);
            }
            phase = "did";
        } else if (phase == "did") {
            // Both conditions are needed, since the same table also holds the accounts' names and
            // aliases.
            for (int id : user_alias::rows.find_all(user_alias::domain, tenant_text, user_alias::type, str("did"))) {
                column_map row = row_of(user_alias::rows, id);
                // A number that belongs to an account is written with that account in
                // write_account, so here it would appear twice.
                if (!row[col_user].empty()) continue;
                erase_columns(row, {"user", "domain"});
                w.did_refs(row, id);
                document += backup_row_xml(row, str("did"), str("did"), id);
            }
            phase = "users";
        } else if (phase == "users") {
            // The ids are a snapshot taken once. Accounts created while the job runs are not
            // included, and deleted ones are caught by the exists test when their turn comes.
            todo = users::rows.find_all(users::domain, tenant_text);
            phase = "users-todo";
            continue;
        } else if (phase == "users-todo") {
            if (todo.empty()) {
                phase = "macs";
                continue;
            }
            int account = todo.front();
            // Taken off the list before the work, so the next pass goes on with the following
            // account even when this one no longer exists.
            todo.erase(account);
            if (users::rows.exists(account)) w.write_account(account);
        } else if (phase == "macs") {
            w.section(macs::rows, str("macs"), false, {"domain"}, &writer::mac_refs);
            phase = "mohs";
        } else if (phase == "mohs") {
            w.write_mohs(false);
            w.write_mohs(true);
            phase = "ipeis";
        } else if (phase == "ipeis") {
            w.section(ipeis::rows, str("ipeis"), false, {"domain"}, &writer::ipei_refs);
            phase = "images";
        } else if (phase == "images") {
            w.section(images::rows, str("images"), false, {"domain"}, &writer::image_refs);
            phase = "audiofiles";
        } else if (phase == "audiofiles") {
            w.section(audiofiles::rows, str("audiofiles"), false, {"domain"}, &writer::audio_refs);
            phase = "trunks";
        } else if (phase == "trunks") {
            w.section(trunks::rows, str("trunks"), false, {"domain", "uuid", "status", "minor"}, &writer::trunk_refs);
            phase = "dialplan";
        } else if (phase == "dialplan") {
            w.write_dial_plans();
            phase = "groups";
        } else if (phase == "groups") {
            w.write_groups();
            phase = "tokens";
        } else if (phase == "tokens") {
            w.section(apptokens::rows, str("apptokens"), false, {"domain"}, &writer::token_refs);
            phase = "cdr";
        } else if (cdr_index(phase) >= 0) {
            int index = cdr_index(phase);
            bool todo_phase = phase.ends_with("-todo");
            if (size_only) {
                cdr += cdr_tables[index].rows->count(column_named(*cdr_tables[index].rows, col_d), tenant_text);
                phase = index + 1 < cdr_table_count ? str(cdr_tables[index + 1].phase) : str("recs");
                return;
            }
            if (!todo_phase) {
                if (index == 0) {
                    // Asked at the first table alone: a refusal jumps over all four to "recs", so
                    // the later tables are reached just when the cdr element is open.
                    if (args[str("cdr")] != "true") {
                        phase = "recs";
                        continue;
                    }
                    document += "<cdr>";
                }
                todo = cdr_tables[index].rows->find_all(column_named(*cdr_tables[index].rows, col_d), tenant_text);
                phase = str(cdr_tables[index].phase) + "-todo";
                continue;
            }
            if (todo.empty()) {
                if (index + 1 < cdr_table_count) {
                    phase = cdr_tables[index + 1].phase;
                } else {
                    document += "</cdr>";
                    phase = "recs";
                }
                continue;
            }
            int id = todo.front();
            todo.erase(id);
            w.write_call_record(index, id);
        } else if (phase == "recs") {
            if (size_only) {
                recs += ::recs::rows.count(recs::d, tenant_text);
                phase = "finish";
                return;
            }
            // Left out unless asked for, and then without an empty recordings element, as the
            // opening tag comes after this test.
            if (args[str("recs")] != "true") {
                phase = "finish";
                continue;
            }
            document += "<recordings>";
            todo = ::recs::rows.find_all(recs::d, tenant_text);
            phase = "recs-todo";
            continue;
        } else if (phase == "recs-todo") {
            if (todo.empty()) {
                document += "</recordings>";
                phase = "finish";
                continue;
            }
            int id = todo.front();
            todo.erase(id);
            w.write_recording(id);
        } else if (phase == "finish") {
            document += "</domain>";
            // Comes after the closing tag because the estimate uses the document's final length.
            // Files and contents were added to the figure by sized() as they came up.
            if (size_only) other += estimated_checks();
            phase = "done";
        }
        return;
    }
}

// Adds the three members that sized() has not seen: the document, its check and the member check.
// A document of 1000 bytes counts as 1016 with a password.
int backup_job::estimated_checks() const {
    // The document check's length depends only on whether there is a
    // password; the member check's on the names and sizes it lists, made
    // here as the streamer would make it, of digests of the same length.
    int document_size = document.length() + (password.empty() ? 0 : 16);   // the cipher's IV first
    int check_size = backup_check(str(), password).length();
    std::vector<sent_member> sent;
    auto add = [&](const str& name, int64_t size) {
        sent_member m;
        m.name = name;
        m.size = size;
        m.sha256 = str('\0', 32);
        sent.push_back(static_cast<sent_member&&>(m));
    };
    // The member check lists these two as well, so they go in before the sized members; leaving
    // them out would make the estimated text too short.
    add(str("domain.xml"), document_size);
    add(backup_check_member, check_size);
    for (const auto& [name, size] : sized_members) add(name, size);
    str seal = password.empty() ? str() : backup_members_seal(password);
    return tar_member_size(document_size) + tar_member_size(check_size) +
           tar_member_size(backup_members_check(seal, sent).length());
}

// Sends the members in the order the restore relies on and uses up the document. Recording must be
// switched on before the first push, or the last member could not vouch for the earlier ones.
void backup_archive_push(backup_job& job, chunk_buffer& out) {
    // Every member is recorded as it goes out, so that the last one can
    // check them all without a file being read twice.
    out.record_members();
    // Encrypted first and checked second: the check covers the bytes as they are stored, so damage
    // can be found without the password. The plain text is dropped as soon as the member exists.
    str member = backup_encrypt(job.document, job.password);
    job.document.clear();
    out.push_named(str("domain.xml"), member);
    // Right behind the document it checks; readers that know no check
    // pass over a member the document does not name.
    out.push_named(backup_check_member, backup_check(member, job.password));
    for (const auto& [name, bytes] : job.content_members) out.push_named(name, bytes);
    for (const auto& [name, path] : job.file_members) out.push_member_file(name, path);
    // Handed over as a seal and a function, not as finished text, because the sizes and digests it
    // lists are known once the members before it have gone out.
    out.push_made_member(backup_members_member, backup_members_seal(job.password), backup_members_check);
    // The restore takes an archive only with its end blocks: nothing cut off.
    out.push(tar_end_blocks());
}

namespace {

// Answers the request once the job is done. For an estimate the reply is JSON with bytes for the
// document, files and checks, and with row counts, not bytes, for call records and recordings.
void finish(backup_job& job, http_request& c) {
    if (job.size_only) {
        c.send_json_ok(format_text("{\"other\":%d,\"cdr\":%d,\"recs\":%d}",
                                   {format_arg_int(job.other), format_arg_int(job.cdr), format_arg_int(job.recs)}));
    } else {
        int64_t now = usec_time::now().seconds();
        // Set before the archive is pushed, so that the members pushed next share one modification
        // time.
        c.tcp.output.tar_mtime = uint32_t(now);
        backup_archive_push(job, c.tcp.output);
        local_time_fields t = time_to_local_fields(now, timezone_system());
        // Month and day are padded to two digits, so 3 and 7 print as 0307 and the file names sort
        // by day. The day is that of the system's time zone.
        str file_name = format_text("%d%02d%02d-%s.tar", {format_arg_int(t.year), format_arg_int(t.month),
                                                           format_arg_int(t.day),
                                                           format_arg_str(domain_name(job.tenant))});
        c.send_buffered_reply(str("application/x-tar"), file_name);
    }
    // Later requests on the connection while the job ran: their answers
    // follow the archive, in order, behind it in the connection's output.
    for (int i = 0; i < job.conflicts; i++)
        c.tcp.output.push_reply(format_text("%s 409 Conflict\r\nServer: %s\r\nContent-Length: 0\r\n\r\n",
                                        {format_arg_str(c.version), format_arg_str(c.server_name())}));
}

}  // namespace

// Gives each job one step per pass, so several backups advance side by side. Finished and
// abandoned jobs are gathered first and erased after the loop, because erasing an entry inside it
// would invalidate the iterator it stands on.
void backup_timer() {
    std::vector<int> done;
    for (auto& [connection, job] : jobs) {
        // The requester has gone, so the job is dropped wherever it stands. The test comes before
        // step() and finish(), as finish needs the request to answer.
        if (!http_request_exists(connection)) {
            done.push_back(connection);
            continue;
        }
        job.step();
        if (job.phase == "done") {
            done.push_back(connection);
            finish(job, http_request_by_id(connection));
        }
    }
    for (int connection : done) jobs.erase(connection);
    // With a delay of 0 the next pass is queued at once, yet control goes back to the timer queue
    // in between, so other work gets its turn. Without jobs the timer stays off until
    // backup_job_start calls in again.
    if (!jobs.empty()) jobs_timer.start(control_timer_queue, usec_from_ms(0), callback_argument(backup_timer));
}

// Refuses in two ways: a second request on a busy connection is just counted, and finish answers
// it with 409 behind the archive, keeping replies in request order; a tenant under restore gets
// its 409 immediately, as no job exists to wait for.
void backup_job_start(int tenant, int connection, const std::map<str, str>& args, const str& password) {
    auto found = jobs.find(connection);
    if (found != jobs.end()) {
        // One document, one tenant: the running job keeps what it was asked.
        found->second.conflicts++;
        return;
    }
    if (restore_running_for(tenant)) {
        http_request_by_id(connection).send_reply(409, str("Conflict"), str("text/plain"), str());
        return;
    }
    // Created after both refusals, since [] inserts an entry and a refused request must not leave
    // one behind.
    backup_job& job = jobs[connection];
    job.tenant = tenant;
    job.tenant_text = str(tenant);
    job.args = args;
    job.password = password;
    auto size = args.find(str("size"));
    job.size_only = size != args.end() && size->second == "true";
    // Runs the first step right away, which also advances other jobs by one, and sets the timer
    // for the rest.
    backup_timer();
}

// Counts size estimates as running too, as they are jobs like the others.
bool backup_running_for(int tenant) {
    for (const auto& [connection, job] : jobs)
        if (job.tenant == tenant) return true;
    return false;
}

// The pointer refers to the entry in the map and holds until the job is erased, so it should not
// be kept across a timer pass. It is null when the connection has no job.
backup_job* backup_job_find(int connection) {
    auto it = jobs.find(connection);
    return it == jobs.end() ? nullptr : &it->second;
}

// Drops the jobs without answering their requests and cancels the pass that may still be queued
// for them.
void backup_jobs_clear() {
    jobs.clear();
    jobs_timer.cancel();
}
