/*
 * Turns epoch seconds into the date texts used by protocols and people, reads one family of them
 * back, and steps calendar dates by a day. The formatters first split the seconds into fields, in
 * UTC or in a named zone, and then lay those fields out. Stepping works on year, month and day
 * alone, with 8-character day keys or whole field sets converted on the way in and out. Only
 * http_date_now keeps state between calls.
 */
#include "util/date_format.h"
#include "core/clock.h"
#include "core/format.h"
#include "util/timezone.h"

namespace {

const char* const weekday_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct ymd {
    int year;
    int month;
    int day;
};

// The day is filled in last, because its value depends on the month and year just stepped to:
// 20240101 goes to month 12 of 2023 and takes that month's length.
ymd previous_day(ymd d) {
    if (d.day > 1) {
        d.day--;
        return d;
    }
    if (d.month <= 1) {
        d.month = 12;
        d.year--;
    } else {
        d.month--;
    }
    d.day = month_length(d.year, d.month);
    return d;
}

ymd next_day(ymd d) {
    // A day at or beyond the month's end becomes 1, which is also the signal to move the month on.
    d.day = d.day < month_length(d.year, d.month) ? d.day + 1 : 1;
    // Whenever the new day is the 1st the month moves on, so a day of 0 steps
    // to the 1st of the next month.
    if (d.day != 1) return d;
    if (d.month >= 12) {
        d.month = 1;
        d.year++;
    } else {
        d.month++;
    }
    return d;
}

// Reads by fixed position: four characters of year, two of month, two of day. The numbers are not
// checked here, so the stepping functions take them as they come.
ymd read_day_key(const str& key) { return {key.substr(0, 4).to_int(), key.substr(4, 2).to_int(), key.substr(6, 2).to_int()}; }

str write_day_key(const ymd& d) {
    return format_text("%04d%02d%02d", {format_arg_int(d.year), format_arg_int(d.month), format_arg_int(d.day)});
}

// The fields moved to another date: the weekday and the week number are taken
// from the new date, so that a schedule checked on the moved fields sees the
// day it is.
local_time_fields with_date(const local_time_fields& fields, const ymd& d) {
    // The copy carries over the time of day and whatever else the fields hold; only the date and
    // what follows from it are replaced.
    local_time_fields f = fields;
    f.year = d.year;
    f.month = d.month;
    f.day = d.day;
    int64_t days = days_from_civil(d.year, d.month, d.day);
    // Day 0, 1 January 1970, was a Thursday, which is 4 when Sunday is 0. The remainder is
    // negative for earlier dates: day -5 gives -1, corrected to 6, a Saturday.
    int64_t weekday = (days + 4) % 7;
    f.weekday = int32_t(weekday < 0 ? weekday + 7 : weekday);
    f.week = int32_t(week_number_of_day(days));
    return f;
}

}  // namespace

// Counts from 1 for Sunday, while the fields count from 0, so callers add 1. A number outside 1 to
// 7 yields "Sun".
str weekday_name(int n) { return str(n >= 2 && n <= 7 ? weekday_names[n - 1] : weekday_names[0]); }

// December doubles as the answer for any number outside 1 to 12.
str month_name(int n) { return str(n >= 1 && n <= 11 ? month_names[n - 1] : month_names[11]); }

str format_http_date(int64_t seconds) {
    // The day has two digits, as the HTTP date format requires.
    local_time_fields f = utc_time_fields(seconds);
    return format_text("%s, %02d %s %d %02d:%02d:%02d GMT",
                       {format_arg_str(weekday_name(f.weekday + 1)), format_arg_int(f.day),
                        format_arg_str(month_name(f.month)), format_arg_int(f.year), format_arg_int(f.hour),
                        format_arg_int(f.minute), format_arg_int(f.second)});
}

str http_date_now() {
    static int64_t made_for = -1;
    static str text;
    // The text changes only once a second, so calls within the same second reuse the stored one.
    // The initial -1 makes the first call build it.
    int64_t now = int64_t(usec_time::now().seconds());
    if (now != made_for) {
        text = format_http_date(now);
        made_for = now;
    }
    return text;
}

