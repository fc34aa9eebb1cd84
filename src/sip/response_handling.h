// Every SIP response that the transaction table did not absorb, and every
// final answer the system makes up for its own requests, goes to the party
// that sent the request: a trunk's registration binding, the instant-message
// sender, or the call port of the dialog, whose INVITE, CANCEL and BYE
// transactions it closes.
#pragma once
#include "core/registry.h"

class str;
class sip_message;

void handle_sip_response(const sip_message& response);

// The messaging side takes the MESSAGE of that Call-ID out of its messages in
// flight and sends the next queued one; it registers this.
// Filled by the instant messages.
extern provider<void(const str& call_id)> sip_message_result;
