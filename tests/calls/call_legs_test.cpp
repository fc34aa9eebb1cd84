// Call objects and legs in the object stores: state changes, active-leg sets,
// the other and primary leg, Call-IDs and the audio language.
#include "calls/call_legs.h"
#include "tests/common/call_cells.h"
#include "calls/call_queries.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace call_legs_test {

namespace {

// Drives call and leg rows straight through the stores: a test makes a call with call(), hangs
// legs on it, changes states and reads back cells or query results. Three hooks turn connect,
// terminate and emergency notifications into text lines in the shared events list, so a test can
// check content, order and absence with one comparison. The stores, the hooks and that list are
// global, so the fixture empties and rebinds them around every test.
std::vector<std::string> events;

void on_connected(int call, int ext) { events.push_back("connected " + std::to_string(call) + " " + std::to_string(ext)); }
// The reason text is dropped, so tests can check the code but not the wording.
void on_terminated(int call, int ext, int code, const str&) {
    events.push_back("terminated " + std::to_string(call) + " " + std::to_string(ext) + " " + std::to_string(code));
}
void on_emergency(int tenant, int call) { events.push_back("911 " + std::to_string(tenant) + " " + std::to_string(call)); }

class call_legs_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        cobjs.clear();
        legs.clear();
        events.clear();
        call_event_connected.provide(on_connected);
        call_event_terminated.provide(on_terminated);
        emergency_call_notify.provide(on_emergency);
    }
    // The hooks must go before the next fixture runs, since other tests share these globals and
    // would otherwise write into this list.
    void TearDown() override {
        call_event_connected.provide(nullptr);
        call_event_terminated.provide(nullptr);
        emergency_call_notify.provide(nullptr);
        cobjs.clear();
        legs.clear();
        loaded_dir_test::TearDown();
    }
    // Leaves the state cell empty, so a test that needs a starting state writes it itself. The
    // default tenant 1 is the number that shows up in the emergency line "911 1 <call>".
    int call(const char* tenant = "1") {
        int c = cobjs.new_row();
        set_cell_text(cobjs, c, cobj_col::domain, str(tenant));
        cobjs.set(c, cobj_col::call_id, str("call@pbx"));
        return c;
    }
    // The returned row number doubles as the account id that tests write into a leg's account
    // cell.
    int extension() {
        int u = users::rows.new_row(false);
        users::rows.set(u, users::type, str("extensions"), false, false);
        return u;
    }
};

TEST_F(call_legs_test, leg_create_writes_the_row) {
    int c = call("4");
    int l = leg_create(true, str("7"), str("abc"), str("<sip:a@x>"), str("<sip:b@x>"), str("ua"), c);
    EXPECT_EQ(legs.get(l, leg_col::port_key), "7");
    // leg_create gets no tenant argument: the 4 comes from the domain of the call row.
    EXPECT_EQ(legs.text(l, leg_col::domain), "4");
    EXPECT_EQ(legs.text(l, leg_col::call), str(c));
    EXPECT_EQ(legs.get(l, leg_col::inbound), "true");
    EXPECT_FALSE(!legs.has_value(l, leg_col::start_time));
    // The remote party depends on direction: an inbound leg answers with the first of the two SIP
    // addresses passed in, an outbound leg with the second.
    EXPECT_EQ(leg_remote_party(l), "<sip:a@x>");
    int out = leg_create(false, str("8"), str("abd"), str("<sip:a@x>"), str("<sip:b@x>"), str(), c);
    EXPECT_EQ(leg_remote_party(out), "<sip:b@x>");
}

TEST_F(call_legs_test, cobj_state_stamps_t0_and_t1_once) {
    int c = call();
    // The cell already holds "alerting" before cobj_set_state sets the same value, so the start
    // time must be filled in even when the state does not change.
    cobjs.set(c, cobj_col::state, str("alerting"));
    cobj_set_state(c, str("alerting"));
    EXPECT_FALSE(!cobjs.has_value(c, cobj_col::start_time));
    EXPECT_TRUE(!cobjs.has_value(c, cobj_col::connect_time));
    // Set before the first connect. The call connects twice below, yet the final list holds a
    // single emergency line.
    cobjs.set(c, cobj_col::priority, str("911"));
    cobj_set_state(c, str("connected"));
    str t1 = cobjs.text(c, cobj_col::connect_time);
    EXPECT_FALSE(t1.empty());
    // Leaving "connected" makes the next call a real state change, so it is the filled connect
    // time that has to prevent a second stamp.
    cobj_set_state(c, str("idle"));
    cobj_set_state(c, str("connected"));
    EXPECT_EQ(cobjs.text(c, cobj_col::connect_time), t1);
    EXPECT_EQ(events, (std::vector<std::string>{"911 1 " + std::to_string(c)}));
}

