// The queue report's variables: the days it covers, the outcome and duration
// figures, availability averages, the call lines in both styles and the value
// texts of its cells.
#include "features/queues/queue_reports.h"
#include "storage/disk_table.h"
#include "util/timezone.h"
#include "tests/features/queues/queue_fixture.h"
#include <gtest/gtest.h>

namespace queue_reports_test {

// Writes call records directly into the two tables and reads the report's variables by name, so
// the figures depend on nothing but the rows and the wall clock.
class queue_reports_test : public queue_test {
protected:
    int agent = 0;
    void SetUp() override {
        queue_test::SetUp();
        agent = add_extension({"201"});
        queue_set("all_agents", "201");
        timezones_reset();
        timezones_read(str());   // GMT only
    }
    void TearDown() override {
        cdri::rows.delete_all_rows();
        cdr::rows.delete_all_rows();
        timezones_reset();
        queue_test::TearDown();
    }
    // An empty talk_ms makes a missed call with reason "hw" and no agent. The day is given apart
    // from the start time and the two are not matched here, so a caller has to pass a pair that
    // fits. The main record, tied by the cid text, carries av.
    void record(const char* day, const char* start, const char* talk_ms, const char* av, const char* from = "<sip:100@example.com>") {
        int row = cdri::rows.new_row(false);
        std::string cid = "c" + std::to_string(row);
        cdri::rows.set(row, cdri::u, str(queue), false);
        cdri::rows.set(row, cdri::ds, str(day), false);
        cdri::rows.set(row, cdri::s, str(start), false);
        cdri::rows.set(row, cdri::e, *talk_ms ? str(agent) : str(), false);
        cdri::rows.set(row, cdri::f, str(from), false);
        cdri::rows.set(row, cdri::di, str("10000"), false);
        cdri::rows.set(row, cdri::dt, str(talk_ms), false);
        cdri::rows.set(row, cdri::r, str(*talk_ms ? "" : "hw"), false);
        cdri::rows.set(row, cdri::cid, str(cid.c_str()), true);
        int main = cdr::rows.new_row(false);
        cdr::rows.set(main, cdr::i, str(cid.c_str()), false);
        cdr::rows.set(main, cdr::av, str(av), true);
    }
    std::map<str, str> report(int days, const char* format) {
        std::map<str, str> v;
        acd_queue_report({queue}, v, days, str(format));
        return v;
    }
    // The lookup inserts an empty value for an unknown name, so a variable the report did not set
    // reads as "" and the map cannot be const.
    static std::string get(std::map<str, str>& v, const char* name) { return test_log::text(v[str(name)]); }
};

TEST_F(queue_reports_test, a_run_after_midnight_covers_the_days_before) {
    // 2024-03-05 00:10 UTC.
    queue_fixture::wall() = usec_time::from_seconds(1709597400);
    record("20240305", "1709597100.000000", "60000", "3");   // today: not covered
    record("20240304", "1709550000.000000", "400", "3");     // 0.4 s answered still counts as answered
    record("20240303", "1709460000.000000", "", "4");
    record("20240302", "1709370000.000000", "", "9");        // three days before
    // Two days back from ten past midnight on the 5th are the 4th and the 3rd. One answered and
    // one missed call remain, and their availability averages (3 + 4) / 2 = 3.5. The date shown is
    // the later of the two days.
    std::map<str, str> v = report(2, "html");
    EXPECT_EQ(get(v, "total_calls"), "2");
    EXPECT_EQ(get(v, "num_talk"), "1");
    EXPECT_EQ(get(v, "hangup_waiting"), "1");
    EXPECT_EQ(get(v, "avg_available"), "3.5");
    EXPECT_EQ(get(v, "date"), "04.03.2024");
    EXPECT_TRUE(logged("Get ACD statistics for 20240304"));
}

TEST_F(queue_reports_test, availability_average_in_hundredths) {
    // This is noon on the 5th. Unlike the run just after midnight, a report of one day made now
    // covers the current day.
    queue_fixture::wall() = usec_time::from_seconds(1709640000);
    for (const char* av : {"1", "1", "2"}) record("20240305", "1709630000.000000", "", av);
    std::map<str, str> v = report(1, "html");
    // The sum 4 over three calls is 1.333, given with two decimals.
    EXPECT_EQ(get(v, "avg_available"), "1.33");
}

TEST_F(queue_reports_test, text_lines_quote_commas_and_quotes) {
    queue_fixture::wall() = usec_time::from_seconds(1709640000);
    // The caller's name contains a comma and doubled quotes, the two characters that would break a
    // comma-separated line if they were copied as they are.
    record("20240305", "1709630000.000000", "", "", "\"Smith, \"\"J\"\"\" <sip:100@example.com>");
    std::map<str, str> v = report(1, "txt");
    std::string calls = get(v, "calls");
    // The first line holds the headings; the two characters skipped are its line end.
    std::string line = calls.substr(calls.find("\r\n") + 2);
    EXPECT_EQ(line.rfind("\"", 0), 0u) << line;
    EXPECT_NE(line.find("\"\""), std::string::npos) << line;
    // Eighteen cells need 17 separators, and the comma within the quoted name makes one more.
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 17 + 1) << line;   // one comma inside the quoted name
}

