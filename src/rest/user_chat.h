// One conversation of an extension over REST: its messages (paged or the
// newest text), an attachment, a new message through the chat core, and the
// deletion of the conversation or of one message.
#pragma once

class http_request;
class str;

void rest_user_chat(http_request& connection, int account, const str& method, const str& body,
                    const str& content_type, const str& query);
str chat_message_json(int row, int tenant, int account);
// Shown in the browser itself only for these types; every other attachment is
// a download, so that stored script never runs in the recipient's session.
bool chat_attachment_inline(const str& content_type);
