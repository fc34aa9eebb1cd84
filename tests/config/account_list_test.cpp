#include "account_fixture.h"
#include "config/account_list.h"
#include "config/columns/cdrt.h"
#include "config/settings.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/timezone.h"
#include <string>

namespace account_list_test {

using account_test::s;
using account_test::t;

namespace {

// Tenant 1 (country code 44, default dial plan 3): hotel extension 1 alice
// with three names (one with a quote), a weak SIP password and no PIN, on dial
// plan 5; extension 2 bob on the default plan with the PIN 1111; service flag
// 3 night. Tenant 2 has no accounts; tenant 3 has country code 1, tenant 4 49.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<country_code>44</country_code><default_dialplan>3</default_dialplan><name>alpha.net</name>"},
    {"domains/2.xml", "<name>beta.org</name>"},
    {"domains/3.xml", "<country_code>1</country_code><name>us.net</name>"},
    {"domains/4.xml", "<country_code>49</country_code><name>de.net</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"users/1.xml", "<alias>1</alias><ani>+44201</ani><building>B</building><department>Sales</department>"
                    "<disabled>false</disabled><domain>1</domain><id>1</id><room>12</room><type>extensions</type>"
                    "<visible>true</visible>"},
    {"users/2.xml", "<alias>4</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"users/3.xml", "<alias>5</alias><domain>1</domain><id>1</id><type>srvflags</type>"},
    {"user_alias/1.xml", "<domain>1</domain><name>alice</name><user>1</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>201</name><user>1</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>a\"q</name><user>1</user>"},
    {"user_alias/4.xml", "<domain>1</domain><name>bob</name><user>2</user>"},
    {"user_alias/5.xml", "<domain>1</domain><name>night</name><user>3</user>"},
    {"extensions/1.xml", "<access_level>2</access_level><cell_dis>+4477</cell_dis><cell_in>true</cell_in>"
                         "<cfa>300</cfa><checked_in>true</checked_in><email_address>a@alpha.net</email_address>"
                         "<euse>hotel</euse><first_name>Alice</first_name><password>123</password>"
                         "<position>Manager</position><vm_indicator>2</vm_indicator>"
                         "<web_pass>Tr0ub4dor&amp;3-Zq!</web_pass>"},
    {"extensions/2.xml", "<first_name>Bob</first_name><mb_pin>1111</mb_pin><password>Tr0ub4dor&amp;3-Zq!</password>"
                         "<web_pass>Tr0ub4dor&amp;3-Zq!</web_pass>"},
    {"srvflags/1.xml", "<display>Night</display>"},
    {"dial_plan/3.xml", "<domain>1</domain><name>Default</name>"},
    {"dial_plan/5.xml", "<domain>1</domain><name>Intl</name>"},
    {"registrations/1.xml", "<tuser>1</tuser>"},
    {"registrations/2.xml", "<tuser>1</tuser>"},
    {"registrations/3.xml", "<event>dialog</event><tuser>1</tuser>"},
};

int plan_of(int account) { return account == 1 ? 5 : 3; }
bool dnd_of(int account, int) { return account == 1; }
str flag_state(int) { return str("true"); }

class account_list_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
        dial_plan_of_account.provide(plan_of);
        account_in_dnd.provide(dnd_of);
        service_flag_state_text.provide(flag_state);
        timezones_reset();
        timezones_read(str("<timezones></timezones>"));
    }
    void TearDown() override {
        timezones_reset();
        dial_plan_of_account.provide(nullptr);
        account_in_dnd.provide(nullptr);
        account_test::account_dir_test::TearDown();
    }
};

