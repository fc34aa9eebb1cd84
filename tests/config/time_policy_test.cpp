/*
 * Checks how a zone is chosen for the system, a tenant and an account, how clock times and dates
 * are written, and how the zone option list is built. The fixture installs a small set of row
 * files and puts its own functions behind the system file, dictionary and session cell hooks,
 * which answer from the globals below. A test therefore fills those globals first, loads the zone
 * table if it needs one, and then compares the text it gets. The zone table and the hooks outlive
 * a single test, so the fixture resets them on both sides of each one.
 */
#include "account_fixture.h"
#include "config/settings.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "util/timezone.h"
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace time_policy_test {

using account_test::s;
using account_test::t;

namespace {

// Tenant 5 in New York (country code 1), tenant 6 without a zone (country code
// 44), tenant 7 with country code 61. Accounts 10 (extension in Tokyo), 11
// (service flag in Kolkata), 12 (extension without a zone), 13 (CO line whose
// type row has a zone that does not count), 14 (extension of tenant 6).
const account_test::row_file installation[] = {
    {"domains/5.xml", "<country_code>1</country_code><name>ny.example</name><tz>America/New_York</tz>"},
    {"domains/6.xml", "<country_code>44</country_code><name>uk.example</name>"},
    {"domains/7.xml", "<country_code>61</country_code><name>au.example</name>"},
    {"users/10.xml", "<domain>5</domain><id>3</id><type>extensions</type>"},
    {"users/11.xml", "<domain>5</domain><id>4</id><type>srvflags</type>"},
    {"users/12.xml", "<domain>5</domain><id>5</id><type>extensions</type>"},
    {"users/13.xml", "<domain>5</domain><id>6</id><type>colines</type>"},
    {"users/14.xml", "<domain>6</domain><id>7</id><type>extensions</type>"},
    {"extensions/3.xml", "<tz>Asia/Tokyo</tz>"},
    {"extensions/5.xml", "<tz></tz>"},
    {"extensions/7.xml", "<tz></tz>"},
    {"srvflags/4.xml", "<tz>Asia/Kolkata</tz>"},
    {"colines/6.xml", "<tz>Pacific/Honolulu</tz>"},
};

// SetUp does not clear this one, so a test that loads zones assigns it before timezones_load().
std::string zone_file;
// One entry per read, in order, so the length tells how often the file was read.
std::vector<std::string> files_asked;
std::map<std::string, std::string> dictionary;   // "section/item/language" -> text
// Returned for any session and any cell name, which is why the tests can pass a null session.
std::string session_cell;

// Answers with the same text whatever the name; the name asked for is checked through files_asked.
str fake_system_file(const str& name) {
    files_asked.push_back(s(name));
    return t(zone_file);
}
// A text that is not in the dictionary comes back empty, as for Europe/Berlin in the option list
// test, whose label then starts with " - ".
str fake_translate(const str& section, const str& item, const str& language) {
    auto it = dictionary.find(s(section) + "/" + s(item) + "/" + s(language));
    return it == dictionary.end() ? str() : t(it->second);
}
str fake_session_cell(const web_session*, const str&) { return t(session_cell); }

// Offsets are in seconds: 3600 puts Berlin one hour ahead of GMT, 32400 puts Tokyo nine hours
// ahead. The daylight offset is 0 in every zone made here.
std::string zone_xml(const std::string& name, int gmt) {
    return "<zone name=\"" + name + "\"><gmt_offset>" + std::to_string(gmt) + "</gmt_offset><dst_offset>0</dst_offset></zone>";
}

class time_policy_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        files_asked.clear();
        dictionary.clear();
        session_cell.clear();
        // Must be read before the next line replaces it; afterwards current() would return the
        // fake, and TearDown would put that back.
        previous_file = system_file_read.current();
        system_file_read.provide(fake_system_file);
        dict_translate.provide(fake_translate);
        web_session_cell_value.provide(fake_session_cell);
        // Drops zones left from before; with a table already loaded, timezones_load() would not
        // read this test's zone_file.
        timezones_reset();
    }
    void TearDown() override {
        // The table was filled from the fake file, so it is emptied before the real reader
        // returns.
        timezones_reset();
        system_file_read.provide(previous_file);
        dict_translate.provide(nullptr);
        web_session_cell_value.provide(nullptr);
        account_test::account_dir_test::TearDown();
    }
    str (*previous_file)(const str&) = nullptr;
};

}  // namespace

