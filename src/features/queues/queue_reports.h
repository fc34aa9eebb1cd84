// The queue report of one or more days of a tenant's queues, as the variables
// of the report e-mail: totals, maxima and averages of the durations, counts
// by outcome, abandon and availability figures, wrap-up categories, one line
// per call (comma-separated for "txt", else HTML rows) and one row per agent
// with the agent's work timeline of the last day.
#pragma once
#include "core/str.h"
#include <map>
#include <vector>

void acd_queue_report(const std::vector<int>& queues, std::map<str, str>& variables, int days, const str& format);
// Empty for 0, else decimal seconds.
str acd_seconds_cell(int seconds);
// "%02d:%02d", or with twelve_hour "%2d:%02dA"/"%2d:%02dP" (minute 1440 is "12:00A").
str acd_minute_of_day_text(int minutes, bool twelve_hour);
// The report's date ("us", "uk", else dotted) with or without the year, and time.
str report_date_text(const str& date_format, int month, int day, int year, bool with_year);
// "12:05A", "3:07P" in the 12-hour form, " 9:30" in the 24-hour form.
str report_time_of_day(bool twelve_hour, int hour, int minute);
// "%d:%02d" of the local hour and minute of a stored time value in the zone.
str report_clock_text(const str& zone, const str& time_value);
// In double quotes with inner quotes doubled when it holds a comma, a quote, CR or LF.
str csv_field(const str& text);
