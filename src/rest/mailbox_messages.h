// A mailbox's stored voice and fax messages over REST: one message (its file
// whole or in byte ranges, read marks, attribute words, deletion with its
// copies, also through the signed links of voicemail e-mails) and the list.
#pragma once
#include "core/str.h"
#include <cstdint>

struct rest_call;
class rest_reply;

// The signature a link carries: lower-case hex SHA-256 of "address:app_pass:id:expiry".
str message_link_signature(const str& address, const str& app_pass, const str& id, const str& expiry);
// The expiry segment as microseconds since 1970; 0 unless it is exactly two
// parts around one point (more than 5 fraction digits are microseconds, else
// milliseconds).
uint64_t message_link_expiry_us(const str& expiry);
// A valid link for the account: app_pass set, the signature (before its
// first ".") matching, and not expired.
bool message_link_valid(int account, const str& id, const str& expiry, const str& signature);

void rest_user_message(const rest_call& request, rest_reply& reply);

str message_record_json(int tenant, int message);
bool message_matches_filter(int message, const str& filter);
void rest_user_messages(const rest_call& request, rest_reply& reply);
