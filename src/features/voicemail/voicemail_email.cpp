/*
 * Turns a stored message into an HTML e-mail for the mailbox owner and carries out what goes with
 * it. One map of template variables is filled from the message row, the owner's settings and the
 * tenant's data; the rendered template yields both the body and the headers from which the subject
 * is taken. The SMS notice and the action URLs go out before the e-mail style is looked at, so
 * they do not depend on it. The mail follows, then the owner's choice to delete the message or
 * mark it read, and last the activity-feed entry.
 */
#include "features/voicemail/voicemail_email.h"
#include "clients/email_compose.h"
#include "clients/email_template.h"
#include "clients/email_texts.h"
#include "config/account_delete.h"
#include "config/account_settings.h"
#include "config/account_numbers.h"
#include "config/accounts.h"
#include "config/columns/cdr.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/messages.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "core/escape.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "features/call_history.h"
#include "features/messages/sms_numbers.h"
#include "features/messages/voicemail_links.h"
#include "features/voicemail/voicemail_messages.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/address.h"
#include "calls/call_records.h"
#include <map>

namespace {

str cell(int message, column field) { return messages::rows.get(message, field); }

bool flag(const str& words, const char* word) {
    // Blanks around both texts make the search match whole words only: "urgent" is found in
    // "private urgent" but not in "urgently", and a word at either end of the list still matches.
    return (str(" ") + words + str(" ")).find(str(" ") + str(word) + str(" ")) >= 0;
}

str global(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

}  // namespace

str email_header_one_line(const str& value) {
    // The breaks are removed, not replaced by a blank, so "a\r\nb" becomes "ab".
    return value.replace_all(str("\r"), str()).replace_all(str("\n"), str());
}

void email_headers_one_line(email_header_list& headers) {
    for (email_header& h : headers) h.value = email_header_one_line(h.value);
}

void email_send_to_each_address(int tenant, int owner, const str& list, const str& body,
                                const email_header_list& headers, const email_attachment_list& attachments) {
    str rest = list;
    while (!rest.empty()) {
        // Each round cuts off the text before the first ";" and shortens rest before anything can
        // skip the entry, so the loop ends. "a;b;" gives "a", then "b", and the closing ";" adds
        // no further entry.
        int semi = rest.find(';');
        str entry = semi < 0 ? rest : rest.substr(0, semi);
        rest = semi < 0 ? str() : rest.substr(semi + 1);
        str display, address;
        if (!parse_email_address(entry.trim(str(" \t\r\n")), display, address)) continue;
        if (display.empty()) display = account_display_name(owner);
        email_send_to_address(tenant, format_email_address(display, address), body, headers, attachments);
    }
}

str email_attachment_name(const str& path) {
    // Fields count from zero: "recordings/msg12.wav" is attached as "msg12.wav", while a bare
    // "msg12.wav" has no second field and is used whole.
    str shown = path.field(1, '/');
    return shown.empty() ? path : shown;
}

std::vector<str> account_cell_numbers(int account) {
    std::vector<str> out;
    for (int row : cells::rows.find_all(cells::user, str(long(account))))
        if (cells::rows.get(row, cells::out) != "false") out.push_back(cells::rows.get(row, cells::number));
    return out;
}

void voicemail_message_email(int message) {
    if (!messages::rows.exists(message)) return;
    int owner = cell(message, messages::user).to_int();
    int tenant = account_domain_id(owner);
    str style = account_setting(owner, extensions::email_vmail);
    str file = cell(message, messages::filename);
    // Without a file there is nothing to attach, so the mail takes the plain path below. Past this
    // line, "attach" guarantees a file name.
    if (file.empty() && style == "attach") style = str("plain");
    str option = account_setting(owner, extensions::vmail_option);
    str type = cell(message, messages::type);
    str flags = cell(message, messages::urgent);
    str text = cell(message, messages::text);
    LOG_AT_WITH_DOMAIN(log_email, 8, tenant, str("Preparing to send voicemail message"));

    std::map<str, str> v;
    str from = cell(message, messages::from);
    str duration = cell(message, messages::duration);
    v[str("from")] = caller_display_text(from, tenant, str());
    v[str("ext")] = account_name(owner);
    str cell_list;
    for (const str& number : account_cell_numbers(owner)) {
        if (!cell_list.empty()) cell_list += " ";
        cell_list += phone_number_forms::domain_local_number(tenant, number);
    }
    v[str("cell")] = cell_list;
    v[str("to")] = account_display_name(owner);
    v[str("duration")] = duration;
    v[str("hasduration")] = str(duration.empty() ? "false" : "true");
    v[str("vmail_style")] = style;
    v[str("vmail_option")] = option;
    // This is the user part of the caller's address, not of the mailbox; the activity-feed entry
    // at the end uses it as the other party.
    v[str("dest")] = name_addr::from_text(from).uri.get_user();
    str did = cell(message, messages::did);
    v[str("did")] = did.empty() ? did : domain_display_number(tenant, global(tenant, did));
    v[str("cid")] = cell(message, messages::callid);
    v[str("urgent")] = str(flag(flags, "urgent") ? "true" : "false");
    v[str("private")] = str(flag(flags, "private") ? "true" : "false");
    v[str("callback")] = str(flag(flags, "callback") ? "true" : "false");
    str language = account_web_language(owner);
    str call_id = cell(message, messages::callid);
    // A call still in progress is preferred, then the record of an ended one. An id of 0 means not
    // found, and when both are 0 the history stays empty and "hashistory" becomes "false". An
    // empty Call-ID skips both searches.
    int live = call_id.empty() ? 0 : cobjs.find(cobj_col::call_id, call_id);
    int ended = live || call_id.empty() ? 0 : cdr::rows.find(cdr::i, call_id);
    str history = live ? email_call_history(live, language, true)
                       : ended ? email_call_history(ended, language, false) : str();
    v[str("history")] = history;
    v[str("hashistory")] = str(history.empty() ? "false" : "true");
    email_set_sender_variables(tenant, v);
    v[str("narrow")] = str("true");
    // The template variable for each service code is named by the column's own text.
    for (column code :
         {domains::code_return, domains::code_dndd, domains::code_dnde, domains::code_vmd, domains::code_vme, domains::code_clrvm})
        v[str(code.text)] = domains::rows.get(tenant, code);
    v[str("dom-adr")] = domains::rows.get(tenant, domains::name);
    v[str("dom-name")] = domains::rows.get(tenant, domains::display);
    v[str("user")] = str(long(owner));
    v[str("lang")] = language;
    v[str("transscript")] = str(text.empty() ? "false" : "true");
    v[str("text")] = text;

    email_header_list headers;
    str name("email_voicemail.htm");
    str body = email_render_template(load_domain_file(name, tenant), tenant, v, name, headers);
    const char* wanted = type == "rec" ? "Recording" : "Subject";
    str subject;
    bool found = false;
    email_header_list kept;
    // The template may bring a "Recording" and a "Subject" header. The one that fits the message
    // type becomes the subject, the last one winning if repeated; both are left out of the kept
    // list, because the chosen subject is set again under "Subject" before sending.
    for (const email_header& h : headers) {
        if (h.name == wanted) {
            subject = h.value;
            found = true;
        }
        if (h.name == "Recording" || h.name == "Subject") continue;
        kept.push_back(email_header{h.name, email_header_one_line(h.value)});
    }
    headers = kept;
    // The page title serves only when the header is absent; one that is present but empty stays
    // the subject.
    if (!found) subject = html_extract_title(body);
    // Done after the fallback, so that a title spread over several lines is joined too.
    subject = email_header_one_line(subject);
    sms_notify_account_cells(owner, headers, voicemail_message_link(tenant, owner, message));
    voicemail_send_action_url(tenant, message, text, users::rows.get(owner, users::acturl_mailbox));
    voicemail_send_action_url(tenant, message, text, domains::rows.get(tenant, domains::acturl_mailbox));

    // A recording takes this path whatever the style, even with "none"; a voicemail only with
    // "attach".
    if (style == "attach" || type == "rec") {
        email_headers_set(str("Subject"), subject, headers, false);
        email_headers_set(str("Content-Type"), str("text/html"), headers, true);
        // Recordings have an address list of their own and fall back to the general one when it is
        // empty.
        str recipients = type == "rec" ? account_setting(owner, extensions::email_recadr) : str();
        if (recipients.empty()) recipients = account_setting(owner, extensions::email_address);
        email_attachment_list attachments;
        // A recording can arrive here without a file and is then mailed with no attachment.
        if (!file.empty()) {
            str mp3 = cell(message, messages::mp3);
            // The MP3 is preferred when the row names one, and the content type below must follow
            // the same choice.
            str path = mp3.empty() ? file : mp3;
            attachments.push_back(email_attachment{load_file(path, true), email_attachment_name(path),
                                                   str(mp3.empty() ? "audio/wav" : "audio/mp3")});
        }
        email_send_to_each_address(tenant, owner, recipients, body, headers, attachments);
    } else if (style != "none") {
        email_headers_set(str("Content-Type"), str("text/html"), headers, true);
        email_headers_set(str("Subject"), subject, headers, false);
        email_send_to_account(owner, body, headers, {});
    }
    // With "none" the message keeps its state, even if it was a recording mailed above. An
    // "attach" that was turned into "plain" still counts as mailed.
    if (style != "none") {
        if (option == "delete") {
            // Only the flag word is added. The row has to survive this step, since the
            // activity-feed entry below still reads a cell from it.
            message_flag_add(message, str("deleted"));
            if (mwi_update_state.provided()) mwi_update_state(owner);
        } else if (option == "read") {
            messages::rows.set(message, messages::new_, str("false"), true, true);
            if (mwi_update_state.provided()) mwi_update_state(owner);
        }
    }
    // Recordings get no activity-feed entry. The three flags go in through %s as bare true or
    // false, which is why they are taken from the variables that already hold these words.
    if (type != "rec") {
        str json = format_text(
            "{\"id\":%d,\"duration\":%j,\"from\":%j,\"to\":%j,\"text\":%j,\"urgent\":%s,\"private\":%s,\"callback\":%s}",
            {format_arg_int(message), format_arg_str(duration), format_arg_str(from), format_arg_str(cell(message, messages::to)),
             format_arg_str(text), format_arg_str(v[str("urgent")]), format_arg_str(v[str("private")]),
             format_arg_str(v[str("callback")])});
        activity_feed_add(tenant, owner, str("voicemail"), global(tenant, v[str("dest")]), json);
    }
}
