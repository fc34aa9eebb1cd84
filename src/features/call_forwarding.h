// When an extension's forwarding applies to a call (its caller filter and its
// time condition), and the seconds an extension rings before its mailbox,
// no-answer forwarding or no-answer outcome take the call. The functions
// themselves are declared with the call handler (features/call_handler.h);
// this header holds what they reach beyond it.
#pragma once
#include "core/registry.h"

class str;

// The schedule test of the service flags on explicit texts: the account, the
// local time ("2024 03 05 07:04:09 3", weekday 1 = Sunday), the holiday list,
// the hours of Sunday to Saturday, a day mark and the invert flag. Registered
// by the service-flag schedule evaluation; without it no specified time holds.
// Filled by the service-flag schedules.
extern provider<bool(int account, const str& time_text, const str& holidays, const str& sun, const str& mon,
                     const str& tue, const str& wed, const str& thu, const str& fri, const str& sat,
                     const str& day_mark, bool invert)>
    working_hours_match;

// The time condition of a forward alone (a cfa_times, cfb_times or cfn_times
// text): empty or without "selected" always; "specify" and "specify2" with
// seven days by the schedule test; else by the service flag it names, while
// the flag is off (with a leading "-": while it is on), and always when the
// name finds no account. With a call the reason goes to its log; call 0 logs
// nothing.
bool forward_schedule_applies(int call, int tenant, int account, const str& times);

// The seconds of a timeout setting: the first of the values that is an integer
// text (blanks, an optional "-", digits, blanks), else 30.
int ringing_timeout_seconds(const str& first, const str& second);
