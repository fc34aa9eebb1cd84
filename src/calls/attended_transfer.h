// Attended (consultation) transfer: the remote parties of a user's two calls
// are joined and the user's legs released; and the join of an INVITE with
// Replaces, in which the new call takes over the remote party of the call
// whose leg is named.
#pragma once
#include "core/registry.h"
#include <cstdint>

class str;

// Whether the call is still before its answer, by its application type and state.
bool cobj_is_ringing(int call_object);
// Joins the parties of call a (user leg a) and call b (user leg b). key and
// cseq name the REFER that asked for it (empty and 0: none, nothing is answered).
void attended_transfer(int tenant, int call_a, int leg_a, int call_b, int leg_b, const str& key, uint32_t cseq);
// Whether an INVITE with Replaces from the new call's leg may take over the
// named leg: the leg is in the tenant, is not the new call's own, and the
// caller is in that call or holds "pickup" toward its account (a trunk
// caller: the same trunk carries a leg of that call).
bool replace_call_leg_allowed(int tenant, int new_call, int new_leg, int replaced_leg);
// The new call takes over the party of the replaced call, which ends. False
// with nothing changed when the join is not allowed or the call has no party;
// the routing then answers 404 "Not Found".
bool replace_call_leg(int tenant, int new_call, int new_leg, int replaced_call, int replaced_leg);

// ---- what the call ports and other features do for a transfer ----
// The target port takes over the media state of the source port: the call
// port's call_port_copy_media_state (registered by calls_start; tests watch it).
extern provider<void(const str& source_key, const str& target_key)> leg_copy_media_state;
// The mailbox plays its greeting again for a new caller; set by the voicemail.
// Filled by the voicemail.
extern provider<void(int call_object)> mailbox_call_restart_greeting;
// The answers to a REFER and the NOTIFY of its outcome (registered by
// calls_start: the call ports' ReferResponse).
extern provider<void(const str& key, uint32_t cseq, int code, const str& reason)> refer_answer;
extern provider<void(const str& key, const str& sipfrag)> refer_notify;
void refer_answer_send(const str& key, uint32_t cseq, int code, const str& reason);
void refer_notify_send(const str& key, const str& sipfrag);
