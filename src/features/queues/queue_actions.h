// What a waiting caller's digit can do besides the callback key (send the
// caller a text, call a web address with the call's data, send the caller to a
// number), and the queue-call notice to agents on do-not-disturb.
#pragma once
#include "core/registry.h"
#include "storage/column.h"
#include <map>

class acd_call;
class str;

// Sends a chat or text message from the account (tenant, account, sender
// name, destination number, content type, body); the row id, 0 when nothing
// was sent. Filled by the chat messages.
extern provider<int(int tenant, int account, const str& name, const str& destination, const str& content_type,
                    const str& body)>
    acd_chat_send;

// The action of one digit from its setting pair (actN, keyN).
void acd_digit_action(acd_call& view, column action_setting, column parameter_setting);
// The call's values offered to a web callback address, each percent-encoded
// so that a caller's number cannot change the host, path or query.
std::map<str, str> acd_web_callback_variables(acd_call& view);
// The web address the parameter template gives for the call.
str acd_web_callback_url(acd_call& view, const str& parameter);
// Shows the call to the queue's agents when one of them is on do-not-disturb.
void acd_notify_dnd_agents(acd_call& view);
