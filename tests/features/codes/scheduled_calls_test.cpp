// Scheduled calls: wake-up repetitions, the order of equal due times, the due
// time of a wake-up, ten calls per pass and expired conference joins.
#include "calls/hand_over.h"
#include "config/columns/schedules.h"
#include "features/codes/scheduled_calls.h"
#include "config/time_policy.h"
#include "util/timezone.h"
#include "tests/calls/calls_fixture.h"
#include <gtest/gtest.h>

namespace scheduled_calls_test {

namespace {

usec_time pinned;
usec_time pinned_now() { return pinned; }
std::vector<std::string> placed;
void record_place(const scheduled_call& c, const str&, const str&) {
    placed.push_back(test_log::text(c.kind) + " " + std::to_string(c.account) + " " + test_log::text(c.value));
}

class scheduled_calls_test : public calls_test {
protected:
    int user = 0;
    void SetUp() override {
        calls_test::SetUp();
        placed.clear();
        // 2024-01-01 07:59:40 UTC.
        pinned = usec_time::from_seconds(1704095980);
        scheduled_calls_set_clock(pinned_now);
        scheduled_calls_start();
        scheduled_call_place.provide(record_place);
        scheduled_calls_load_wakeups();
        user = add_extension({"201"});
    }
    void TearDown() override {
        scheduled_call_place.provide(nullptr);
        scheduled_call_add.provide(nullptr);
        scheduled_calls_set_clock(nullptr);
        scheduled_calls_load_wakeups();
        calls_test::TearDown();
    }
    usec_time in(int seconds) const {
        usec_time t = pinned;
        t.add_seconds(seconds);
        return t;
    }
};

TEST_F(scheduled_calls_test, wakeup_retries_and_pause) {
    tenant_set("wakeup_retries", "3");
    tenant_set("wakeup_pause", "5");
    scheduled_call_add(in(60), user, str("wakeup"), str(), str());
    std::vector<scheduled_call> list = scheduled_calls_list();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(usec_time::diff_seconds(list[1].due, list[0].due), 300);
    EXPECT_EQ(usec_time::diff_seconds(list[2].due, list[1].due), 300);
    scheduled_call_remove(user, str("wakeup"), 0);
    tenant_set("wakeup_retries", "0");
    scheduled_call_add(in(60), user, str("wakeup"), str(), str());
    EXPECT_EQ(scheduled_calls_list().size(), 1u);
}

TEST_F(scheduled_calls_test, equal_due_times_keep_their_order) {
    scheduled_call_add(in(30), user, str("callback"), str("111"), str());
    scheduled_call_add(in(30), user, str("callback"), str("222"), str());
    scheduled_call_add(in(10), user, str("callback"), str("000"), str());
    std::vector<scheduled_call> list = scheduled_calls_list();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(test_log::text(list[0].value), "000");
    EXPECT_EQ(test_log::text(list[1].value), "111");
    EXPECT_EQ(test_log::text(list[2].value), "222");
    pinned.add_seconds(40);
    scheduled_calls_process();
    EXPECT_EQ(placed, (std::vector<std::string>{"callback " + std::to_string(user) + " 000",
                                                "callback " + std::to_string(user) + " 111",
                                                "callback " + std::to_string(user) + " 222"}));
}

str tokyo_zone_file(const str&) {
    return str("<timezones><zone name=\"Asia/Tokyo\"><gmt_offset>32400</gmt_offset><dst_offset>0</dst_offset></zone>"
               "</timezones>");
}

TEST_F(scheduled_calls_test, next_wakeup_time) {
    auto previous = system_file_read.current();
    system_file_read.provide(tokyo_zone_file);
    timezones_reset();
    timezones_load();
    // 07:59:40 UTC is 16:59:40 in Tokyo; the seconds of the current minute
    // carry over, so a wake-up for 17:00 falls due at 17:00:40.
    EXPECT_EQ(usec_time::diff_seconds(next_wakeup_time(str("17:00"), str("Asia/Tokyo")), pinned), 60);
    EXPECT_EQ(usec_time::diff_seconds(next_wakeup_time(str("16:59"), str("Asia/Tokyo")), pinned), 0);
    EXPECT_EQ(usec_time::diff_seconds(next_wakeup_time(str("16:58"), str("Asia/Tokyo")), pinned), 1439 * 60);
    system_file_read.provide(previous);
    timezones_reset();
}

TEST_F(scheduled_calls_test, ten_per_pass) {
    scheduled_call_place.provide(nullptr);
    for (int i = 0; i < 11; i++) scheduled_call_add(in(5), user, str("callback"), str(i), str());
    scheduled_call_place.provide(record_place);
    pinned.add_seconds(10);
    scheduled_calls_process();
    EXPECT_EQ(placed.size(), 10u);
    EXPECT_EQ(scheduled_calls_list().size(), 1u);
    scheduled_calls_process();
    EXPECT_EQ(placed.size(), 11u);
    EXPECT_TRUE(scheduled_calls_list().empty());
}

TEST_F(scheduled_calls_test, expired_conference_join_ends_the_pass) {
    int s = schedules::rows.new_row(false);
    schedules::rows.set(s, schedules::status, str("expired"), false, false);
    int live = schedules::rows.new_row(false);
    scheduled_call_place.provide(nullptr);
    scheduled_call_add(in(5), user, str("conf_join"), str("123"), str(s));
    scheduled_call_add(in(6), user, str("conf_join"), str("456"), str(live));
    scheduled_call_add(in(7), user, str("conf_join"), str("789"), str(live));
    scheduled_call_remove(user, str("conf_join"), live + 1000);
    EXPECT_EQ(scheduled_calls_list().size(), 3u);
    scheduled_call_remove(user, str("conf_join"), 0);
    scheduled_call_add(in(5), user, str("conf_join"), str("123"), str(s));
    scheduled_call_add(in(6), user, str("conf_join"), str("456"), str(live));
    scheduled_call_place.provide(record_place);
    pinned.add_seconds(10);
    scheduled_calls_process();
    EXPECT_TRUE(placed.empty());
    EXPECT_EQ(scheduled_calls_list().size(), 1u);
    scheduled_calls_process();
    EXPECT_EQ(placed, (std::vector<std::string>{"conf_join " + std::to_string(user) + " 456"}));
}

TEST_F(scheduled_calls_test, wakeups_load_from_the_extensions) {
    type_set(user, "wakeup", "8:00");
    scheduled_calls_load_wakeups();
    std::vector<scheduled_call> list = scheduled_calls_list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(test_log::text(list[0].kind), "wakeup");
}

}  // namespace

}  // namespace scheduled_calls_test
