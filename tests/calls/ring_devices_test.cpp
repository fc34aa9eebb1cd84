// Whether an account can take another call, which devices want the To header
// changed, and the mobile app's User-Agent.
#include "calls/call_capture.h"
#include "calls/call_legs.h"
#include "calls/call_object.h"
#include "calls/ring_devices.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/domains.h"
#include "config/columns/doors.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "sip/name_addr.h"
#include "sip/registrar.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace ring_devices_test {

namespace {

// The answer external_call gives for any account. SetUp puts it back to false, so a test that sets
// it does not affect the next one.
bool external_call_now = false;
bool external_call(int) { return external_call_now; }

class ring_devices_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        // Calls and legs live in global tables, so rows of an earlier test would count as legs of
        // the accounts made here.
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
    // Makes a door or extension row and the users row that points to it by type and id. The result
    // is the users row, which is the account number that legs and callers refer to, not the row in
    // the type's own table.
    int account(const char* type, const char* cw, const char* lines) {
        table& rows = str(type) == "doors" ? doors::rows : extensions::rows;
        int row = rows.new_row(false);
        rows.set(row, column_named(rows, str("cw")), str(cw), false, false);
        rows.set(row, column_named(rows, str("lines")), str(lines), false, false);
        int u = users::rows.new_row(false);
        users::rows.set(u, users::type, str(type), false, false);
        users::rows.set(u, users::id, str(row), false, false);
        return u;
    }
    // The call number is stored as given and no call row is made for it, so tests can use numbers
    // such as 10 and 11 simply to group legs into calls.
    void leg_of(int account, int call_object, const char* state) {
        int l = legs.new_row();
        legs.set(l, leg_col::account, account);
        legs.set(l, leg_col::call, call_object);
        legs.set(l, leg_col::state, str(state));
    }
};

TEST_F(ring_devices_test, account_can_take_call) {
    // A door takes one leg in any state.
    int door = account("doors", "", "");
    EXPECT_TRUE(account_can_take_call(door, true, false, 1));
    // Even a finished leg keeps the door occupied, unlike an extension, where terminated legs are
    // left out of the count further down.
    leg_of(door, 1, "terminated");
    EXPECT_FALSE(account_can_take_call(door, true, false, 1));
    // Account 0 stands for no account and has no limits to check, so the answer is yes even in
    // strict mode.
    EXPECT_TRUE(account_can_take_call(0, true, true, 1));

    // cw "external": an internal caller finds the extension busy, an outside one not.
    int ext = account("extensions", "external", "");
    leg_of(ext, 2, "connected");
    // The three checks differ in one argument at a time. The last argument is the calling account,
    // with 0 for an outside caller; with the second argument false the cw setting does not refuse
    // the call.
    EXPECT_FALSE(account_can_take_call(ext, true, false, 1));
    EXPECT_TRUE(account_can_take_call(ext, true, false, 0));
    EXPECT_TRUE(account_can_take_call(ext, false, false, 1));
    int idle = account("extensions", "false", "");
    EXPECT_TRUE(account_can_take_call(idle, true, false, 0));
    // This account has no legs at all, so the refusal comes from the external call alone. The flag
    // stays true to the end of the test, yet the accounts below, whose cw is empty, can still take
    // calls.
    external_call_now = true;
    EXPECT_FALSE(account_can_take_call(idle, true, false, 0));

    // lines counts calls, not legs; terminated legs do not count; strict: any leg.
    int two = account("extensions", "", "2");
    // Two legs of call 10 use one of the two lines, so another call fits unless strict is set. The
    // terminated leg of call 11 adds nothing, and the connected leg of call 12 then makes it two
    // of two.
    leg_of(two, 10, "alerting");
    leg_of(two, 10, "alerting");
    EXPECT_TRUE(account_can_take_call(two, true, false, 0));
    EXPECT_FALSE(account_can_take_call(two, true, true, 0));
    leg_of(two, 11, "terminated");
    EXPECT_TRUE(account_can_take_call(two, true, false, 0));
    leg_of(two, 12, "connected");
    EXPECT_FALSE(account_can_take_call(two, true, false, 0));
    EXPECT_FALSE(account_can_take_call(account("extensions", "", "0"), true, false, 0));
    // A lines text that is not a number refuses calls just as "0" does, whereas an empty one sets
    // no limit.
    EXPECT_FALSE(account_can_take_call(account("extensions", "", "many"), true, false, 0));
}

