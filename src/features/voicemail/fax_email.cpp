#include "features/voicemail/fax_email.h"
#include "calls/fax_sending.h"
#include "clients/email_compose.h"
#include "clients/email_template.h"
#include "clients/email_texts.h"
#include "config/account_list.h"
#include "config/account_numbers.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/extensions.h"
#include "config/columns/messages.h"
#include "config/event_log.h"
#include "config/time_policy.h"
#include "core/file.h"
#include "core/format.h"
#include "features/messages/sms_numbers.h"
#include "features/voicemail/voicemail_email.h"
#include "features/voicemail/voicemail_messages.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include <map>

namespace {

str cell(int message, column field) { return messages::rows.get(message, field); }

str global(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

// The template's own "Subject" wins; the HTML title fills in for it.
void subject_and_type(email_header_list& headers, const str& body) {
    bool has_subject = false;
    for (const email_header& h : headers)
        if (h.name == "Subject") has_subject = true;
    if (!has_subject) email_headers_set(str("Subject"), html_extract_title(body), headers, false);
    email_headers_set(str("Content-Type"), str("text/html"), headers, true);
    email_headers_one_line(headers);
}

str render(const char* file, const char* template_name, int tenant, std::map<str, str>& v,
           email_header_list& headers) {
    return email_render_template(load_domain_file(str(file), tenant), tenant, v, str(template_name), headers);
}

}  // namespace

void fax_message_email(int pages, int message) {
    if (!messages::rows.exists(message)) return;
    int owner = cell(message, messages::user).to_int();
    int tenant = account_domain_id(owner);
    str style = account_setting(owner, extensions::email_vmail);
    str from = cell(message, messages::from), to = cell(message, messages::to), file = cell(message, messages::filename);
    std::map<str, str> v;
    v[str("from")] = caller_display_text(from, tenant, str());
    v[str("to")] = caller_display_text(to, tenant, str());
    v[str("pages")] = str(long(pages));
    v[str("vmail_style")] = style;
    v[str("dest")] = name_addr::from_text(from).uri.get_user();
    str did = cell(message, messages::did);
    v[str("did")] = did.empty() ? did : domain_display_number(tenant, global(tenant, did));
    v[str("cid")] = cell(message, messages::callid);
    v[str("start")] = format_time_of_day(tenant, cell(message, messages::start), timezone_of_account(owner), true, false);
    v[str("duration")] = format_duration(cell(message, messages::duration));
    v[str("user")] = str(long(owner));
    v[str("lang")] = account_web_language(owner);
    email_set_sender_variables(tenant, v);
    v[str("narrow")] = str("true");

    email_header_list headers;
    str body = render("email_fax.htm", "email_fax.htm", tenant, v, headers);
    email_headers_one_line(headers);
    sms_notify_account_cells(owner, headers, str());
    if (style == "attach") {
        subject_and_type(headers, body);
        email_attachment_list attachments;
        attachments.push_back(
            email_attachment{load_file(file, true), email_attachment_name(file), str("application/pdf")});
        email_send_to_each_address(tenant, owner, account_setting(owner, extensions::email_address), body, headers,
                                   attachments);
    } else if (style != "none") {
        subject_and_type(headers, body);
        email_send_to_account(owner, body, headers, {});
    }
    if (style != "none") {
        if (account_setting(owner, extensions::vmail_option) == "delete") {
            str mp3 = cell(message, messages::mp3);
            messages::rows.delete_row(message);
            check_references(tenant, file, mp3);
        } else {
            messages::rows.set(message, messages::new_, str("false"), true, true);
        }
    }
    str json = format_text("{\"id\":%d,\"pages\":%d,\"from\":%j,\"to\":%j}",
                           {format_arg_int(message), format_arg_int(pages), format_arg_str(from), format_arg_str(to)});
    activity_feed_add(tenant, owner, str("fax"), global(tenant, v[str("dest")]), json);
}

void fax_sent_receipt_email(int account, const str& destination, int pages_sent, int total_pages,
                            const str& document, const str& report) {
    int tenant = account_domain_id(account);
    std::map<str, str> v;
    v[str("destination")] = domain_display_number(tenant, destination);
    v[str("pages")] = str(long(pages_sent));
    v[str("total")] = str(long(total_pages));
    v[str("user")] = str(long(account));
    v[str("lang")] = account_web_language(account);
    v[str("report")] = report;
    email_set_sender_variables(tenant, v);
    v[str("narrow")] = str("true");
    email_header_list headers;
    // The receipt shares the received fax's dictionary section.
    str body = render("email_faxreceipt.htm", "email_fax.htm", tenant, v, headers);
    email_headers_one_line(headers);
    sms_notify_account_cells(account, headers, str());
    subject_and_type(headers, body);
    email_attachment_list attachments;
    attachments.push_back(email_attachment{document, str("fax.pdf"), str("application/pdf")});
    email_send_to_each_address(tenant, account, account_setting(account, extensions::email_address), body, headers,
                               attachments);
}

void fax_email_start() { fax_sent_receipt.provide(fax_sent_receipt_email); }
