#include "app/failover.h"
#include "tests/app/app_test_util.h"
#include "clients/webclient.h"
#include "core/file.h"
#include <gtest/gtest.h>

namespace failover_test {

using app_test::logged;
using app_test::s;

namespace {

class failover_test : public app_test::app_dir_test {
protected:
    void SetUp() override {
        app_dir_test::SetUp();
        failover_reset();
    }
    void TearDown() override {
        failover_reset();
        webclient_reset_all();
        app_dir_test::TearDown();
    }
    // One poll with a primary and a reference nobody listens on: the check goes
    // out, and its answer is handed in here as the web client would.
    void check(int code) {
        failover_poll();
        str key = failover_outstanding_key();
        ASSERT_FALSE(key.empty());
        webclient_reset_all();
        failover_check_result(key, str(), str(), code, str(), http_headers());
    }
};

const char* const settings_json =
    "{\"interval\":\"10\",\"failures\":\"3\",\"primary\":\"http://127.0.0.1:9/\","
    "\"validate\":\"http://127.0.0.1:7/\"}";

}  // namespace

TEST_F(failover_test, failures_lead_to_verification_and_take_over) {
    failover_set_from_json(str(settings_json));
    EXPECT_TRUE(logged("Check failover every 10s"));
    check(200);
    EXPECT_TRUE(logged("Primary server is available, starting to monitor"));
    EXPECT_EQ(failover_state(), failover_waiting);
    check(503);   // an HTTP error status is an answer
    EXPECT_EQ(failover_state(), failover_waiting);
    check(500);
    check(408);
    EXPECT_TRUE(logged("Primary host check failed 1/3"));
    EXPECT_TRUE(logged("Primary host check failed 2/3"));
    EXPECT_EQ(failover_state(), failover_waiting);
    check(500);
    EXPECT_TRUE(logged("Primary host check failed, starting to verify with reference server"));
    EXPECT_EQ(failover_state(), failover_verifying);
    check(500);
    EXPECT_TRUE(logged("Reference host check failed, no failover action triggered"));
    EXPECT_EQ(failover_state(), failover_waiting);
    EXPECT_EQ(failover_failure_count(), 0);
    check(500);
    check(500);
    check(500);
    EXPECT_EQ(failover_state(), failover_verifying);
    EXPECT_TRUE(failover_not_triggered());
    check(404);
    EXPECT_TRUE(logged("Reference host check succeeded, starting failover"));
    EXPECT_EQ(failover_state(), failover_active);
    EXPECT_FALSE(failover_not_triggered());
    // In state 3 a poll asks nobody.
    failover_poll();
    EXPECT_TRUE(failover_outstanding_key().empty());
}

// Only the answer to the latest check counts, and no new check starts while
// one is outstanding: a late answer of the primary, arriving while the
// reference is asked, cannot start a take-over.
TEST_F(failover_test, late_answers_count_for_nothing) {
    failover_set_from_json(str("{\"interval\":\"10\",\"failures\":\"1\",\"primary\":\"http://127.0.0.1:9/\","
                               "\"validate\":\"http://127.0.0.1:7/\"}"));
    failover_poll();
    str primary_check = failover_outstanding_key();
    failover_poll();   // still outstanding: no second check
    EXPECT_EQ(failover_outstanding_key(), primary_check);
    failover_check_result(primary_check, str(), str(), 500, str(), http_headers());
    EXPECT_EQ(failover_state(), failover_verifying);
    failover_check_result(primary_check, str(), str(), 200, str(), http_headers());   // the same answer again, late
    EXPECT_EQ(failover_state(), failover_verifying);
    failover_check_result(str("2 999"), str(), str(), 200, str(), http_headers());    // an answer nobody asked for
    EXPECT_EQ(failover_state(), failover_verifying);
    webclient_reset_all();
    failover_poll();
    str reference_check = failover_outstanding_key();
    EXPECT_NE(reference_check, primary_check);
    failover_check_result(primary_check, str(), str(), 200, str(), http_headers());
    EXPECT_EQ(failover_state(), failover_verifying);
    EXPECT_TRUE(failover_not_triggered());
    webclient_reset_all();
}

TEST_F(failover_test, file_and_json_forms) {
    EXPECT_EQ(s(failover_to_json()),
              "{\"interval\":0,\"failures\":5,\"primary\":\"\",\"validate\":\"\",\"actionurl\":{},\"state\":\"starting\"}");
    failover_set_from_json(str("{\"interval\":30,\"failures\":\"4\",\"primary\":\"http://a/?x=1&y=<2>\","
                               "\"actionurl\":{\"url\":\"http://b/\",\"method\":\"POST\",\"n\":5}}"));
    EXPECT_EQ(s(load_file(failover_file_path())),
              "<?xml version=\"1.0\"?>\n<Failover>\n  <Interval>0</Interval>\n  <Failures>4</Failures>\n"
              "  <Primary>http://a/?x=1&amp;y=&lt;2&gt;</Primary>\n  <Validate></Validate>\n"
              "  <ActionUrl>{&quot;method&quot;:&quot;POST&quot;,&quot;n&quot;:&quot;&quot;,&quot;url&quot;:&quot;"
              "http://b/&quot;}</ActionUrl>\n</Failover>\n");
    EXPECT_TRUE(logged("Clear failover checking"));
    failover_reset();
    failover_settings_load();
    EXPECT_EQ(s(failover_to_json()),
              "{\"interval\":0,\"failures\":4,\"primary\":\"http://a/?x=1&y=<2>\",\"validate\":\"\","
              "\"actionurl\":{\"method\":\"POST\",\"n\":\"\",\"url\":\"http://b/\"},\"state\":\"starting\"}");
    // A file without Failures gives 0: the first failure starts the verification.
    write_file(str("<?xml version=\"1.0\"?>\n<Failover><Interval>5</Interval></Failover>\n"), failover_file_path());
    failover_settings_load();
    EXPECT_TRUE(failover_checking_enabled());
    EXPECT_EQ(failover_failure_count(), 0);
    EXPECT_NE(s(failover_to_json()).find("\"failures\":0,"), std::string::npos);
}

}  // namespace failover_test
