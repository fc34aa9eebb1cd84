// An extension's availability days over REST: one object per day up to
// today, the bound on the days, and who may ask.
#include "config/time_policy.h"
#include "core/clock.h"
#include "features/queues/activity_records.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include "util/timezone.h"
#include <gtest/gtest.h>
#include <string>

namespace user_availability_test {

namespace {

class user_availability_test : public rest_test {
protected:
    static json_items items_of(const std::string& body) {
        bool whole = false;
        json_value v = json_value::from_text(str(body.data(), int(body.size())), whole);
        EXPECT_TRUE(whole) << body;
        return v.array_items();
    }
};

TEST_F(user_availability_test, days_up_to_today) {
    int t = tenant("avail.test");
    int a = account(t, "60");
    int queue = account(t, "61", "acds");
    (void)queue;
    sign_in(session_level_user, a, t);
    std::string base = "/rest/user/60@avail.test/availability?activity=agent&group=61&days=";
    local_time_fields now = time_to_local_fields(int64_t(usec_time::now().seconds()), timezone_of_user_account(a));
    int quarters = (now.hour * 3600 + now.minute * 60 + now.second) / 900;
    json_items one = items_of(get(base + "1").body);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].get_int(str("max")), quarters, 1);
    EXPECT_EQ(one[0].get_array(str("values")).array_items().size(), 0u);
    json_items week = items_of(get(base + "7").body);
    ASSERT_EQ(week.size(), 7u);
    for (size_t i = 0; i < 6; i++) EXPECT_EQ(week[i].get_int(str("max")), 96) << i;
    EXPECT_EQ(get(base + "0").body, "[]");
    EXPECT_EQ(get(base + "-3").body, "[]");
    EXPECT_EQ(items_of(get(base + "100000").body).size(), size_t(availability_days_most));
    EXPECT_EQ(call("POST", base + "1", "{}").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for user availability: POST /rest/user/60@avail.test/availability"));
    sign_in(session_level_user, account(t, "62"), t);
    EXPECT_EQ(get(base + "1").status, 403);
}

}  // namespace

}  // namespace user_availability_test
