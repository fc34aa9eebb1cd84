/*
 * Loads seven made-up zones into the zone table and compares the text and numbers the code under
 * test derives from them with fixed expectations. The fixture builds the zone file as one string,
 * loads it before a test and clears it afterwards, and swaps the process-wide time server provider
 * for a fake that it later puts back. Tests then ask for single values by zone and name, or have a
 * whole zone exported into two maps. Zone table and provider are shared state, so a test that
 * changes either relies on the fixture to restore it.
 */
#include "util/tz_values.h"
#include "util/timezone.h"
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace tz_values_test {

namespace {

// Builds the string from pointer and length, so the result does not depend on a terminating zero.
std::string text_of(const str& s) { return std::string(s.data(), size_t(s.length())); }

// The network layer's answer, by the family of the phone's address.
str fake_time_server(const str& phone) {
    // The length alone decides: 16 bytes give a bracketed address with a port, 4 bytes a host
    // name, any other length an empty answer. The two answers differ so that a test can tell which
    // family reached the provider.
    if (phone.length() == 16) return str("[2001:db8::1]:1123");
    return phone.length() == 4 ? str("pool.ntp.example") : str();
}

// Writes the five elements of one change of the clocks, their names all starting with the prefix:
// "dst_start" and month 3 give <dst_start_month>3</dst_start_month>. The callers use two forms:
// day 0 with a weekday and a week for a moving date, or a day with weekday 0 and week "0" for a
// fixed one.
std::string rule(const char* prefix, int month, int day, int weekday, const char* week, const char* time) {
    std::string p(prefix);
    auto el = [&](const std::string& n, const std::string& v) { return "<" + p + n + ">" + v + "</" + p + n + ">"; };
    return el("_month", std::to_string(month)) + el("_day", std::to_string(day)) +
           el("_day_of_week", std::to_string(weekday)) + el("_week_of_month", week) + el("_time", time);
}

// Both offsets are in seconds, negative to the west. Rules and extra go in as they are, without
// escaping, so callers must pass well-formed elements; a zone without summer time passes dst 0 and
// empty rules.
std::string zone(const char* name, int gmt, int dst, const std::string& rules, const char* extra = "") {
    return std::string("<zone name=\"") + name + "\"><gmt_offset>" + std::to_string(gmt) + "</gmt_offset><dst_offset>" +
           std::to_string(dst) + "</dst_offset>" + rules + extra + "</zone>";
}

// Raw address bytes, not text: the fake provider goes by the length of 4.
const unsigned char phone_v4[4] = {10, 0, 0, 7};

class tz_values_test : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be read before the fake is installed on the next line, or TearDown would put the
        // fake back instead of the earlier provider.
        previous = ntp_server_address.current();
        ntp_server_address.provide(fake_time_server);
        // The zones cover the forms a rule can take here: last Sunday, numbered Sunday, fixed day,
        // times with minutes and seconds, no rule at all, and offsets that are not whole hours.
        // GMT is not among them, yet the tests expect values for it, so it must be known without
        // being loaded.
        std::string zone_file = "<timezones>" +
                    zone("Europe/Berlin", 3600, 3600,
                         rule("dst_start", 3, 0, 1, "last", "2:00") + rule("dst_stop", 10, 0, 1, "last", "3:00"),
                         "<description>Central Europe</description><dst-foo>bar</dst-foo>") +
                    zone("America/New_York", -18000, 3600,
                         rule("dst_start", 3, 0, 1, "2", "2:00") + rule("dst_stop", 11, 0, 1, "1", "2:00")) +
                    zone("America/St_Johns", -12600, 3600,
                         rule("dst_start", 3, 0, 1, "2", "2:00") + rule("dst_stop", 11, 0, 1, "1", "2:00")) +
                    zone("Asia/Kolkata", 19800, 0, "") +
                    zone("Fixed", 3600, 3600, rule("dst_start", 4, 1, 0, "0", "2:00") + rule("dst_stop", 10, 1, 0, "0", "3:00")) +
                    zone("FixedHalf", 3600, 3600,
                         rule("dst_start", 4, 15, 0, "0", "2:30") + rule("dst_stop", 10, 20, 0, "0", "3:30:10")) +
                    zone("MinusHalf", -1800, 0, "") + "</timezones>";
        timezones_reset();
        timezones_read(str(zone_file.data(), int(zone_file.size())));
    }
    void TearDown() override {
        // Leaves neither the test zones nor the fake provider behind for tests that run later in
        // the same process.
        timezones_reset();
        ntp_server_address.provide(previous);
    }
    str (*previous)(const str&) = nullptr;
};

