// Calls to mobile apps that only left a push token ("fcm:" keys): the INVITE
// waits here, by call port, while the push relay wakes the app; the app's
// WebSocket then asks for it by port, or a CANCEL withdraws it. An entry
// goes after 60 seconds.
#pragma once
#include "core/str.h"
#include "core/timer.h"
#include "sip/printer.h"
#include <map>

struct pending_app_call {
    int tenant = 0;
    int port = 0;
    sip_packet_lines invite_parts;
    int account = 0;     // the account of the token row it woke: only its app takes the call
    timer erase_timer;   // fires pending_app_call_expire
    str call_id;
};

// An INVITE parks the message and wakes the app; a CANCEL of a parked call
// withdraws it and sends the cancel notice; other requests are dropped.
void push_call_send(int tenant, int port, const sip_packet_lines& parts, const str& key, const str& call_id,
                    const str& caller_number, const str& caller_name);
// The erase timer's callback.
void pending_app_call_expire(int port);
// The parked call of the port; nullptr when none.
pending_app_call* pending_app_call_find(int port);
// Erases the entry and its timer.
void pending_app_call_erase(int port);
// The parked calls by port, in port order.
std::map<int, pending_app_call>& pending_app_calls();
void app_calls_register_callbacks();
// Drops every entry (tests).
void pending_app_calls_clear();
