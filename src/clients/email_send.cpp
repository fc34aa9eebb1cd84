#include "clients/email_send.h"
#include "config/accounts.h"
#include "config/account_settings.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"

namespace {

email_made last_mail;

// The bare address of "Name <a@b>" or "a@b"; empty when it has no "@".
str address_of(const str& entry) {
    str text = entry.trim(str(" \t\r\n"));
    int open = text.rfind('<');
    if (open >= 0) {
        int close = text.find(str(">"), open);
        if (close < 0) return str();
        text = text.substr(open + 1, close - open - 1).trim(str(" \t"));
    }
    int at = text.find('@');
    if (at <= 0 || at == text.length() - 1 || text.contains(' ')) return str();
    return text;
}

void hand_over(const str& sender, const std::vector<str>& to, const email_headers& headers, const str& body,
               const std::vector<email_attachment>& attachments) {
    last_mail = email_made{to, sender, headers, body, attachments};
    for (const str& address : to)
        LOG_AT(log_email, 4, 0, format_text("No SMTP client: mail to %s not sent", {format_arg_str(address)}));
}

}  // namespace

void email_headers_set(email_headers& headers, const str& name, const str& value, bool replace) {
    if (replace)
        for (auto& h : headers)
            if (h.first.equals_nocase(name)) {
                h.second = value;
                return;
            }
    headers.emplace_back(name, value);
}

std::vector<str> email_send_text_with_attachment(const str& recipients, const str& subject, const str& body,
                                                 const str& body_type, const str& attachment,
                                                 const str& attachment_type, const str& attachment_name,
                                                 const email_headers& extra) {
    str sender = setting_value(setting_email_from);
    if (sender.empty()) {
        LOG_AT(log_email, 8, 0, str("No sender address for sending text email"));
        return {};
    }
    str name = setting_value(setting_sys_name);
    email_headers headers = extra;
    email_headers_set(headers, str("Content-Type"), body_type, true);
    email_headers_set(headers, str("Subject"), name.empty() ? subject : name + str(": ") + subject, true);
    std::vector<str> to;
    for (int i = 0;; i++) {
        str entry = recipients.field(i, ';');
        if (entry.empty() && recipients.fields_from(i, ';').empty()) break;
        str address = address_of(entry);
        if (!address.empty()) to.push_back(address);
    }
    hand_over(sender, to, headers, body, {email_attachment{attachment, attachment_name, attachment_type}});
    return to;
}

std::vector<str> email_send_to_account(int account, const str& body, const email_headers& headers,
                                       const std::vector<email_attachment>& attachments) {
    if (account <= 0) return {};
    int tenant = account_domain_id(account);
    if (tenant <= 0) return {};
    str sender = domains.get(tenant, str("email_from"));
    if (sender.empty()) sender = setting_value(setting_email_from);
    std::vector<str> to;
    str list = account_setting(account, str("email_address"));
    for (int i = 0;; i++) {
        str word = list.word(i, str(" ,;"));
        if (word.empty()) break;
        str address = address_of(word);
        if (!address.empty()) to.push_back(address);
    }
    if (to.empty()) return {};
    hand_over(sender, to, headers, body, attachments);
    return to;
}

const email_made& email_last_made() { return last_mail; }