// The setting is a list of patterns separated by spaces. Quotes or a backslash keep a space inside
// a pattern, and a star at the end matches any rest. Without the star the whole text must match,
// so "Exact-UA 2" is refused by Exact-UA.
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
    // This user agent has not been asked about before, so its first question must log and the
    // second must be answered from the kept set without a line.
    log_clear();
    ua_wants_to_header_change(1, str("Grandstream HT812"));
    ua_wants_to_header_change(1, str("Grandstream HT812"));
    int lines = 0;
    for (const std::string& t : test_log::texts()) lines += t == "Changing To-header for Grandstream HT812";
    EXPECT_EQ(lines, 1);
    // Peers choose their User-Agent: many distinct texts keep giving right
    // answers while neither kept set grows past its bound.
    for (int i = 0; i < 5000; i++) {
        // Each round adds one new text to each of the two sets, 5000 in all against a bound of
        // 1024. At least 3976 of them must therefore be dropped from each set along the way.
        str ua = str("Grandstream HT") + str(i);
        ASSERT_TRUE(ua_wants_to_header_change(1, ua));
        ASSERT_FALSE(ua_wants_to_header_change(1, str("Other ") + str(i)));
        ASSERT_LE(ua_header_change_cached(true), 1024);
        ASSERT_LE(ua_header_change_cached(false), 1024);
    }
    EXPECT_GT(ua_header_change_cached(true), 0);
    EXPECT_GT(ua_header_change_cached(false), 0);
    // Texts kept after a full set was emptied, and ones that went with it,
    // are answered as before; asking for a kept one keeps nothing more.
    for (int i : {4999, 4000, 0, 1500}) {
        // A dropped text has to be matched against the setting again, and a kept one is looked up;
        // the caller must not be able to tell the difference.
        SCOPED_TRACE(i);
        EXPECT_TRUE(ua_wants_to_header_change(1, str("Grandstream HT") + str(i)));
        EXPECT_FALSE(ua_wants_to_header_change(1, str("Other ") + str(i)));
    }
    // The sizes are read before the repeated questions, so that a kept text stored a second time
    // would show as growth.
    int wanted = ua_header_change_cached(true), unwanted = ua_header_change_cached(false);
    EXPECT_TRUE(ua_wants_to_header_change(1, str("Grandstream HT4999")));
    EXPECT_FALSE(ua_wants_to_header_change(1, str("Other 4999")));
    EXPECT_EQ(ua_header_change_cached(true), wanted);
    EXPECT_EQ(ua_header_change_cached(false), unwanted);
    // A new setting text forgets every kept answer.
    settings_store_value(setting_toheader_ua, str("\"Other *\""));
    // Both answers are the reverse of those under the old setting, so a kept answer that outlived
    // the change would fail here. Sizes of 1 show that each set holds nothing but the text just
    // asked about.
    EXPECT_FALSE(ua_wants_to_header_change(1, str("Grandstream HT4999")));
    EXPECT_TRUE(ua_wants_to_header_change(1, str("Other 4999")));
    EXPECT_EQ(ua_header_change_cached(true), 1);
    EXPECT_EQ(ua_header_change_cached(false), 1);
}

// Both parts are needed: the exact app name in front of the slash and an iOS or Android platform
// after it. A desktop platform, no platform or a name one letter short does not count.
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

