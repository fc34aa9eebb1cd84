// Caller-ID updates to devices: each leg keeps what its device shows of the
// other party in its cidinfo cell (a JSON object); a change goes to a browser
// phone or app over its WebSocket connection, else to the SIP phone as an
// identity update in the dialog.
#pragma once
#include "core/registry.h"
#include <map>

class str;

// True when the leg's device is registered over a connection of the web
// server that switched to WebSocket.
bool leg_device_on_websocket(int leg);
// The leg's stored caller information to its device's WebSocket connection.
void leg_send_caller_info(int leg);
// Shows a new remote identity (name-addr text) on the device of the leg of the port key.
void leg_update_caller_id(const str& port_key, const str& identity);
// Merges text fields into the leg's caller information and pushes it.
void leg_set_caller_info(const str& port_key, const std::map<str, str>& fields);
// {"action":"callerid","callid":...} with the members of the cidinfo text.
str caller_id_message(const str& call_id, const str& cidinfo);
// The provider call_port_send_identity: the call port tells the peer the identity.
void leg_port_send_cid(const str& port_key, const str& identity);

// The identity update through the leg's call port (set at start to leg_port_send_cid).
extern provider<void(const str& port_key, const str& identity)> call_port_send_identity;
