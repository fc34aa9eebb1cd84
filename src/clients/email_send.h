// Mails the system sends as plain texts with attachments: to a list of
// recipients, or to an account's addresses. The mail is made whole here; the
// SMTP client that would carry it does not exist, so each recipient's mail is
// logged as not sent.
#pragma once
#include "core/str.h"
#include <utility>
#include <vector>

struct email_attachment {
    str content;
    str name;
    str type;
};

using email_headers = std::vector<std::pair<str, str>>;

void email_headers_set(email_headers& headers, const str& name, const str& value, bool replace);
// Sender from email_from (none: nothing is sent), sys_name before the subject.
// Returns the recipients whose address parsed.
std::vector<str> email_send_text_with_attachment(const str& recipients, const str& subject, const str& body,
                                                 const str& body_type, const str& attachment,
                                                 const str& attachment_type, const str& attachment_name,
                                                 const email_headers& headers);
// To each address of the account's email_address list; nothing for account 0.
std::vector<str> email_send_to_account(int account, const str& body, const email_headers& headers,
                                       const std::vector<email_attachment>& attachments);
// The last mail made (tests): its recipients, headers, body and attachments.
struct email_made {
    std::vector<str> to;
    str sender;
    email_headers headers;
    str body;
    std::vector<email_attachment> attachments;
};
const email_made& email_last_made();
