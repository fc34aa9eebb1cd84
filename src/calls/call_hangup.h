// The end of a call in its three stages: a leg is hung up (its port gets the
// final code), a leg whose port has ended is removed with its CDR rows, and the
// call object goes with its cdr row when its last leg goes or at the latest 10
// seconds after the call was hung up.
#pragma once
#include "core/registry.h"
#include <cstdint>

class str;
class usec_time;

void leg_hangup(int call_object, int leg, int code, const str& reason);
// The provider cobj_hangup: every active leg gets the code; at once the call
// object goes now, else 10 seconds after the last hang-up unless its last leg
// goes first.
void call_object_hangup(int call_object, int code, const str& reason, bool at_once);
// The provider account_calls_hangup: the calls of the account's active legs
// (only those carried by a WebSocket when websocket_only) hear 486 "Busy Here",
// each call once.
void account_active_calls_hangup(int account, bool websocket_only);
// The leg's port has ended: its CDR rows are written and its row goes; the
// last leg takes the call object with it.
void leg_remove(int call_object, int leg, const str& quality);
// Also the callback of the deletion timers; an id that names nothing only
// cancels the timer.
void cobj_delete(int call_object);
// The recording list with the duration of each open entry filled: whole
// seconds from its start to now, halves up.
str recordings_close(const str& list, usec_time now);
// The call object's deletions still pending (the statistic "hangup_timeouts").
int hangup_timeouts_size();
// Cancels every pending deletion, for a call store emptied at once: a timer
// left armed would delete whatever call later took the number.
void hangup_timeouts_reset();

// Process-wide counts of deleted calls and the talk seconds of the answered ones.
extern uint32_t calls_answered, calls_unanswered, talk_seconds_total;

// ---- what the areas above take over at the end of a call ----
extern provider<void(int call_object)> script_context_remove;
// Every account still in the call's script event record hears 200 "Ok".
// Filled by the script call events.
extern provider<void(int call_object)> call_events_end;
// Filled by paging.
extern provider<void(int paging_group, int call_object)> paging_group_call_ended;
// Filled by the call queues.
extern provider<void(int queue)> acd_notify_user_change;
// The queue's wallboards hear of a change (at most once a second).
// Filled by the call queues.
extern provider<void(int tenant, int queue)> acd_queue_changed;
// The queue's call-data target hears of the call's state and reason.
// Filled by the call queues.
extern provider<void(int queue, int call_object, const str& state, const str& reason)> acd_call_event_post;
// Filled by the browser clients' WebSocket feeds.
extern provider<void(int tenant)> emergency_call_ended;
