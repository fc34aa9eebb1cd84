// Notices to the users' mobile apps through the push relay: the voicemail,
// missed-call and chat documents, each posted as {"code","message"} to the
// first address of push_url.
#pragma once
#include <map>

class str;

// The n-th (from 1) blank-separated address of push_url; empty when fewer.
// There is no built-in relay address.
str push_relay_url(int n);
// The text that names this installation to the relay (made once, kept in
// the root directory).
str installation_code();
// Posts the document wrapped for the relay; without a relay address nothing
// is posted (logged once).
void push_relay_post(const str& document);
void push_voicemail_notification(const str& token, const str& text, const str& title);
void push_missed_call_notification(int tenant, int account, const str& token, const std::map<str, str>& variables);
void push_chat_document(const str& token, const str& body, const str& destination, const str& title);
// Tests: the "No push relay configured" line may be logged again.
void push_relay_reset();
