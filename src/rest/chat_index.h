// The tenants' in-memory index of conversations with outside numbers, newest
// first, that the REST chat resources page through; and the apps' push of a
// new chat entry.
#pragma once
#include <cstdint>
#include <vector>

class str;

// Only conversations whose outside number starts with "+" and whose stamp is
// not 0 are indexed. Rebuilt from the tenant's conversations when it loads.
void chat_index_rebuild(int tenant);
void chat_index_drop(int tenant);
void chat_index_add_run(int tenant, int conversation, int64_t ms);
void chat_index_remove_run(int tenant, int conversation, int64_t ms);
// The chat code calls this wherever a conversation's stamp changes.
void chat_index_move_run(int tenant, int conversation, int64_t old_ms, int64_t new_ms);
int chat_index_size(int tenant);
// count entries after the first skip, newest first.
std::vector<int> chat_index_page(int tenant, int64_t skip, int count);
// The tenant's indexed conversations, newest first.
std::vector<int> chat_index_rows(int tenant);
void chat_index_clear();
void push_chat_notification_run(const str& token, const str& body, const str& destination, const str& title);