str format_time_gmt_month_first(int64_t seconds) {
    local_time_fields f = utc_time_fields(seconds);
    return format_text("%s, %02d %d %02d:%02d:%02d GMT",
                       {format_arg_str(month_name(f.month)), format_arg_int(f.day), format_arg_int(f.year),
                        format_arg_int(f.hour), format_arg_int(f.minute), format_arg_int(f.second)});
}

// Accepts both the weekday-first and the month-first layout and answers -1 for anything it cannot
// read. Whatever follows the clock, such as a zone word, is not looked at, and the time is taken
// as GMT.
int64_t parse_gmt_date(const str& text) {
    // The words up to the time, runs of blanks counting as one.
    str words[5];
    int n = 0, i = 0, length = text.length();
    while (n < 5) {
        while (i < length && text.at(i) == ' ') i++;
        if (i >= length) break;
        int start = i;
        while (i < length && text.at(i) != ' ') i++;
        words[n++] = text.substr(start, i - start);
    }
    auto month_of = [](const str& name) {
        for (int m = 0; m < 12; m++)
            if (name.equals(str(month_names[m]))) return m + 1;
        return 0;
    };
    // Answers -1 for an empty, overlong or non-digit word, which the range checks below then
    // reject. The length limit also keeps the number far from overflowing.
    auto number = [](const str& digits, int most) {
        if (digits.empty() || digits.length() > most) return -1;
        for (int k = 0; k < digits.length(); k++)
            if (digits.at(k) < '0' || digits.at(k) > '9') return -1;
        return digits.to_int();
    };
    // Weekday first: "Tue, 05 Mar 2024 07:04:09"; month first: "Mar, 05 2024 07:04:09".
    if (n < 4 || words[0].length() != 4 || words[0].at(3) != ',') return -1;
    str head = words[0].left(3);
    bool weekday_first = false;
    // No weekday shares its short name with a month, so the first word alone settles the layout.
    // The weekday is not compared with the date.
    for (const char* name : weekday_names) weekday_first |= head.equals(str(name));
    if (weekday_first && n < 5) return -1;
    int month = month_of(weekday_first ? words[2] : head);
    // The day is the second word in both layouts; the year and the clock stand one word later when
    // a weekday leads.
    int day = number(words[1], 2);
    int year = number(words[weekday_first ? 3 : 2], 4);
    const str& clock = words[weekday_first ? 4 : 3];
    // The order matters: an unknown month is rejected before month_length is asked about it, and
    // the clock's length is known before its colons are looked up.
    if (month == 0 || day < 1 || day > month_length(year, month) || year < 1970 || clock.length() != 8 ||
        clock.at(2) != ':' || clock.at(5) != ':')
        return -1;
    int hour = number(clock.left(2), 2), minute = number(clock.substr(3, 2), 2), second = number(clock.substr(6, 2), 2);
    // Second 60 is let through for leap seconds, and the sum below makes it equal to the first
    // second of the next minute.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return -1;
    // Days, hours and minutes are folded in turn: 2 January 1970 01:01:01 is ((24 + 1) * 60 + 1) *
    // 60 + 1 = 90061.
    return ((days_from_civil(year, month, day) * 24 + hour) * 60 + minute) * 60 + second;
}

str format_email_date(int64_t seconds) {
    local_time_fields f = utc_time_fields(seconds);
    str clock = format_text("%s:%s:%s", {format_arg_str(str(f.hour, 2)), format_arg_str(str(f.minute, 2)),
                                         format_arg_str(str(f.second, 2))});
    // In mail dates the zone -0000 marks a UTC time that says nothing about the sender's local
    // zone.
    return format_text("%s, %s %s %s %s -0000",
                       {format_arg_str(weekday_name(f.weekday + 1)), format_arg_str(str(f.day, 2)),
                        format_arg_str(month_name(f.month)), format_arg_str(str(f.year, 4)), format_arg_str(clock)});
}

