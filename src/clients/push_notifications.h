// Notices to the users' mobile apps through the push relay: the call wake-ups
// and the voicemail, missed-call and chat documents, each posted to the
// addresses of push_url in turn until one takes it.
#pragma once
#include <map>

class str;
class http_headers;

// The n-th (from 1) blank-separated address of push_url (an empty field
// between two blanks counts); empty when fewer. There is no built-in relay
// address: without push_url nothing is posted.
str push_relay_url(int n);
// The text that names this installation to the relay (made once, kept in
// the root directory); every relay body carries it as "code".
str installation_code();
// One relay request for the fcmregs row (0 when the token has none) with the
// body; a failure without a reason tries the next address, a rejection with
// a reason deletes the row. Without an address for the attempt the notice
// is lost ("Failed to locate push server for attempt %d").
void push_relay_post(int token_row, int attempt, const str& body);
// The relay request's callback (its argument is "row/attempt:body").
void push_relay_response(const str& arg, const str& host, const str& path, int code, const str& body,
                         const http_headers& headers);
// Wakes the app of the token for a call: message is the app's JSON text; the
// call id, number and name go along when the call id is not empty.
void push_app_wakeup(int tenant, int token_row, const str& token, const str& message, const str& call_id,
                     const str& number, const str& name);
void push_voicemail_notification(const str& token, const str& text, const str& title);
void push_missed_call_notification(int tenant, int account, const str& token, const std::map<str, str>& variables);
void push_chat_document(const str& token, const str& body, const str& destination, const str& title);
