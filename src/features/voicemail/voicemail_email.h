// The e-mail that tells a mailbox owner about a message: the voicemail
// template, its subject, recipients and recording, the SMS and action-URL
// side channels, and what the owner's choice does to the message afterwards.
#pragma once
#include "clients/email_compose.h"

void voicemail_message_email(int message);

// The header value on one line: a transcript or a caller's text must not start
// a header of its own.
str email_header_one_line(const str& value);
// Every header value of the list on one line.
void email_headers_one_line(email_header_list& headers);
// Each ";"-separated entry that parses as an address, an empty display name
// replaced by the owner's, mailed on behalf of the tenant.
void email_send_to_each_address(int tenant, int owner, const str& list, const str& body,
                                const email_header_list& headers, const email_attachment_list& attachments);
// The name a file is attached under: the second "/"-field of its path, else
// the whole path.
str email_attachment_name(const str& path);
// The owner's cell numbers (cells rows not "out" "false").
std::vector<str> account_cell_numbers(int account);
