/*
 * Rebuilds one account of a tenant from its XML in a backup, with its names, type row, voicemail,
 * phones, address book, web pages and chats. restore_account first gathers the child elements into
 * maps and lists, then creates the account, because file paths, alias rows and owned rows need the
 * new id. File references are settled against the archive's members before a row is filled, since
 * that step works on the row's values. Chats come last, when the account's own names can be looked
 * up. If the account cannot be created the result is false; trouble with a single file does not
 * stop the rest.
 */
#include "config/account_change.h"
#include "config/account_create.h"
#include "config/account_numbers.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/adrbook.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/extensions.h"
#include "config/columns/macs.h"
#include "config/columns/messages.h"
#include "config/columns/mohs.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/columns/webpages.h"
#include "config/email_index.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "features/voicemail/mailbox_greetings.h"
#include "features/voicemail/voicemail_messages.h"
#include "integrations/backup/restore_rows.h"
#include "sip/sip_services.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/random.h"
#include "util/text.h"
#include "util/xml.h"
#include <set>

namespace {

const str col_name("name"), col_display("display"), col_user("user"), col_domain("domain"), col_moh("moh");

// Expects an id that new_row has already handed out. The row is cleared before the map goes in, so
// callers put the owner columns into the map first instead of setting them on the row.
void fill_new_row(table& t, int id, const column_map& row) {
    t.clear_row(id);
    t.set_row(id, row, true);
    t.save_row(id, true);
}

// The types whose moh column restore_account passes through resolve_moh; for the others the body's
// value goes into the row as it came.
bool type_has_moh(const str& type) {
    return type == "extensions" || type == "acds" || type == "attendants" || type == "hunts" ||
           type == "conferences" || type == "orbits";
}

// The backup names the music by its name, the row holds its id: with "jazz" in the body and a row
// 7 of that name, the value becomes "7". The first row with the name wins, and a value that
// matches no row stays untouched.
void resolve_moh(column_map& body) {
    auto it = body.find(col_moh);
    if (it == body.end() || it->second.empty()) return;
    for (int id = mohs::rows.first(); id > 0; id = mohs::rows.next(id))
        if (mohs::rows.get(id, mohs::name) == it->second) {
            it->second = str(id);
            return;
        }
}

// Ties the prompt columns of a type to files whose paths carry the new account's id, so column
// wavfile3 of an acds account 42 goes to recordings/acd3_42.wav. It has to run before the type row
// is filled, because the references are settled in body, not in the table.
void restore_prompts(int tenant, int account, const str& type, column_map& body, member_map& members) {
    // A reference without a place is only logged here; the restore of the account carries on with
    // the remaining prompts.
    auto reference = [&](const str& column, const str& path) {
        if (restore_file_reference(tenant, column, body, members, path, "prompts") == file_reference::no_place)
            restore_no_place_logged(tenant,
                                    format_text("%s of account %s",
                                                {format_arg_str(column), format_arg_str(account_name(account))}),
                                    path, no_place_outcome::value_dropped);
    };
    // For the prompts with one file per account: the format takes the account's id and nothing
    // else.
    auto rule = [&](const str& column, const char* format) {
        reference(column, format_text(format, {format_arg_int(account)}));
    };
    if (type == "acds") {
        for (int k = 0; k <= 9; k++)
            reference(format_text("wavfile%d", {format_arg_int(k)}),
                      format_text("recordings/acd%d_%d.wav", {format_arg_int(k), format_arg_int(account)}));
    } else if (type == "attendants") {
        // Attendants have one prompt without a digit in its column and path, and five numbered
        // ones, wf1 to wf5.
        rule(str("wavfile"), "recordings/att%d.wav");
        for (int k = 1; k <= 5; k++)
            reference(format_text("wf%d", {format_arg_int(k)}),
                      format_text("recordings/att%d_%d.wav", {format_arg_int(k), format_arg_int(account)}));
    } else if (type == "hunts") {
        rule(str("rat"), "recordings/hunt%d.wav");
    } else if (type == "ivrnodes") {
        rule(str("wavfile"), "recordings/ivr%d.wav");
    }
}

// Greetings and recorded name: the newer form lists them in
// personal_greetings and name_use, the older one in the prompts object.
void restore_greetings(int tenant, int account, const str& first_name, column_map& body, member_map& members) {
    // The system finds them by the account's id: where a file is there
    // already (one an account of that id left), it stays, and so does its
    // greeting unflagged.
    auto write_member = [&](const str& name, const str& path) {
        return restore_member_write_fixed(tenant, members, name, path, "greetings");
    };
    // The presence of the column picks the newer form, even when its value is empty; the older
    // form below is then not tried.
    if (body.count(str("personal_greetings"))) {
        std::vector<str> items;
        str selected;
        std::vector<str> written;
        // Counts places in the list, not files written: the number becomes part of the greeting's
        // path and flag. For "a 0 c" the words get 1, 2 and 3, and the "0" leaves place 2 unused,
        // so c is still greeting 3.
        int j = 0;
        for (const str& item : str_split(body[str("personal_greetings")], ' ', -1)) {
            if (item.empty()) continue;
            j++;
            if (item == "0") continue;
            // A greeting that was not written gets no flag, so the prompts object names just those
            // whose write succeeded.
            if (!write_member(item, personal_greeting_path(account, str(j)))) continue;
            items.push_back(format_text("\"personal%d\":true", {format_arg_int(j)}));
            written.push_back(str(j));
        }
        // The greeting chosen in "personal" stays chosen if its file was written; otherwise the
        // first written one takes its place. With 1 and 3 written, "3" stays 3 while "2" becomes
        // 1.
        if (!written.empty()) {
            selected = written.front();
            for (const str& w : written)
                if (w == body[str("personal")]) selected = w;
            items.push_back(format_text("\"greeting\":%j", {format_arg_str(selected)}));
        } else if (!body[str("personal_greetings")].empty()) {
            // The list held something but no greeting was written, so the choice is set to an
            // empty one rather than to a number without a file.
            items.push_back(str("\"greeting\":\"\""));
        }
        auto name_use = body.find(str("name_use"));
        if (name_use != body.end() && write_member(name_use->second, mailbox_name_recording_path(account)))
            items.push_back(str("\"name\":true"));
        // Replaces whatever prompts object the body brought; it must be set before the caller
        // fills the extension's row from body.
        body[str("prompts")] = format_text("{%s}", {format_arg_str(str_join_with(items, str(",")))});
        return;
    }
    // The older form finds its members by the account's first name, as in "name-40" or
    // "personal2-40", so without a name there is nothing to look for.
    if (first_name.empty()) return;
    if (json_value::from_text(body[str("prompts")]).get_bool(str("name"), false))
        write_member("name-" + first_name, mailbox_name_recording_path(account));
    // The five greetings are tried without looking at the result, and the prompts object stays as
    // the backup had it.
    for (int k = 1; k <= 5; k++)
        write_member(format_text("personal%d-%s", {format_arg_int(k), format_arg_str(first_name)}),
                     personal_greeting_path(account, str(k)));
}

// Takes the blank-separated list from the body's mac column. A phone the tenant already has gains
// the account as a further user; an unknown address becomes a new phone with this account as its
// user.
void restore_phones(int tenant, int account, const str& mac_list) {
    str tenant_text(tenant);
    for (const str& adr : str_split(mac_list, ' ', -1)) {
        // Words that are not 12 characters long, the empty ones from doubled blanks included, are
        // passed over.
        if (adr.length() != 12) continue;
        int row = macs::rows.find(macs::adr, adr);
        if (row > 0) {
            // The address is looked up across tenants, so a phone that belongs to another one is
            // left as it is and not taken over.
            if (macs::rows.get(row, macs::domain) != tenant_text) continue;
            str old_users = macs::rows.get(row, macs::user);
            // Going through a set keeps the account from being listed twice when the phone already
            // had it.
            std::set<str> set = str_split_set(old_users, ' ');
            set.insert(str(account));
            str new_users = str_set_join(set, ' ');
            macs::rows.set(row, macs::user, new_users, true, true);
            // Needs the list from before the change as well as the new one, which is why old_users
            // is read before the row is set.
            user2mac_replace(row, old_users, new_users);
            continue;
        }
        row = macs::rows.new_row(false);
        macs::rows.set(row, macs::adr, adr, false, false);
        // The list carries addresses alone, so a new phone gets a fresh random password.
        macs::rows.set(row, macs::pass, random_base36_string(16), false, false);
        macs::rows.set(row, macs::user, str(account), false, false);
        macs::rows.set(row, macs::domain, tenant_text, true, true);
        user2mac_replace(row, str(), str(account));
    }
}

// A party written as "@" and a name is turned into "@" and the account's id: with name 40
// belonging to account 17, "@40" becomes "@17". Values without the "@" and names the tenant does
// not know come back unchanged.
str chat_party_id(int tenant, const str& value) {
    if (!value.starts_with("@")) return value;
    int id = account_find_by_alias(tenant, value.substr(1));
    return id > 0 ? format_text("@%d", {format_arg_int(id)}) : value;
}

void restore_chat(int tenant, const str& content) {
    // The history row is made before anything is read, because the chat rows store its id in their
    // column r.
    int history = chist::rows.new_row(false);
    chist::rows.set(history, chist::d, str(tenant), false);
    str rest = content;
    while (!rest.empty()) {
        xml_element child(xml_next_element(rest), 0);
        str name = child.tag_name();
        if (name == "c") {
            column_map m;
            read_row_columns(child.content_raw(), m);
            int row = chat::rows.new_row(false);
            chat::rows.set(row, chat::r, str(history), false);
            for (const column& c : {chat::i, chat::c, chat::p, chat::m}) chat::rows.set(row, c, m[str(c.text)], false);
            // This column is Base64 within the element's own text, so it is decoded here in
            // addition to what the row reader does.
            chat::rows.set(row, chat::t, base64_decode(m[str("t")]), false);
            chat::rows.save_row(row);
        } else if (name == "remote" || name == "local") {
            chist::rows.set(history, name == "remote" ? chist::n : chist::e, chat_party_id(tenant, backup_element_value(child)), false);
        } else if (name == "user" || name == "last") {
            int id = account_find_by_alias(tenant, backup_element_value(child));
            // A name that no longer leads to an account leaves the column unset instead of storing
            // an id of 0.
            if (id > 0) chist::rows.set(history, name == "user" ? chist::u : chist::l, str(id), false);
        } else if (name == "new") {
            chist::rows.set(history, chist::r, backup_element_value(child), false);
        } else if (name == "stamp") {
            chist::rows.set(history, chist::s, backup_element_value(child), false);
        }
    }
    // The history's columns are set one by one in the loop and saved once, after the last element
    // has been read.
    chist::rows.save_row(history);
}

void restore_owned_rows(table& t, const std::vector<str>& contents, int account, int tenant) {
    for (const str& content : contents) {
        column_map row;
        read_row_columns(content, row);
        int id = t.new_row(false);
        // Owner and tenant are written over whatever the backup held for them, since ids from
        // there mean nothing here.
        row[col_user] = str(account);
        row[col_domain] = str(tenant);
        fill_new_row(t, id, row);
    }
}

}  // namespace

