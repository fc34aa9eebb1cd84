// The SOAP messages the system posts to outside servers beyond the IVR input
// and the call-queue events (util/xml.h, features/queues/queue_call_data.h):
// the call queue's agent notice and the calling card's login, credit and CDR
// documents; and the two SOAP message queues between the threads.
#pragma once
#include <cstdint>

class str;

str soap_acd_available_message(const str& call_id, const str& queue, const str& agent, const str& from,
                               const str& to);
// call_id: the Call-ID of the card call; account: name@tenant of the card.
str soap_calling_card_login_message(const str& call_id, const str& unique_id, const str& account, const str& from,
                                    const str& to);
// The parameters are the card account's param1 to param3; an empty one is left out.
str soap_calling_card_credit_message(const str& call_id, const str& unique_id, const str& account,
                                     const str& destination, const str& from, const str& to, const str& parameter1,
                                     const str& parameter2, const str& parameter3);
// An empty duration is left out.
str soap_calling_card_cdr_message(const str& call_id, const str& unique_id, const str& destination, const str& from,
                                  const str& to, const str& duration);

// ---- the server-side queue: any thread posts, one drains ----
// Nothing posts to it yet: its length, the statistic "srv_queue", stays 0.
void quilmsv_post(const str& message);
// Takes the messages off one by one, the lock held only for the list.
void quilmsv_soap();
// Read without the lock.
int server_queue_length();
// How many items the draining has processed (tests).
int64_t quilmsv_items_processed();

// ---- the control side: one message of type-length-value items ----
// Item 57, a finished recording: fields 39 (tenant), 66 and 48 (the
// recording's preview and file) go to the finished-recording handler.
void soap_process_queue_message(const str& message);
