// The tenants' in-memory index of conversations with outside numbers, newest
// first, that the REST chat resources page through; and the apps' push of a
// new chat entry.
#pragma once
#include <cstdint>
#include <vector>

class str;

// Only conversations whose outside number starts with "+" are indexed.
void chat_index_add_run(int tenant, int conversation, int64_t ms);
void chat_index_remove_run(int tenant, int conversation, int64_t ms);
// The tenant's indexed conversations, newest first.
std::vector<int> chat_index_rows(int tenant);
void chat_index_clear();
void push_chat_notification_run(const str& token, const str& body, const str& destination, const str& title);
