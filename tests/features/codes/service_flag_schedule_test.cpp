// The service-flag clock: time texts against weekday schedules, holiday lists
// and day marks, and the specified-hours test on explicit schedules.
#include "config/columns/srvflags.h"
#include "features/codes/service_flag_schedule.h"
#include "tests/calls/calls_fixture.h"
#include <gtest/gtest.h>

namespace service_flag_schedule_test {

namespace {

// The clock is tested on the flag account alone, with no call or leg. The time under test is
// handed over as text, so no result depends on the real date.
class service_flag_schedule_test : public calls_test {
protected:
    int flag = 0;
    void SetUp() override {
        calls_test::SetUp();
        flag = add_account(srvflags::rows, "srvflags", {"night"});
    }
    void flag_set(const char* column, const char* value) { type_set(flag, column, value); }
};

TEST_F(service_flag_schedule_test, time_of_day) {
    // 5:30pm is 17 * 3600 + 30 * 60 = 63000, and 7:04:09 is 25200 + 240 + 9 = 25449. 12am is 0
    // while 12pm is 43200. Empty and unreadable texts also give 0, so a caller can't tell them
    // from midnight by the result.
    struct row {
        const char* text;
        int seconds;
    } rows[] = {{"12am", 0}, {"12pm", 43200}, {"5:30pm", 63000}, {"24:00", 86400}, {"", 0}, {"8a", 28800},
                {"7:04:09", 25449}, {"abc", 0}};
    for (const row& r : rows) EXPECT_EQ(time_of_day_seconds(str(r.text)), r.seconds) << r.text;
}

TEST_F(service_flag_schedule_test, date_forms) {
    // The separator decides the order: slashes put the month first, dots the day, and eight digits
    // without separators the year. Four digits are month and day, so 0100 and 1232 fail on the day
    // and leave all four parts empty. A semicolon splits off a time.
    struct row {
        const char* text;
        const char* month;
        const char* day;
        const char* year;
        const char* time;
    } rows[] = {
        {"12/24", "12", "24", "", ""},          {"12/24/2025", "12", "24", "2025", ""},
        {"24.12.2025", "12", "24", "2025", ""}, {"20251224", "12", "24", "2025", ""},
        {"1224", "12", "24", "", ""},           {"0101", "01", "01", "", ""},
        {"1231", "12", "31", "", ""},           {"0100", "", "", "", ""},
        {"1232", "", "", "", ""},               {"12/31;13:00", "12", "31", "", "13:00"},
    };
    for (const row& r : rows) {
        // New strings for each row, so that an empty result can't be a leftover from the row
        // before.
        str m, d, y, t;
        holiday_date_parse(str(r.text), m, d, y, t);
        EXPECT_EQ(test_log::text(m), r.month) << r.text;
        EXPECT_EQ(test_log::text(d), r.day) << r.text;
        EXPECT_EQ(test_log::text(y), r.year) << r.text;
        EXPECT_EQ(test_log::text(t), r.time) << r.text;
    }
}

TEST_F(service_flag_schedule_test, evaluation) {
    // 2024-12-24 is a Tuesday (weekday 3).
    struct row {
        // A set flag means outside the hours. The end of a span is exclusive: with 8am-5pm the
        // flag is clear at 16:59:59 and set at 17:00:00. A missing side is open, so 17:00- lasts
        // to the end of the day, but 22:00-06:00 does not cover 23:00.
        const char* tue;
        const char* invert;
        // A date with a year holds for that year alone, so 20251224 leaves 2024 to the weekday
        // hours. A time behind the semicolon limits the holiday: with 12:00-18:00 the weekday
        // hours still rule at 09:30.
        const char* holiday;
        // The hours that replace the weekday's while a holiday applies. At 12:30 within the
        // holiday, 9:00-10:00 sets the flag and 12:00-13:00 clears it.
        const char* hol;
        // A mark counts on its own date only and then goes before the weekday hours. The word true
        // clears the flag all day, even at 03:00, false sets it, and hours take the place of the
        // weekday's: 08:00-13:00 sets it at 14:00 although 8am-5pm would not.
        const char* today;
        // Year, month, day, time and weekday. The weekday is taken from this text and not worked
        // out from the date: the row for 31 December also says 3 and so uses the tue column.
        const char* time;
        bool set;
    } rows[] = {
        {"8am-5pm", "", "", "", "", "2024 12 24 08:00:00 3", false},
        {"8am-5pm", "", "", "", "", "2024 12 24 16:59:59 3", false},
        {"8am-5pm", "", "", "", "", "2024 12 24 17:00:00 3", true},
        {"8am-5pm", "true", "", "", "", "2024 12 24 12:00:00 3", true},
        {"22:00-06:00", "", "", "", "", "2024 12 24 23:00:00 3", true},
        {"", "", "", "", "", "2024 12 24 12:00:00 3", true},
        {"", "true", "", "", "", "2024 12 24 12:00:00 3", false},
        {"-12:00", "", "", "", "", "2024 12 24 00:00:00 3", false},
        {"17:00-", "", "", "", "", "2024 12 24 23:59:59 3", false},
        // a holiday without its own schedule: set all day
        {"8am-5pm", "", "12/24", "", "", "2024 12 24 12:00:00 3", true},
        {"8am-5pm", "", "20251224", "", "", "2024 12 24 12:00:00 3", false},
        {"8am-5pm", "", "12/24;12:00-18:00", "9:00-10:00", "", "2024 12 24 09:30:00 3", false},
        {"8am-5pm", "", "12/24;12:00-18:00", "9:00-10:00", "", "2024 12 24 12:30:00 3", true},
        {"8am-5pm", "", "12/24;12:00-18:00", "12:00-13:00", "", "2024 12 24 12:30:00 3", false},
        {"8am-5pm", "", "12/31-1/1", "", "", "2024 12 31 12:00:00 3", false},
        {"8am-5pm", "", "2025-12-24 12/24", "", "", "2024 12 24 07:00:00 3", true},
        // day marks
        {"8am-5pm", "", "", "", "2024 12 24 true", "2024 12 24 03:00:00 3", false},
        {"8am-5pm", "", "", "", "2024 12 24 false", "2024 12 24 12:00:00 3", true},
        {"8am-5pm", "", "", "", "2024 12 23 false", "2024 12 24 12:00:00 3", false},
        {"8am-5pm", "", "", "", "2024 12 24 08:00-13:00", "2024 12 24 14:00:00 3", true},
    };
    for (const row& r : rows) {
        // All five columns are written for each row, empty ones too, because the account keeps its
        // values from one row to the next.
        flag_set("tue", r.tue);
        flag_set("invert", r.invert);
        flag_set("holiday", r.holiday);
        flag_set("hol", r.hol);
        flag_set("today", r.today);
        EXPECT_EQ(service_flag_evaluate_at(str(r.time), flag, true), r.set)
            << r.tue << " | " << r.holiday << " | " << r.today << " | " << r.time;
    }
}

TEST_F(service_flag_schedule_test, logging_and_malformed_entries) {
    // The dash is read as a range of dates, so 2025 is tried as a date by itself. As month and day
    // it would be month 20, and the entry is reported as malformed.
    flag_set("holiday", "2025-12-24");
    service_flag_evaluate_at(str("2024 12 24 12:00:00 3"), flag, true);
    EXPECT_TRUE(test_log::logged("Can not convert date 2025"));
    EXPECT_TRUE(test_log::logged("Malformed holiday pattern for night@example.com"));
    // The bad entry does not stop the evaluation: it goes on to the weekday, where tue is still
    // empty.
    EXPECT_TRUE(test_log::logged("Service flag night: No schedule available for day 3"));
    EXPECT_FALSE(test_log::logged_prefix("Service flag night: No match found"));
    // The count below must not take in lines from the first evaluation.
    log_clear();
    flag_set("tue", "08:00-12:00 13:00-17:00");
    // 08:00 and 09:00 lie in the same span, so the second evaluation brings no change and must not
    // repeat the log line.
    service_flag_evaluate_at(str("2024 12 24 08:00:00 3"), flag, false);
    service_flag_evaluate_at(str("2024 12 24 09:00:00 3"), flag, false);
    int lines = 0;
    for (const std::string& t : test_log::texts())
        if (t.find("is set because") != std::string::npos) lines++;
    EXPECT_EQ(lines, 1);
}

TEST_F(service_flag_schedule_test, hours_match_on_explicit_schedules) {
    str none;
    str tue("8am-5pm");
    // The texts after the time are the holiday list, the seven weekdays from Sunday and the
    // holiday hours. Weekday 3 therefore picks the third weekday, which holds 8am-5pm.
    EXPECT_TRUE(hours_match(flag, str("2024 12 24 09:00:00 3"), none, none, none, tue, none, none, none, none, none, false));
    // The same input with the last argument true gives the opposite answer.
    EXPECT_FALSE(hours_match(flag, str("2024 12 24 09:00:00 3"), none, none, none, tue, none, none, none, none, none, true));
    // A holiday without hours of its own matches all day, even at 20:00, when the weekday's hours
    // are over.
    EXPECT_TRUE(hours_match(flag, str("2024 12 24 20:00:00 3"), str("12/24"), none, none, tue, none, none, none, none,
                            none, false));
    // Weekday 9 picks none of the seven schedules, so nothing matches although each of them is
    // filled.
    EXPECT_FALSE(hours_match(flag, str("2024 12 24 20:00:00 9"), none, tue, tue, tue, tue, tue, tue, tue, none, false));
}

}  // namespace

}  // namespace service_flag_schedule_test