// Offsets are checked in several units: 3600 seconds are 60 minutes or 4 quarter hours, and -12600
// are -14 quarters. A sign taken from the whole hours would be lost for -1800, where the hours are
// 0, hence the "-0:30" rows. gmt-hour-m3 is no constant shift of the offset: 0 gives 15 and one
// hour gives 16, but 5:30 gives 23.
TEST_F(tz_values_test, placeholders_golden) {
    // The same rule is written differently per format. The week "last" is 9 in the plain value, 05
    // in dst-treq and -1 in dst-spa, and weekday 1 becomes 7 in both of these. A fixed day turns
    // dst-treq into day.month, so April 15 is 15.04, and dst-spa then leaves out zero minutes.
    // Seconds are dropped from the written times: 3:30:10 comes out as 3:30.
    struct {
        const char* zone;
        // A name may carry arguments after a blank. "gmt-hour 12" adds the offset to 12, giving 13
        // in Berlin and 7 in New York. "dst-enable on off" picks a word and keeps its case, or
        // falls back to 0 when the second word is missing. "enum" takes a default and then
        // zone=value pairs: zones match in any case, + and %21 are decoded in values, and a second
        // = ends the value.
        const char* name;
        // An empty text stands for an unknown name or zone, and also for a part that does not
        // apply, such as the day of a moving rule; dst-start-day0 prints 0 there instead.
        const char* want;
    } cases[] = {
        // a European rule
        {"Europe/Berlin", "gmt-offset", "3600"},
        {"Europe/Berlin", "gmt-offset4", "4"},
        {"Europe/Berlin", "gmt-offsetm", "60"},
        {"Europe/Berlin", "gmt-hourminute", "1:00"},
        {"Europe/Berlin", "utc-string", "UTC+1"},
        {"Europe/Berlin", "dst-fixed", "0"},
        {"Europe/Berlin", "dst-enabled", "1"},
        {"Europe/Berlin", "dst-offset", "3600"},
        {"Europe/Berlin", "dst-offsetm", "60"},
        {"Europe/Berlin", "dst-start-month", "3"},
        {"Europe/Berlin", "dst-start-day", ""},
        {"Europe/Berlin", "dst-start-day0", "0"},
        {"Europe/Berlin", "dst-start-dayp", ""},
        {"Europe/Berlin", "dst-start-hour", "2"},
        {"Europe/Berlin", "dst-start-secs", "7200"},
        {"Europe/Berlin", "dst-start-mins", "120"},
        {"Europe/Berlin", "dst-start-time", "02:00"},
        {"Europe/Berlin", "dst-start-wday", "1"},
        {"Europe/Berlin", "dst-start-wday0", "0"},
        {"Europe/Berlin", "dst-start-last", "1"},
        {"Europe/Berlin", "dst-start-week", "9"},
        {"Europe/Berlin", "dst-stop-month", "10"},
        {"Europe/Berlin", "dst-stop-hour", "3"},
        {"Europe/Berlin", "dst-stop-secs", "10800"},
        {"Europe/Berlin", "dst-stop-mins", "180"},
        {"Europe/Berlin", "dst-stop-time", "03:00"},
        {"Europe/Berlin", "dst-stop-last", "1"},
        {"Europe/Berlin", "dst-stop-week", "9"},
        {"Europe/Berlin", "dst-treq", "3600 03.05.07 02:00:00 10.05.07 03:00:00"},
        {"Europe/Berlin", "dst-quilm", "3600 03.05.07 02:00:00 10.05.07 03:00:00"},
        {"Europe/Berlin", "zone-spa", "GMT+01:00"},
        {"Europe/Berlin", "dst-spa", "start=3/-1/7/2:0;end=10/-1/7/3:0;save=1"},
        {"Europe/Berlin", "dst-yealink-time-zone", "+1"},
        {"Europe/Berlin", "dst-yealink-time-type", "1"},
        {"Europe/Berlin", "dst-yealink-start-time", "3/9/7/2"},
        {"Europe/Berlin", "dst-yealink-stop-time", "10/9/7/3"},
        {"Europe/Berlin", "dst-yealink-offset", "60"},
        {"Europe/Berlin", "gmt-hour-m3", "16"},
        {"Europe/Berlin", "GMT-Offset", "3600"},          // names are matched lower-cased
        {"Europe/Berlin", "description", "Central Europe"},
        {"Europe/Berlin", "Description", "Central Europe"},
        {"Europe/Berlin", "dst-foo", "bar"},
        {"Europe/Berlin", "no-such-value", ""},
        {"Europe/Berlin", "dst-start-nothing", ""},
        {"Europe/Berlin", "dst-enable", "1"},
        {"Europe/Berlin", "dst-enable On Off", "On"},
        {"Europe/Berlin", "gmt-hour 12", "13"},
        {"Europe/Berlin", "enum 0 europe/berlin=1 america/new_york=5", "1"},
        {"Europe/Berlin", "enum 0 EUROPE/BERLIN=Mitte+Europa%21", "Mitte Europa!"},
        {"Europe/Berlin", "enum 0 europe/berlin=7=8", "7"},
        // whole hours west, a second-Sunday rule
        {"America/New_York", "gmt-hour 12", "7"},
        {"America/New_York", "gmt-hour-m3", "7"},
        {"America/New_York", "utc-string", "UTC-5"},
        {"America/New_York", "zone-spa", "GMT-05:00"},
        {"America/New_York", "dst-yealink-time-zone", "-5"},
        {"America/New_York", "dst-treq", "3600 03.02.07 02:00:00 11.01.07 02:00:00"},
        {"America/New_York", "dst-spa", "start=3/2/7/2:0;end=11/1/7/2:0;save=1"},
        {"America/New_York", "dst-yealink-start-time", "3/2/7/2"},
        {"America/New_York", "dst-yealink-stop-time", "11/1/7/2"},
        {"America/New_York", "enum 0 europe/berlin=1 america/new_york=5", "5"},
        // half hours west and east
        {"America/St_Johns", "gmt-hourminute", "-3:30"},
        {"America/St_Johns", "utc-string", "UTC-3:30"},
        {"America/St_Johns", "zone-spa", "GMT-03:30"},
        {"America/St_Johns", "dst-yealink-time-zone", "-3:30"},
        {"America/St_Johns", "gmt-hour-m3", "8"},
        {"America/St_Johns", "gmt-offset4", "-14"},
        {"Asia/Kolkata", "gmt-offset4", "22"},
        {"Asia/Kolkata", "gmt-offsetm", "330"},
        {"Asia/Kolkata", "gmt-hourminute", "5:30"},
        {"Asia/Kolkata", "utc-string", "UTC+5:30"},
        {"Asia/Kolkata", "zone-spa", "GMT+05:30"},
        {"Asia/Kolkata", "dst-yealink-time-zone", "+5:30"},
        {"Asia/Kolkata", "gmt-hour-m3", "23"},
        // no summer time
        {"Asia/Kolkata", "dst-treq", ""},
        {"Asia/Kolkata", "dst-quilm", ""},
        {"Asia/Kolkata", "dst-spa", ""},
        {"Asia/Kolkata", "dst-enabled", "0"},
        {"Asia/Kolkata", "dst-enable on off", "off"},
        {"Asia/Kolkata", "dst-enable on", "0"},
        {"Asia/Kolkata", "dst-enable", "0"},
        {"Asia/Kolkata", "enum 0 europe/berlin=1 america/new_york=5", "0"},
        {"Asia/Kolkata", "enum a+b europe/berlin=1", "a b"},
        // UTC
        {"GMT", "utc-string", "UTC"},
        {"GMT", "dst-yealink-time-zone", "0"},
        {"GMT", "zone-spa", "GMT+00:00"},
        {"GMT", "gmt-hour-m3", "15"},
        {"GMT", "gmt-hourminute", "0:00"},
        // fixed-day rules
        {"Fixed", "dst-spa", "start=4/1/0/2;end=10/1/0/3;save=1"},
        {"Fixed", "dst-start-dayp", "1"},
        {"Fixed", "dst-start-day", "1"},
        {"Fixed", "dst-stop-dayp", "1"},
        {"Fixed", "dst-fixed", "1"},
        {"Fixed", "dst-treq", "3600 01.04 02:00:00 01.10 03:00:00"},
        {"Fixed", "dst-yealink-time-type", "0"},
        {"Fixed", "dst-yealink-start-time", "4/1/2"},
        {"Fixed", "dst-yealink-stop-time", "10/1/3"},
        {"FixedHalf", "dst-spa", "start=4/15/0/2:30;end=10/20/0/3:30;save=1"},
        {"FixedHalf", "dst-start-dayp", ""},
        {"FixedHalf", "dst-stop-day", "20"},
        {"FixedHalf", "dst-stop-time", "03:30"},
        {"FixedHalf", "dst-treq", "3600 15.04 02:30:00 20.10 03:30:00"},
        // less than an hour west keeps its sign
        {"MinusHalf", "gmt-hourminute", "-0:30"},
        {"MinusHalf", "utc-string", "UTC-0:30"},
        {"MinusHalf", "zone-spa", "GMT-00:30"},
        {"MinusHalf", "dst-yealink-time-zone", "-0:30"},
        {"MinusHalf", "gmt-hour-m3", "15"},
        // a zone that is not loaded
        {"Nowhere", "gmt-offset", ""},
        {"Nowhere", "utc-string", ""},
        {"", "ntp-adr", ""},
    };
    const str phone(phone_v4, 4);
    // Zone and name go into the message because the rows share one expectation and could not be
    // told apart otherwise.
    for (const auto& c : cases)
        EXPECT_EQ(text_of(timezone_placeholder(str(c.zone), str(c.name), phone)), c.want) << c.zone << " " << c.name;
}

