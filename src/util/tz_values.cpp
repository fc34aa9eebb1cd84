/*
 * Writes one zone's record in the notations that templates and scripts ask for. A placeholder name
 * passes three stages in a fixed order: whole names in lower case, names whose first word takes
 * arguments, and last the zone's extra values. A stage returns false to hand the name on; true
 * with an empty result ends the search, so "dst-treq" stays empty in a zone without summer time.
 * Both ends of the summer-time rule go through the same rule_end form, so that start and stop are
 * written alike. The export skips the notations and hands over the plain numbers.
 */
#include "util/tz_values.h"
#include "core/escape.h"
#include "core/format.h"
#include "util/timezone.h"

provider<str(const str&)> ntp_server_address("ntp_server_address", provider_need::required);

namespace {

// One end of the summer-time rule.
struct rule_end {
    int month;
    int day;       // below 1: weekday rule
    int weekday;   // 1 Sunday ... 7 Saturday
    int week;      // 1 to 5, 9 last
    int time;      // seconds after midnight
};

// The list is positional: a member moved or added in rule_end has to move here and in stop_of as
// well.
rule_end start_of(const timezone_record& r) {
    return {r.start_month, r.start_day, r.start_weekday, r.start_week, r.start_time};
}

rule_end stop_of(const timezone_record& r) { return {r.stop_month, r.stop_day, r.stop_weekday, r.stop_week, r.stop_time}; }

// Moves Sunday from the front of the week to its end: 1 becomes 7, 2 (Monday) becomes 1 and 7
// (Saturday) becomes 6.
int monday_based(int weekday) { return weekday < 2 ? weekday + 6 : weekday - 1; }
// Folds the record's 9 for "last" into 5, the highest week dst_treq writes; 1 to 4 pass unchanged.
int week_clamped(int week) { return week < 5 ? week : 5; }
// Here 9 becomes -1 while 5 stays 5, so dst_spa keeps a fifth week and the last week apart.
int week_or_last(int week) { return week > 5 ? -1 : week; }
int hours_of(int t) { return t / 3600; }
// The operators run left to right: 12600 % 3600 is 1800, and 1800 / 60 gives 30. A negative t
// would give negative minutes, which is why the offset writers pass it through abs_of first.
int minutes_of(int t) { return t % 3600 / 60; }
int seconds_of(int t) { return t % 60; }
int abs_of(int v) { return v < 0 ? -v : v; }

str number(int v) { return str(v); }
str yes_no(bool b) { return b ? str("1") : str("0"); }
str two_digits(int v) { return str(v, 2); }

// The start day alone decides, and the writers use the answer for both ends. A record without any
// rule has start_day 0 and therefore counts as a weekday rule.
bool weekday_rule(const timezone_record& r) { return r.start_day < 1; }

// "dst-start-<suffix>" and "dst-stop-<suffix>".
bool rule_end_value(const rule_end& e, const str& suffix, str& out) {
    // Leaves out untouched for an unknown suffix. "day" is empty under a weekday rule, where
    // "day0" still writes the stored number. "hour" is the hour part alone, while "mins" and
    // "secs" count from midnight: 9000 gives 2, 150 and 9000. "wday0" shifts the weekday to 0 for
    // Sunday through 6 for Saturday, and "last" is 1 for week 9 but 0 for week 5.
    if (suffix.equals("month")) out = number(e.month);
    else if (suffix.equals("day")) out = e.day >= 1 ? number(e.day) : str();
    else if (suffix.equals("day0")) out = number(e.day);
    else if (suffix.equals("dayp")) out = (e.day >= 1 && e.day <= 5) ? number(7 * e.day - 6) : str();
    else if (suffix.equals("hour")) out = number(hours_of(e.time));
    else if (suffix.equals("secs")) out = number(e.time);
    else if (suffix.equals("mins")) out = number(e.time / 60);
    else if (suffix.equals("time")) out = two_digits(hours_of(e.time)) + str(':') + two_digits(minutes_of(e.time));
    else if (suffix.equals("wday")) out = number(e.weekday);
    else if (suffix.equals("wday0")) out = number((e.weekday + 6) % 7);
    else if (suffix.equals("last")) out = yes_no(e.week > 5);
    else if (suffix.equals("week")) out = number(e.week);
    else return false;
    return true;
}

// No plus sign is written and the hours are not padded: 19800 gives "5:30" and -12600 gives
// "-3:30".
str gmt_hour_minute(int g) {
    // The sign is written apart from the hours, so that -0:30 keeps its minus.
    return format_text("%s%d:%s", {format_arg_cstr(g < 0 ? "-" : ""), format_arg_int(hours_of(abs_of(g))),
                                   format_arg_str(two_digits(minutes_of(abs_of(g))))});
}

// Minutes appear only when there are some: 3600 gives "UTC+1", -12600 gives "UTC-3:30", and 0
// gives the bare name without a sign.
str utc_string(int g) {
    if (g == 0) return str("UTC");
    const char* sign = g > 0 ? "UTC+" : "UTC-";
    int a = abs_of(g);
    if (minutes_of(a) == 0) return format_text("%s%d", {format_arg_cstr(sign), format_arg_int(hours_of(a))});
    return format_text("%s%d:%02d", {format_arg_cstr(sign), format_arg_int(hours_of(a)), format_arg_int(minutes_of(a))});
}

// One string for the whole rule: the seconds added, then the start and the stop, each with its
// time. Empty without summer time, so a template line built on it has no value there.
str dst_treq(const timezone_record& r) {
    if (r.dst_offset == 0) return str();
    rule_end a = start_of(r), b = stop_of(r);
    if (weekday_rule(r)) {
        // Order is month.week.weekday. The last Sunday of March at 7200 (month 3, week 9, weekday
        // 1) becomes "03.05.07 02:00:00".
        return format_text("%d %02d.%02d.%02d %02d:%02d:%02d %02d.%02d.%02d %02d:%02d:%02d",
                           {format_arg_int(r.dst_offset), format_arg_int(a.month), format_arg_int(week_clamped(a.week)),
                            format_arg_int(monday_based(a.weekday)), format_arg_int(hours_of(a.time)),
                            format_arg_int(minutes_of(a.time)), format_arg_int(seconds_of(a.time)),
                            format_arg_int(b.month), format_arg_int(week_clamped(b.week)),
                            format_arg_int(monday_based(b.weekday)), format_arg_int(hours_of(b.time)),
                            format_arg_int(minutes_of(b.time)), format_arg_int(seconds_of(b.time))});
    }
    // A fixed date is written day first, unlike the weekday form: 31 March becomes "31.03".
    return format_text("%d %02d.%02d %02d:%02d:%02d %02d.%02d %02d:%02d:%02d",
                       {format_arg_int(r.dst_offset), format_arg_int(a.day), format_arg_int(a.month),
                        format_arg_int(hours_of(a.time)), format_arg_int(minutes_of(a.time)),
                        format_arg_int(seconds_of(a.time)), format_arg_int(b.day), format_arg_int(b.month),
                        format_arg_int(hours_of(b.time)), format_arg_int(minutes_of(b.time)),
                        format_arg_int(seconds_of(b.time))});
}

// The sign sits in the chosen format, so the numbers must be positive: -12600 gives "GMT-03:30".
// Zero takes the plus form, "GMT+00:00".
str zone_spa(int g) {
    int a = abs_of(g);
    return format_text(g < 0 ? "GMT-%02d:%02d" : "GMT+%02d:%02d", {format_arg_int(hours_of(a)), format_arg_int(minutes_of(a))});
}

str dst_spa(const timezone_record& r) {
    if (r.dst_offset == 0) return str();
    rule_end a = start_of(r), b = stop_of(r);
    int save = r.dst_offset / 3600;
    if (weekday_rule(r)) {
        // With the last Sundays of March at 7200 and October at 10800 and an offset of 3600 this
        // gives "start=3/-1/7/2:0;end=10/-1/7/3:0;save=1".
        return format_text("start=%d/%d/%d/%d:%d;end=%d/%d/%d/%d:%d;save=%d",
                           {format_arg_int(a.month), format_arg_int(week_or_last(a.week)),
                            format_arg_int(monday_based(a.weekday)), format_arg_int(hours_of(a.time)),
                            format_arg_int(minutes_of(a.time)), format_arg_int(b.month), format_arg_int(week_or_last(b.week)),
                            format_arg_int(monday_based(b.weekday)), format_arg_int(hours_of(b.time)),
                            format_arg_int(minutes_of(b.time)), format_arg_int(save)});
    }
    // The short form without minutes needs both ends on a full hour; if one end has minutes, both
    // are written with them. The 0 in the weekday place marks a plain date, as in
    // "start=3/31/0/2".
    if (a.time % 3600 == 0 && b.time % 3600 == 0) {
        return format_text("start=%d/%d/0/%d;end=%d/%d/0/%d;save=%d",
                           {format_arg_int(a.month), format_arg_int(a.day), format_arg_int(hours_of(a.time)),
                            format_arg_int(b.month), format_arg_int(b.day), format_arg_int(hours_of(b.time)),
                            format_arg_int(save)});
    }
    return format_text("start=%d/%d/0/%d:%d;end=%d/%d/0/%d:%d;save=%d",
                       {format_arg_int(a.month), format_arg_int(a.day), format_arg_int(hours_of(a.time)),
                        format_arg_int(minutes_of(a.time)), format_arg_int(b.month), format_arg_int(b.day),
                        format_arg_int(hours_of(b.time)), format_arg_int(minutes_of(b.time)), format_arg_int(save)});
}

// Like utc_string without the letters: 20700 gives "+5:45", -18000 gives "-5", and zero is a plain
// "0" with no sign.
str yealink_time_zone(int g) {
    if (g == 0) return str("0");
    const char* sign = g > 0 ? "+" : "-";
    int a = abs_of(g);
    if (minutes_of(a) == 0) return format_text("%s%d", {format_arg_cstr(sign), format_arg_int(hours_of(a))});
    return format_text("%s%d:%02d", {format_arg_cstr(sign), format_arg_int(hours_of(a)), format_arg_int(minutes_of(a))});
}

// The kind of the start rule chooses the form for both ends.
str yealink_rule_time(const timezone_record& r, const rule_end& e) {
    // A weekday rule takes four parts and a date three: 31 March at 7200 gives "3/31/2".
    if (weekday_rule(r)) {
        return format_text("%d/%d/%d/%d", {format_arg_int(e.month), format_arg_int(e.week),
                                            format_arg_int(monday_based(e.weekday)), format_arg_int(hours_of(e.time))});
    }
    return format_text("%d/%d/%d", {format_arg_int(e.month), format_arg_int(e.day), format_arg_int(hours_of(e.time))});
}

// Placeholders matched by their whole lower-cased name.
bool whole_name_value(const timezone_record& r, const str& name, const str& phone_adr, str& out) {
    static const str start_prefix("dst-start-"), stop_prefix("dst-stop-");
    // A known prefix settles which end is meant, but an unknown suffix still returns false, so the
    // zone's extra values may answer such a name.
    if (name.starts_with(start_prefix)) return rule_end_value(start_of(r), name.substr(start_prefix.length()), out);
    if (name.starts_with(stop_prefix)) return rule_end_value(stop_of(r), name.substr(stop_prefix.length()), out);
    int g = r.gmt_offset, d = r.dst_offset;
    // The divided offsets count quarter hours ("gmt-offset4") and minutes ("gmt-offsetm"): 20700
    // gives 23 and 345. "dst-fixed" and "dst-yealink-time-type" are opposites, both taken from the
    // start day.
    if (name.equals("ntp-adr")) out = ntp_server_address(phone_adr);
    else if (name.equals("gmt-offset")) out = number(g);
    else if (name.equals("gmt-offset4")) out = number(g / 900);
    else if (name.equals("gmt-offsetm")) out = number(g / 60);
    else if (name.equals("gmt-hourminute")) out = gmt_hour_minute(g);
    else if (name.equals("utc-string")) out = utc_string(g);
    else if (name.equals("dst-fixed")) out = yes_no(r.start_day > 0);
    else if (name.equals("dst-enabled")) out = yes_no(d > 0);
    else if (name.equals("dst-offset")) out = number(d);
    else if (name.equals("dst-offsetm")) out = number(d / 60);
    else if (name.equals("dst-treq") || name.equals("dst-quilm")) out = dst_treq(r);
    else if (name.equals("zone-spa")) out = zone_spa(g);
    else if (name.equals("dst-spa")) out = dst_spa(r);
    else if (name.equals("dst-yealink-time-zone")) out = yealink_time_zone(g);
    else if (name.equals("dst-yealink-time-type")) out = yes_no(weekday_rule(r));
    else if (name.equals("dst-yealink-start-time")) out = yealink_rule_time(r, start_of(r));
    else if (name.equals("dst-yealink-stop-time")) out = yealink_rule_time(r, stop_of(r));
    else if (name.equals("dst-yealink-offset")) out = number(d / 60);
    else return false;
    return true;
}

// Device zone codes by offset; 15 (UTC) for an offset not listed.
int gmt_hour_m3(int g) {
    static const int codes[][2] = {
        {-43200, 0},  {-39600, 1},  {-36000, 2},  {-32400, 3},  {-28800, 4},  {-25200, 5},  {-21600, 6},
        {-18000, 7},  {-14400, 9},  {-12600, 8},  {-10800, 11}, {-9000, 10},  {-7200, 13},  {-5400, 12},
        {-3600, 14},  {0, 15},      {3600, 16},   {7200, 17},   {10800, 18},  {12600, 19},  {14400, 20},
        {16200, 21},  {18000, 22},  {19800, 23},  {20700, 24},  {21600, 25},  {23400, 26},  {25200, 27},
        {28800, 28},  {32400, 29},  {34200, 30},  {36000, 31},  {39600, 32},  {43200, 33},  {46800, 34},
    };
    // Only an exact match counts: 20700 gives 24, while 20000 matches no pair and ends at 15.
    for (const auto& c : codes)
        if (c[0] == g) return c[1];
    return 15;
}

// "enum <default> <zone>=<value> ...": the value paired with the zone, else the
// default; values are form-decoded so that "+" carries a blank.
str enum_value(const str& zone, const str& placeholder, const str& blank) {
    // Word 0 is "enum" and word 1 the default, so the pairs begin at 2. The first empty word ends
    // the list, and the first pair for the zone wins.
    for (int i = 2;; i++) {
        str w = placeholder.word(i, blank);
        if (w.empty()) break;
        int eq = w.find('=');
        str key = eq < 0 ? w : w.left(eq);
        if (!key.equals_nocase(zone)) continue;
        // A zone name without "=" still matches and yields an empty value instead of the default.
        str value = eq < 0 ? str() : w.substr(eq + 1);
        // The value ends at a second "=": "GMT=a=b" gives "a".
        int eq2 = value.find('=');
        if (eq2 >= 0) value = value.left(eq2);
        // Decoding comes after the splitting, so an encoded blank or "=" inside a value cannot cut
        // it short: "GMT=a%3Db" gives "a=b".
        return url_decode_form(value, false);
    }
    return url_decode_form(placeholder.word(1, blank), false);
}

// Placeholders matched by their first word; the other words as written.
bool first_word_value(const timezone_record& r, const str& zone, const str& first, const str& placeholder, str& out) {
    static const str blank(" ");
    if (first.equals("dst-enable")) {
        // The first argument serves zones with summer time and the second those without:
        // "dst-enable yes no" gives "yes" or "no". An argument left out falls back to 1 or 0.
        str w = placeholder.word(r.dst_offset != 0 ? 1 : 2, blank);
        out = !w.empty() ? w : (r.dst_offset != 0 ? str("1") : str("0"));
    } else if (first.equals("gmt-hour")) {
        // Adds the zone's whole hours to the number in the placeholder: "gmt-hour 12" at -18000
        // gives 7. The division drops the rest toward zero, so -12600 counts as -3.
        out = number(placeholder.word(1, blank).to_int() + r.gmt_offset / 3600);
    } else if (first.equals("gmt-hour-m3")) {
        out = number(gmt_hour_m3(r.gmt_offset));
    } else if (first.equals("enum")) {
        out = enum_value(zone, placeholder, blank);
    } else {
        return false;
    }
    return true;
}

}  // namespace

