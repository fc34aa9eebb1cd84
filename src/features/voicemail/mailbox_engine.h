// What moves a call through the mailbox: entering a state (prompts, recordings,
// timers), the end of a prompt, the mailbox's named timers, the next message
// of the queue, the end of a recording and of the call, the ways out of the
// mailbox (operator, previous extension, cell phone, room) and the entries for
// faxes and the owner's own recordings.
#pragma once
#include "core/str.h"

class mailbox_call;
enum class mailbox_phase;

// "dt" while recording a message, "dw" in every other state.
str mailbox_state_phase(mailbox_phase state);
// The tenant's max_mb_duration, else the system's.
int mailbox_max_message_seconds(int tenant);
void mailbox_set_state(mailbox_call& view, mailbox_phase next);
bool mailbox_play_prompts(mailbox_call& view);
void mailbox_stop_prompt(mailbox_call& view);
void mailbox_arm_inactivity(mailbox_call& view, int seconds);
void mailbox_next_message(mailbox_call& view, bool drop_first);
// Every new message of the message's Call-ID becomes heard (a message without
// one alone), with the owners' message-waiting states.
void mailbox_mark_heard(int message);
// The newer forwarding menu exists where its prompt is recorded in the call's
// audio language.
bool mailbox_newer_forwarding(mailbox_call& view);
void mailbox_playback_ended(mailbox_call& view);
void mailbox_timer_event(mailbox_call& view, const str& name);

// Stops the recording and keeps message i4 as a voicemail, or deletes it when
// shorter than the minimum (0: never).
void mailbox_finish_recording(mailbox_call& view, int minimum_seconds);
// Delivery now, or on the file's completion notice; then the owner's
// message-waiting state.
void message_release(int message);
void mailbox_call_ended(mailbox_call& view);

// True when the key took the call out of the mailbox.
bool mailbox_escape_key(mailbox_call& view, char key);
bool mailbox_dial_allowed(int tenant, int leg, const str& text);
// The common steps before a key hands the call to a number.
void mailbox_leave_to_dial(mailbox_call& view, int account, const str& number, bool normalize);

// Fax reception into a new "fax" row; forced by the fax entry's timer.
void mailbox_start_fax(mailbox_call& view, bool forced);
void mailbox_enter_fax(mailbox_call& view);
void mailbox_enter_greeting_recording(mailbox_call& view);
void mailbox_enter_name_recording(mailbox_call& view);
void mailbox_enter_composed_recording(mailbox_call& view);
void mailbox_restart_greeting(mailbox_call& view);
// The owner's own extension, not over a trunk.
bool mailbox_caller_is_owner_phone(mailbox_call& view);
// Straight to one of the owner's messages (PIN rules permitting), else the
// ordinary entry.
void mailbox_enter_message(mailbox_call& view, const str& message);
// The tenant's external voicemail takes the call (account macros are not
// expanded: the destination is dialled as written).
void mailbox_redirect_external(mailbox_call& view, const str& destination);
// The ordinary entry (owner access asked for or not, greeting 0: by the rules).
void mailbox_enter_mailbox(mailbox_call& view, bool owner_access, int greeting);

// A mailbox call whose caller keys or is asked for a PIN (the provider
// mailbox_pin_entry of the digit handling).
bool mailbox_call_takes_pin(int call_object);
// Registers the "mailbox" call type's handlers, the greeting restart and the
// PIN entry's question.
void mailbox_engine_start();
