#include "clients/recording_locations.h"
#include "config/columns/domains.h"
#include "tests/app/app_test_util.h"
#include "storage/table.h"
#include "util/json.h"
#include <gtest/gtest.h>

namespace recording_locations_test {

using app_test::logged;
using app_test::log_texts;
using app_test::s;

namespace {

uint64_t free_blocks = 100;
bool statfs_works = true;

class recording_locations_test : public app_test::app_dir_test {
protected:
    int tenant = 0;
    void SetUp() override {
        app_dir_test::SetUp();
        recording_locations_clear();
        recording_space_query_replace([](uint64_t& available, uint64_t& total) {
            available = free_blocks;
            total = 100;
            return statfs_works;
        });
        tenant = domains::rows.new_row(false);
        domains::rows.set(tenant, domains::name, str("rec.example"), false, false);
    }
    void TearDown() override {
        recording_locations_clear();
        statfs_works = true;
        recording_space_query_replace(nullptr);
        app_dir_test::TearDown();
    }
    static int shortage_lines() {
        int n = 0;
        for (const auto& t : log_texts())
            if (t.rfind("Only ", 0) == 0) n++;
        return n;
    }
};

}  // namespace

// The free share against min_file_sys: a shortage is logged at every start
// of a recording and refuses it; 25 % free is enough again.
TEST_F(recording_locations_test, shortage_of_space) {
    struct {
        uint64_t free;
        bool short_of_space;
    } steps[] = {{24, true}, {24, true}, {23, true}, {25, false}, {90, false}};
    // The administrators' storage alert writes e-mail lines of its own between
    // the shortage lines; they are not what this counts.
    log_set_level(log_email, str("0"));
    for (const auto& step : steps) {
        free_blocks = step.free;
        EXPECT_EQ(recording_space_short(tenant, false), step.short_of_space) << step.free;
    }
    EXPECT_TRUE(logged("Only 24 percent file system available, need 25 percent for recording call"));
    EXPECT_TRUE(logged("Only 23 percent file system available, need 25 percent for recording call"));
    EXPECT_EQ(shortage_lines(), 2);   // the repeated 24 % line is folded
    ctrl_write_setting(setting_min_file_sys, str());
    free_blocks = 1;
    EXPECT_FALSE(recording_space_short(tenant, false));
    ctrl_write_setting(setting_min_file_sys, str("25"));
    statfs_works = false;
    EXPECT_FALSE(recording_space_short(tenant, false));
}

// A tenant whose recordings go to a SIP server or its own provider needs no
// local space when the location is checked.
TEST_F(recording_locations_test, location_decides_the_check) {
    free_blocks = 1;
    domains::rows.set(tenant, domains::record_location, str("sip:rec@recorder.example"), false, false);
    EXPECT_FALSE(recording_space_short(tenant, true));
    EXPECT_TRUE(recording_space_short(tenant, false));
    domains::rows.set(tenant, domains::record_location, str("mine:calls/$d.wav"), false, false);
    EXPECT_TRUE(recording_space_short(tenant, true));
    cloud_providers_load(tenant, str("{\"mine\":{\"protocol\":\"s3\"}}"), str("secret"));
    EXPECT_FALSE(recording_space_short(tenant, true));
}

TEST_F(recording_locations_test, providers_and_locations) {
    cloud_providers_load(0, str("{\"P\":{\"protocol\":\"s3\",\"region\":\"eu\"},\"Q\":5}"), str("{\"k\":1}"));
    const json_value* p = cloud_provider_find(0, str("P"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s(p->get_string(str("private"))), "{\"k\":1}");
    EXPECT_EQ(s(p->get_string(str("region"))), "eu");
    EXPECT_TRUE(is_cloud_location(tenant, str("P:bucket/x.wav")));
    EXPECT_TRUE(is_cloud_location(0, str("Q:x")));
    EXPECT_FALSE(is_cloud_location(tenant, str(":x")));
    EXPECT_FALSE(is_cloud_location(tenant, str("C:\\recordings\\x.wav")));
    // The tenant's location is taken only for a provider of its own.
    domains::rows.set(tenant, domains::record_location, str("P:bucket/x.wav"), false, false);
    EXPECT_EQ(s(recording_location_for_domain(tenant, setting_record_location)), "$r/$o/$a/$d-$t-$i-$n.wav");
    cloud_providers_load(tenant, str("{\"P\":{}}"), str());
    EXPECT_EQ(s(recording_location_for_domain(tenant, setting_record_location)), "P:bucket/x.wav");
    cloud_upload_register(tenant, str("C:\\recordings\\x.wav"));
    int t = -1;
    std::list<str>* pieces = nullptr;
    EXPECT_FALSE(cloud_upload_find(str("C:\\recordings\\x.wav"), t, pieces));
    cloud_upload_register(tenant, str("Q:calls/1.wav"));
    ASSERT_TRUE(cloud_upload_find(str("Q:calls/1.wav"), t, pieces));
    EXPECT_EQ(t, tenant);
    EXPECT_TRUE(pieces->empty());
    // A text that is no JSON object leaves the tenant without providers.
    cloud_providers_load(0, str("[1,2]"), str());
    EXPECT_EQ(cloud_provider_find(0, str("P")), nullptr);
}

}  // namespace recording_locations_test
