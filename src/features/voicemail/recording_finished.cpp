#include "features/voicemail/recording_finished.h"
#include "calls/call_control.h"
#include "clients/admin_notifications.h"
#include "clients/webclient.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/extensions.h"
#include "config/columns/messages.h"
#include "config/columns/recs.h"
#include "config/columns/wipers.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "features/group/hoot_queue.h"
#include "features/voicemail/fax_email.h"
#include "features/voicemail/voicemail_delivery.h"
#include "features/voicemail/voicemail_messages.h"
#include "media/media_event_handlers.h"
#include "media/wav_format.h"
#include "storage/disk_table.h"
#include "storage/replication.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/text.h"
#include "util/xml.h"

namespace {


void set(int message, column field, const str& value) { messages::rows.set(message, field, value, true, true); }

int owner_of(int message) { return messages::rows.get(message, messages::user).to_int(); }

// Seconds since the message began; "rec" rounds half up, the others cut.
str seconds_since_start(int message, bool rounded) {
    usec_time start = usec_time::from_seconds_text(messages::rows.get(message, messages::start));
    usec_time now = usec_time::now();
    int64_t s = rounded ? usec_time::diff_seconds(now, start) : usec_time::diff_us(now, start) / 1000000;
    return str(long(s < 0 ? 0 : s));
}

void soap_notice_result(const str&, const str&, const str&, int code, const str&, const http_headers&) {
    LOG_AT(log_webclient, 8, 0, format_text("SOAP: Received http code %d", {format_arg_int(code)}));
}

void mwi_of(int account) { mwi_update_state_run(account); }

void message_file_finished(int message, const str& preview, const str& path) {
    int owner = owner_of(message);
    int tenant = account_domain_id(owner);
    set(message, messages::avail, str("true"));
    soap_mailbox_file_notice(tenant, messages::rows.get(message, messages::callid), path, str("mailbox"));
    if (messages::rows.get(message, messages::when) == "send") {
        voicemail_check_and_send(message);
        if (messages::rows.exists(message)) set(message, messages::when, str());
        mwi_of(owner);
    }
    if (!messages::rows.exists(message)) return;
    str type = messages::rows.get(message, messages::type);
    str encoded = base64_encode(preview, 0);
    if (type == "rec") {
        set(message, messages::duration, seconds_since_start(message, true));
        set(message, messages::preview, encoded);
        set(message, messages::new_, str("false"));
        if (setting_value(setting_send_recording) == "true") {
            voicemail_check_and_send(message);
            mwi_of(owner);
        } else {
            LOG_AT(log_general, 5, tenant,
                   format_text("Not sending email with recorded file %s because send_recording setting is false",
                               {format_arg_str(path)}));
        }
    } else if (type == "msg") {
        set(message, messages::preview, encoded);
        set(message, messages::duration, seconds_since_start(message, false));
    } else if (type == "fax") {
        set(message, messages::duration, seconds_since_start(message, false));
        fax_message_email(preview.trim(str(" \r\n")).to_int(), message);
    } else if (type == "page") {
        page_recording_complete(message);
    } else if (type == "vmail") {
        set(message, messages::preview, encoded);
        voicemail_shared_copies(message);
    }
}

// A spoken comment goes in front of its message: the join reads both files
// first and replaces the message file by a whole new one, so a failed write
// leaves the old message as it was.
void comment_finished(int message, const str& preview, const str& path) {
    int owner = owner_of(message);
    int tenant = account_domain_id(owner);
    str old_preview = base64_decode(messages::rows.get(message, messages::preview));
    str file = messages::rows.get(message, messages::filename);
    wav_append_files(file, path, file);
    media_file_invalidate(tenant, path, false);
    media_file_invalidate_quiet(tenant, file);
    str joined = old_preview;
    joined += preview;
    set(message, messages::preview, base64_encode(joined, 0));
    set(message, messages::comment, str());
}

void call_recording_finished(int row, const str& path) {
    int tenant = wipers::rows.get(row, wipers::domain).to_int();
    str call_id = wipers::rows.get(row, wipers::info);
    wipers::rows.delete_row(row);
    soap_mailbox_file_notice(tenant, call_id, path, str("record"));
    str text = format_text("The call with the Call-ID %s has been recorded. The file was written to %s.\r\n",
                           {format_arg_str(call_id), format_arg_str(path)});
    send_admin_notification(tenant, setting_email_new_recording, str("Recording available"), text, str(), true, true);
}

void other_file_finished(const str& preview, const str& path) {
    if (int message = messages::rows.find(messages::comment, path)) comment_finished(message, preview, path);
    for (int row : wipers::rows.find_all(wipers::name, path))
        if (wipers::rows.get(row, wipers::context) == "record") call_recording_finished(row, path);
    for (int row : recs::rows.find_all(recs::f, path)) recs::rows.set(row, recs::p, base64_encode(preview, 0), true);
}

void copy_to(int message, int account, bool keep_call_id, const str& delcopy, bool owner_has_email) {
    int copy = voicemail_message_copy(account, message, keep_call_id, delcopy);
    if (!owner_has_email) voicemail_check_and_send(copy);
    mwi_of(account);
}

}  // namespace

