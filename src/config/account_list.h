// Stored account data and times turned into the texts people read: a tenant's
// account list as one JSON document for its administration pages, numbers
// with notes, the time of day, date and call duration in the tenant's national
// style, and the start and length of a call record.
#pragma once
#include "core/registry.h"

class str;

// ---- what the account list reaches above the configuration ----
// Call control: the dial plan that applies to the account (its
// account_dial_plan_id); 0 for none.
extern provider<int(int account)> dial_plan_of_account;
// Extension call handling: whether the account is in do-not-disturb for the
// calling party (0: its plain state). Without it no account counts as in DND.
extern provider<bool(int account, int caller)> account_in_dnd;

// {"action":"domain-list","accounts":[...],"change":...} with one object per
// account of the tenant (ascending id) whose type equals the filter, every
// account for an empty filter; extensions and service flags carry more members
// when the filter names their type.
str domain_account_list_json(int tenant, const str& type_filter);
// The number alone, or "number (note)".
str number_with_note(const str& number, const str& note);
// Date and time of a stored time (seconds since 1970, optional fraction) in
// the zone, in the tenant's clock form and date order; empty when the time
// cannot be formatted.
str format_time_of_day(int tenant, const str& time, const str& zone, bool with_year, bool with_seconds);
// Seconds as "h:mm:ss", or "mm:ss" under an hour; empty for an empty text. A
// negative number reads as 0.
str format_duration(const str& seconds);
// The cdrt row's start (its s cell) and, for a row with s and c, its duration
// e minus c in seconds; 0 when e lies before c. duration is left alone
// otherwise.
void cdr_row_times(int row, str& start, str& duration);
