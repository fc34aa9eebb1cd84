// A user's conversations over REST, newest first, with unread marks, filters
// and paging; conversations whose partner is gone are removed on the way.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_user_chat_history(const rest_call& request, rest_reply& reply);
// The newest text or note of the conversation and its direction.
void chat_last_text(int history, str& text, str& dir);
