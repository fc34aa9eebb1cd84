/*
 * Creates the table rows of stored messages and names their files. Both public creators end in
 * record_row, which takes the row first because its id becomes part of the file name, and gives
 * the row back if that name is refused. One reads the addresses from the call object, the other
 * gets them as arguments. message_records_start hands the call-bound creator to
 * mailbox_message_create, so it must run before that hook is used.
 */
#include "features/voicemail/message_records.h"
#include "calls/call_recording.h"
#include "config/accounts.h"
#include "config/columns/messages.h"
#include "config/event_log.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "media/media_files.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {

enum class name_rule { recording, upload };

// A recording without a slash is taken as a bare extension: id 12 and "wav" give
// recordings/msg12.wav. An upload must bring the dot itself, as in ".pdf". Other names are kept
// unchanged and left to the path check.
str numbered_file_name(int id, const str& given, name_rule rule) {
    if (rule == name_rule::recording && given.find('/') < 0)
        return format_text("%s/%s%d.%s", {format_arg_cstr("recordings"), format_arg_cstr("msg"), format_arg_int(id),
                                          format_arg_str(given)});
    if (rule == name_rule::upload && given.starts_with("."))
        return format_text("%s/%s%d%s", {format_arg_cstr("recordings"), format_arg_cstr("msg"), format_arg_int(id),
                                         format_arg_str(given)});
    return given;
}

// A message's file is played to callers and removed with the message, so a
// name that leaves the media files gets no row.
bool file_name_refused(int account, const str& name) {
    if (media_path_allowed(name)) return false;
    LOG_AT_WITH_DOMAIN(log_app, 4, account_domain_id(account),
                       format_text("Message file name %s refused", {format_arg_str(name)}));
    return true;
}

str uri_user(const str& address) { return name_addr::from_text(address).uri.get_user(); }

// The row is complete on disk with its last write, the type.
int record_row(int account, const str& type, const str& given, name_rule rule, const str& from, const str& to,
               const str& did, const str* call_id) {
    int id = messages::rows.new_row(false);
    str file = numbered_file_name(id, given, rule);
    // Checked before any column is filled; the new row must go again, or an empty message would
    // remain.
    if (file_name_refused(account, file)) {
        messages::rows.delete_row(id);
        return 0;
    }
    // Further columns belong before the type, the only write that passes true here.
    messages::rows.set(id, messages::user, str(account), false, true);
    messages::rows.set(id, messages::dest, str(account), false, true);
    messages::rows.set(id, messages::from, from, false, true);
    messages::rows.set(id, messages::to, to, false, true);
    messages::rows.set(id, messages::did, did, false, true);
    messages::rows.set(id, messages::start, usec_time::now().to_text(), false, true);
    messages::rows.set(id, messages::filename, file, false, true);
    messages::rows.set(id, messages::new_, str("true"), false, true);
    // A null pointer leaves the column unset; an empty call id is still written.
    if (call_id) messages::rows.set(id, messages::callid, *call_id, false, true);
    messages::rows.set(id, messages::type, type, true, true);
    return id;
}

}  // namespace

int message_record_for_call(int call_object, int account, const str& type, const str& file_name) {
    return record_row(account, type, file_name, name_rule::recording, cobjs.get(call_object, cobj_col::from),
                      cobjs.get(call_object, cobj_col::to), uri_user(cobjs.get(call_object, cobj_col::original_to)), nullptr);
}

int message_record_create(int account, const str& type, const str& file_name, const str& from, const str& to,
                          const str& call_id) {
    return record_row(account, type, file_name, name_rule::upload, from, to, uri_user(to), &call_id);
}

// Must run while the row still exists, since the type and the user are read from it.
void message_activity_remove(int message) {
    str type = messages::rows.get(message, messages::type);
    if (type != "vmail" && type != "fax") return;
    int user = messages::rows.get(message, messages::user).to_int();
    activity_feed_remove(account_domain_id(user), user, str("voicemail"), str(message));
}

str message_record_file_for_call(int call_object, int account, const str& type, const str& extension) {
    // The extension travels as the file name and gets its number in record_row. A refused row
    // gives an empty text.
    int id = message_record_for_call(call_object, account, type, extension);
    return id ? messages::rows.get(id, messages::filename) : str();
}

void message_records_start() { mailbox_message_create.provide(message_record_file_for_call); }
