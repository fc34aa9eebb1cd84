// Every fixed text form of dates and times the system writes: HTTP and e-mail
// dates (UTC), the numeric form schedules take apart, the YYYYMMDD day key with
// its calendar steps, and the clock time and date in the order of a country.
#pragma once
#include "core/str.h"
#include <cstdint>

class usec_time;
struct local_time_fields;

// English abbreviations: weekday 1 Sunday ... 7 Saturday (anything else
// "Sun"), month 1 ... 12 (anything else "Dec").
str weekday_name(int n);
str month_name(int n);

// "Tue, 05 Mar 2024 07:04:09 GMT": the Date of SIP messages and HTTP
// replies, and the date signed requests carry and sign. The day has two
// digits, as RFC 3261 and RFC 7231 write it.
str format_http_date(int64_t seconds);
// That form of the current second, made once a second (the control thread's:
// every HTTP reply and the first answer of every registration carry it).
str http_date_now();
// "Mar, 05 2024 07:04:09 GMT": month first, no weekday; the date web files
// from the disk report and stored pages carry (Last-Modified).
str format_time_gmt_month_first(int64_t seconds);
// The time of a GMT date in either form above, its day in two digits or in
// one (the form written before, which stored stamps and clients that kept a
// Last-Modified may still hold) or padded with a blank (the build date);
// what follows the time is not read. -1 for a text of neither form.
int64_t parse_gmt_date(const str& text);
// "Tue, 05 Mar 2024 07:04:09 -0000": the e-mail Date header.
str format_email_date(int64_t seconds);
// "2024-03-05T07:08:09Z": the RFC 3339 UTC time of XML documents and reports.
str format_rfc3339_utc(int64_t seconds);
// "2024 03 05 07:04:09 3": local time with the weekday 1 (Sunday) ... 7.
str format_time_numeric_weekday(int64_t seconds, const str& zone);
// "20240305": the local day key.
str format_date_yyyymmdd(int64_t seconds, const str& zone);
// The day key one calendar day before or after; fields that do not read count as 0.
str date_yyyymmdd_previous_day(const str& key);
str date_yyyymmdd_next_day(const str& key);
// The fields one calendar day before or after, weekday and week number
// following the date; the time of day and the offset are kept.
local_time_fields local_fields_previous_day(const local_time_fields& fields);
local_time_fields local_fields_next_day(const local_time_fields& fields);
// The local date of the time (out parameters) and the time of its local
// midnight; the time value 0 for a date outside 2000 to 2099.
usec_time local_day_start(int64_t seconds, const str& zone, int& year, int& month, int& day);
// The forms of a clock time and of a date; which one a tenant uses is decided
// by the configuration (config/time_policy.h).
enum class clock_form : uint8_t { twenty_four_hour, twelve_hour };
enum class date_order : uint8_t { month_day_year, day_month_year, day_dot_month_dot_year };
// Time of day with seconds, 12-hour ("1:07:02P") or 24-hour ("13:07:02").
str format_clock_time_as(const local_time_fields& fields, clock_form form);
// Date as 3/5/2024 (month first), 5/3/2024 (day first) or 5.3.2024.
str format_local_date_as(const local_time_fields& fields, date_order order);
