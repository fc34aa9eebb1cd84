/*
 * Checks the writing and reading of dates: the GMT forms for HTTP, e-mail and RFC 3339, the local
 * forms that depend on a time zone, and the stepping from day to day. The fixture loads a zone
 * table with Berlin before a test and empties it afterwards, because that table is global; tests
 * about GMT replace it to show that it has no influence. Expected texts are written out by hand or
 * come from Python, while utc() builds the times for cases that are easier to read as calendar
 * dates.
 */
#include "util/date_format.h"
#include "core/clock.h"
#include "util/timezone.h"
#include <gtest/gtest.h>
#include <utility>
#include <cstdio>
#include <map>
#include <string>

namespace date_format_test {

namespace {

// Copies by pointer and length, so that the comparison does not rely on a zero after the text, and
// a failure prints it readably.
std::string text_of(const str& s) { return std::string(s.data(), size_t(s.length())); }

// Summer time adds 3600 seconds to the standard 3600. It starts on the last Sunday of March at
// 2:00 and stops on the last Sunday of October at 3:00, both in local time; weekday 1 is Sunday.
// In 2024 the start is 31 March, 01:00 UTC.
const char* const berlin =
    "<zone name=\"Europe/Berlin\"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day>0</dst_start_day><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
    "<dst_stop_month>10</dst_stop_month><dst_stop_day>0</dst_stop_day><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time></zone>";

class date_format_test : public ::testing::Test {
protected:
    void SetUp() override { load(std::string("<timezones>") + berlin + "</timezones>"); }
    // Without this the zones would remain loaded for whichever test runs next in the same process.
    void TearDown() override { timezones_reset(); }
    // Replaces the table instead of adding to it: a test that loads a "GMT" zone no longer has
    // Berlin.
    void load(const std::string& text) {
        timezones_reset();
        timezones_read(str(text.data(), int(text.size())));
    }
};

// Seconds since 1970 for a UTC date, built up from days to hours, minutes and seconds. For
// 2024-03-05 07:04:09 there are 19787 days: 19787 * 24 + 7 = 474895 hours, then 28493704 minutes,
// then 1709622249 seconds.
int64_t utc(int y, int mo, int d, int h, int mi, int s) {
    return ((days_from_civil(y, mo, d) * 24 + h) * 60 + mi) * 60 + s;
}

TEST_F(date_format_test, weekday_and_month_names) {
    // Weekdays count from 1 for Sunday to 7 for Saturday, and a number outside that range gives
    // "Sun". Months outside 1 to 12 give "Dec", on either side.
    const char* weekdays[] = {"Sun", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (int n = 0; n <= 8; n++) EXPECT_EQ(text_of(weekday_name(n)), weekdays[n]) << n;
    EXPECT_EQ(text_of(weekday_name(-1)), "Sun");
    const char* months[] = {"Dec", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
                            "Aug", "Sep", "Oct", "Nov", "Dec", "Dec"};
    for (int n = 0; n <= 13; n++) EXPECT_EQ(text_of(month_name(n)), months[n]) << n;
}

TEST_F(date_format_test, http_and_email_dates_golden) {
    // The two forms differ in their ending alone. The times include a leap day in a century year,
    // the first second that no longer fits a signed 32-bit number, and the last second of 2099.
    struct {
        int64_t t;
        const char* http;
        const char* email;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT", "Thu, 01 Jan 1970 00:00:00 -0000"},
        {1709622249, "Tue, 05 Mar 2024 07:04:09 GMT", "Tue, 05 Mar 2024 07:04:09 -0000"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT", "Tue, 29 Feb 2000 00:00:00 -0000"},
        {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT", "Tue, 19 Jan 2038 03:14:08 -0000"},
        {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT", "Thu, 31 Dec 2099 23:59:59 -0000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(format_http_date(c.t)), c.http) << c.t;
        EXPECT_EQ(text_of(format_email_date(c.t)), c.email) << c.t;
    }
}

TEST_F(date_format_test, month_first_dates_of_web_files) {
    // In this form the comma follows the month and the weekday is missing, so the name before the
    // comma tells a reader which form it has.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "Jan, 01 1970 00:00:00 GMT"},
        {1709622249, "Mar, 05 2024 07:04:09 GMT"},
        {1759420076, "Oct, 02 2025 15:47:56 GMT"},
        {4102444799, "Dec, 31 2099 23:59:59 GMT"},
    };
    for (const auto& [t, text] : cases) EXPECT_EQ(text_of(format_time_gmt_month_first(t)), text) << t;
}

// Days 1 and 31 in both forms: written with two digits, read back whether
// written so or with the one digit (or the blank) of dates kept from before.
TEST_F(date_format_test, gmt_dates_of_both_forms_written_and_read) {
    struct {
        int64_t t;
        const char* http;          // weekday first, as written
        const char* month_first;   // as written
        const char* older_http;    // one-digit day of a kept date
        const char* older_month_first;
    } cases[] = {
        {utc(2027, 1, 3, 6, 44, 5), "Sun, 03 Jan 2027 06:44:05 GMT", "Jan, 03 2027 06:44:05 GMT",
         "Sun, 3 Jan 2027 06:44:05 GMT", "Jan, 3 2027 06:44:05 GMT"},
        {utc(2024, 3, 1, 0, 0, 0), "Fri, 01 Mar 2024 00:00:00 GMT", "Mar, 01 2024 00:00:00 GMT",
         "Fri, 1 Mar 2024 00:00:00 GMT", "Mar,  1 2024 00:00:00 GMT"},
        {utc(2025, 12, 31, 23, 59, 59), "Wed, 31 Dec 2025 23:59:59 GMT", "Dec, 31 2025 23:59:59 GMT",
         "Wed, 31 Dec 2025 23:59:59 GMT", "Dec, 31 2025 23:59:59 GMT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(format_http_date(c.t)), c.http) << c.t;
        EXPECT_EQ(text_of(format_time_gmt_month_first(c.t)), c.month_first) << c.t;
        // Whichever form and day width a date was kept in, it must lead back to the same second.
        // The blank-padded day is covered by the 1 March case, with two blanks after the comma.
        for (const char* text : {c.http, c.month_first, c.older_http, c.older_month_first})
            EXPECT_EQ(parse_gmt_date(str(text)), c.t) << text;
    }
    // What follows the time is not read; anything that is no such date is -1.
    EXPECT_EQ(parse_gmt_date(str("Sun, 03 Jan 2027 06:44:05 UTC")), utc(2027, 1, 3, 6, 44, 5));
    // The zone word may be missing altogether; the time is taken as GMT either way.
    EXPECT_EQ(parse_gmt_date(str("Jan, 03 2027 06:44:05")), utc(2027, 1, 3, 6, 44, 5));
    // The day may have one digit but not three, and the hour needs two. Days are checked against
    // their month, so 30 February fails, and unknown names, a missing comma and hour 24 fail too.
    // Years before 1970 are refused, which keeps -1 from also being a valid time.
    for (const char* bad : {"", "Sun, 03 Jan 2027", "Sun, 32 Jan 2027 06:44:05 GMT", "Feb, 30 2027 06:44:05 GMT",
                            "Xyz, 03 Jan 2027 06:44:05 GMT", "Sun 03 Jan 2027 06:44:05 GMT",
                            "Sun, 03 Jan 2027 6:44:05 GMT", "Sun, 03 Jan 2027 24:00:00 GMT", "Jan, 003 2027 06:44:05",
                            "Sun, 03 Foo 2027 06:44:05 GMT", "Jan, 03 1969 06:44:05"})
        EXPECT_EQ(parse_gmt_date(str(bad)), -1) << bad;
}

TEST_F(date_format_test, rfc3339_utc_times) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1709622489, "2024-03-05T07:08:09Z"},
        {951868799, "2000-02-29T23:59:59Z"},
        {2147483648, "2038-01-19T03:14:08Z"},
        {4102444799, "2099-12-31T23:59:59Z"},
    };
    for (const auto& [t, text] : cases) EXPECT_EQ(text_of(format_rfc3339_utc(t)), text) << t;
    // A zone table that gives "GMT" an offset changes nothing.
    load("<timezones><zone name=\"GMT\"><gmt_offset>3600</gmt_offset></zone></timezones>");
    // If the table were consulted, the extra hour would show as 08:08:09.
    EXPECT_EQ(text_of(format_rfc3339_utc(1709622489)), "2024-03-05T07:08:09Z");
}

TEST_F(date_format_test, http_and_email_dates_stay_utc_whatever_the_zone_table_holds) {
    // Before any load, and with a file that gives "GMT" (and the empty name) an offset.
    timezones_reset();
    // With no zones loaded at all, the GMT form still has to work.
    EXPECT_EQ(text_of(format_http_date(1709622249)), "Tue, 05 Mar 2024 07:04:09 GMT");
    load("<timezones><zone name=\"GMT\"><gmt_offset>3600</gmt_offset></zone>"
         "<zone name=\"\"><gmt_offset>7200</gmt_offset></zone></timezones>");
    EXPECT_EQ(text_of(format_http_date(1709622249)), "Tue, 05 Mar 2024 07:04:09 GMT");
    EXPECT_EQ(text_of(format_email_date(1709622249)), "Tue, 05 Mar 2024 07:04:09 -0000");
}

TEST_F(date_format_test, http_and_email_dates_agree_with_python) {
    // Python's e-mail date writer is the reference for both forms (RFC 5322 / RFC 7231).
    std::string times;
    std::vector<int64_t> list;
    // The step is about 90 days plus a part that depends on t, so date and time of day both vary.
    // The range ends with 2099 and yields some 500 times, few enough to pass as arguments of one
    // command.
    for (int64_t t = 0; t < 4102444800; t += 7777777 + (t % 86399)) list.push_back(t);
    for (int64_t t : list) times += " " + std::to_string(t);
    // The script prints two lines per time, first the form ending in GMT and then the one ending
    // in -0000. The reading loop relies on that order.
    std::string cmd = "/usr/bin/python3 -c 'import sys, email.utils as u\n"
                      "for a in sys.argv[1:]:\n"
                      "    t = int(a); print(u.formatdate(t, usegmt=True)); print(u.formatdate(t))' " + times;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128];
    size_t i = 0;
    while (i < list.size() && fgets(line, sizeof line, p)) {
        std::string http(line);
        // fgets keeps the line break, which the formatted dates do not have.
        http.pop_back();
        ASSERT_TRUE(fgets(line, sizeof line, p));
        std::string email(line);
        email.pop_back();
        EXPECT_EQ(text_of(format_http_date(list[i])), http) << list[i];
        EXPECT_EQ(text_of(format_email_date(list[i])), email) << list[i];
        i++;
    }
    // The exit status shows a script that failed or an interpreter that is missing; the count
    // after it shows output that stopped early, which the loop alone would pass over.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(i, list.size());
    EXPECT_GT(list.size(), 400u);
}

TEST_F(date_format_test, local_forms_golden) {
    const str z("Europe/Berlin");
    // The last number of the numeric form is the weekday, 1 for Sunday. A local time can fall on
    // another date than the UTC one: 23:30 on 5 March is 00:30 on the 6th in Berlin, and the
    // weekday moves from 3 to 4. An empty or unknown zone name is treated as UTC.
    struct {
        int64_t t;
        const char* zone;
        const char* numeric;
        const char* key;
    } cases[] = {
        {1709622249, "", "2024 03 05 07:04:09 3", "20240305"},
        {1709622249, "Europe/Berlin", "2024 03 05 08:04:09 3", "20240305"},
        {utc(2024, 3, 5, 23, 30, 0), "Europe/Berlin", "2024 03 06 00:30:00 4", "20240306"},
        {utc(2024, 3, 31, 1, 0, 0), "Europe/Berlin", "2024 03 31 03:00:00 1", "20240331"},
        {utc(2023, 12, 31, 23, 0, 0), "Europe/Berlin", "2024 01 01 00:00:00 2", "20240101"},
        {utc(2090, 7, 1, 22, 0, 0), "Europe/Berlin", "2090 07 02 00:00:00 1", "20900702"},
        {utc(2024, 3, 9, 12, 0, 0), "Nowhere", "2024 03 09 12:00:00 7", "20240309"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(format_time_numeric_weekday(c.t, str(c.zone))), c.numeric) << c.t << c.zone;
        EXPECT_EQ(text_of(format_date_yyyymmdd(c.t, str(c.zone))), c.key) << c.t << c.zone;
    }
}

TEST_F(date_format_test, day_keys_step_over_month_and_year_ends) {
    // The century years test the leap rule: 2000 has a 29 February, 1900 and 2100 do not.
    // Incomplete keys must still give a key of eight digits.
    struct {
        const char* key;
        const char* previous;
        const char* next;
    } cases[] = {
        {"20240301", "20240229", "20240302"},
        {"21000301", "21000228", "21000302"},
        {"20240101", "20231231", "20240102"},
        {"20231231", "20231230", "20240101"},
        {"20000228", "20000227", "20000229"},
        {"20000229", "20000228", "20000301"},
        {"19000228", "19000227", "19000301"},
        {"20241130", "20241129", "20241201"},
        {"20240100", "20231231", "20240201"},   // day 0: back to the month before, on to the next
        {"2024ab01", "20231231", "20240002"},   // a month that does not read counts as 0
        {"202403", "20240229", "20240401"},     // no day: 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(date_yyyymmdd_previous_day(str(c.key))), c.previous) << c.key;
        EXPECT_EQ(text_of(date_yyyymmdd_next_day(str(c.key))), c.next) << c.key;
    }
}

TEST_F(date_format_test, field_steps_follow_weekday_and_week) {
    struct {
        int64_t t;   // in Berlin
    } cases[] = {
        {utc(2024, 3, 5, 7, 4, 9)},     // Tuesday
        {utc(2024, 3, 9, 12, 0, 0)},    // Saturday: the next day starts a week
        {utc(2024, 3, 10, 12, 0, 0)},   // Sunday: the day before ends a week
        {utc(2023, 12, 31, 12, 0, 0)},  // year end
        {utc(2024, 1, 1, 12, 0, 0)},
        {utc(2024, 2, 29, 12, 0, 0)},
        {utc(2024, 7, 1, 12, 0, 0)},    // summer time: the offset is kept
    };
    const str z("Europe/Berlin");
    for (const auto& c : cases) {
        local_time_fields f = time_to_local_fields(c.t, z);
        // The steps work from the fields alone, without the zone, so weekday and week have to be
        // carried along by hand. From Saturday 9 March to Sunday the 10th the week must change as
        // well, and over the year end the year too.
        local_time_fields next = local_fields_next_day(f);
        local_time_fields prev = local_fields_previous_day(f);
        // The same local time of day a day later or earlier, as the converter gives it
        // (none of these days has a switch).
        local_time_fields want_next = time_to_local_fields(c.t + 86400, z);
        local_time_fields want_prev = time_to_local_fields(c.t - 86400, z);
        for (auto [got, want] : {std::pair{next, want_next}, std::pair{prev, want_prev}}) {
            EXPECT_EQ(got.year, want.year) << c.t;
            EXPECT_EQ(got.month, want.month) << c.t;
            EXPECT_EQ(got.day, want.day) << c.t;
            EXPECT_EQ(got.weekday, want.weekday) << c.t;
            EXPECT_EQ(got.week, want.week) << c.t;
            EXPECT_EQ(got.hour, f.hour) << c.t;
            EXPECT_EQ(got.minute, f.minute) << c.t;
            EXPECT_EQ(got.second, f.second) << c.t;
            EXPECT_EQ(got.offset, f.offset) << c.t;
        }
    }
}

TEST_F(date_format_test, local_day_start_gives_the_date_and_its_midnight) {
    // On 31 March 2024 the clocks change after midnight. Noon UTC is 14:00 in Berlin, and going
    // back 14 hours would give 22:00 UTC; the day really began at 23:00 UTC, when the offset was
    // still one hour. So the offset has to be the one valid at midnight, not the one at t.
    struct {
        int64_t t;
        const char* zone;
        int y, m, d;
        int64_t midnight;
    } cases[] = {
        {utc(2024, 3, 5, 12, 0, 0), "Europe/Berlin", 2024, 3, 5, utc(2024, 3, 4, 23, 0, 0)},
        {utc(2024, 3, 5, 23, 30, 0), "Europe/Berlin", 2024, 3, 6, utc(2024, 3, 5, 23, 0, 0)},
        {utc(2024, 3, 31, 12, 0, 0), "Europe/Berlin", 2024, 3, 31, utc(2024, 3, 30, 23, 0, 0)},
        {utc(2024, 7, 1, 12, 0, 0), "Europe/Berlin", 2024, 7, 1, utc(2024, 6, 30, 22, 0, 0)},
        {utc(2090, 7, 1, 12, 0, 0), "Europe/Berlin", 2090, 7, 1, utc(2090, 6, 30, 22, 0, 0)},
        {utc(2024, 3, 5, 12, 0, 0), "", 2024, 3, 5, utc(2024, 3, 5, 0, 0, 0)},
        {utc(1999, 6, 1, 12, 0, 0), "Europe/Berlin", 1999, 6, 1, 0},   // outside 2000 to 2099
    };
    for (const auto& c : cases) {
        // Values that no date has, so that a part left unset shows up. The date is filled in even
        // for 1999, where the start itself is 0.
        int y = -1, m = -1, d = -1;
        usec_time start = local_day_start(c.t, str(c.zone), y, m, d);
        EXPECT_EQ(y, c.y) << c.t;
        EXPECT_EQ(m, c.m) << c.t;
        EXPECT_EQ(d, c.d) << c.t;
        // The start is held in microseconds; the multiplication is done in 64 bits, as the seconds
        // already need more than 32 by 2090.
        EXPECT_EQ(start.value(), uint64_t(c.midnight) * 1000000u) << c.t;
    }
}

TEST_F(date_format_test, clock_time_forms) {
    // In the twelve-hour form, hours 0 and 12 are both written as 12, with A and P telling them
    // apart, and 13 becomes 1. The hour has no leading zero in either form, while minutes and
    // seconds have two digits.
    struct {
        clock_form form;
        int h, mi, s;
        const char* want;
    } cases[] = {
        {clock_form::twelve_hour, 0, 5, 9, "12:05:09A"},
        {clock_form::twelve_hour, 11, 59, 0, "11:59:00A"},
        {clock_form::twelve_hour, 12, 0, 0, "12:00:00P"},
        {clock_form::twelve_hour, 13, 7, 2, "1:07:02P"},
        {clock_form::twelve_hour, 23, 59, 59, "11:59:59P"},
        {clock_form::twenty_four_hour, 7, 4, 9, "7:04:09"},
        {clock_form::twenty_four_hour, 13, 7, 2, "13:07:02"},
        {clock_form::twenty_four_hour, 0, 0, 0, "0:00:00"},
    };
    for (const auto& c : cases) {
        // The time of day is all that is filled in; the date fields keep their defaults and play
        // no part in the result.
        local_time_fields f;
        f.hour = c.h;
        f.minute = c.mi;
        f.second = c.s;
        EXPECT_EQ(text_of(format_clock_time_as(f, c.form)), c.want) << c.h;
    }
}

TEST_F(date_format_test, date_orders) {
    // The empty zone gives UTC fields, here 5 March. Day and month are written without leading
    // zeros, and since they differ, a swapped order would be noticed.
    local_time_fields f = time_to_local_fields(1709622249, str());
    EXPECT_EQ(text_of(format_local_date_as(f, date_order::month_day_year)), "3/5/2024");
    EXPECT_EQ(text_of(format_local_date_as(f, date_order::day_month_year)), "5/3/2024");
    EXPECT_EQ(text_of(format_local_date_as(f, date_order::day_dot_month_dot_year)), "5.3.2024");
}

}  // namespace

}  // namespace date_format_test