// A tenant whose dial plan 3 has entries of the given preferences on trunk 1
// (no Teams trunk) gets the Teams entry in front of them, or at 10.
TEST_F(ring_devices_test, teams_dial_plan_entry) {
    struct {
        std::vector<int> preferences;
        bool teams_entry_there;
        bool teams_trunk_disabled;
        // The new preference is one below the lowest in the plan, but at most 10: 5 and 20 give 4,
        // 10 gives 9, and 30 gives 10 rather than 29.
        int added;   // 0: nothing added
    } cases[] = {
        {{5, 20}, false, false, 4}, {{30}, false, false, 10}, {{}, false, false, 10},
        {{10}, false, false, 9},    {{5}, true, false, 0},    {{5}, false, true, 0},
    };
    for (auto& k : cases) {
        // Every round uses dial plan 3, so entries left from the round before would mix their
        // preferences with those of this case.
        dial_plan_entry::rows.delete_all_rows();
        trunks::rows.delete_all_rows();
        int tenant = domains::rows.new_row(false);
        int plain = trunks::rows.new_row(false);
        trunks::rows.set(plain, trunks::domain, str(tenant), false, false);
        int teams = trunks::rows.new_row(false);
        trunks::rows.set(teams, trunks::domain, str(tenant), false, false);
        trunks::rows.set(teams, trunks::teams, str("true"), false, false);
        if (k.teams_trunk_disabled) trunks::rows.set(teams, trunks::dis, str("true"), false, false);
        for (int p : k.preferences) {
            int e = dial_plan_entry::rows.new_row(false);
            dial_plan_entry::rows.set(e, dial_plan_entry::id, str("3"), false, false);
            dial_plan_entry::rows.set(e, dial_plan_entry::preference, str(p), false, false);
            dial_plan_entry::rows.set(e, dial_plan_entry::trunk, str(plain), false, false);
        }
        if (k.teams_entry_there) {
            int e = dial_plan_entry::rows.new_row(false);
            dial_plan_entry::rows.set(e, dial_plan_entry::id, str("3"), false, false);
            // No preference or pattern is set here, so the trunk is what marks this entry as the
            // Teams one.
            dial_plan_entry::rows.set(e, dial_plan_entry::trunk, str(teams), false, false);
        }
        // The call supplies both the tenant, whose trunks are searched for a Teams trunk, and the
        // number of the dial plan to extend.
        int call = cobjs.new_row();
        cobjs.set(call, cobj_col::domain, tenant);
        cobjs.set(call, cobj_col::dial_plan, 3);
        int before = dial_plan_entry::rows.size();
        ensure_teams_dial_plan_entry(call);
        if (!k.added) {
            EXPECT_EQ(dial_plan_entry::rows.size(), before);
            continue;
        }
        ASSERT_EQ(dial_plan_entry::rows.size(), before + 1);
        int added = dial_plan_entry::rows.last();
        EXPECT_EQ(dial_plan_entry::rows.get(added, dial_plan_entry::id), "3");
        EXPECT_EQ(dial_plan_entry::rows.get(added, dial_plan_entry::preference), str(k.added));
        EXPECT_EQ(dial_plan_entry::rows.get(added, dial_plan_entry::trunk), str(teams));
        EXPECT_EQ(dial_plan_entry::rows.get(added, dial_plan_entry::pattern), "[teams]");
        // Once there, a second call adds nothing.
        ensure_teams_dial_plan_entry(call);
        EXPECT_EQ(dial_plan_entry::rows.size(), before + 1);
    }
}

