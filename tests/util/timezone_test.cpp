/*
 * Drives the time zone code from XML text through the zone table and the day states of a year to
 * conversions in both directions and JSON zone lists. The table and the dictionary provider are
 * shared by the process, so the fixture resets the one and swaps the other around each test. Most
 * tests build their zones with zone_xml and load them after a reset, because a second read without
 * one is ignored. In a day state string '0' is standard time, '1' summer time, '2' the day it
 * starts and '3' the day it stops. The last conversion test compares the fixture's zones with the
 * output of a Python script.
 */
#include "util/timezone.h"
#include "core/clock.h"
#include "core/log.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace timezone_test {

namespace {

std::string text_of(const str& s) { return std::string(s.data(), size_t(s.length())); }

// A file that cannot be opened gives empty text and no error here. Loaded as zones that leaves
// just GMT, so the caller checks the size of the table.
std::string read_source_file(const std::string& relative) {
    std::ifstream in(std::string(QUILM_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// What the fake dictionary answers.
std::map<std::string, std::string> dictionary;   // "section/item/language" -> text

// A missing entry gives an empty str, which makes the zone list fall back on the description in
// the file. Keys are compared exactly, case included.
str fake_translate(const str& section, const str& item, const str& language) {
    auto it = dictionary.find(text_of(section) + "/" + text_of(item) + "/" + text_of(language));
    return it == dictionary.end() ? str() : str(it->second.c_str());
}

// A zone element from the rule fields in the order of the file format.
std::string zone_xml(const std::string& name, int gmt, int dst, const std::string& start, const std::string& stop,
                     const std::string& extra = "") {
    // Turns "3 0 1 last 2:00" with the prefix dst_start into dst_start_month 3, dst_start_day 0,
    // dst_start_day_of_week 1, dst_start_week_of_month last and dst_start_time 2:00.
    auto rule = [](const char* prefix, const std::string& r) {
        // r: "month day weekday week h:mm"
        std::istringstream in(r);
        // The fields stay text, so words such as "last" and odd times reach the loader unchanged.
        std::string m, d, w, k, t;
        in >> m >> d >> w >> k >> t;
        std::string p(prefix);
        return "<" + p + "_month>" + m + "</" + p + "_month><" + p + "_day>" + d + "</" + p + "_day><" + p +
               "_day_of_week>" + w + "</" + p + "_day_of_week><" + p + "_week_of_month>" + k + "</" + p +
               "_week_of_month><" + p + "_time>" + t + "</" + p + "_time>";
    };
    // The name goes in as it stands, so a caller whose name holds a quote has to write it as an
    // entity.
    std::string out = "<zone name=\"" + name + "\"><gmt_offset>" + std::to_string(gmt) + "</gmt_offset><dst_offset>" +
                      std::to_string(dst) + "</dst_offset>";
    // An empty rule leaves out its five elements altogether, so the record keeps its defaults for
    // them.
    if (!start.empty()) out += rule("dst_start", start);
    if (!stop.empty()) out += rule("dst_stop", stop);
    return out + extra + "</zone>";
}

// Day 0 means the date follows from weekday and week, and weekday 1 is Sunday. The start is given
// in standard time and the stop in summer time: 2:00 less one hour and 3:00 less two hours are
// both 1:00 UTC.
const std::string berlin_rule_start = "3 0 1 last 2:00";
const std::string berlin_rule_stop = "10 0 1 last 3:00";

// Gives each test an empty zone table and the fake dictionary, and hands the earlier provider back
// afterwards.
class timezone_test : public ::testing::Test {
protected:
    void SetUp() override {
        dictionary.clear();
        // Must be read before the fake is provided, or TearDown would put the fake back.
        previous_translate = dict_translate.current();
        dict_translate.provide(fake_translate);
        timezones_reset();
    }
    // The zones go too, so that no later test in the process finds the load already done.
    void TearDown() override {
        timezones_reset();
        dict_translate.provide(previous_translate);
    }
    // The reset comes first because timezones_read does nothing once a load has run. Tests can
    // therefore load several texts in a row.
    void load(const std::string& text) {
        timezones_reset();
        timezones_read(str(text.data(), int(text.size())));
    }
    str (*previous_translate)(const str&, const str&, const str&) = nullptr;
    void load_zones(const std::string& zones) { load("<?xml version=\"1.0\"?>\r\n<timezones>" + zones + "</timezones>"); }
    void load_fixture() { load(read_source_file("tests/fixtures/timezones.xml")); }
};

// Seconds since 1970 for a UTC date, worked out without the zone code under test. For 2024-03-05
// 7:04:09 that is 19787 days and 25449 seconds, or 1709622249. Nothing is range checked.
int64_t utc(int y, int mo, int d, int h, int mi, int s) {
    return ((days_from_civil(y, mo, d) * 24 + h) * 60 + mi) * 60 + s;
}

// The order matters, as the tables fill this with bare braces. The offset is the whole distance
// from GMT in seconds, summer time included. Weekday 0 is Sunday here, unlike the rule fields,
// where Sunday is 1. Weeks are counted from that of 1 January 1970 and change on Sunday:
// 2024-03-31 is day 19813, and (19813 + 4) / 7 is 2831.
struct fields_want {
    int offset, year, weekday, month, day, hour, minute, second, week;
};

// Uses expectations rather than assertions, so one wrong conversion shows all its differing fields
// at once.
void expect_fields(const local_time_fields& f, const fields_want& w, const std::string& what) {
    EXPECT_EQ(f.offset, w.offset) << what;
    EXPECT_EQ(f.year, w.year) << what;
    EXPECT_EQ(f.weekday, w.weekday) << what;
    EXPECT_EQ(f.month, w.month) << what;
    EXPECT_EQ(f.day, w.day) << what;
    EXPECT_EQ(f.hour, w.hour) << what;
    EXPECT_EQ(f.minute, w.minute) << what;
    EXPECT_EQ(f.second, w.second) << what;
    EXPECT_EQ(f.week, w.week) << what;
}

// ---- loading ----

TEST_F(timezone_test, before_the_load_conversions_give_cleared_fields) {
    // Even GMT is unknown at this stage, and the year is 0. After a load, an unknown name would
    // convert as GMT instead.
    expect_fields(time_to_local_fields(1700000000, str("GMT")), {0, 0, 0, 0, 0, 0, 0, 0, 0}, "not loaded");
    EXPECT_TRUE(timezone_table().empty());
}

TEST_F(timezone_test, load_reads_the_zones_and_logs_their_names_in_file_order) {
    log_start();
    log_set_stderr(false);
    log_set_length(-1);
    // The names are logged during the load at level 7, so the level has to be raised beforehand.
    log_set_level(log_general, str("7"));
    log_clear();
    load_zones(zone_xml("Europe/Berlin", 3600, 3600, berlin_rule_start, berlin_rule_stop) +
               "<other/>" + zone_xml("America/New_York", -18000, 3600, "3 0 1 2 2:00", "11 0 1 1 2:00"));
    log_set_level(log_general, str("0"));
    // Two zones from the text plus GMT, which is present without being listed. The other element
    // between them is skipped.
    ASSERT_EQ(timezone_table().size(), 3u);
    const timezone_record* b = timezone_find(str("Europe/Berlin"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->gmt_offset, 3600);
    EXPECT_EQ(b->dst_offset, 3600);
    EXPECT_EQ(b->start_month, 3);
    EXPECT_EQ(b->start_day, 0);
    EXPECT_EQ(b->start_weekday, 1);
    // The word "last" is stored as 9, more than the weeks any month can have.
    EXPECT_EQ(b->start_week, 9);
    // Rule times are kept as seconds after midnight: 2:00 is 7200.
    EXPECT_EQ(b->start_time, 7200);
    EXPECT_EQ(b->stop_month, 10);
    EXPECT_EQ(b->stop_week, 9);
    EXPECT_EQ(b->stop_time, 10800);
    const timezone_record* g = timezone_find(str("GMT"));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->gmt_offset, 0);
    EXPECT_EQ(g->dst_offset, 0);
    bool found = false;
    // The line keeps the order of the file, with Berlin first although America sorts before it,
    // and does not mention GMT.
    for (const log_record& r : log_buffer_global().records)
        if (text_of(r.text) == "Found time zones Europe/Berlin America/New_York" && r.level == 7 &&
            r.category == log_general)
            found = true;
    EXPECT_TRUE(found);
    log_clear();
}

// Times take hours and minutes and ignore the rest, so 2:30:59 is 9000 like 2:30. Missing parts
// count as 0: "3" is three hours and ":45" is 2700 seconds. 24:00 is kept as 86400. Text that is
// no number reads as 0, and blanks around a number do no harm.
TEST_F(timezone_test, field_texts_are_read_leniently) {
    struct {
        const char* element;
        const char* text;
        // A pointer to a member lets one loop check whichever field the row is about.
        int32_t timezone_record::*field;
        int32_t want;
    } cases[] = {
        {"dst_start_week_of_month", "LaSt", &timezone_record::start_week, 9},
        {"dst_stop_week_of_month", "3", &timezone_record::stop_week, 3},
        {"dst_start_week_of_month", "final", &timezone_record::start_week, 0},
        {"dst_start_time", "2:30", &timezone_record::start_time, 9000},
        {"dst_start_time", "2:30:59", &timezone_record::start_time, 9000},
        {"dst_stop_time", "3", &timezone_record::stop_time, 10800},
        {"dst_stop_time", ":45", &timezone_record::stop_time, 2700},
        {"dst_stop_time", "24:00", &timezone_record::stop_time, 86400},
        {"gmt_offset", "-12600", &timezone_record::gmt_offset, -12600},
        {"gmt_offset", "east", &timezone_record::gmt_offset, 0},
        {"dst_offset", " 1800 ", &timezone_record::dst_offset, 1800},
        {"dst_start_day", "15", &timezone_record::start_day, 15},
    };
    for (const auto& c : cases) {
        std::string e(c.element);
        // The zone has this single child, and the load starts from a reset, so no value can be
        // left over from the previous row.
        load_zones("<zone name=\"Z\"><" + e + ">" + c.text + "</" + e + "></zone>");
        const timezone_record* z = timezone_find(str("Z"));
        ASSERT_NE(z, nullptr) << c.element;
        EXPECT_EQ(z->*(c.field), c.want) << c.element << " " << c.text;
    }
}

// A week of the month outside 0 to 9 is refused with a log line and leaves the
// field as it was; the most negative one used to overflow the weekday countdown.
TEST_F(timezone_test, weeks_of_the_month_out_of_range_are_refused) {
    log_start();
    log_set_stderr(false);
    log_set_length(-1);
    // The refusal is logged at level 2, which the category must admit before the loads below.
    log_set_level(log_general, str("2"));
    struct {
        const char* element;
        const char* text;
        int32_t timezone_record::*field;
        int32_t want;   // the earlier value 2 where refused
        bool refused;
    } cases[] = {
        {"dst_start_week_of_month", "-2147483648", &timezone_record::start_week, 2, true},
        {"dst_stop_week_of_month", "-2147483648", &timezone_record::stop_week, 2, true},
        {"dst_start_week_of_month", "-1", &timezone_record::start_week, 2, true},
        {"dst_stop_week_of_month", "10", &timezone_record::stop_week, 2, true},
        {"dst_start_week_of_month", "2147483647", &timezone_record::start_week, 2, true},
        {"dst_start_week_of_month", "0", &timezone_record::start_week, 0, false},
        {"dst_stop_week_of_month", "5", &timezone_record::stop_week, 5, false},
        {"dst_stop_week_of_month", "6", &timezone_record::stop_week, 6, false},
        {"dst_start_week_of_month", "last", &timezone_record::start_week, 9, false},
    };
    for (const auto& c : cases) {
        std::string e(c.element);
        log_clear();
        // The first element sets both weeks to 2, and the second, of the same name, updates that
        // record. A refused text must leave the 2, which a new record with its default of 0 could
        // not show.
        load_zones(zone_xml("Z", 3600, 3600, "3 0 1 2 2:00", "10 0 1 2 3:00") + "<zone name=\"Z\"><" + e + ">" +
                   c.text + "</" + e + "></zone>");
        const timezone_record* z = timezone_find(str("Z"));
        ASSERT_NE(z, nullptr) << c.text;
        EXPECT_EQ(z->*(c.field), c.want) << c.element << " " << c.text;
        std::string line = "Time zone Z: " + e + " \"" + c.text + "\" refused, no week of the month";
        bool logged = false;
        for (const log_record& r : log_buffer_global().records)
            logged = logged || (text_of(r.text) == line && r.level == 2 && r.category == log_general);
        // Works in both directions: a refused week must be logged, and an accepted one, 0 and
        // "last" included, must not be.
        EXPECT_EQ(logged, c.refused) << c.element << " " << c.text;
    }
    // The file of the report, cut short after the week: the zone still loads
    // and its day states are those of a week that never runs out.
    const char report[] =
        "<timezones>\n<zone><dst_offset>3</t><dst_start_month>1</y> <dst_start_day_of_week>1</s>"
        "<dst_start_week_of_month>-2147483648< <<>";
    // Emptied once more, so that a matching line further down can only come from this load.
    log_clear();
    load(report);
    timezone_record* z = timezone_find(str(""));
    ASSERT_NE(z, nullptr);
    // Nothing set the week before the refusal, so the default of 0 remains.
    EXPECT_EQ(z->start_week, 0);
    std::string s = text_of(timezone_dst_days(*z, 2023));
    ASSERT_EQ(s.size(), 365u);
    // No stop month: the period begins and ends on the last Sunday of January
    // 2023, the 29th, and summer time lies before it as for a southern rule.
    EXPECT_EQ(s, std::string(28, '1') + "3" + std::string(365 - 29, '0'));
    bool logged = false;
    for (const log_record& r : log_buffer_global().records)
        logged = logged || text_of(r.text) == "Time zone : dst_start_week_of_month \"-2147483648\" refused, no week of the month";
    EXPECT_TRUE(logged);
    log_set_level(log_general, str("0"));
    log_clear();
}

// A child element the loader has no field for is kept under its own name in extra_values, with
// entities decoded. A second element for a zone changes what it names and leaves the rest.
TEST_F(timezone_test, other_children_become_extra_values_and_zones_update_records) {
    load_zones("<zone name=\"GMT\"><description>Greenwich &amp; UTC</description></zone>" +
               zone_xml("Z", 3600, 0, "", "", "<description>first</description><dst-foo>x</dst-foo>") +
               "<zone name=\"Z\"><gmt_offset>7200</gmt_offset><description>second</description></zone>");
    const timezone_record* g = timezone_find(str("GMT"));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->gmt_offset, 0);
    EXPECT_EQ(text_of(g->extra_values.at(str("description"))), "Greenwich & UTC");
    const timezone_record* z = timezone_find(str("Z"));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->gmt_offset, 7200);   // replaced by the second element
    EXPECT_EQ(text_of(z->extra_values.at(str("description"))), "second");
    // The second element does not mention dst-foo, so the value from the first survives.
    EXPECT_EQ(text_of(z->extra_values.at(str("dst-foo"))), "x");
    // An element that has a field of its own is not stored a second time as an extra value.
    EXPECT_EQ(z->extra_values.count(str("gmt_offset")), 0u);
}

// The root must be named timezones in exactly that case. With any other root, or with text that is
// no XML, the load still completes with GMT and the default dictionary name.
TEST_F(timezone_test, unusable_files_leave_only_gmt) {
    const char* files[] = {"", "<zones><zone name=\"A\"/></zones>", "not xml at all", "<Timezones><zone name=\"A\"/></Timezones>"};
    for (const char* f : files) {
        load(f);
        ASSERT_EQ(timezone_table().size(), 1u) << f;
        EXPECT_NE(timezone_find(str("GMT")), nullptr) << f;
        EXPECT_EQ(text_of(timezone_dictionary_name()), "timezones.xml") << f;
    }
}

TEST_F(timezone_test, the_root_may_name_the_dictionary) {
    load("<timezones dict=\"zones.xml\"><zone name=\"A\"/></timezones>");
    EXPECT_EQ(text_of(timezone_dictionary_name()), "zones.xml");
    // An empty dict attribute counts as none given, so the default name applies.
    load("<timezones dict=\"\"><zone name=\"A\"/></timezones>");
    EXPECT_EQ(text_of(timezone_dictionary_name()), "timezones.xml");
}

TEST_F(timezone_test, the_load_runs_once) {
    EXPECT_FALSE(timezones_loaded());
    load_zones(zone_xml("A", 3600, 0, "", ""));
    EXPECT_TRUE(timezones_loaded());
    // Called directly, because load would reset first and zone B would then be accepted.
    timezones_read(str(("<timezones>" + zone_xml("B", 3600, 0, "", "") + "</timezones>").c_str()));
    EXPECT_NE(timezone_find(str("A")), nullptr);
    EXPECT_EQ(timezone_find(str("B")), nullptr);
}

TEST_F(timezone_test, an_empty_file_loads_only_gmt) {
    load("");
    EXPECT_EQ(timezone_table().size(), 1u);
    // An empty file counts as loaded, so the unknown Berlin converts as GMT and 3600 seconds are
    // one o'clock. Before any load the hour would be 0.
    EXPECT_EQ(time_to_local_fields(3600, str("Europe/Berlin")).hour, 1);
}

// ---- day states ----

std::string states_of(const std::string& name, int year) {
    // An unknown zone gives an empty string, so the caller's length check reports it and no null
    // record is used.
    timezone_record* r = timezone_find(str(name.c_str()));
    return r ? text_of(timezone_dst_days(*r, year)) : std::string();
}

// Each zone stands for one kind of rule: by weekday, by fixed date, southern with the start after
// the stop, and several with a date that does not exist. A day of the month other than 0 fixes the
// date, and the weekday is not used.
TEST_F(timezone_test, day_states_of_rule_kinds) {
    load_zones(zone_xml("north", 3600, 3600, berlin_rule_start, berlin_rule_stop) +
               zone_xml("fixed", 3600, 3600, "4 15 0 0 2:00", "10 1 0 0 3:00") +
               zone_xml("south", 36000, 3600, "10 0 1 1 2:00", "4 0 1 1 3:00") +
               zone_xml("no_dst", 3600, 0, berlin_rule_start, berlin_rule_stop) +
               zone_xml("second_sunday", -18000, 3600, "3 0 1 2 2:00", "11 0 1 1 2:00") +
               zone_xml("no_start", 3600, 3600, "2 30 0 0 2:00", "10 0 1 9 3:00") +
               zone_xml("no_stop", 3600, 3600, "3 0 1 9 2:00", "13 0 1 9 3:00") +
               zone_xml("fifth_monday", 3600, 3600, "3 0 2 5 2:00", "10 0 2 9 3:00"));
    // The indexes count from 0 on 1 January. 31 March 2024 comes after 31 + 29 + 30 days and so
    // has index 90, whereas 26 March 2023 has 84.
    struct {
        const char* zone;
        int year;
        int start;   // index of '2' (-1: none)
        int stop;    // index of '3' (-1: none)
        bool south;
    } cases[] = {
        {"north", 2024, 90, 300, false},          // 31 March, 27 October 2024
        {"north", 2023, 84, 301, false},          // 26 March, 29 October 2023
        {"fixed", 2024, 105, 274, false},         // 15 April, 1 October (leap year)
        {"fixed", 2023, 104, 273, false},
        {"south", 2024, 279, 97, true},           // 6 October, 7 April 2024
        {"second_sunday", 2024, 69, 307, false},  // 10 March, 3 November 2024
        {"no_start", 2024, 0, 300, false},        // no 30 February: the start falls on 1 January
        {"no_stop", 2024, -1, 90, false},         // the stop lands on the start day
        {"fifth_monday", 2024, 84, 301, false},   // March 2024 has four Mondays: the last one (25th)
    };
    for (const auto& c : cases) {
        std::string s = states_of(c.zone, c.year);
        std::string what = std::string(c.zone) + " " + std::to_string(c.year);
        // Dividing by four is enough for the years in the table. The century rule is checked
        // separately below.
        ASSERT_EQ(s.size(), size_t(c.year % 4 == 0 ? 366 : 365)) << what;
        // Builds the expected letter for every day. A northern zone has '1' strictly between start
        // and stop, a southern one before the stop and after the start. Without a start there is
        // no summer day at all.
        for (int i = 0; i < int(s.size()); i++) {
            char want;
            if (i == c.start) want = '2';
            else if (i == c.stop) want = '3';
            else if (c.south) want = (i < c.stop || i > c.start) ? '1' : '0';
            else want = (c.start >= 0 && i > c.start && i < c.stop) ? '1' : '0';
            ASSERT_EQ(s[size_t(i)], want) << what << " day " << i;
        }
    }
    // A summer offset of 0 switches the rule off, although its dates are present.
    EXPECT_EQ(states_of("no_dst", 2024), std::string(366, '0'));
    EXPECT_EQ(states_of("north", 2100).size(), 365u);   // 2100 is no leap year
}

TEST_F(timezone_test, day_states_are_cached_per_year) {
    load_zones(zone_xml("north", 3600, 3600, berlin_rule_start, berlin_rule_stop));
    timezone_record* r = timezone_find(str("north"));
    ASSERT_NE(r, nullptr);
    // Three calls for two years must leave two entries, as the last call finds 2024 already there.
    timezone_dst_days(*r, 2024);
    timezone_dst_days(*r, 2025);
    timezone_dst_days(*r, 2024);
    EXPECT_EQ(r->day_states.size(), 2u);
    // The cache is what conversions read.
    r->day_states[2024] = str('1', 366);
    // With the entry overwritten by summer days, 10 January gets 3600 + 3600. Working the states
    // out afresh would give 3600.
    EXPECT_EQ(time_to_local_fields(utc(2024, 1, 10, 12, 0, 0), str("north")).offset, 7200);
}

// ---- conversions ----

TEST_F(timezone_test, utc_to_local_at_the_switches_of_a_northern_rule) {
    // Both switches happen at 1:00 UTC, and the rows take the seconds on either side. In March
    // 1:59:59 is followed by 3:00:00, and in October 2:59:59 by 2:00:00. The last two rows cross
    // the local New Year: the year changes but the week stays 1618, because it began on that
    // Sunday.
    load_zones(zone_xml("Europe/Berlin", 3600, 3600, berlin_rule_start, berlin_rule_stop));
    const str z("Europe/Berlin");
    struct {
        int64_t t;
        fields_want w;
    } cases[] = {
        {utc(2024, 3, 31, 0, 59, 59), {3600, 2024, 0, 3, 31, 1, 59, 59, 2831}},
        {utc(2024, 3, 31, 1, 0, 0), {7200, 2024, 0, 3, 31, 3, 0, 0, 2831}},
        {utc(2024, 10, 27, 0, 59, 59), {7200, 2024, 0, 10, 27, 2, 59, 59, 2861}},
        {utc(2024, 10, 27, 1, 0, 0), {3600, 2024, 0, 10, 27, 2, 0, 0, 2861}},
        {utc(2024, 3, 5, 7, 4, 9), {3600, 2024, 2, 3, 5, 8, 4, 9, 2827}},
        {utc(2000, 2, 29, 12, 0, 0), {3600, 2000, 2, 2, 29, 13, 0, 0, 1574}},
        {utc(2000, 12, 31, 22, 59, 59), {3600, 2000, 0, 12, 31, 23, 59, 59, 1618}},
        {utc(2000, 12, 31, 23, 0, 0), {3600, 2001, 1, 1, 1, 0, 0, 0, 1618}},
    };
    for (const auto& c : cases) expect_fields(time_to_local_fields(c.t, z), c.w, std::to_string(c.t));
}

TEST_F(timezone_test, summer_time_past_midnight_moves_to_the_next_year) {
    // The start month lies after the stop month, so December and January are both summer time.
    load_zones(zone_xml("Australia/Sydney", 36000, 3600, "10 0 1 1 2:00", "4 0 1 1 3:00"));
    // 2022-12-31 23:30 standard time is 2023-01-01 00:30 summer time, a Sunday:
    // the weekday wraps to 0 and a new week begins.
    local_time_fields before = time_to_local_fields(utc(2022, 12, 31, 12, 59, 59), str("Australia/Sydney"));
    // The added hour has to carry through hour, day, month and year together. The weekday goes
    // from 6 to 0 and the week from 2765 to 2766.
    local_time_fields after = time_to_local_fields(utc(2022, 12, 31, 13, 30, 0), str("Australia/Sydney"));
    expect_fields(before, {39600, 2022, 6, 12, 31, 23, 59, 59, 2765}, "before");
    expect_fields(after, {39600, 2023, 0, 1, 1, 0, 30, 0, 2766}, "after");
}

TEST_F(timezone_test, unknown_and_empty_zone_names_convert_as_gmt) {
    load_zones(zone_xml("A", 3600, 0, "", ""));
    // The lower-case "a" does not find zone A, so names are compared with case. Had it matched,
    // the offset would be 3600.
    const char* names[] = {"", "Nowhere", "a", "GMT"};
    for (const char* n : names) {
        // Time 0 is a Thursday, hence weekday 4 in week 0.
        expect_fields(time_to_local_fields(0, str(n)), {0, 1970, 4, 1, 1, 0, 0, 0, 0}, n);
        EXPECT_EQ(local_time_to_epoch(str(n), 2024, 3, 5, 7, 4, 9), 1709622249) << n;
    }
}

TEST_F(timezone_test, times_past_2038_convert_in_64_bits) {
    load_zones(zone_xml("Europe/Berlin", 3600, 3600, berlin_rule_start, berlin_rule_stop));
    const str z("Europe/Berlin");
    int64_t t = utc(2090, 7, 1, 10, 0, 0);
    // Makes sure the sample really lies beyond the range of a signed 32-bit number.
    ASSERT_GT(t, int64_t(1) << 31);
    expect_fields(time_to_local_fields(t, z), {7200, 2090, 6, 7, 1, 12, 0, 0, 6287}, "2090");
    EXPECT_EQ(local_time_to_epoch(z, 2090, 7, 1, 12, 0, 0), t);
    EXPECT_EQ(local_time_to_epoch(z, 2099, 12, 31, 23, 59, 59), utc(2099, 12, 31, 22, 59, 59));
    // Two to the power of 31 seconds is 3:14:08 UTC on that day, which is 4:14:08 in Berlin's
    // winter.
    EXPECT_EQ(local_time_to_epoch(z, 2038, 1, 19, 4, 14, 8), int64_t(1) << 31);
}

// A local time is not always unique. 2:30 in the skipped hour takes the summer offset and gives
// 0:30 UTC, which converts back to 1:30 rather than 2:30. In the repeated hour, 2:30 means the
// second pass and gives 1:30 UTC.
TEST_F(timezone_test, local_to_utc_reads_the_switch_hours_as_documented) {
    load_zones(zone_xml("Europe/Berlin", 3600, 3600, berlin_rule_start, berlin_rule_stop));
    const str z("Europe/Berlin");
    struct {
        int mo, d, h, mi, s;
        int64_t want;
    } cases[] = {
        {3, 31, 1, 59, 59, utc(2024, 3, 31, 0, 59, 59)},
        {3, 31, 2, 30, 0, utc(2024, 3, 31, 0, 30, 0)},     // skipped hour: summer time
        {3, 31, 3, 0, 0, utc(2024, 3, 31, 1, 0, 0)},
        {10, 27, 1, 59, 59, utc(2024, 10, 26, 23, 59, 59)},
        {10, 27, 2, 30, 0, utc(2024, 10, 27, 1, 30, 0)},   // repeated hour: standard time
        {2, 29, 12, 0, 0, utc(2024, 2, 29, 11, 0, 0)},
        {2, 31, 12, 0, 0, utc(2024, 3, 2, 11, 0, 0)},      // not refused: counts into March
    };
    for (const auto& c : cases)
        EXPECT_EQ(local_time_to_epoch(z, 2024, c.mo, c.d, c.h, c.mi, c.s), c.want) << c.mo << "/" << c.d << " " << c.h;
    // 2000 is a leap year despite being a century, and the hour before local midnight belongs to
    // the previous UTC day.
    EXPECT_EQ(local_time_to_epoch(z, 2000, 2, 29, 0, 0, 0), utc(2000, 2, 28, 23, 0, 0));
    EXPECT_EQ(local_time_to_epoch(z, 2000, 12, 31, 23, 59, 59), utc(2000, 12, 31, 22, 59, 59));
}

// The result 0 stands for a refusal. Accepted are the years 2000 to 2099, months 1 to 12, days 1
// to 31 and clock times up to 23:59:59. The day is not held against the length of its month.
TEST_F(timezone_test, local_to_utc_refuses_fields_out_of_range) {
    load_zones(zone_xml("A", 3600, 0, "", ""));
    struct {
        int y, mo, d, h, mi, s;
    } cases[] = {
        {1999, 12, 31, 23, 59, 59}, {2100, 1, 1, 0, 0, 0}, {2024, 13, 1, 0, 0, 0}, {2024, 0, 1, 0, 0, 0},
        {2024, 1, 0, 0, 0, 0},      {2024, 1, 32, 0, 0, 0}, {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, -1, 0, 0},
        {2024, 1, 1, 0, 60, 0},     {2024, 1, 1, 0, 0, 60}, {2024, 1, 1, 0, 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(local_time_to_epoch(str("A"), c.y, c.mo, c.d, c.h, c.mi, c.s), 0) << c.y << "-" << c.mo << "-" << c.d;
    // The earliest time accepted, which shows that the lower limits are inclusive: midnight UTC is
    // 946684800, less one hour for the zone.
    EXPECT_EQ(local_time_to_epoch(str("A"), 2000, 1, 1, 0, 0, 0), 946681200);
}

TEST_F(timezone_test, a_negative_summer_offset_stays_inside_the_day) {
    // A zone whose winter is the "summer" period: winter clocks go back an hour.
    load_zones(zone_xml("negative", 3600, -3600, "10 0 1 9 2:00", "3 0 1 9 1:00"));
    // The standard offset alone would make this 0:30 on the 11th. The negative summer hour takes
    // it back to 23:30 on the 10th, so the total offset is 0 and the date must follow.
    local_time_fields f = time_to_local_fields(utc(2024, 1, 10, 23, 30, 0), str("negative"));
    expect_fields(f, {0, 2024, 3, 1, 10, 23, 30, 0, 2819}, "winter");
    // The same at the start of the year: 1:30 standard time becomes 0:30 and stays on 1 January.
    f = time_to_local_fields(utc(2024, 1, 1, 0, 30, 0), str("negative"));
    expect_fields(f, {0, 2024, 1, 1, 1, 0, 30, 0, 2818}, "new year");
}

// ---- against the machine's tz database ----

TEST_F(timezone_test, conversions_agree_with_the_system_tz_database) {
    load_fixture();
    // Guards against a fixture that could not be read, which would leave GMT alone.
    ASSERT_GT(timezone_table().size(), 10u);
    std::string cmd = "/usr/bin/python3 " + std::string(QUILM_SOURCE_DIR) + "/tests/util/tz_oracle.py";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    int local_lines = 0, epoch_lines = 0, failures = 0;
    // The first letter tells the direction: L lines give a time and its local fields, E lines
    // local fields and their time. Lines with another first letter are ignored.
    while (fgets(line, sizeof line, p)) {
        char zone[128];
        if (line[0] == 'L') {
            long long t;
            fields_want w;
            // The script prints the fields in another order than fields_want declares them, so
            // each is addressed by name. Eleven conversions must succeed, and the 127 in the
            // format leaves room for the terminator.
            ASSERT_EQ(sscanf(line, "L %127s %lld %d %d %d %d %d %d %d %d %d", zone, &t, &w.year, &w.month, &w.day,
                             &w.hour, &w.minute, &w.second, &w.weekday, &w.offset, &w.week), 11) << line;
            local_time_fields f = time_to_local_fields(t, str(zone));
            bool same = f.offset == w.offset && f.year == w.year && f.weekday == w.weekday && f.month == w.month &&
                        f.day == w.day && f.hour == w.hour && f.minute == w.minute && f.second == w.second &&
                        f.week == w.week;
            // Each mismatch raises the count, but the first 20 of both directions together are the
            // ones printed. The total is checked at the end.
            if (!same && failures++ < 20) {
                ADD_FAILURE() << "expected " << line << "got " << f.year << "-" << f.month << "-" << f.day << " "
                              << f.hour << ":" << f.minute << ":" << f.second << " wd " << f.weekday << " off "
                              << f.offset << " week " << f.week;
            }
            local_lines++;
        } else if (line[0] == 'E') {
            int y, mo, d, h, mi, s;
            long long want;
            ASSERT_EQ(sscanf(line, "E %127s %d %d %d %d %d %d %lld", zone, &y, &mo, &d, &h, &mi, &s, &want), 8) << line;
            int64_t got = local_time_to_epoch(str(zone), y, mo, d, h, mi, s);
            if (got != want && failures++ < 20) ADD_FAILURE() << "expected " << line << "got " << got;
            epoch_lines++;
        }
    }
    // A non-zero exit status means the script broke off, even if the lines it did print agreed.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(failures, 0);
    // The minimum counts keep an empty or short output from passing as agreement.
    EXPECT_GT(local_lines, 20000);
    EXPECT_GT(epoch_lines, 20000);
}

// ---- zone lists ----

bool python_accepts_json(const std::string& text) {
    // The X characters are replaced in place by mkstemp, so the array must be writable and holds
    // the real name afterwards.
    char path[] = "/tmp/tz_json_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    FILE* f = fdopen(fd, "wb");
    fwrite(text.data(), 1, text.size(), f);
    // Closing writes out the buffer, so Python finds the whole text when it opens the file.
    fclose(f);
    // An exception in json.load ends Python with a non-zero status, and that is the whole verdict.
    std::string cmd = std::string("/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1]))' ") + path;
    int rc = system(cmd.c_str());
    remove(path);
    return rc == 0;
}

TEST_F(timezone_test, zone_list_json_plain_and_labelled) {
    load_zones(zone_xml("Europe/Berlin", 3600, 3600, berlin_rule_start, berlin_rule_stop,
                        "<description>Central Europe</description>") +
               zone_xml("Asia/Tokyo", 32400, 0, "", ""));
    // The zone name is looked up in upper case, in the section timezones.
    dictionary["timezones/EUROPE/BERLIN/de"] = "Mitteleuropa";
    // Without a language the list is plain names, in sorted order and with GMT among them. With a
    // language each zone becomes an object that maps its name to a label.
    EXPECT_EQ(text_of(timezone_list_json(str())), "[\"Asia/Tokyo\",\"Europe/Berlin\",\"GMT\"]");
    EXPECT_EQ(text_of(timezone_list_json(str("de"))),
              "[{\"Asia/Tokyo\":\"\"},{\"Europe/Berlin\":\"Mitteleuropa\"},{\"GMT\":\"\"}]");
    // There is no entry for fr, so Berlin takes the description from the zone file. Tokyo has
    // neither and gets an empty label.
    EXPECT_EQ(text_of(timezone_list_json(str("fr"))),
              "[{\"Asia/Tokyo\":\"\"},{\"Europe/Berlin\":\"Central Europe\"},{\"GMT\":\"\"}]");
}

TEST_F(timezone_test, zone_texts_are_escaped_in_json) {
    load_zones(zone_xml("Bad\\&quot;Zone", 0, 0, "", "", "<description>say &quot;hi&quot;</description>"));
    // The entity is decoded on loading, so the name holds a backslash and a quote. In JSON each of
    // them needs a backslash of its own.
    EXPECT_EQ(text_of(timezone_list_json(str())), "[\"Bad\\\\\\\"Zone\",\"GMT\"]");
    std::string labelled = text_of(timezone_list_json(str("en")));
    // Here the name is a key and the description a value, so a real parser has to accept the
    // escapes in both places.
    EXPECT_TRUE(python_accepts_json(labelled)) << labelled;
}

TEST_F(timezone_test, zone_list_without_a_dictionary_takes_the_descriptions) {
    load_zones(zone_xml("Europe/Berlin", 3600, 0, "", "", "<description>Central Europe</description>"));
    // Takes away the fake that SetUp provided. The list must manage without a provider, and
    // TearDown restores the earlier one.
    dict_translate.provide(nullptr);
    EXPECT_EQ(text_of(timezone_list_json(str("de"))), "[{\"Europe/Berlin\":\"Central Europe\"},{\"GMT\":\"\"}]");
}

}  // namespace

}  // namespace timezone_test
