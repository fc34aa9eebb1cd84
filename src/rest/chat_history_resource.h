// A user's conversations over REST, newest first, with unread marks, filters
// and paging; conversations whose partner is gone are removed on the way.
#pragma once

class http_request;
class str;

void rest_user_chat_history(http_request& connection, int account, const str& method, const str& query);
// The newest text or note of the conversation and its direction.
void chat_last_text(int history, str& text, str& dir);
