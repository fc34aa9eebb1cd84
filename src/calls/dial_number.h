// Dialling a number for an existing call object: feature codes, emergency
// numbers, the tenant's accounts by type, mailboxes and the dial plan, with the
// redirection counter that stops a call from being forwarded for ever, and the
// agent-connect notice that tells trunks which agent took a call.
#pragma once
#include "core/registry.h"
#include "sip/queue_logout.h"

class str;

// The one way in which a call object reaches a number: the outcome shows in
// the call object (hung up with a code, or handed to a call application).
// account 0: the system dials on nobody's behalf.
void cobj_dial_number(int account, int dial_plan, int call_object, const str& number);
// True when the call was dialled or redirected more often than max_loop
// allows; otherwise counts one more redirection.
bool cobj_redirect_limit_reached(int call_object);
// An INFO to every trunk leg of the call whose trunk wants to know which agent
// answered.
void cobj_send_agent_connect(int call_object, int agent);
// The call's context: the account whose application serves it (0: none), the
// application type and the alias row it was reached by (0: none). A change of
// the account updates the lamps of both accounts and, for a queue left or
// entered, the queue's wallboards and its call-data post.
void call_set_context(int call_object, int account, const str& type, int alias);
// The Diversion value of the call: the account's SIP URI with the reason.
void call_set_diversion(int call_object, int account, const str& reason);
// The mailbox reached by a number (the tenant's mailbox prefix, then the
// mailbox and an index after "*"; the prefix alone or a mailbox alias is the
// dialling account's own); 0 when none. index is set to 0 first.
int mailbox_for_number(int tenant, const str& number, int account, int& index);
// The call goes to the mailbox's voicemail with the diversion reason and the
// greeting number (0 the ordinary greeting).
void cobj_enter_mailbox(int call_object, int mailbox, const str& reason, int greeting);
// The mailbox takes the call: the ordinary entry of the voicemail.
extern provider<void(int call_object, int mailbox, int greeting)> mailbox_enter;
// The mailbox takes the call as a fax (a number of the extension's setting
// "fax" was dialled); context and diversion are set already.
extern provider<void(int call_object, int mailbox)> mailbox_enter_fax_call;
// A dial plan's starcodes entry lets the number through to the dial plan as dialled.
bool dial_plan_passes_code(int dial_plan, const str& number);

// The call context a call to an account of this type gets ("hunts" -> "hunt"),
// null for types whose calls are not handed to a group application.
const char* account_type_call_context(const str& type);

// A permitted extension dialled the intercom code of a door station: the door
// call rings the station. Filled by the door opener.
extern provider<void(int call_object)> door_call_station;
