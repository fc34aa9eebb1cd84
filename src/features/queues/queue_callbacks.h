// A waiting caller asks to be called back: the own number offered or another
// keyed in, the check that the queue may dial it, the request filed in the
// queue's callback list or left in a mailbox; callers who hang up filed on
// their own; and the list entry the queue dials next.
#pragma once
#include "core/clock.h"

class acd_call;
class str;

// The callback key while waiting or ringing.
void acd_offer_callback(acd_call& view);
// Speaks callback_number and asks to confirm it.
void acd_confirm_callback_number(acd_call& view);
// A key while the caller confirms a number (cbreq) or keys one (cbent).
void acd_callback_key(acd_call& view, const str& key);
// The queue's callback dial plan routes the global number to a trunk or to a
// local account.
bool acd_callback_allowed(acd_call& view, const str& global_number);
// Files the confirmed number: in the mailbox or in the list.
void acd_schedule_callback(acd_call& view);
// The caller's prompt stopped and the music faded out.
void acd_silence_caller(acd_call& view);
// The caller's leg ended: filed when the queue's add_missed asks for it.
void acd_add_missed_caller(acd_call& view);
// The row id of the queue's entry due for a call-up; 0 for none.
int acd_next_callup_entry(int queue);
// A time of the list columns: seconds, a point and six digits of
// microseconds, or fewer digits of milliseconds; zero when empty or unreadable.
usec_time acd_list_time(const str& text);
// Keyed digits past this length are dropped.
constexpr int acd_callback_number_most = 32;