void soap_mailbox_file_notice(int tenant, const str& call_id, const str& path, const str& purpose) {
    str url = setting_value(setting_soap_mailbox_file);
    if (url.empty()) return;
    str body("<sns:MailboxFile><CallID>");
    body += xml_escape(call_id);
    body += "</CallID><File>";
    body += xml_escape(path);
    body += "</File><Purpose>";
    body += xml_escape(purpose);
    body += "</Purpose></sns:MailboxFile>";
    str scheme, host, where;
    split_http_url(url, scheme, host, where);
    http_headers headers;
    add_http_header(headers, str("SOAPAction"), str("MailboxFile"));
    add_http_header(headers, str("Content-Type"), str("text/xml"));
    str envelope = soap_envelope(body);
    LOG_AT(log_soap, 9, tenant, format_text("SOAP: File written %s", {format_arg_str(url)}), envelope);
    webclient_request(tenant, str("mailbox_file"), scheme, host, where, str("POST"), envelope, headers,
                      soap_notice_result, 1);
}

void voicemail_shared_copies(int message) {
    int owner = owner_of(message);
    int tenant = account_domain_id(owner);
    bool has_email = !account_setting(owner, extensions::email_address).empty();
    auto target = [&](const str& name) {
        int account = account_find_by_alias(tenant, name);
        return account != owner && account > 0 && account_is_extension(account) ? account : 0;
    };
    bool first = true;
    str delcopy;
    for (const str& name : str_split(account_setting(owner, extensions::mailbox_access), ' ', -1)) {
        int account = name.empty() ? 0 : target(name);
        if (!account) continue;
        if (first) {
            delcopy = account_setting(owner, extensions::delcopies);
            set(message, messages::delcopy, delcopy);
            first = false;
        }
        copy_to(message, account, true, delcopy, has_email);
    }
    for (const str& name : str_split(account_setting(owner, extensions::mailbox_group), ' ', -1)) {
        int account = name.empty() ? 0 : target(name);
        if (account) copy_to(message, account, false, str(), has_email);
    }
}

void recording_finished(int tenant, const str& preview, const str& file_name) {
    if (file_name.empty()) return;
    if (replicate_audio_file.provided()) replicate_audio_file(tenant, file_name);
    // The first row is the recorded message; copies that name its file later
    // are not new recordings of their own.
    int message = messages::rows.find(messages::filename, file_name);
    if (message) message_file_finished(message, preview, file_name);
    else other_file_finished(preview, file_name);
}

void recording_finished_start() { media_file_written.provide(recording_finished); }
