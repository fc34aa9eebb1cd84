#include "util/timezone.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "util/xml.h"

provider<str(const str&, const str&, const str&)> dict_translate("dict_translate", provider_need::optional);

namespace {

std::map<str, timezone_record> zones;
bool loaded = false;
const str default_dictionary_name("timezones.xml");
str dictionary_name = default_dictionary_name;
const str gmt_name("GMT");

constexpr int64_t seconds_per_day = 86400;

// Floor division and remainder: local times before 1970 must not produce
// negative hours or fields that run backwards.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

int64_t leap_days_before(int64_t year) {
    int64_t y = year - 1;
    return floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

int64_t days_before_year(int64_t year) { return 365 * (year - 1970) + leap_days_before(year) - leap_days_before(1970); }

bool leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

const int days_before_month_table[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Days of the year before the 1st of the month (1 to 12; 13 gives the year's length).
int days_before_month(int64_t year, int month) {
    if (month < 1) return 0;
    if (month > 13) month = 13;
    return days_before_month_table[month - 1] + (month > 2 && leap(year) ? 1 : 0);
}

// "hours:minutes[:ignored]" as seconds.
int32_t read_clock_time(const str& text) {
    int colon = text.find(':');
    if (colon < 0) return int32_t(int64_t(text.to_int()) * 3600);
    int64_t hours = text.left(colon).to_int();
    int64_t minutes = text.substr(colon + 1).to_int();
    return int32_t(hours * 3600 + minutes * 60);
}

int32_t read_week(const str& text) { return text.equals_nocase("last") ? 9 : text.to_int(); }

// Weeks of the month a rule can mean: 1 to 5, 9 ("last"), and 0 or the unused
// 6 to 8, which never run out and so also give the last such weekday. Any other
// number is a broken file, and the most negative one would overflow the countdown.
bool week_in_range(int32_t week) { return week >= 0 && week <= 9; }

void log_refused_field(const str& zone, const str& tag, const str& text) {
    if (!log_enabled(log_general, 2)) return;
    log_message(log_general, 2, 0,
                format_text("Time zone %s: %s \"%s\" refused, no week of the month",
                            {format_arg_str(zone), format_arg_str(tag), format_arg_str(text)}));
}

void read_zone(const xml_element& zone, str& found) {
    str name = zone.attribute(str("name"));
    timezone_record& r = zones[name];
    found += ' ';
    found += name;
    struct rule_field {
        const char* tag;
        int32_t timezone_record::*field;
        int32_t (*read)(const str&);
        bool (*valid)(int32_t);   // nullptr: every value read is taken
    };
    static int32_t (*const read_int)(const str&) = [](const str& t) { return int32_t(t.to_int()); };
    static const rule_field fields[] = {
        {"gmt_offset", &timezone_record::gmt_offset, read_int, nullptr},
        {"dst_offset", &timezone_record::dst_offset, read_int, nullptr},
        {"dst_start_month", &timezone_record::start_month, read_int, nullptr},
        {"dst_start_day", &timezone_record::start_day, read_int, nullptr},
        {"dst_start_day_of_week", &timezone_record::start_weekday, read_int, nullptr},
        {"dst_start_week_of_month", &timezone_record::start_week, read_week, week_in_range},
        {"dst_start_time", &timezone_record::start_time, read_clock_time, nullptr},
        {"dst_stop_month", &timezone_record::stop_month, read_int, nullptr},
        {"dst_stop_day", &timezone_record::stop_day, read_int, nullptr},
        {"dst_stop_day_of_week", &timezone_record::stop_weekday, read_int, nullptr},
        {"dst_stop_week_of_month", &timezone_record::stop_week, read_week, week_in_range},
        {"dst_stop_time", &timezone_record::stop_time, read_clock_time, nullptr},
    };
    str rest = zone.content_raw();
    while (!rest.empty()) {
        xml_element child(xml_next_element(rest), 0);
        const str tag = child.tag_name();
        if (tag.empty()) continue;
        bool rule = false;
        for (const rule_field& f : fields) {
            if (tag.equals(f.tag)) {
                str text = child.content();
                int32_t value = f.read(text);
                if (f.valid && !f.valid(value)) log_refused_field(name, tag, text);
                else r.*(f.field) = value;
                rule = true;
                break;
            }
        }
        if (!rule) r.extra_values[tag] = child.content();
    }
}

// The day of the month chosen by a rule, as an index into the year, walking
// from `chosen` as the rule says: a fixed day stops at that day; a weekday rule
// stops at the week-th such weekday, or keeps the last one of the month when
// the count never runs out (week 9, 0 or too large).
int choose_day(int64_t year, int first_weekday, int month, int day, int weekday, int week, int chosen) {
    if (month < 1 || month > 12) return chosen;
    int first = days_before_month(year, month);
    int n = month_days[month - 1] + (month == 2 && leap(year) ? 1 : 0);
    int count = week;
    for (int d = 1; d <= n; d++) {
        int b = first + d - 1;
        if (day < 1) {
            int wd = (first_weekday - 1 + b) % 7 + 1;
            if (wd != weekday) continue;
            chosen = b;
            if (count == 1) break;
            // A count of 0 or below never runs out; it is not counted down, so
            // that no week number, however read, can overflow.
            if (count > 1) count--;
        } else if (d == day) {
            chosen = b;
            break;
        }
    }
    return chosen;
}

str compute_day_states(const timezone_record& r, int year) {
    int n = leap(year) ? 366 : 365;
    str days('0', n);
    if (r.dst_offset == 0) return days;
    char* p = days.writable_data();
    int64_t d0 = days_before_year(year);
    int first_weekday = int(floor_mod(d0 + 4, 7)) + 1;
    if (r.stop_month < r.start_month) {
        for (int i = 0; i < n; i++) p[i] = '1';
    }
    int chosen = choose_day(year, first_weekday, r.start_month, r.start_day, r.start_weekday, r.start_week, 0);
    p[chosen] = '2';
    for (int i = chosen + 1; i < n; i++) p[i] = '1';
    chosen = choose_day(year, first_weekday, r.stop_month, r.stop_day, r.stop_weekday, r.stop_week, chosen);
    p[chosen] = '3';
    for (int i = chosen + 1; i < n && p[i] != '2'; i++) p[i] = '0';
    return days;
}

// The cached day states of a year, computed on first use. A reference, so
// that a conversion reads one byte without touching the string's count.
const str& day_states_of(timezone_record& r, int year) {
    auto it = r.day_states.find(year);
    if (it == r.day_states.end()) it = r.day_states.emplace(year, compute_day_states(r, year)).first;
    return it->second;
}

// Summer time at day index `yday` of the year, `s` seconds after local midnight
// (standard clock)?
bool in_summer_time(timezone_record& r, int year, int64_t yday, int64_t s) {
    const str& states = day_states_of(r, year);
    if (yday < 0 || yday >= states.length()) return false;
    switch (states.at(int(yday))) {
    case '1': return true;
    case '2': return s >= r.start_time;
    case '3': return s < int64_t(r.stop_time) - r.dst_offset;
    default: return false;
    }
}

// The year holding a day number, corrected from a guess (which is usually right).
int64_t year_of_day(int64_t days, int64_t guess) {
    int64_t year = guess;
    while (days_before_year(year) > days) year--;
    while (days_before_year(year + 1) <= days) year++;
    return year;
}

// The guess from the mean Gregorian year.
int64_t year_of_day(int64_t days) { return year_of_day(days, 1970 + floor_div(days * 400, 146097)); }

// The fields of second s (0 to 86399) of a day number in the year given, with
// the offset applied.
local_time_fields fields_of_day(int64_t days, int64_t year, int64_t s, int64_t offset) {
    local_time_fields f;
    int64_t yday = days - days_before_year(year);
    int month = 1;
    while (month < 12 && yday >= days_before_month(year, month + 1)) month++;
    yday -= days_before_month(year, month);
    f.offset = int32_t(offset);
    f.year = int32_t(year);
    f.weekday = int32_t(floor_mod(days + 4, 7));
    f.month = month;
    f.day = int32_t(yday + 1);
    f.hour = int32_t(s / 3600);
    f.minute = int32_t(s % 3600 / 60);
    f.second = int32_t(s % 60);
    f.week = int32_t(floor_div(days + 4, 7));
    return f;
}

}  // namespace

bool is_leap_year(int year) { return leap(year); }

int month_length(int year, int month) {
    if (month < 1 || month > 12) return 31;
    return month_days[month - 1] + (month == 2 && leap(year) ? 1 : 0);
}

int64_t days_from_civil(int year, int month, int day) {
    int64_t y = year;
    int64_t m = month;
    // Months outside 1 to 12 carry into the year, so that any fields give a day.
    y += floor_div(m - 1, 12);
    m = floor_mod(m - 1, 12) + 1;
    return days_before_year(y) + days_before_month(y, int(m)) + day - 1;
}

int64_t week_number_of_day(int64_t days) { return floor_div(days + 4, 7); }

void timezones_read(const str& text) {
    if (loaded) return;
    loaded = true;
    zones[gmt_name] = timezone_record();
    if (text.empty()) return;
    xml_element root(text, 1);
    if (!root.tag_name().equals("timezones")) return;
    str dict = root.attribute(str("dict"));
    if (!dict.empty()) dictionary_name = dict;
    str found;
    str rest = root.content_raw();
    while (!rest.empty()) {
        xml_element child(xml_next_element(rest), 0);
        if (child.tag_name().equals("zone")) read_zone(child, found);
    }
    if (!found.empty()) LOG_AT(log_general, 7, 0, format_text("Found time zones%s", {format_arg_str(found)}));
}

bool timezones_loaded() { return loaded; }

void timezones_reset() {
    zones.clear();
    loaded = false;
    dictionary_name = default_dictionary_name;
}

timezone_record* timezone_find(const str& name) {
    auto it = zones.find(name);
    return it == zones.end() ? nullptr : &it->second;
}

const std::map<str, timezone_record>& timezone_table() { return zones; }

const str& timezone_dictionary_name() { return dictionary_name; }

str timezone_dst_days(timezone_record& record, int year) { return day_states_of(record, year); }

local_time_fields time_to_local_fields(int64_t seconds, const str& zone) {
    timezone_record* r = timezone_find(zone);
    if (!r) r = timezone_find(gmt_name);
    if (!r) return local_time_fields();
    int64_t offset = r->gmt_offset;
    // 64-bit throughout: times past 2038 are ordinary here. The sum wraps
    // rather than overflowing for values no caller produces.
    int64_t local = int64_t(uint64_t(seconds) + uint64_t(offset));
    int64_t days = floor_div(local, seconds_per_day);
    int64_t s = local - days * seconds_per_day;
    int64_t year = year_of_day(days);
    if (r->dst_offset != 0 && in_summer_time(*r, int(year), days - days_before_year(year), s)) {
        s += r->dst_offset;
        offset += r->dst_offset;
        // Summer time may carry the clock into the next day (or, with a
        // negative summer offset, back into the day before).
        days += floor_div(s, seconds_per_day);
        s = floor_mod(s, seconds_per_day);
        year = year_of_day(days, year);
    }
    return fields_of_day(days, year, s, offset);
}

local_time_fields utc_time_fields(int64_t seconds) {
    int64_t days = floor_div(seconds, seconds_per_day);
    return fields_of_day(days, year_of_day(days), seconds - days * seconds_per_day, 0);
}

int64_t local_time_to_epoch(const str& zone, int year, int month, int day, int hour, int minute, int second) {
    if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59) {
        return 0;
    }
    // 31 February is not refused: it counts on into March.
    int64_t yday = days_before_month(year, month) + day - 1;
    int64_t local_seconds = int64_t(hour) * 3600 + minute * 60 + second;
    int64_t r = (days_before_year(year) + yday) * seconds_per_day + local_seconds;
    timezone_record* z = timezone_find(zone);
    if (!z) return r;
    r -= z->gmt_offset;
    if (z->dst_offset != 0 && in_summer_time(*z, year, yday, local_seconds)) r -= z->dst_offset;
    return r;
}

str timezone_list_json(const str& language) {
    str items;
    const str section("timezones");
    const str description("description");
    for (const auto& [name, record] : zones) {
        if (!items.empty()) items += ',';
        if (language.empty()) {
            items += format_text("%j", {format_arg_str(name)});
            continue;
        }
        str label = dict_translate(section, name.to_upper(), language);
        if (label.empty()) {
            auto it = record.extra_values.find(description);
            if (it != record.extra_values.end()) label = it->second;
        }
        items += format_text("{%j:%j}", {format_arg_str(name), format_arg_str(label)});
    }
    return format_text("[%s]", {format_arg_str(items)});
}

str timezone_time_label(const str& zone, int64_t now) {
    local_time_fields f = time_to_local_fields(now, zone);
    return format_text("%d/%d %s:%s", {format_arg_int(f.month), format_arg_int(f.day), format_arg_str(str(f.hour, 2)),
                                       format_arg_str(str(f.minute, 2))});
}