TEST_F(call_legs_test, terminated_leg_keeps_its_state_but_reports) {
    int c = call();
    int ext = extension();
    int l = leg_create(true, str("1"), str("x"), str(), str(), str(), c);
    // The account is written after creation because leg_create does not take one; the events take
    // their extension number from it.
    legs.set(l, leg_col::account, ext);
    leg_set_state(l, str("ringback"));
    leg_set_state(l, str("terminated"));
    EXPECT_EQ(legs.get(l, leg_col::previous_state), "ringback");
    // A terminated leg is final: neither the state nor the previous state moves, but the connected
    // event is still raised for the extension.
    leg_set_state(l, str("connected"));
    EXPECT_EQ(legs.get(l, leg_col::state), "terminated");
    EXPECT_EQ(legs.get(l, leg_col::previous_state), "ringback");
    // Only the last line is compared, which leaves open what the earlier state changes reported.
    EXPECT_EQ(events.back(), "connected " + std::to_string(c) + " " + std::to_string(ext));
}

TEST_F(call_legs_test, extension_terminated_after_its_last_leg) {
    int c = call();
    int ext = extension();
    int a = leg_create(false, str("1"), str("x"), str(), str(), str(), c);
    int b = leg_create(false, str("2"), str("y"), str(), str(), str(), c);
    legs.set(a, leg_col::account, ext);
    legs.set(b, leg_col::account, ext);
    leg_set_state(a, str("terminated"));
    // Leg b of the same extension is still active in this call, so the end of leg a alone must
    // stay silent.
    EXPECT_TRUE(events.empty());
    leg_set_state(b, str("terminated"));
    // No code was handed to leg_set_state, so 400 is what the event carries by default. One line
    // for two legs shows that the event belongs to the extension, not to the leg.
    EXPECT_EQ(events, (std::vector<std::string>{"terminated " + std::to_string(c) + " " + std::to_string(ext) + " 400"}));
}

TEST_F(call_legs_test, other_and_primary_leg) {
    int c = call();
    int first = 0, second = 0;
    // Nine legs, of which only number 4 and number 8 stay active. Terminated rows lie before and
    // between them, so a lookup that takes the first or the neighbouring row fails.
    for (int i = 0; i < 9; i++) {
        int l = leg_create(true, str(i), str("x"), str(), str(), str(), c);
        if (i == 4) first = l;
        else if (i == 8) second = l;
        else legs.set(l, leg_col::state, str("terminated"));
    }
    cobjs.set(c, cobj_col::primary_leg, first);
    EXPECT_EQ(cobj_primary_leg(c), first);
    // With 0 as the leg, the answer is the active leg that is not the primary one.
    EXPECT_EQ(cobj_other_leg(c, 0), second);
    EXPECT_EQ(cobj_active_legs(c).size(), 2u);
    legs.set(second, leg_col::state, str("terminated"));
    // Once the second leg has ended, the primary leg is not offered as its own counterpart; 0
    // means none.
    EXPECT_EQ(cobj_other_leg(c, 0), 0);
    // Row 999 does not exist: the lookups answer 0 or an empty set instead of failing.
    EXPECT_EQ(cobj_other_leg(999, 0), 0);
    EXPECT_EQ(cobj_primary_leg(999), 0);
    EXPECT_TRUE(cobj_active_legs(999).empty());
}

