// Seconds per local quarter hour in an activity: periods spread over the days
// they touched, the stored form of a day, the kept days and the day list of
// the availability resource.
#include "config/columns/availbegin.h"
#include "config/columns/availdata.h"
#include "config/columns/registrations.h"
#include "features/queues/activity_records.h"
#include "tests/features/queues/queue_fixture.h"
#include <gtest/gtest.h>

namespace activity_records_test {

namespace {

local_time_fields at(int year, int month, int day, int hour, int minute, int second = 0) {
    local_time_fields t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

}  // namespace

class activity_records_test : public queue_test {
protected:
    int agent = 0;
    void SetUp() override {
        queue_test::SetUp();
        agent = add_extension({"201"});
    }
    void TearDown() override {
        availdata::rows.delete_all_rows();
        availbegin::rows.delete_all_rows();
        queue_test::TearDown();
    }
    std::vector<int> day_values(const char* day) {
        for (int row : availdata::rows.find_all(availdata::user, str(agent)))
            if (availdata::rows.get(row, availdata::day) == day) {
                int v[96];
                availability_values_read(availdata::rows.get(row, availdata::data), v);
                return std::vector<int>(v, v + 96);
            }
        return {};
    }
};

TEST_F(activity_records_test, periods_spread_over_quarter_hours_and_days) {
    activity_begin(tenant, agent, 0, str("talk"), at(2024, 3, 4, 23, 50));
    EXPECT_TRUE(activity_end(tenant, agent, 0, str("talk"), at(2024, 3, 5, 0, 10)));
    ASSERT_EQ(day_values("04032024").size(), 96u);
    EXPECT_EQ(day_values("04032024")[95], 600);
    EXPECT_EQ(day_values("05032024")[0], 600);
    activity_begin(tenant, agent, 0, str("talk"), at(2024, 3, 5, 10, 5));
    activity_begin(tenant, agent, 0, str("talk"), at(2024, 3, 5, 10, 9));   // already running
    EXPECT_TRUE(activity_end(tenant, agent, 0, str("talk"), at(2024, 3, 5, 10, 20)));
    std::vector<int> v = day_values("05032024");
    EXPECT_EQ(v[40], 600);
    EXPECT_EQ(v[41], 300);
    EXPECT_FALSE(activity_end(tenant, agent, 0, str("talk"), at(2024, 3, 5, 10, 30)));
}

TEST_F(activity_records_test, stored_form_writes_the_trailing_run_once) {
    int values[96] = {};
    values[40] = 300;
    for (int i = 41; i < 96; i++) values[i] = 900;
    std::string text = test_log::text(availability_values_text(values));
    EXPECT_EQ(text.substr(text.size() - 9), ",300,900]");
    struct {
        const char* stored;
        int slot0, slot95;
    } cases[] = {{"[5]", 5, 5}, {"[]", 0, 0}, {"x", 0, 0}, {"[1,2.7]", 1, 2}};
    for (const auto& c : cases) {
        int v[96];
        availability_values_read(str(c.stored), v);
        EXPECT_EQ(v[0], c.slot0) << c.stored;
        EXPECT_EQ(v[95], c.slot95) << c.stored;
    }
}

TEST_F(activity_records_test, only_the_kept_days_are_filled) {
    activity_begin(tenant, agent, 0, str("dnd"), at(2024, 2, 24, 12, 0));
    EXPECT_TRUE(activity_end(tenant, agent, 0, str("dnd"), at(2024, 3, 5, 1, 0)));
    EXPECT_EQ(availdata::rows.find_all(availdata::user, str(agent)).size(), 7u);
    EXPECT_TRUE(day_values("27022024").empty());
    EXPECT_EQ(day_values("28022024")[0], 900);   // the first kept day from midnight
    EXPECT_EQ(day_values("05032024")[3], 900);
    EXPECT_EQ(day_values("05032024")[4], 0);
}

TEST_F(activity_records_test, the_day_list_ends_today_with_its_complete_quarter_hours) {
    activity_begin(tenant, agent, 0, str("available"), at(2024, 3, 5, 9, 0));
    std::string days = test_log::text(availability_days(tenant, agent, 0, str("available"), 3, at(2024, 3, 5, 10, 7)));
    EXPECT_EQ(days.rfind("[{\"year\":2024,\"month\":3,\"day\":3,\"values\":[],\"max\":96},"
                         "{\"year\":2024,\"month\":3,\"day\":4,\"values\":[],\"max\":96},"
                         "{\"year\":2024,\"month\":3,\"day\":5,\"values\":[",
                         0),
              0u)
        << days;
    EXPECT_NE(days.find("\"max\":40}]"), std::string::npos) << days;
    // The period runs on from now.
    EXPECT_EQ(test_log::text(availbegin::rows.get(availbegin::rows.find_first(availbegin::user, str(agent)), availbegin::begin)),
              "05032024100700");
    // A request for a billion days lists a year.
    std::string many = test_log::text(availability_days(tenant, agent, 0, str("available"), 1000000000, at(2024, 3, 5, 10, 7)));
    EXPECT_EQ(std::count(many.begin(), many.end(), '{'), availability_days_most);
    std::string none = test_log::text(availability_days(tenant, agent, 0, str("available"), -5, at(2024, 3, 5, 10, 7)));
    EXPECT_EQ(std::count(none.begin(), none.end(), '{'), 1);
}

TEST_F(activity_records_test, reachable_while_a_device_is_registered) {
    local_time_fields now = at(2024, 3, 5, 10, 0);
    account_record_available(tenant, agent, now);
    EXPECT_EQ(availbegin::rows.find_first(availbegin::user, str(agent)), 0);
    int row = add_registration(agent);
    registrations::rows.set(row, registrations::event, str(), false, false);
    account_record_available(tenant, agent, now);
    int running = availbegin::rows.find_first(availbegin::user, str(agent));
    ASSERT_GT(running, 0);
    EXPECT_FALSE(availbegin::rows.get(running, availbegin::begin).empty());
    registrations::rows.delete_row(row);
    account_record_available(tenant, agent, at(2024, 3, 5, 10, 30));
    EXPECT_TRUE(availbegin::rows.get(running, availbegin::begin).empty());
    EXPECT_EQ(day_values("05032024")[40], 900);
}

}  // namespace activity_records_test
