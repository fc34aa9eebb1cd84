// The system's own time zones, read once from the text of "timezones.xml" (a
// fixed offset and at most one summer-time period a year each) and every
// UTC/local conversion. Which zone applies to whom is the configuration's
// business (config/time_policy.h). The OS zone data is not used.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <cstdint>
#include <map>

struct timezone_record {
    int32_t gmt_offset = 0;      // seconds east of UTC
    int32_t dst_offset = 0;      // seconds added in summer time; 0: no summer time
    int32_t start_month = 0;     // 1 to 12
    int32_t start_day = 0;       // 1 to 31, or below 1 for a weekday rule
    int32_t start_weekday = 0;   // 1 Sunday ... 7 Saturday
    int32_t start_week = 0;      // 1 to 5, 9 for the last
    int32_t start_time = 0;      // seconds after midnight on the standard clock
    int32_t stop_month = 0;
    int32_t stop_day = 0;
    int32_t stop_weekday = 0;
    int32_t stop_week = 0;
    int32_t stop_time = 0;       // seconds after midnight on the summer clock
    std::map<int, str> day_states;      // per year, filled on first use
    std::map<str, str> extra_values;    // other child elements of the zone, by tag
};

// A broken-down local time; all fields 0 when cleared.
struct local_time_fields {
    int32_t offset = 0;    // seconds applied to UTC, summer time included
    int32_t year = 0;
    int32_t weekday = 0;   // 0 Sunday ... 6 Saturday
    int32_t month = 0;     // 1 to 12
    int32_t day = 0;       // 1 to 31
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t week = 0;      // (local day number since 1970-01-01 + 4) / 7: weeks start on Sunday
};

// Calendar arithmetic (Gregorian everywhere).
bool is_leap_year(int year);
int month_length(int year, int month);              // 31 for a month outside 1 to 12
int64_t days_from_civil(int year, int month, int day);   // days since 1970-01-01; day may overflow the month
int64_t week_number_of_day(int64_t days);           // weeks counted from Sunday 1969-12-28

// Loads the zone table: "GMT" first, then the zones of the text of the system
// file "timezones.xml" (empty: only "GMT"). Runs once per process; later calls
// return at once.
void timezones_read(const str& file_text);
bool timezones_loaded();
// Forgets the table and the dictionary name so that the next timezones_read
// reads again; for tests, which load several files in one process.
void timezones_reset();
// The zone of that name, or nullptr. The record stays valid until timezones_reset.
timezone_record* timezone_find(const str& name);
const std::map<str, timezone_record>& timezone_table();
// Translation section name of the zone lists: "timezones.xml" unless the file's
// root element names another.
const str& timezone_dictionary_name();

// One byte per day of the year: '0' standard time, '1' summer time, '2' summer
// time begins that day, '3' it ends that day. Cached in the record.
str timezone_dst_days(timezone_record& record, int year);

// UTC seconds to local time in the named zone ("GMT" for a name not loaded).
local_time_fields time_to_local_fields(int64_t seconds, const str& zone);
// The UTC fields of a time (offset 0), whatever the zone table holds or
// whether it is loaded yet: for the HTTP and e-mail dates.
local_time_fields utc_time_fields(int64_t seconds);
// Local time in the named zone to UTC seconds (UTC for a name not loaded); 0
// for fields out of range (years 2000 to 2099 only). Local times in the
// skipped hour count as summer time, in the repeated hour as standard time.
int64_t local_time_to_epoch(const str& zone, int year, int month, int day, int hour, int minute, int second);

// The translation of an item of a dictionary section into a language, empty
// when there is none; the web layer's dictionary registers it.
extern provider<str(const str& section, const str& item, const str& language)> dict_translate;

// JSON array of the zones in name order: names alone for an empty language,
// else {name:label} objects with the translated label or the zone's description.
str timezone_list_json(const str& language);
// "M/D HH:MM": the current local date and time in the zone, as zone choices show it.
str timezone_time_label(const str& zone, int64_t now);
