/*
 * Carries out the mailbox conversation as a chain of requests, each sent from the reading of the
 * answer before it. FolderSync finds the folder whose type matches the record, a Sync with key "0"
 * obtains a sync key, and Syncs with that key bring the items in batches. Contacts go to the
 * address book; if the calendar is wanted, the chain then runs a second time with the calendar's
 * folder type. The record in the shared map carries server, protocol version, folder type and
 * counters from one answer to the next.
 */
#include "integrations/contacts/activesync_sync.h"
#include "clients/webclient.h"
#include "config/adrbook_list.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "integrations/contacts/activesync_account.h"
#include "integrations/contacts/activesync_calendar.h"
#include "integrations/contacts/wbxml.h"
#include "util/xml.h"

namespace {

const char* const wbxml_content_type = "Content-Type: application/vnd.ms-sync.wbxml\r\n";
const str blanks(" \t\r\n");

bool is_https(const str& url) { return url.substr(0, 8).to_lower() == "https://"; }

// The frame of every answer: the stored record, or false after its line.
bool answer_record(const str& key, activesync_account& record) {
    // An answer may arrive after the timer has erased its extension's record; the lookup then
    // yields a default record, which is not valid, and the chain ends here.
    record = get_cmd_object(key);
    if (record.valid()) return true;
    LOG_AT(log_webclient, 5, 0, str("Activesync: Could not find valid response object for corresponding request."));
    return false;
}

// Whether the content holds a child of that name: an empty MoreAvailable
// says as much as one with content.
bool has_child(const str& content, const char* name) {
    // Works on a copy, because xml_next_element takes each element off the text it is given.
    str rest = content;
    while (!rest.trim(blanks).empty()) {
        xml_element child(xml_next_element(rest), 0);
        if (child.tag_name().empty()) return false;
        if (child.tag_name() == name) return true;
    }
    return false;
}

// The length 1 is needed: without it the literal would end at its own zero byte and the string
// would go out without its terminator. The text itself must hold no zero byte.
str inline_string(const str& text) { return "\x03" + text + str("\0", 1); }

}  // namespace

// The literal contains zero bytes, so its length is given by hand; a change to the bytes has to
// change the 13 with it.
str activesync_folder_sync_body() { return str("\x03\x01\x6a\x00\x00\x07\x56\x52\x03\x30\x00\x01\x01", 13); }

str activesync_sync_body(const str& sync_key, const str& collection_id) {
    // Here too the length is explicit, as the fourth of the 8 bytes is zero. Key and collection id
    // are the variable parts, in this order; the rest is fixed.
    return str("\x03\x01\x6a\x00\x45\x5c\x4f\x4b", 8) + inline_string(sync_key) + "\x01\x52" +
           inline_string(collection_id) + "\x01\x01\x01\x01";
}

str activesync_command_url(const activesync_account& record, const char* command) {
    // The part before "@" is sent as the user, a name without "@" whole. The full name still goes
    // out in the credentials of activesync_send.
    int at = record.user.find('@');
    str local = at < 0 ? record.user : record.user.substr(0, at);
    return format_text("%s/Microsoft-Server-ActiveSync?Cmd=%s&User=%r&DeviceId=v140Device&DeviceType=SmartPhone",
                       {format_arg_str(record.server), format_arg_cstr(command), format_arg_str(local)});
}

void activesync_folder_sync(activesync_account& record) {
    activesync_log(record, str("Activesync: Start syncing."));
    activesync_send(record, activesync_command_url(record, "FolderSync"), activesync_folder_sync_body(),
                    str(wbxml_content_type), record.version_header, activesync_folder_sync_response, true);
}

void activesync_initial_sync(activesync_account& record, const str& server_id) {
    // The batch count belongs to one folder's conversation, so it restarts with the first Sync of
    // the folder and not in activesync_sync, which runs once per batch.
    record.batches = 0;
    activesync_send(record, activesync_command_url(record, "Sync"), activesync_sync_body(str("0"), server_id),
                    str(wbxml_content_type), record.version_header, activesync_initial_sync_response, true);
}

void activesync_sync(activesync_account& record, const str& sync_key, const str& collection_id) {
    activesync_send(record, activesync_command_url(record, "Sync"), activesync_sync_body(sync_key, collection_id),
                    str(wbxml_content_type), record.version_header, activesync_sync_response, true);
}

