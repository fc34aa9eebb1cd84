// The clock of the service flags: whether a flag is set at a local time text
// ("%d %s %s %s:%s:%s %d", weekday 1 = Sunday) by its weekday schedules, its
// holiday list with the holiday schedule, its day mark and its inversion; the
// same matching on explicit schedules for the specified-hours rules.
#pragma once

#include "storage/column.h"

class str;

bool service_flag_evaluate_at(const str& time_text, int account, bool verbose);
bool service_flag_is_holiday(int account, const str& time_text, const str& list, const str& day_mark);
bool service_flag_schedule_match(int account, const str& time_text, const str& schedule, const str& day_mark);
bool hours_match(int account, const str& time_text, const str& list, const str& sun, const str& mon, const str& tue,
                 const str& wed, const str& thu, const str& fri, const str& sat, const str& day_mark, bool negate);
// Month and day stay empty when the date cannot be read.
void holiday_date_parse(const str& text, str& month, str& day, str& year, str& time);
int time_of_day_seconds(const str& text);
// The srvflags column of the day: sun for 1 to sat for 7; for any other
// number a column without a name, which no table declares.
column service_flag_weekday_column(int weekday);
