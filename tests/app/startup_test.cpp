#include "app/startup.h"
#include "app/resource_usage.h"
#include "app_test_util.h"
#include "config/endpoints.h"
#include "config/settings_hooks.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/registry.h"
#include "storage/table.h"

namespace {

using app_test::record;
using app_test::s;

int newest(resource_usage& counter) {
    int out[resource_usage_slots];
    counter.series(scheduler_now(), out);
    return out[resource_usage_slots - 1];
}

std::vector<std::pair<int, int>>& removals() {
    static std::vector<std::pair<int, int>> list;
    return list;
}
void record_removal(int tenant, int account) { removals().push_back({tenant, account}); }

class startup_test : public app_test::app_dir_test {
protected:
    void SetUp() override {
        app_test::app_dir_test::SetUp();
        areas_start();
    }
};

}  // namespace

TEST_F(startup_test, every_required_provider_is_registered_by_the_area_starts) {
    EXPECT_EQ(s(providers_missing_required()), "");
    EXPECT_TRUE(startup_providers_check());
    EXPECT_TRUE(record().exits.empty());
}

// Taken back, a required provider stops the start with status 1 and a line
// naming it; the daemon never runs with a hole where an implementation belongs.
TEST_F(startup_test, a_missing_required_provider_stops_the_start) {
    struct {
        const char* line;
        void (*take_back)();
    } cases[] = {
        {"Required provider rtp_pipe_send is not registered", [] { rtp_pipe_send.provide(nullptr); }},
        {"Required provider registration_event_report is not registered",
         [] { registration_event_report.provide(nullptr); }},
        {"Required provider system_file_read is not registered", [] { system_file_read.provide(nullptr); }},
    };
    for (const auto& c : cases) {
        record().exits.clear();
        log_start();
        c.take_back();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(startup_providers_check());
        std::string err = testing::internal::GetCapturedStderr();
        areas_start();
        EXPECT_EQ(err, std::string(c.line) + "\n");
        EXPECT_TRUE(app_test::logged(c.line)) << c.line;
        ASSERT_EQ(record().exits.size(), 1u);
        EXPECT_EQ(record().exits[0], (std::pair<int, bool>{1, true}));
    }
    EXPECT_TRUE(startup_providers_check());
}

TEST_F(startup_test, absent_optional_providers_are_listed_in_one_line) {
    startup_optional_providers_log();
    std::vector<std::string> lines;
    for (const std::string& t : app_test::log_texts())
        if (t.rfind("Optional providers not registered: ", 0) == 0) lines.push_back(t);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" replicate_row "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("rtp_pipe_send"), std::string::npos) << lines[0];
}

// A removed binding reaches the removal counters and the registration figures,
// and every other subscriber of the event as well.
TEST_F(startup_test, registration_removal_reaches_the_statistics_and_every_subscriber) {
    removals().clear();
    registration_removed.subscribe(record_removal);
    struct {
        const char* fuser;
        const char* event;
    } rows[] = {{"7", ""}, {"7", ""}, {"7", "dialog"}, {"8", ""}};
    for (const auto& r : rows) {
        int id = registrations.new_row(false);
        registrations.set(id, str("fuser"), str(r.fuser), false, false);
        registrations.set(id, str("tuser"), str(r.fuser), false, false);
        registrations.set(id, str("domain"), str("3"), false, false);
        registrations.set(id, str("event"), str(r.event), true, false);
    }
    registration_delete(1);
    registration_delete(3);   // a subscription: no counters, no event
    registration_removed.unsubscribe(record_removal);
    EXPECT_EQ(removals(), (std::vector<std::pair<int, int>>{{3, 7}}));
    EXPECT_EQ(newest(resource_usage_by_name(str("reg_sub_global"))), 1);
    EXPECT_EQ(newest(resource_usage_by_name(str("registrations_global"))), 2);
    EXPECT_EQ(newest(resource_usage_by_name(str("subscriptions_global"))), 3);
    EXPECT_EQ(newest(resource_usage_by_domain(3, str("reg_sub"))), 1);
    EXPECT_EQ(newest(resource_usage_by_domain(3, str("registrations"))), 2);
    EXPECT_EQ(newest(resource_usage_by_account(7, str("registrations"))), 1);
    EXPECT_EQ(newest(resource_usage_by_account(7, str("reg_sub"))), 1);
    registrations.delete_all_rows();
}