void activesync_folder_sync_response(const str& key, const str&, const str&, int code, const str& body,
                                     const http_headers& headers) {
    activesync_account record;
    if (!answer_record(key, record)) return;
    if (code >= 200 && code <= 299) {
        // The two retry branches below send the folder sync again with a changed record;
        // activesync_send stores that change, so later Sync commands use the new server or version
        // as well.
        activesync_read_folders(record, body);
    } else if (code == 451) {
        activesync_log(record, format_text("Activesync: Syncing failed 1. Error code = %d. Trying suggested location.",
                                           {format_arg_int(code)}));
        str location = headers.value_of(str("X-MS-Location"));
        if (location.empty()) return;
        // The retry carries the Basic credentials, so the suggested host is held to the same rule
        // as one learnt by discovery: https, unless the configured address is plain HTTP.
        if (!is_https(location) && !record.plain_http) {
            activesync_log(record, str("Activesync: Discovery failed."));
            return;
        }
        record.server = activesync_scheme_and_host(location);
        record.attempts++;
        // Counted from 0, four retries go out and the fifth such answer ends the sync. The count
        // is shared with the version branch, so a server alternating between 451 and 400 cannot
        // keep the chain going without end.
        if (record.attempts > 4) {
            activesync_log(record, format_text("Activesync: Syncing failed 1. Error code = %d. Suggested location "
                                               "failed.",
                                               {format_arg_int(code)}));
            return;
        }
        activesync_folder_sync(record);
    } else if (code == 400) {
        activesync_log(record, format_text("Activesync: Syncing failed 1. Error code = %d. Trying another version.",
                                           {format_arg_int(code)}));
        // The older version stays in the record for all later commands until the settings are
        // saved again, when activesync_configure puts 14.0 back.
        record.version_header = str("MS-ASProtocolVersion: 12.1\r\n");
        record.attempts++;
        if (record.attempts > 4) {
            activesync_log(record, format_text("Activesync: Syncing failed 1. Error code = %d. Other version failed.",
                                               {format_arg_int(code)}));
            return;
        }
        activesync_folder_sync(record);
    } else {
        activesync_log(record, format_text("Activesync: Syncing failed 1. Error code = %d", {format_arg_int(code)}));
    }
}

void activesync_initial_sync_response(const str& key, const str&, const str&, int code, const str& body,
                                      const http_headers&) {
    activesync_account record;
    if (!answer_record(key, record)) return;
    // Only answers in the 200 range are parsed; for others the chain stops with a log line and the
    // next timer run starts it afresh.
    if (code >= 200 && code <= 299) activesync_read_initial_sync(record, body);
    else activesync_log(record, format_text("Activesync: Syncing failed 2. Error code = %d", {format_arg_int(code)}));
}

void activesync_sync_response(const str& key, const str&, const str&, int code, const str& body,
                              const http_headers&) {
    activesync_account record;
    if (!answer_record(key, record)) return;
    if (code >= 200 && code <= 299) activesync_read_sync(record, body);
    else activesync_log(record, format_text("Activesync: Syncing failed 3. Error code = %d", {format_arg_int(code)}));
}

void activesync_read_folders(activesync_account& record, const str& body) {
    str xml = wbxml_to_xml(body);
    // An empty text stands for an answer that could not be turned into XML. The level in the
    // message tells the step: 1 for folders, 2 for the first Sync, 3 for the items.
    if (xml.empty()) {
        activesync_log(record, str("Activesync Error: Failure in response level 1."));
        return;
    }
    xml_element folder_sync(xml, 0);
    str status, sync_key, changes;
    folder_sync.child_contents(str("Status"), status, str("SyncKey"), sync_key);
    // Changes is taken raw because its children are parsed one by one below; Status and SyncKey
    // are plain values.
    folder_sync.child_contents_raw(str("Changes"), changes);
    if (status != "1") {
        activesync_log(record, format_text("Activesync Status Error: Failure 1. Status = %s", {format_arg_str(status)}));
        return;
    }
    // Taking Count off first leaves just the folder entries in the text, which the loop relies on.
    // A list that does not begin with Count is not read.
    xml_element count(xml_next_element(changes), 0);
    if (count.tag_name() != "Count") return;
    int n = count.content().to_int();
    // The Count is the server's word: the entries that are there bound the loop.
    for (int i = 0; i < n && !changes.trim(blanks).empty(); i++) {
        xml_element entry(xml_next_element(changes), 0);
        str server_id, parent_id, display_name, type;
        entry.child_contents(str("ServerId"), server_id, str("ParentId"), parent_id, str("DisplayName"),
                             display_name, str("Type"), type);
        // Each entry of the wanted type starts its own Sync. When none matches, no request is sent
        // and the run ends here.
        if (type == record.folder_type) activesync_initial_sync(record, server_id);
    }
}

