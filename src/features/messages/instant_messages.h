// The system's own text messages to the registered devices of an account as
// SIP MESSAGE requests, at most five unanswered at a time system-wide; the
// rest wait in arrival order until a response frees a slot.
#pragma once
#include <utility>
#include <vector>

class str;

// The number of destinations found (0: no registration, nothing sent).
// Registration 0 means all of the receiver's active registrations.
int send_message_to_destinations(int from_account, int to_account, int registration, const str& body,
                                 const str& content_type, const str& subject, int replacement_key);
void message_response_received(const str& call_id);
// {"sent_messages":%d,"waiting_messages":%d}
str message_queue_statistics();
// A phone's MESSAGE whose From and To name accounts (tenant by host, account
// by user) goes to every device of the receiver; false otherwise.
bool deliver_sip_instant_message_run(const str& from, const str& to, const str& content_type, const str& body,
                                     const str& subject, const str& sender_registration);
// Empties both lists (tests).
void instant_messages_clear();
// Tests watch the requests handed to the registrations; nullptr restores
// registration_send_message.
using instant_message_sender = void (*)(const str& registration_call_id, const str& method, const str& to,
                                        const str& from, const str& call_id, const str& content_type,
                                        const str& body, const std::vector<std::pair<str, str>>& headers);
void instant_messages_set_sender(instant_message_sender sender);
void instant_messages_start();
