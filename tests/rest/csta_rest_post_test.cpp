// One CSTA request posted over REST for a tenant: run in a connection of its
// own, answered with the XML the CSTA interface wrote there.
#include "config/columns/extlog.h"
#include "config/lookup.h"
#include "integrations/csta/csta_frame.h"
#include "integrations/csta/csta_connection.h"
#include "net/connection_protocols.h"
#include "integrations/csta/csta_rest_post.h"
#include "rest/csta_request_post.h"
#include "storage/disk_table.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/rest_test_util.h"
#include "web/web_session.h"
#include <gtest/gtest.h>
#include <string>

namespace csta_rest_post_test {

namespace {

class csta_rest_post_test : public rest_test {
protected:
    int a = 0, local = 0;
    void SetUp() override {
        rest_test::SetUp();
        // Only the input step: the other CSTA providers stay as the next tests expect them.
        connection_protocol_withdraw(connection_kind::csta);
        csta_protocol_register();
        csta_rest_post_start();
        a = tenant("a.test");
        local = tenant("localhost");
        account(a, "100");
        account(local, "100");
        sign_in(session_level_admin);
    }
    void TearDown() override {
        rest_system_csta.provide(nullptr);
        connection_protocol_withdraw(connection_kind::csta);
        rest_test::TearDown();
    }
    static std::string device_request(const char* device) {
        return std::string("<GetLogicalDeviceInformation xmlns=\"http://www.ecma-international.org/standards/"
                           "ecma-323/csta/ed4\"><device>") + device + "</device></GetLogicalDeviceInformation>";
    }
};

}  // namespace

TEST_F(csta_rest_post_test, frames_read_back) {
    str one = csta_frame(str("0001"), str("<a/>")), two = csta_frame(str("9999"), str("<b/>"));
    EXPECT_EQ(s(csta_frame_bodies(one + two)), "<a/><b/>");
    // A frame cut off after six characters is dropped, while the complete one before it is still
    // read.
    EXPECT_EQ(s(csta_frame_bodies(one + two.left(6))), "<a/>");
    EXPECT_EQ(s(csta_frame_bodies(str())), "");
}

TEST_F(csta_rest_post_test, requests_run_for_the_tenant_and_answer_their_xml) {
    // Taken before the first post, because the check further down compares growth: two posts, two
    // more sessions.
    size_t sessions = web_sessions().size();
    rest_response r = post("/rest/system/csta?domain=a.test", device_request("100"));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.head.find("Content-Type: application/xml"), std::string::npos) << r.head;
    EXPECT_EQ(r.body.rfind("<?xml", 0), 0u) << r.body;
    EXPECT_NE(r.body.find("GetLogicalDeviceInformationResponse"), std::string::npos) << r.body;
    // Without a tenant the request runs for "localhost"; each post leaves its session.
    r = post("/rest/system/csta", device_request("100"));
    EXPECT_NE(r.body.find("GetLogicalDeviceInformationResponse"), std::string::npos) << r.body;
    EXPECT_EQ(web_sessions().size(), sessions + 2);
    // The caller keeps its own session.
    EXPECT_EQ(get("/rest/system/csta").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for system admins: GET /rest/system/csta"));
    // An unknown device is reported inside the XML answer, so the test looks for the error in the
    // body.
    r = post("/rest/system/csta?domain=a.test", device_request("999"));
    EXPECT_NE(r.body.find("invalidDeviceID"), std::string::npos) << r.body;
}

// What the request changes, the activity log credits to the REST caller.
TEST_F(csta_rest_post_test, a_change_names_the_caller) {
    int e100 = account_find_by_alias(a, str("100"));
    // Stops the test if the extension was not found, since its id is the search key for the log
    // entry below.
    ASSERT_GT(e100, 0);
    rest_response r = post("/rest/system/csta?domain=a.test",
                           "<SetDoNotDisturb xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">"
                           "<device>100</device><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>");
    EXPECT_NE(r.body.find("SetDoNotDisturbResponse"), std::string::npos) << r.body;
    int note = extlog::rows.first_where(extlog::u, str(e100), extlog::m, str("DND set to true"));
    ASSERT_GT(note, 0);
    EXPECT_EQ(s(extlog::rows.get(note, extlog::w)), "tester");
}

TEST_F(csta_rest_post_test, refusals) {
    EXPECT_EQ(post("/rest/system/csta", std::string(70000, 'x')).status, 413);
    // One bracket, limit - 2 letters and one bracket make a body of exactly the limit, which must
    // still pass. The content is no valid request, so the 200 speaks only for the size.
    EXPECT_EQ(post("/rest/system/csta", "<" + std::string(csta_post_body_limit - 2, 'x') + ">").status, 200);
    sign_in(session_level_tenant, 0, a);
    size_t sessions = web_sessions().size();
    EXPECT_EQ(post("/rest/system/csta?domain=a.test", device_request("100")).status, 403);
    // The refusal has to come before a session is opened for the request; otherwise the count
    // would have grown.
    EXPECT_EQ(web_sessions().size(), sessions);
}

}  // namespace csta_rest_post_test