struct placed_call {
    int call, leg, account, priority;
    std::string number;
    bool cell;
};
std::vector<placed_call> placed;
// The leg place_call hands out; 0 makes it fail.
int placed_leg = 0;
// Stands in for placing an outbound call. It notes its arguments, returns the leg through new_leg
// and reports 0 for success or 1 for failure.
int place_call(int call, int leg, int account, const str& number, int priority, bool cell, int& new_leg) {
    placed.push_back({call, leg, account, priority, test_log::text(number), cell});
    new_leg = placed_leg;
    return placed_leg ? 0 : 1;
}
std::vector<int> counted;
void count_calls(int account) { counted.push_back(account); }
std::vector<std::string> captures;
void record_capture(const str& key, int call, const str&) {
    captures.push_back(test_log::text(key) + " " + std::to_string(call));
}

// A Teams user is reached through the dial plan as a cell-phone-like outbound
// call; the placed leg belongs to the called account and is captured by the
// account's switch.
TEST_F(ring_devices_test, teams_leg_through_the_dial_plan) {
    place_outbound_call.provide(place_call);
    call_port_start_capture.provide(record_capture);
    account_call_count_update.provide(count_calls);
    // The first round places a leg, the second fails. The failed round must leave the call, the
    // captures and the call counts untouched, although the same number was tried.
    for (bool placed_one : {true, false}) {
        placed.clear();
        captures.clear();
        counted.clear();
        int tenant = domains::rows.new_row(false);
        int account = users::rows.new_row(false);
        int row = extensions::rows.new_row(false);
        // The account's capture switch, without which no capture would be expected for the placed
        // leg.
        extensions::rows.set(row, extensions::pcap, str("true"), false, false);
        users::rows.set(account, users::type, str("extensions"), false, false);
        users::rows.set(account, users::id, str(row), false, false);
        users::rows.set(account, users::domain, str(tenant), false, false);
        users::rows.set(account, users::teams_number, str("+4930999"), false, false);
        int call = cobjs.new_row();
        cobjs.set(call, cobj_col::domain, tenant);
        int calling = legs.new_row();
        int teams_leg = legs.new_row();
        // The leg is made ahead with the port key and trunk that a placed call would have. Its
        // account and state are left for ring_account_devices to fill in, which the checks below
        // look for.
        legs.set(teams_leg, leg_col::port_key, str("77"));
        legs.set(teams_leg, leg_col::trunk, str("12"));
        placed_leg = placed_one ? teams_leg : 0;
        registration_sets devices;
        // Only the Teams set has a member, so no registered phone is rung and the outbound call is
        // the single way to reach the account.
        devices.teams.insert(account);
        int_set made =
            ring_account_devices(devices, {.call_object = call, .calling_leg = calling, .called_account = account});
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].call, call);
        EXPECT_EQ(placed[0].leg, calling);
        EXPECT_EQ(placed[0].account, account);
        EXPECT_EQ(placed[0].number, "+4930999");
        EXPECT_TRUE(placed[0].cell);
        if (!placed_one) {
            EXPECT_TRUE(made.empty());
            EXPECT_TRUE(captures.empty());
            EXPECT_EQ(cobjs.text(call, cobj_col::accounts), "");
            EXPECT_TRUE(counted.empty());
            continue;
        }
        // The result names the placed leg, not the calling one. The call's own lists gain the
        // account and the leg's trunk 12, and the capture starts on the leg's port key 77.
        EXPECT_EQ(made.to_text(), str(teams_leg));
        EXPECT_EQ(legs.text(teams_leg, leg_col::account), str(account));
        EXPECT_EQ(legs.get(teams_leg, leg_col::state), "idle");
        EXPECT_EQ(cobjs.text(call, cobj_col::accounts), str(account));
        EXPECT_EQ(cobjs.text(call, cobj_col::trunks), "12");
        std::vector<std::string> expected = {"77 " + std::to_string(call)};
        EXPECT_EQ(captures, expected);
        EXPECT_EQ(counted, std::vector<int>{account});
    }
    account_call_count_update.provide(nullptr);
    place_outbound_call.provide(nullptr);
    call_port_start_capture.provide(nullptr);
}

}  // namespace

}  // namespace ring_devices_test
