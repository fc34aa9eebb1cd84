// The ring-tone lists of the three levels and the trunk overview.
#include "config/columns/trunks.h"
#include "provisioning/ringtones.h"
#include "rest/ringtone_lists.h"
#include "storage/table.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace ringtone_lists_test {

namespace {

class ringtone_lists_test : public rest_test {
protected:
    int t = 0, a = 0;
    void SetUp() override {
        rest_test::SetUp();
        ringtones_clear();
        load_ringtones(str("[Bells]\nsnom=<http://x/bells>\n"));
        ringtone_list_json.provide(ringtones_json);
        trunks::rows.delete_all_rows();
        t = tenant("r.test");
        a = account(t, "100");
    }
    void TearDown() override {
        ringtone_list_json.provide(nullptr);
        ringtones_clear();
        rest_test::TearDown();
    }
};

TEST_F(ringtone_lists_test, three_levels_one_list) {
    std::string system = get("/rest/system/ringtones").body;
    EXPECT_EQ(system, s(ringtones_json(0, str())));
    EXPECT_EQ(get("/rest/system/ringtones/de").body, s(ringtones_json(0, str("de"))));
    EXPECT_EQ(get("/rest/domain/r.test/ringtones").status, 403);
    EXPECT_EQ(post("/rest/system/ringtones", "{}").status, 404);
    sign_in(session_level_tenant, 0, t);
    EXPECT_EQ(get("/rest/domain/r.test/ringtones/en").body, s(ringtones_json(t, str("en"))));
    EXPECT_EQ(post("/rest/domain/r.test/ringtones", "{}").status, 404);
    sign_in(session_level_user, a, t);
    EXPECT_EQ(get("/rest/user/self/ringtones").body, s(ringtones_json(t, str())));
    EXPECT_EQ(post("/rest/user/self/ringtones", "{}").status, 404);
    EXPECT_EQ(get("/rest/domain/r.test/ringtones").status, 403);
}

TEST_F(ringtone_lists_test, trunk_overview) {
    sign_in(session_level_admin, 0);
    EXPECT_EQ(get("/rest/system/trunks").body, "{}");
    int t1 = trunks::rows.new_row(false);
    trunks::rows.set(t1, trunks::name, str("up"), false, false);
    trunks::rows.set(t1, trunks::type, str("gateway"), false, false);
    trunks::rows.set(t1, trunks::dis, str("TRUE"), true, false);
    int t2 = trunks::rows.new_row(false);
    trunks::rows.set(t2, trunks::name, str("local"), false, false);
    trunks::rows.set(t2, trunks::domain, str(t), false, false);
    trunks::rows.set(t2, trunks::global, str("True"), true, false);
    EXPECT_EQ(get("/rest/system/trunks").body,
              "{\"" + std::to_string(t1) + "\":{\"name\":\"up\",\"type\":\"gateway\",\"domain\":0,\"disabled\":true,"
              "\"global\":false},\"" + std::to_string(t2) + "\":{\"name\":\"local\",\"type\":\"\",\"domain\":" +
              std::to_string(t) + ",\"disabled\":false,\"global\":true}}");
    EXPECT_EQ(post("/rest/system/trunks", "{}").status, 404);
    sign_in(session_level_tenant, 0, t);
    EXPECT_EQ(get("/rest/system/trunks").status, 403);
}

}  // namespace

}  // namespace ringtone_lists_test