// The yes-or-no questions about an account's active legs answer as the sets
// they stop early in would: legs of other accounts, terminated legs and legs
// in other states do not count.
TEST_F(call_legs_test, has_active_leg_agrees_with_the_active_sets) {
    struct leg_case {
        const char* name;
        std::vector<const char*> states;   // of the account's legs, in order
        int other_connected;                // legs of another account, connected
    };
    // The order of states matters: "terminated first, connected last" catches a search that gives
    // up at the first leg, and the legs of the other account catch one that ignores the account.
    const leg_case cases[] = {
        {"no legs", {}, 0},
        {"only another account's", {}, 3},
        {"one connected", {"connected"}, 0},
        {"all terminated", {"terminated", "terminated", "terminated"}, 2},
        {"terminated first, connected last", {"terminated", "terminated", "connected"}, 1},
        {"ringing only", {"ringing", "alerting"}, 4},
        {"ringing, then terminated", {"ringing", "terminated"}, 0},
        {"many connected", {"connected", "connected", "connected", "connected", "onhold"}, 5},
    };
    for (const leg_case& k : cases) {
        // Only the legs are reset between cases. Old calls may stay because each case makes a new
        // call and new extensions.
        legs.clear();
        int c = call();
        int ext = extension(), other = extension();
        for (const char* state : k.states) {
            int l = leg_create(true, str("p"), str("x"), str(), str(), str(), c);
            legs.set(l, leg_col::account, ext);
            legs.set(l, leg_col::state, str(state));
        }
        for (int i = 0; i < k.other_connected; i++) {
            int l = leg_create(true, str("q"), str("y"), str(), str(), str(), c);
            legs.set(l, leg_col::account, other);
            legs.set(l, leg_col::state, str("connected"));
        }
        // Both sides are computed, so the test demands agreement, not a fixed answer. For
        // "ringing, then terminated" the set holds one leg, so the quick question must say true.
        EXPECT_EQ(account_has_active_leg(ext), !account_active_legs(ext).empty()) << k.name;
        // "terminated" is asked on purpose: the shortcut and the set have to treat a state that
        // active legs cannot have in the same way.
        for (const char* state : {"connected", "ringing", "terminated", "onhold"}) {
            EXPECT_EQ(account_has_active_leg_where(ext, leg_col::state, str(state)),
                      !account_active_legs_where(ext, leg_col::state, str(state)).empty())
                << k.name << " " << state;
        }
    }
}

TEST_F(call_legs_test, leg_counts) {
    struct {
        const char* ext;
        const char* state;
        const char* inbound;
    } rows[] = {
        {"1", "ringing", "false"}, {"1", "ringing", "true"}, {"1", "connected", "false"},
        {"1", "terminated", "true"}, {"1", "holding", ""},   {"2", "connected", ""},
    };
    legs.clear();
    for (const auto& r : rows) {
        // The rows are made without leg_create and belong to no call, so the counts rest on the
        // account, state and inbound cells alone.
        int leg = legs.new_row();
        set_cell_text(legs, leg, leg_col::account, str(r.ext));
        legs.set(leg, leg_col::state, str(r.state));
        legs.set(leg, leg_col::inbound, str(r.inbound));
    }
    // The total includes the terminated leg. Four of the five are not terminated, yet the active
    // count is 3, so it is narrower than "everything not terminated".
    EXPECT_EQ(account_leg_count(1), 5);
    EXPECT_EQ(account_active_leg_count(1), 3);
    EXPECT_EQ(account_active_leg_count(3), 0);
    legs.clear();
}

TEST_F(call_legs_test, leg_with_extension_and_trunk) {
    int leg = legs.new_row();
    EXPECT_FALSE(leg_has_ext_and_trunk(leg));
    legs.set(leg, leg_col::account, 1);
    EXPECT_FALSE(leg_has_ext_and_trunk(leg));
    legs.set(leg, leg_col::trunk, str("4"));
    EXPECT_TRUE(leg_has_ext_and_trunk(leg));
    // The row after the last one does not exist and counts as having neither.
    EXPECT_FALSE(leg_has_ext_and_trunk(leg + 1));
}

TEST_F(call_legs_test, cdr_call_id_and_language) {
    int c = call("0");
    EXPECT_EQ(cobj_cdr_call_id(c), "call@pbx");
    // A merged id takes precedence over the call's own id, which stays in its cell.
    cobjs.set(c, cobj_col::merged_cdr_call_id, str("merged@pbx"));
    EXPECT_EQ(cobj_cdr_call_id(c), "merged@pbx");
    // Nothing has set a language on this call, so the answer falls back to English.
    EXPECT_EQ(cobj_audio_language(c), "en");
    cobjs.set(c, cobj_col::language, str("fr"));
    EXPECT_EQ(cobj_audio_language(c), "fr");
}

TEST_F(call_legs_test, new_call_id_form_and_uniqueness) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; i++) {
        str id = new_call_id();
        // Seven random characters plus the four of "@pbx" make 11.
        ASSERT_EQ(id.length(), 11);
        EXPECT_TRUE(id.ends_with("@pbx"));
        for (int k = 0; k < 7; k++) {
            char ch = id.data()[k];
            EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z'));
        }
        seen.insert(std::string(id.data(), size_t(id.length())));
    }
    // Chance repeats are tolerated: up to 9 of the 200 ids may be duplicates before this fails.
    EXPECT_GT(seen.size(), 190u);
}

}  // namespace

}  // namespace call_legs_test