// A table line has its eighteen cells; the times (IVR, ring, and for an
// answered call waiting, talk, hold and idle) are right-aligned cells.
TEST_F(queue_reports_test, html_lines_align_the_times) {
    struct line_case {
        const char* talk_ms;
        int right_cells;
    } cases[] = {{"60000", 6}, {"", 2}};
    for (const line_case& c : cases) {
        // Each case starts with empty tables, so that the text after the heading holds one call
        // and the cells of the earlier case are not counted.
        cdri::rows.delete_all_rows();
        cdr::rows.delete_all_rows();
        queue_fixture::wall() = usec_time::from_seconds(1709640000);
        record("20240305", "1709630000.000000", c.talk_ms, "");
        std::map<str, str> v = report(1, "html");
        std::string calls = get(v, "calls");
        std::string line = calls.substr(calls.find("\r\n") + 2);
        // Counts how often the part occurs; the search resumes one character after each hit and
        // ends at npos.
        auto count = [&line](const std::string& part) {
            int n = 0;
            for (size_t at = line.find(part); at != std::string::npos; at = line.find(part, at + 1)) n++;
            return n;
        };
        EXPECT_EQ(count("</td>"), 18) << line;
        EXPECT_EQ(count("<td style=\"text-align:right\">"), c.right_cells) << line;
    }
}

TEST_F(queue_reports_test, value_texts) {
    // 780 minutes are 13 hours, so 1:00P, and 810 are 13:30. The hour is padded to two places with
    // a space, which keeps the ranges aligned.
    EXPECT_EQ(test_log::text(acd_minute_of_day_text(780, true)) + "-" + test_log::text(acd_minute_of_day_text(810, true)),
              " 1:00P- 1:30P");
    EXPECT_EQ(test_log::text(acd_minute_of_day_text(780, false)), "13:00");
    // The end of the day is written as 24:00 and does not wrap to 0:00, so a range that ends at
    // midnight stays readable.
    EXPECT_EQ(test_log::text(acd_minute_of_day_text(1440, false)), "24:00");
    EXPECT_EQ(test_log::text(acd_minute_of_day_text(0, true)), "12:00A");
    // Zero seconds give an empty cell, not "0".
    EXPECT_EQ(test_log::text(acd_seconds_cell(0)), "");
    EXPECT_EQ(test_log::text(acd_seconds_cell(75)), "75");
    EXPECT_EQ(test_log::text(report_time_of_day(true, 0, 5)), "12:05A");
    // In the twelve-hour style this function does not pad the hour, unlike acd_minute_of_day_text;
    // the 24-hour style below does pad it.
    EXPECT_EQ(test_log::text(report_time_of_day(true, 13, 5)), "1:05P");
    EXPECT_EQ(test_log::text(report_time_of_day(false, 9, 5)), " 9:05");
    // The arguments are month, day and year. "us" puts the month first and "uk" the day, and the
    // last argument decides whether the year is added.
    EXPECT_EQ(test_log::text(report_date_text(str("us"), 3, 5, 2024, true)), "03/05/2024");
    EXPECT_EQ(test_log::text(report_date_text(str("uk"), 3, 5, 2024, false)), "05/03");
    EXPECT_EQ(test_log::text(csv_field(str("plain"))), "plain");
    // A quote is doubled and the field then enclosed in quotes; a field without special characters
    // stays as it is.
    EXPECT_EQ(test_log::text(csv_field(str("a\"b"))), "\"a\"\"b\"");
}

}  // namespace queue_reports_test
