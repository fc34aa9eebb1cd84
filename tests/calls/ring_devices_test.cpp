// Whether an account can take another call, which devices want the To header
// changed, and the mobile app's User-Agent.
#include "calls/ring_devices.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>

namespace {

bool external_call_now = false;
bool external_call(int) { return external_call_now; }

class ring_devices_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        cobjs.clear();
        legs.clear();
        account_external_call.provide(external_call);
        external_call_now = false;
    }
    void TearDown() override {
        account_external_call.provide(nullptr);
        cobjs.clear();
        legs.clear();
        loaded_dir_test::TearDown();
    }
    int account(const char* type, const char* cw, const char* lines) {
        table& rows = str(type) == "doors" ? doors : extensions;
        int row = rows.new_row(false);
        rows.set(row, str("cw"), str(cw), false, false);
        rows.set(row, str("lines"), str(lines), false, false);
        int u = users.new_row(false);
        users.set(u, str("type"), str(type), false, false);
        users.set(u, str("id"), str(row), false, false);
        return u;
    }
    void leg_of(int account, int call_object, const char* state) {
        int l = legs.new_row();
        legs.set(l, str("ext"), str(account));
        legs.set(l, str("ref"), str(call_object));
        legs.set(l, str("state"), str(state));
    }
};

TEST_F(ring_devices_test, account_can_take_call) {
    // A door takes one leg in any state.
    int door = account("doors", "", "");
    EXPECT_TRUE(account_can_take_call(door, true, false, 1));
    leg_of(door, 1, "terminated");
    EXPECT_FALSE(account_can_take_call(door, true, false, 1));
    EXPECT_TRUE(account_can_take_call(0, true, true, 1));

    // cw "external": an internal caller finds the extension busy, an outside one not.
    int ext = account("extensions", "external", "");
    leg_of(ext, 2, "connected");
    EXPECT_FALSE(account_can_take_call(ext, true, false, 1));
    EXPECT_TRUE(account_can_take_call(ext, true, false, 0));
    EXPECT_TRUE(account_can_take_call(ext, false, false, 1));
    int idle = account("extensions", "false", "");
    EXPECT_TRUE(account_can_take_call(idle, true, false, 0));
    external_call_now = true;
    EXPECT_FALSE(account_can_take_call(idle, true, false, 0));

    // lines counts calls, not legs; terminated legs do not count; strict: any leg.
    int two = account("extensions", "", "2");
    leg_of(two, 10, "alerting");
    leg_of(two, 10, "alerting");
    EXPECT_TRUE(account_can_take_call(two, true, false, 0));
    EXPECT_FALSE(account_can_take_call(two, true, true, 0));
    leg_of(two, 11, "terminated");
    EXPECT_TRUE(account_can_take_call(two, true, false, 0));
    leg_of(two, 12, "connected");
    EXPECT_FALSE(account_can_take_call(two, true, false, 0));
    EXPECT_FALSE(account_can_take_call(account("extensions", "", "0"), true, false, 0));
    EXPECT_FALSE(account_can_take_call(account("extensions", "", "many"), true, false, 0));
}

TEST_F(ring_devices_test, to_header_change_by_user_agent) {
    struct {
        const char* setting;
        const char* user_agent;
        bool wanted;
    } cases[] = {
        {"\"Grandstream HT*\"", "Grandstream HT802 1.0.3.5", true},
        {"\"Grandstream HT*\"", "Grandstream GXP2170", false},
        {"Exact-UA \"Pre fix*\"", "Exact-UA", true},
        {"Exact-UA \"Pre fix*\"", "Exact-UA 2", false},
        {"Exact-UA \"Pre fix*\"", "Pre fix 7", true},
        {"A\\ B", "A B", true},
        {"", "Grandstream HT802", false},
    };
    for (auto& k : cases) {
        settings_store_value(setting_toheader_ua, str(k.setting));
        EXPECT_EQ(ua_wants_to_header_change(1, str(k.user_agent)), k.wanted) << k.setting << " / " << k.user_agent;
    }
    // Each distinct user agent is logged once per setting text.
    settings_store_value(setting_toheader_ua, str("\"Grandstream HT*\""));
    log_clear();
    ua_wants_to_header_change(1, str("Grandstream HT812"));
    ua_wants_to_header_change(1, str("Grandstream HT812"));
    int lines = 0;
    for (const std::string& t : test_log::texts()) lines += t == "Changing To-header for Grandstream HT812";
    EXPECT_EQ(lines, 1);
    // Peers choose their User-Agent: many distinct texts keep giving right answers.
    for (int i = 0; i < 5000; i++) {
        str ua = str("Grandstream HT") + str(i);
        ASSERT_TRUE(ua_wants_to_header_change(1, ua));
        ASSERT_FALSE(ua_wants_to_header_change(1, str("Other ") + str(i)));
    }
}

TEST(mobile_app, user_agent) {
    struct {
        const char* ua;
        bool app;
    } cases[] = {
        {"QuilmPhone/1.2 iOS/17.1", true}, {"QuilmPhone/1.2 Android/14", true},
        {"QuilmPhone/1.2 Windows/11", false}, {"QuilmPhone/1.2", false},
        {"QuilmPhon/1.2 iOS/17", false}, {"Other/1.0 iOS/17", false},
    };
    for (auto& k : cases) EXPECT_EQ(is_mobile_app_user_agent(str(k.ua)), k.app) << k.ua;
}

}  // namespace