str timezone_placeholder(const str& zone, const str& name, const str& phone_adr) {
    timezone_record* r = timezone_find(zone);
    if (!r) return str();
    str lower = name.to_lower();
    str out;
    if (whole_name_value(*r, lower, phone_adr, out)) return out;
    // The command word is compared in lower case, but the arguments come from the name as written,
    // because they are output text whose case matters.
    if (first_word_value(*r, zone, lower.word(0, str(" ")), name, out)) return out;
    // Extra values come last, so an element of the zone cannot replace a built-in placeholder of
    // the same name.
    auto it = r->extra_values.find(lower);
    return it == r->extra_values.end() ? str() : it->second;
}

void timezone_export(const str& zone, const str& phone_adr, std::map<str, str>& strings, std::map<str, int>& numbers) {
    timezone_record* r = timezone_find(zone);
    if (!r) return;
    // This assignment discards what the caller had in strings, so it must come before "server" is
    // set; "server" then also replaces an extra value of that name. Entries of numbers under other
    // keys are kept.
    strings = r->extra_values;
    strings[str("server")] = ntp_server_address(phone_adr);
    numbers[str("gmt-offset")] = r->gmt_offset;
    numbers[str("dst-offset")] = r->dst_offset;
    numbers[str("start-month")] = r->start_month;
    numbers[str("start-day")] = r->start_day;
    numbers[str("start-day-of-week")] = r->start_weekday;
    numbers[str("start-week-of-month")] = r->start_week;
    numbers[str("start-time")] = r->start_time;
    numbers[str("stop-month")] = r->stop_month;
    numbers[str("stop-day")] = r->stop_day;
    numbers[str("stop-day-of-week")] = r->stop_weekday;
    numbers[str("stop-week-of-month")] = r->stop_week;
    numbers[str("stop-time")] = r->stop_time;
}