TEST_F(account_list_test, golden_documents) {
    EXPECT_EQ(s(domain_account_list_json(2, str())), "{\"action\":\"domain-list\",\"accounts\":[],\"change\":\"true\"}");
    EXPECT_EQ(s(domain_account_list_json(1, str())),
              "{\"action\":\"domain-list\",\"accounts\":["
              "{\"id\":1,\"account\":\"alice\",\"alias\":[\"alice\",\"201\",\"a\\\"q\"],\"ani\":\"+44201\","
              "\"type\":\"extensions\",\"disabled\":\"false\",\"visible\":\"true\",\"name\":\"Alice\"},\r\n"
              "{\"id\":2,\"account\":\"bob\",\"alias\":[\"bob\"],\"ani\":\"\",\"type\":\"extensions\","
              "\"disabled\":\"\",\"visible\":\"\",\"name\":\"Bob\"},\r\n"
              "{\"id\":3,\"account\":\"night\",\"alias\":[\"night\"],\"ani\":\"\",\"type\":\"srvflags\","
              "\"disabled\":\"\",\"visible\":\"\",\"name\":\"Night\"}],\"change\":\"true\"}");
    EXPECT_EQ(s(domain_account_list_json(1, str("extensions"))),
              "{\"action\":\"domain-list\",\"accounts\":["
              "{\"id\":1,\"account\":\"alice\",\"alias\":[\"alice\",\"201\",\"a\\\"q\"],\"ani\":\"+44201\","
              "\"type\":\"extensions\",\"disabled\":\"false\",\"visible\":\"true\",\"name\":\"Alice\","
              "\"position\":\"Manager\",\"department\":\"Sales\",\"building\":\"B\",\"room\":\"12\","
              "\"euse\":\"hotel\",\"checkedin\":\"true\",\"accesslevel\":\"2\",\"dialplan\":\"Intl\",\"regs\":2,"
              "\"cell\":\"+4477\",\"callin\":\"true\",\"email\":\"a@alpha.net\",\"dnd\":true,\"cfa\":\"300\","
              "\"vm\":\"2\",\"secure_sip_pass\":false},\r\n"
              "{\"id\":2,\"account\":\"bob\",\"alias\":[\"bob\"],\"ani\":\"\",\"type\":\"extensions\","
              "\"disabled\":\"\",\"visible\":\"\",\"name\":\"Bob\",\"position\":\"\",\"department\":\"\","
              "\"building\":\"\",\"room\":\"\",\"euse\":\"\",\"regs\":0,\"cell\":\"\",\"callin\":\"\",\"email\":\"\","
              "\"dnd\":false,\"cfa\":\"\",\"vm\":\"\",\"secure_pin\":false}],\"change\":\"true\"}");
    settings_store_value(setting_ac_dom_admin, str("false"));
    EXPECT_EQ(s(domain_account_list_json(1, str("srvflags"))),
              "{\"action\":\"domain-list\",\"accounts\":["
              "{\"id\":3,\"account\":\"night\",\"alias\":[\"night\"],\"ani\":\"\",\"type\":\"srvflags\","
              "\"disabled\":\"\",\"visible\":\"\",\"name\":\"Night\",\"state\":\"true\"}],\"change\":\"false\"}");
}

TEST_F(account_list_test, time_of_day) {
    struct {
        int tenant;
        const char* timeformat;
        const char* dateformat;
        const char* time;
        bool year;
        bool seconds;
        const char* text;
    } cases[] = {
        {3, "", "", "1700000000.000", true, true, "11/14/2023 10:13:20P"},
        {3, "", "", "1700000000.5", false, false, "11/14 10:13P"},
        {3, "", "", "1699920300.000", false, false, "11/14 12:05A"},
        {3, "", "", "1699965000.000", false, false, "11/14 12:30P"},
        {3, "", "", "1699968600.000", false, true, "11/14 1:30:00P"},
        {3, "", "", "1699923600.000", false, false, "11/14 1:00A"},
        {1, "", "", "1700000000.000", false, false, "14/11 22:13"},
        {1, "", "", "1700000000.000", true, true, "14/11/2023 22:13:20"},
        {4, "", "", "1700000000.000", true, false, "14.11.2023 22:13"},
        {3, "24", "uk", "1700000000.000", true, true, "14/11/2023 22:13:20"},
        {1, "12", "us", "1700000000.000", false, false, "11/14 10:13P"},
        {1, "13", "row", "1700000000.000", false, false, "14.11 22:13"},
    };
    for (const auto& c : cases) {
        settings_store_value(setting_timeformat, str(c.timeformat));
        settings_store_value(setting_dateformat, str(c.dateformat));
        EXPECT_EQ(s(format_time_of_day(c.tenant, str(c.time), str("GMT"), c.year, c.seconds)), c.text)
            << c.tenant << " " << c.time;
    }
}

TEST_F(account_list_test, durations_and_notes) {
    struct {
        const char* seconds;
        const char* text;
    } cases[] = {{"", ""}, {"0", "00:00"}, {"59", "00:59"}, {"125", "02:05"}, {"3600", "1:00:00"},
                 {"3723", "1:02:03"}, {"-5", "00:00"}};
    for (const auto& c : cases) EXPECT_EQ(s(format_duration(str(c.seconds))), c.text) << c.seconds;
    EXPECT_EQ(s(number_with_note(str("201"), str())), "201");
    EXPECT_EQ(s(number_with_note(str("201"), str("queue"))), "201 (queue)");
}

TEST_F(account_list_test, call_record_times) {
    struct {
        const char* start;
        const char* connect;
        const char* end;
        const char* duration;
    } cases[] = {
        {"100", "110", "170", "60"},
        {"100", "110", "105", "0"},   // an end before the connect time lasted nothing
        {"100", "", "170", "kept"},
        {"", "110", "170", "kept"},
        {"100", "18446744073709551615", "5", "0"},
    };
    for (const auto& c : cases) {
        int row = cdrt::rows.new_row(false);
        cdrt::rows.set(row, cdrt::s, str(c.start), false);
        cdrt::rows.set(row, cdrt::c, str(c.connect), false);
        cdrt::rows.set(row, cdrt::e, str(c.end), true);
        str start, duration("kept");
        cdr_row_times(row, start, duration);
        EXPECT_EQ(s(start), c.start);
        EXPECT_EQ(s(duration), c.duration) << c.connect << " " << c.end;
    }
}

}  // namespace

}  // namespace account_list_test