TEST_F(time_policy_test, the_zone_file_is_read_once_from_the_system_files) {
    zone_file = "<timezones>" + zone_xml("Europe/Berlin", 3600) + zone_xml("Asia/Tokyo", 32400) + "</timezones>";
    timezones_load();
    timezones_load();
    // The second load finds the table filled and asks for nothing; a second read would add another
    // "timezones.xml" here.
    EXPECT_EQ(files_asked, std::vector<std::string>{"timezones.xml"});
    // Two zones come from the file, the third is GMT, which the file does not name.
    EXPECT_EQ(timezone_table().size(), 3u);
    EXPECT_NE(timezone_find(str("Asia/Tokyo")), nullptr);
}

// The zone is looked up from the account's extension or service flag, then its tenant, then the
// system setting. Account 12 has an empty zone and falls to tenant 5, New York; account 14 finds
// none in tenant 6 either and ends at Berlin; account 0 names no row and gets the system zone.
// Honolulu of account 13 is passed over because a CO line has no say.
TEST_F(time_policy_test, zones_of_the_system_tenants_and_accounts) {
    settings_store_value(setting_timezone, str("Europe/Berlin"));
    struct {
        int account;
        const char* want;
    } cases[] = {
        {10, "Asia/Tokyo"}, {11, "Asia/Kolkata"}, {12, "America/New_York"}, {13, "America/New_York"},
        {14, "Europe/Berlin"}, {0, "Europe/Berlin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(timezone_of_account(c.account)), c.want) << c.account;
        // Both lookups have to agree for every account in the table.
        EXPECT_EQ(s(timezone_of_user_account(c.account)), c.want) << c.account;
    }
    EXPECT_EQ(s(timezone_system()), "Europe/Berlin");
    EXPECT_EQ(s(timezone_of_domain(5)), "America/New_York");
    EXPECT_EQ(s(timezone_of_domain(6)), "Europe/Berlin");
    EXPECT_EQ(s(timezone_of_domain(0)), "Europe/Berlin");
    // With the last fallback empty too, the result is an empty text and not some default zone.
    settings_store_value(setting_timezone, str());
    EXPECT_EQ(s(timezone_of_account(14)), "");
}

// An empty setting leaves the choice to the tenant's country code. Hour 13 becomes "1:07:02P" in
// the 12-hour form; the hour is not padded, while minute and second have two digits.
TEST_F(time_policy_test, clock_time_by_setting_and_country) {
    struct {
        const char* setting;
        int tenant;
        int h;
        const char* want;
    } cases[] = {
        {"12", 6, 13, "1:07:02P"},
        {"24", 5, 13, "13:07:02"},    // the setting overrides the country code 1
        {"", 5, 13, "1:07:02P"},      // country code 1: 12-hour
        {"", 6, 7, "7:07:02"},
        {"", 3, 0, "0:07:02"},        // no tenant, no country code
        {"ampm", 5, 13, "13:07:02"},  // any other choice: 24-hour
    };
    for (const auto& c : cases) {
        settings_store_value(setting_timeformat, str(c.setting));
        local_time_fields f;
        f.hour = c.h;
        f.minute = 7;
        f.second = 2;
        EXPECT_EQ(s(format_clock_time(f, c.tenant)), c.want) << c.setting << " " << c.tenant;
    }
}

// "us" gives month/day/year, "uk" day/month/year, and any other choice day.month.year. The match
// is case-sensitive, so "US" falls to the dotted form. With an empty setting country code 1 acts
// as "us", 44 and 61 as "uk", and tenant 0, without a code, gets the dots.
TEST_F(time_policy_test, local_date_by_setting_and_country) {
    struct {
        const char* setting;
        int tenant;
        const char* want;
    } cases[] = {
        {"us", 6, "3/5/2024"}, {"uk", 5, "5/3/2024"}, {"de", 5, "5.3.2024"}, {"US", 5, "5.3.2024"},
        {"", 5, "3/5/2024"},   {"", 6, "5/3/2024"},   {"", 7, "5/3/2024"},   {"", 0, "5.3.2024"},
    };
    // Day and month differ, so that 3/5 and 5/3 show which order was used.
    local_time_fields f;
    f.year = 2024;
    f.month = 3;
    f.day = 5;
    for (const auto& c : cases) {
        settings_store_value(setting_dateformat, str(c.setting));
        EXPECT_EQ(s(format_local_date(f, c.tenant)), c.want) << c.setting << " " << c.tenant;
    }
}

TEST_F(time_policy_test, option_list_marks_the_current_zone) {
    zone_file = "<timezones dict=\"zones.xml\">" + zone_xml("Europe/Berlin", 3600) + zone_xml("Asia/Tokyo", 32400) +
                "</timezones>";
    timezones_load();
    // Keys follow fake_translate: section "zones" from the dict attribute, then the item, then the
    // language. A zone name brings its own slash along, as in "zones/Asia/Tokyo/de".
    dictionary["zones/choose/de"] = "Bitte wählen";
    dictionary["zones/Asia/Tokyo/de"] = "Tokio";
    // The setting and the session cell name different zones, so the marked option shows which one
    // was read: "timezone" takes the setting, "extensions:tz" the cell.
    settings_store_value(setting_timezone, str("Asia/Tokyo"));
    session_cell = "Europe/Berlin";
    // Builds one expected option after the first, hence the leading comma. The label carries the
    // zone's current time, so it is computed at the moment of the comparison.
    auto option = [](const std::string& label, const std::string& zone, bool selected) {
        int64_t now = int64_t(usec_time::now().seconds());
        return ",{ \"name\":\"" + label + " - " + s(timezone_time_label(t(zone), now)) + "\", \"value\":\"" + zone +
               "\", \"selected\":\"" + (selected ? "true" : "false") + "\" }";
    };
    struct {
        const char* name;
        const char* label_item;
        const char* first;
        const char* selected;
    } cases[] = {
        {"timezone", "choose", "{\"name\":\"Bitte wählen\",\"value\":\"\",\"selected\":\"false\"}", "Asia/Tokyo"},
        {"extensions:tz", "", "{\"name\":\"\",\"value\":\"\",\"selected\":\"true\"}", "Europe/Berlin"},
    };
    for (const auto& c : cases) {
        // The clock may pass a minute boundary between the two readings: try twice.
        std::string got, want;
        for (int attempt = 0; attempt < 2; attempt++) {
            got = s(timezone_option_list(nullptr, str(c.name), str(c.label_item), str("de")));
            std::string sel(c.selected);
            // Tokyo comes before Berlin although the file lists Berlin first: the expected order
            // is that of the names, with GMT last.
            want = std::string(c.first) + option("Tokio", "Asia/Tokyo", sel == "Asia/Tokyo") +
                   option("", "Europe/Berlin", sel == "Europe/Berlin") + option("", "GMT", false);
            if (got == want) break;
        }
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST_F(time_policy_test, zone_names_are_escaped_in_the_options) {
    // The XML holds a backslash and a quote entity, so the zone is named Bad\"Zone. In the option
    // each of the two characters needs its own backslash, which makes Bad\\\"Zone.
    zone_file = "<timezones><zone name=\"Bad\\&quot;Zone\"><gmt_offset>0</gmt_offset></zone></timezones>";
    timezones_load();
    std::string options = s(timezone_option_list(nullptr, str("timezone"), str(), str("en")));
    EXPECT_NE(options.find("\"value\":\"Bad\\\\\\\"Zone\""), std::string::npos) << options;
}

// The zone labels are translated in the section of the zone file's
// dictionary: its name without the last dotted part.
TEST_F(time_policy_test, zone_labels_come_from_the_dictionary_section) {
    struct {
        const char* dict_attribute;
        const char* section;
    } cases[] = {
        {"", "timezones"},                   // the default "timezones.xml"
        {" dict=\"zones.v2.xml\"", "zones.v2"},
        {" dict=\"zones\"", "zones"},
    };
    for (const auto& c : cases) {
        // Without the reset the table of the previous case would stay, and this case's dict
        // attribute would never be read.
        timezones_reset();
        zone_file = std::string("<timezones") + c.dict_attribute + ">" + zone_xml("Asia/Tokyo", 32400) + "</timezones>";
        timezones_load();
        // Only this case's section can now supply "Tokio"; a leftover entry could hide a wrong
        // section name.
        dictionary.clear();
        dictionary[std::string(c.section) + "/Asia/Tokyo/de"] = "Tokio";
        std::string options = s(timezone_option_list(nullptr, str("timezone"), str(), str("de")));
        EXPECT_NE(options.find("\"name\":\"Tokio - "), std::string::npos) << c.section << ": " << options;
    }
}

}  // namespace time_policy_test
