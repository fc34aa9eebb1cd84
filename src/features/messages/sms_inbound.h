// Inbound SMS and MMS from the provider hook filed as chat entries of the
// owning extension's (or queue agent's) conversation: unread mark, activity
// feed, the clients' WebSocket event and the apps' push; then the number's
// keyword policy.
#pragma once
#include "core/registry.h"

class str;
class int_set;

// ---- what the filing reaches above this layer ----
// The REST chat resources' index of external conversations by time (its
// removal is chat_index_remove of config/account_delete.h).
extern provider<void(int tenant, int conversation, int64_t ms)> chat_index_add;
// A conversation's stamp changed from the first time to the second.
extern provider<void(int tenant, int conversation, int64_t old_ms, int64_t new_ms)> chat_index_move;
// The text to each WebSocket connection of the account; push-token rows of
// connected apps leave the set. True when a connection existed.
extern provider<bool(int account, const str& text, int_set* push_rows)> chat_websocket_broadcast;
extern provider<bool(int account)> chat_websocket_open;
// The app notice of a chat entry through the push relay.
extern provider<void(const str& token, const str& body, const str& destination, const str& title)>
    push_chat_notification;

// hook_tenant above 0 admits only numbers of that tenant or global ones.
void sms_receive(int tenant, int policy, const str& from, const str& to, const str& name, const str& text);
void mms_receive(int tenant, const str& from, const str& to, const str& name, const str& text,
                 const str& content_type, const str& content);
void chat_add_inbound_entry(int account, int handler, const str& outside, const str& local, const str& text,
                            const str& content_type, const str& content);
// 0 when none; -1 when the number belongs to another tenant than the hook's.
int sms_destination_account(int tenant, const str& number);
str chat_peer_address(int tenant, int account, const str& party);
// UTF-16 surrogate pairs written as two 3-byte sequences become one 4-byte one.
str join_utf16_surrogates(const str& text);
