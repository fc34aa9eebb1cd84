// DTMF in calls: every digit of a call port reaches the call here, is kept in
// the leg's history (bounded), grows the leg's digit sequence (digits less
// than two seconds apart), and is tested for "##" (park the partner), the
// tenant's record codes and the music-on-hold keys before the call's
// application gets it. A script of the call may take every digit.
#pragma once
#include "core/registry.h"

class str;
class usec_time;

// Most entries the leg's dtmfhist keeps (the oldest go first) and most
// characters of its running sequence: a peer pressing keys without end must
// not grow the leg row without end.
constexpr int dtmf_history_entries = 256;
constexpr int dtmf_sequence_chars = 64;

// One digit of the port (index as decimal text).
void port_dtmf_received(const str& port_index, const str& digit);
// The same at a given wall-clock time (tests pin the clock).
void port_dtmf_received_at(const str& port_index, const str& digit, usec_time now);
// The call port's way in (also the letter "G" when a T.38 offer arrives).
void port_dtmf(int port_index, char digit);
// True when the leg has no stamp or its last digit is at least ms ago.
bool leg_dtmf_pause_elapsed(int leg, int ms, usec_time now);

// ---- what the areas above and the other call parts take over ----
// A mailbox call typing a PIN: its digits are logged as "*" and not kept
// (set by the mailbox, which knows its states).
extern provider<bool(int call_object)> mailbox_pin_entry;
// The call's script takes the digit (set by the script area).
// Filled by the per-call script contexts.
extern provider<void(int call_object, int leg, const str& digit)> script_call_ondtmf;
// Splits the leg off into a new call that runs the tenant's code_cm (set by
// the extension call handling).
extern provider<void(int leg, int extension)> process_pound_pound;
// A chat message to the account (set by the REST user resources).
extern provider<void(int tenant, int account, const str& sender_name, const str& sender_number,
                     const str& content_type, const str& body)>
    chat_message_to_account;
// A queue call leaving the queue shows the queue's caller-ID presentation
// (set by the call queues).
// Filled by the call queues.
extern provider<void(int call_object)> acd_apply_change_callerid;
// Dials the number for the call object on behalf of the account with the dial
// plan (set by the dialling of a call object, cobj_dial_number).
extern provider<void(int account, int dial_plan, int call_object, const str& number)> dtmf_dial_number;
// The application of the call takes the digit: on_dtmf on the primary leg,
// on_leg_dtmf on another (set by the call-application dispatch).
extern provider<void(int call_object, int leg, const str& digit, bool primary)> cobj_dtmf_to_application;
