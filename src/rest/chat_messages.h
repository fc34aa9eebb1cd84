// Chat messages delivered to an account from outside a chat session (a caller
// pressing a music-on-hold key, for example). Least form until the chat store
// exists: the content type is checked and the message logged, not stored.
#pragma once

class str;

// The provider chat_message_to_account.
void chat_message_deliver(int tenant, int account, const str& sender_name, const str& sender_number,
                          const str& content_type, const str& body);