str format_rfc3339_utc(int64_t seconds) {
    local_time_fields f = utc_time_fields(seconds);
    return format_text("%04d-%02d-%02dT%02d:%02d:%02dZ",
                       {format_arg_int(f.year), format_arg_int(f.month), format_arg_int(f.day), format_arg_int(f.hour),
                        format_arg_int(f.minute), format_arg_int(f.second)});
}

// The closing number is the weekday from 1 for Sunday to 7 for Saturday, in the given zone and not
// in UTC.
str format_time_numeric_weekday(int64_t seconds, const str& zone) {
    local_time_fields f = time_to_local_fields(seconds, zone);
    return format_text("%d %s %s %s:%s:%s %d",
                       {format_arg_int(f.year), format_arg_str(str(f.month, 2)), format_arg_str(str(f.day, 2)),
                        format_arg_str(str(f.hour, 2)), format_arg_str(str(f.minute, 2)),
                        format_arg_str(str(f.second, 2)), format_arg_int(f.weekday + 1)});
}

str format_date_yyyymmdd(int64_t seconds, const str& zone) {
    local_time_fields f = time_to_local_fields(seconds, zone);
    return write_day_key({f.year, f.month, f.day});
}

str date_yyyymmdd_previous_day(const str& key) { return write_day_key(previous_day(read_day_key(key))); }

str date_yyyymmdd_next_day(const str& key) { return write_day_key(next_day(read_day_key(key))); }

// Hour, minute and second stay as they are, so this is the same clock time a day earlier, not a
// point 86400 seconds back.
local_time_fields local_fields_previous_day(const local_time_fields& fields) {
    return with_date(fields, previous_day({fields.year, fields.month, fields.day}));
}

local_time_fields local_fields_next_day(const local_time_fields& fields) {
    return with_date(fields, next_day({fields.year, fields.month, fields.day}));
}

usec_time local_day_start(int64_t seconds, const str& zone, int& year, int& month, int& day) {
    local_time_fields f = time_to_local_fields(seconds, zone);
    year = f.year;
    month = f.month;
    day = f.day;
    // Midnight is converted from the date itself instead of subtracting the hours passed, since on
    // a day when the zone's offset changes the clock does not show the time elapsed since
    // midnight.
    return usec_time::from_seconds(uint64_t(local_time_to_epoch(zone, f.year, f.month, f.day, 0, 0, 0)));
}

str format_clock_time_as(const local_time_fields& fields, clock_form form) {
    int h = fields.hour;
    int mi = fields.minute;
    int s = fields.second;
    if (form != clock_form::twelve_hour) {
        return format_text("%d:%02d:%02d", {format_arg_int(h), format_arg_int(mi), format_arg_int(s)});
    }
    // Hours 0 and 12 both show as 12 and need their own cases: 00:05:09 becomes 12:05:09A,
    // 12:05:09 becomes 12:05:09P and 13:05:09 becomes 1:05:09P.
    if (h == 0) return format_text("12:%02d:%02dA", {format_arg_int(mi), format_arg_int(s)});
    if (h < 12) return format_text("%d:%02d:%02dA", {format_arg_int(h), format_arg_int(mi), format_arg_int(s)});
    if (h == 12) return format_text("12:%02d:%02dP", {format_arg_int(mi), format_arg_int(s)});
    return format_text("%d:%02d:%02dP", {format_arg_int(h - 12), format_arg_int(mi), format_arg_int(s)});
}

str format_local_date_as(const local_time_fields& fields, date_order order) {
    if (order == date_order::month_day_year) {
        return format_text("%d/%d/%d", {format_arg_int(fields.month), format_arg_int(fields.day), format_arg_int(fields.year)});
    }
    // Any order other than the two slashed ones gets dots. 5 March 2024 reads 3/5/2024, 5/3/2024
    // or 5.3.2024, without leading zeros.
    const char* form = order == date_order::day_month_year ? "%d/%d/%d" : "%d.%d.%d";
    return format_text(form, {format_arg_int(fields.day), format_arg_int(fields.month), format_arg_int(fields.year)});
}