void activesync_read_initial_sync(activesync_account& record, const str& body) {
    str xml = wbxml_to_xml(body);
    if (xml.empty()) {
        activesync_log(record, str("Activesync Error: Failure in response level 2."));
        return;
    }
    xml_element sync(xml, 0);
    str collections;
    sync.child_contents_raw(str("Collections"), collections);
    // Just the first Collection is read, which is enough because a request names a single
    // collection.
    xml_element collection(collections, 0);
    str status, sync_key, collection_id;
    collection.child_contents(str("Status"), status, str("SyncKey"), sync_key, str("CollectionId"), collection_id);
    if (status != "1") {
        activesync_log(record, format_text("Activesync Status Error: Failure 2. Status = %s", {format_arg_str(status)}));
        return;
    }
    // The answer to key "0" serves to hand out the key; the items come with this second request,
    // which must carry the new key and the same collection.
    activesync_sync(record, sync_key, collection_id);
}

void activesync_read_sync(activesync_account& record, const str& body) {
    activesync_log(record, str("Activesync: Syncing ..."));
    str xml = wbxml_to_xml(body);
    if (xml.empty()) {
        activesync_log(record, str("Activesync Error: Failure in response level 3."));
        return;
    }
    xml_element sync(xml, 0);
    str collections;
    sync.child_contents_raw(str("Collections"), collections);
    xml_element collection(collections, 0);
    str status, sync_key, collection_id, commands;
    collection.child_contents(str("Status"), status, str("SyncKey"), sync_key, str("CollectionId"), collection_id);
    collection.child_contents_raw(str("Commands"), commands);
    // Looked up by name and not by value, since MoreAvailable is normally an empty element.
    bool more = has_child(collection.content_raw(), "MoreAvailable");
    if (status != "1") {
        activesync_log(record, format_text("Activesync Status Error: Failure 3. Status = %s", {format_arg_str(status)}));
        return;
    }
    // The folder type tells which half of the run this answer belongs to, as both halves share
    // this callback.
    if (record.folder_type == contacts_folder_type) {
        // The batch is stored before the limit is tested, so the contacts of the last accepted
        // answer are kept even when the run stops.
        activesync_store_contacts(record, commands);
        if (more) {
            // The count survives between answers because activesync_sync stores the record when it
            // sends. If the limit were 3, three answers with MoreAvailable would be followed up
            // and the fourth would end the run, so a server that always reports more cannot hold
            // it forever.
            if (++record.batches > activesync_batches_most) {
                activesync_log(record, format_text("Activesync: Syncing stopped after %d batches.",
                                                   {format_arg_int(int(activesync_batches_most))}));
                // No request follows on this path, so the record has to be stored explicitly.
                update_object(record);
                return;
            }
            activesync_sync(record, sync_key, collection_id);
        } else {
            activesync_log(record, str("Activesync: Syncing contacts complete."));
            if (record.calendar) {
                // The type is changed before the folder sync, whose answer selects the folder by
                // it. The calendar therefore begins only after the last contacts batch, and not at
                // all when the batches were cut off.
                record.folder_type = calendar_folder_type;
                activesync_folder_sync(record);
            }
        }
    } else if (record.folder_type == calendar_folder_type) {
        activesync_read_calendar(record, commands);
        record.folder_type = contacts_folder_type;
        activesync_log(record, str("Activesync: Syncing calendar complete."));
    }
}

void activesync_store_contacts(activesync_account& record, const str& commands) {
    str rest = commands;
    // Each pass handles one command. Since a run starts from key "0", contacts stored by earlier
    // runs are passed to adrbook_sync_entry again.
    while (!rest.trim(blanks).empty()) {
        xml_element command(xml_next_element(rest), 0);
        if (command.tag_name().empty()) break;
        str data;
        command.child_contents_raw(str("ApplicationData"), data);
        // Declared inside the loop so that a field missing from one contact is empty and not left
        // over from the one before.
        str first, last, business, business2, mobile;
        // Values are XML text: their entities are resolved, so a stored name
        // is what the mailbox holds.
        while (!data.trim(blanks).empty()) {
            xml_element field(xml_next_element(data), 0);
            str name = field.tag_name();
            if (name.empty()) break;
            if (name == "FirstName") first = field.content();
            else if (name == "LastName") last = field.content();
            else if (name == "BusinessPhoneNumber") business = field.content();
            else if (name == "Business2PhoneNumber") business2 = field.content();
            else if (name == "MobilePhoneNumber") mobile = field.content();
        }
        // One of the two names is enough. An entry with neither, such as a command without
        // ApplicationData or a contact that has just numbers, is left out.
        if (!first.empty() || !last.empty())
            adrbook_sync_entry(record.tenant, record.account, first, last, business, mobile);
    }
}