TEST_F(tz_values_test, the_time_server_comes_from_the_network_layer) {
    // Only the length of 16 matters to the fake, which returns its own fixed address and not this
    // one.
    const unsigned char p6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    EXPECT_EQ(text_of(timezone_placeholder(str("GMT"), str("ntp-adr"), str(phone_v4, 4))), "pool.ntp.example");
    EXPECT_EQ(text_of(timezone_placeholder(str("GMT"), str("ntp-adr"), str(p6, 16))), "[2001:db8::1]:1123");
    // With no provider installed the value has to come out empty. TearDown puts the earlier
    // provider back, so the test need not.
    ntp_server_address.provide(nullptr);
    EXPECT_EQ(text_of(timezone_placeholder(str("GMT"), str("ntp-adr"), str(phone_v4, 4))), "");
}

TEST_F(tz_values_test, export_hands_over_extra_values_and_rule_fields) {
    // Both maps start with an entry of their own, to show what an export does to contents that are
    // already there.
    std::map<str, str> strings = {{str("old"), str("x")}};
    std::map<str, int> numbers = {{str("kept"), 1}};
    // An unknown zone must leave both maps as they were.
    timezone_export(str("Nowhere"), str(phone_v4, 4), strings, numbers);
    EXPECT_EQ(strings.size(), 1u);
    EXPECT_EQ(numbers.size(), 1u);

    // The two maps are treated differently: the strings are replaced, so "old" is gone from the
    // expected result, while the numbers are added to and "kept" survives.
    timezone_export(str("Europe/Berlin"), str(phone_v4, 4), strings, numbers);
    std::map<std::string, std::string> s;
    for (const auto& [k, v] : strings) s[text_of(k)] = text_of(v);
    EXPECT_EQ(s, (std::map<std::string, std::string>{
                     {"description", "Central Europe"}, {"dst-foo", "bar"}, {"server", "pool.ntp.example"}}));
    std::map<std::string, int> n;
    for (const auto& [k, v] : numbers) n[text_of(k)] = v;
    // Rule fields arrive as numbers: "last" as week 9, 2:00 as 7200 seconds and 3:00 as 10800.
    EXPECT_EQ(n, (std::map<std::string, int>{{"kept", 1},
                                             {"gmt-offset", 3600},
                                             {"dst-offset", 3600},
                                             {"start-month", 3},
                                             {"start-day", 0},
                                             {"start-day-of-week", 1},
                                             {"start-week-of-month", 9},
                                             {"start-time", 7200},
                                             {"stop-month", 10},
                                             {"stop-day", 0},
                                             {"stop-day-of-week", 1},
                                             {"stop-week-of-month", 9},
                                             {"stop-time", 10800}}));
}

}  // namespace

}  // namespace tz_values_test