// Returns false when the account could not be created; nothing has been written by this function
// up to then. For an account of type colines, the id of its type row is added to co_lines for the
// caller.
bool restore_account(int tenant, const str& content, member_map& members, int_set& co_lines) {
    std::vector<column_map> names;
    std::vector<str> further, displays, chats;
    column_map columns;
    str type, epid, body_text;
    str rest = content;
    while (!rest.empty()) {
        xml_element child(xml_next_element(rest), 0);
        str name = child.tag_name();
        if (name.empty()) continue;
        if (name == "primary-name" || name == "alias-name") {
            column_map n;
            read_row_columns(child.content_raw(), n);
            // A primary name goes to the front wherever it stands in the element, because
            // names.front() later serves as the account's first name and keys the older greetings.
            if (name == "primary-name") names.insert(names.begin(), n);
            else names.push_back(n);
        } else if (name == "primary") {
            column_map n;
            n[col_name] = backup_element_value(child);
            names.insert(names.begin(), n);
        } else if (name == "pd") {
            // Belongs to the name at the front at this moment, so it takes effect only after a
            // name has been read.
            if (!names.empty()) names.front()[col_display] = backup_element_value(child);
        } else if (name == "secondary" || name == "alias") {
            further = str_split(backup_element_value(child), ' ', -1);
        } else if (name == "ad") {
            displays = str_split(backup_element_value(child), ' ', -1);
        } else if (name == "body") {
            body_text = child.content_raw();
        } else if (name == "epid") {
            epid = backup_element_value(child);
        } else if (name == "chat") {
            chats.push_back(child.content_raw());
        } else {
            // An element not known by name is taken as a column of the users row; type is kept
            // aside too, as it picks the table and the restore steps.
            columns[name] = backup_element_value(child);
            if (name == "type") type = columns[name];
        }
    }
    // The two lists run in parallel by position. With names "41 42" and a single display text, 41
    // gets that text and 42 gets the tenant's display form of its number. Empty names are skipped
    // without shifting the positions.
    for (size_t i = 0; i < further.size(); i++) {
        if (further[i].empty()) continue;
        column_map n;
        n[col_name] = further[i];
        n[col_display] = i < displays.size() ? displays[i] : domain_display_number(tenant, further[i]);
        names.push_back(n);
    }
    std::vector<str> name_list;
    for (column_map& n : names) name_list.push_back(n[col_name]);
    str created = account_create(tenant, 0, name_list, type, true, true);
    int account = created.to_int();
    // The result is a text and counts as an id only if it is exactly a positive number, so
    // anything else account_create returns ends the restore.
    if (account <= 0 || str(account) != created) return false;

    // These three describe the account on the system the backup came from; the new account has its
    // own id, tenant and names, which must not be overwritten.
    for (const char* c : {"alias", "domain", "id"}) columns.erase(str(c));
    users::rows.set_row(account, columns, true);
    users::rows.save_row(account, true);

    for (column_map& n : names) {
        // The rows of the names are expected to exist since account_create; a name without a row
        // is skipped.
        int row = user_alias::rows.find(user_alias::user, str(account), user_alias::name, n[col_name]);
        if (row <= 0) continue;
        // Only columns the backup has are set, so the others keep what account_create gave them.
        for (const char* c : {"display", "text", "comment", "type", "trunk"})
            if (n.count(str(c))) user_alias::rows.set(row, column_named(user_alias::rows, str(c)), n[str(c)], false, false);
        if (!n[str("wav")].empty()) {
            str path = format_text("recordings/alias%d.wav", {format_arg_int(row)});
            // The name's own place, where nothing is when no file came.
            if (restore_file_reference(tenant, str("wav"), n, members, path, "name recordings",
                                       unwritten_file::own_place) == file_reference::no_place)
                restore_no_place_logged(tenant, "name " + n[col_name], path, no_place_outcome::value_dropped);
            user_alias::rows.set(row, user_alias::wav, n[str("wav")], false, false);
        }
        user_alias::rows.mark_dirty(row);
        user_alias::rows.save_row(row, true);
    }

    // An epid already held by an account is not given a second time; the restored one then stays
    // without it.
    if (!epid.empty() && users::rows.find(users::epid, epid) <= 0) users::rows.set(account, users::epid, epid, true, true);

    column_map body;
    std::map<str, std::vector<str>> lists;
    // Puts an empty list under these names before the body is read, so the reader is handed the
    // names together with the places to fill.
    for (const char* l : {"messages", "adrbook", "webpages", "macs", "ipeis", "chat"}) lists[str(l)];
    read_row_with_lists(body_text, body, lists);
    // Chats can stand beside the body or inside it; both kinds are restored together at the end.
    for (const str& c : lists[str("chat")]) chats.push_back(c);

    table& type_table = table_by_name(type);
    int type_row = type_table.new_row(false);
    account_init_type_defaults(account, type_row, type);
    if (type_has_moh(type)) resolve_moh(body);
    restore_prompts(tenant, account, type, body, members);

    if (type == "extensions") {
        str first_name = names.empty() ? str() : names.front()[col_name];
        restore_greetings(tenant, account, first_name, body, members);
        // The phones are not a column of the extension's row: the list is kept for restore_phones
        // and taken out before the row is filled.
        str mac_list = body[str("mac")];
        body.erase(str("mac"));
        // restore_greetings has used these two up and put the result into prompts, so they must be
        // erased after that call and before the row is filled.
        for (const char* c : {"personal_greetings", "name_use"}) body.erase(str(c));
        fill_new_row(extensions::rows, type_row, body);
        if (!body[str("email_address")].empty()) email_index_add(tenant, account, body[str("email_address")]);
        for (const str& m : lists[str("messages")]) {
            column_map row;
            read_row_columns(m, row);
            // The row is reserved first because its id names the recording's file.
            int id = messages::rows.new_row(false);
            str wav = format_text("recordings/msg%d.wav", {format_arg_int(id)});
            str mp3 = format_text("recordings/msg%d.mp3", {format_arg_int(id)});
            str message = format_text("a message of account %s", {format_arg_str(account_name(account))});
            // A message is its recording: without a place for it or when it
            // could not be written, no row.
            file_reference recording = restore_file_reference(tenant, str("filename"), row, members, wav, "messages");
            if (recording == file_reference::no_place || recording == file_reference::left_out) {
                // Gives back the reserved row, so that no message is left without a recording.
                messages::rows.delete_row(id);
                if (recording == file_reference::no_place)
                    restore_no_place_logged(tenant, message, wav, no_place_outcome::row_dropped);
                continue;
            }
            // The mp3 is a second form of the recording, so the message is kept even when there is
            // no place for it.
            if (restore_file_reference(tenant, str("mp3"), row, members, mp3, "messages' mp3 files") ==
                file_reference::no_place)
                restore_no_place_logged(tenant, "the mp3 of " + message, mp3, no_place_outcome::value_dropped);
            row[col_user] = str(account);
            fill_new_row(messages::rows, id, row);
        }
        // Counted after the messages are in, so the indicator fits what was restored: 2 new and 5
        // old, 1 new urgent and 0 old urgent, give "2/5 (1/0)".
        int fresh = 0, old = 0, urgent_fresh = 0, urgent_old = 0;
        mailbox_message_counts(account, fresh, old, urgent_fresh, urgent_old);
        account_set_setting(account, extensions::vm_indicator,
                            format_text("%d/%d (%d/%d)", {format_arg_int(fresh), format_arg_int(old),
                                                          format_arg_int(urgent_fresh), format_arg_int(urgent_old)}));
        // The row holds these values already; they are set again through account_set_setting, and
        // empty ones are left alone.
        for (const char* c : {"cell_dis", "cell_in", "wakeup"}) {
            str value = extensions::rows.get(type_row, column_named(extensions::rows, str(c)));
            if (!value.empty()) account_set_setting(account, str(c), value);
        }
        restore_phones(tenant, account, mac_list);
        restore_owned_rows(adrbook::rows, lists[str("adrbook")], account, tenant);
        restore_owned_rows(webpages::rows, lists[str("webpages")], account, tenant);
    } else {
        fill_new_row(type_table, type_row, body);
        if (type == "colines") co_lines.insert(type_row);
    }
    // Runs after the account and its names exist, so that chats mentioning this very account find
    // its id.
    for (const str& c : chats) restore_chat(tenant, c);
    return true;
}
