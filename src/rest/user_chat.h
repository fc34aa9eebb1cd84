// One conversation of an extension over REST: its messages (paged or the
// newest text), an attachment, a new message through the chat core, and the
// deletion of the conversation or of one message.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_user_chat(const rest_call& request, rest_reply& reply);
str chat_message_json(int row, int tenant, int account);
// Shown in the browser itself only for these types; every other attachment is
// a download, so that stored script never runs in the recipient's session.
bool chat_attachment_inline(const str& content_type);
