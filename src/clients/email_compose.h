// Every e-mail of the system passes here: the sender of the tenant is chosen,
// From and To are filled in, body and attachments become a MIME message, and
// the message goes to the SMTP queue of its tenant's mail server, or, with
// email_global "cloud", is posted as JSON to the mail relay over HTTPS.
// Everything runs inside the caller; nothing here waits for the network.
#pragma once
#include "clients/email_client.h"
#include "clients/email_template.h"
#include "core/str.h"
#include <map>
#include <vector>

// A part of an outgoing e-mail: the raw content, the name ("cid:<id>" for an
// inline part the HTML refers to, else the file name shown) and the MIME type.
struct email_attachment {
    str content;
    str name;
    str type;
};
using email_attachment_list = std::vector<email_attachment>;

// The first entry whose name equals the name (ASCII case ignored) gets the
// value when replace is set; without such an entry (name, value) is appended.
void email_headers_set(const str& name, const str& value, email_header_list& headers, bool replace);
// The template variables email_source (the bare sender address of the
// tenant's mail) and, for an existing tenant, domain (its name).
void email_set_sender_variables(int tenant, std::map<str, str>& variables);
// The sender of the tenant's mail in display form; empty when none parses.
str email_tenant_sender(int tenant);

// One message to each address of the account's e-mail list (column "email"
// of hunt groups and paging groups, else "email_address"); false when none
// could go or one was refused.
bool email_send_to_account(int account, const str& body, const email_header_list& headers,
                           const email_attachment_list& attachments);
// One message to the address on behalf of the tenant (0: the system).
bool email_send_to_address(int tenant, const str& address, const str& body, const email_header_list& headers,
                           const email_attachment_list& attachments);
// One message from the sender to the recipient, both in display form.
bool email_send_message(int tenant, const str& sender, const str& recipient, const str& body,
                        const email_header_list& headers, const email_attachment_list& attachments);
// The message as the SMTP queue takes it: envelope, the final headers (with
// Message-ID and the transfer encoding) and the MIME body. The header list
// holds From and To already.
queued_email email_compose_message(int tenant, const email_header_list& headers, const str& body,
                                   const email_attachment_list& attachments);
// The caller's body in Base64, lines of 72 characters.
str email_base64_lines(const str& bytes);
// The response of a relay POST: only logged.
class http_headers;
void email_relay_callback(const str& tag, const str& host, const str& path, int status, const str& body,
                          const http_headers& headers);
