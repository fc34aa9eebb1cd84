// Parking a user's call on an orbit, retrieving it within the orbit's groups,
// and the supervisor's tap on a leg.
#include "calls/call_callbacks.h"
#include "config/columns/mohs.h"
#include "config/columns/orbits.h"
#include "config/columns/users.h"
#include "tests/common/call_cells.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "features/account_state.h"
#include "features/group/call_park.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <map>

namespace call_park_test {

namespace {

std::string T(const str& s) { return test_log::text(s); }
// Filled by the hook below, a plain function that cannot reach the fixture. Entries have the form
// "key source gain", with the gain last so that a test can search for it with a leading space.
std::vector<std::string> music;
void record_music(const str& key, const str& source, const str&, int, int gain) {
    music.push_back(T(key) + " " + T(source) + " " + std::to_string(gain));
}

class call_park_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int user = 0, other = 0, o700 = 0, o701 = 0, o702 = 0;
    void SetUp() override {
        calls_test::SetUp();
        music.clear();
        call_port_set_music.provide(record_music);
        user = add_extension({"102"});
        other = add_extension({"103"});
        o700 = add_account(orbits::rows, "orbits", {"700"});
        o701 = add_account(orbits::rows, "orbits", {"701"});
        o702 = add_account(orbits::rows, "orbits", {"702"});
        // The tenant's list sets the order in which orbits are tried when a park or retrieval
        // names none.
        tenant_set("orbits", "700 701 702");
    }
    void TearDown() override {
        call_port_set_music.provide(nullptr);
        calls_test::TearDown();
    }
    // Takes the orbit's account id and looks up its row in the orbits table through the id column
    // of its users row. Using the account id as the row would write to the wrong place.
    void orbit_set(int orbit, const char* column, const char* value) {
        orbits::rows.set(users::rows.get(orbit, users::id).to_int(), column_named(orbits::rows, str(column)), str(value), false, false);
    }
    // A two-party call: the outside caller's leg and the user's leg.
    int two_party(int port, int& user_leg, const char* state = "connected") {
        int c = add_call("attendant");
        int caller = add_leg(c, port, 0, true);
        cobjs.set(c, cobj_col::primary_leg, caller);
        user_leg = add_leg(c, port + 1, user);
        legs.set(user_leg, leg_col::state, str(state));
        return c;
    }
    // Parks a fresh call directly on the given orbit, without the search for a free one. The ports
    // come from the orbit's id, 10 + 10 * orbit, so calls parked on different orbits do not share
    // any.
    int park_on(int orbit) {
        int l = 0;
        int c = two_party(10 + 10 * orbit, l);
        EXPECT_EQ(orbit_park_call_run(tenant, user, c, cobj_primary_leg(c), l, orbit, 0), c);
        return c;
    }
};

TEST_F(call_park_test, call_to_park) {
    int held_leg = 0, connected_leg = 0, newer_leg = 0;
    int held = two_party(10, held_leg, "onhold");
    // Hold times of 100 and 200 make the second call the one held last, independent of how fast
    // the test runs.
    set_cell_text(cobjs, held, cobj_col::hold_start, str("100"));
    int newer = two_party(20, newer_leg, "onhold");
    set_cell_text(cobjs, newer, cobj_col::hold_start, str("200"));
    // No connected call: the most recently held one.
    EXPECT_EQ(account_call_to_park(user, 0), newer_leg);
    int connected = two_party(30, connected_leg);
    (void)connected;
    // A connected call comes before held ones, however recently they were put on hold.
    EXPECT_EQ(account_call_to_park(user, 0), connected_leg);
    // The hand-off codes' other call: the one put on hold last, a connected one
    // or not.
    EXPECT_EQ(account_last_held_leg(user, 0), newer_leg);
    // The leg given as second argument is left out of the search, so with the newest excluded the
    // earlier held call is found.
    EXPECT_EQ(account_last_held_leg(user, newer_leg), held_leg);
    // The dialling phone's own held call comes before another phone's connected one.
    legs.set(held_leg, leg_col::registration, str("phone-a"));
    // A leg of the same user from the same registration as the held call. Passing it to
    // account_call_to_park() lets the search tell which phone is asking.
    int dialling = add_leg(add_call("starcode"), 40, user);
    legs.set(dialling, leg_col::registration, str("phone-a"));
    EXPECT_EQ(account_call_to_park(user, dialling), held_leg);
    // Without any hold time: the highest leg id.
    cobjs.set_empty(held, cobj_col::hold_start);
    cobjs.set_empty(newer, cobj_col::hold_start);
    // Both other legs of the user have to end first: a connected one would win over the held
    // calls, and this step is about the choice among those.
    legs.set(connected_leg, leg_col::state, str("terminated"));
    legs.set(dialling, leg_col::state, str("terminated"));
    EXPECT_EQ(account_call_to_park(user, 0), newer_leg);
}

TEST_F(call_park_test, park_on_the_first_free_orbit) {
    park_on(o700);
    int l = 0;
    int c = two_party(50, l);
    // No orbit is named and 700 is taken, so the list "700 701 702" gives 701. The user's one
    // connected call is the one parked.
    EXPECT_EQ(orbit_park(tenant, user, 0, str()), o701);
    EXPECT_EQ(T(cobjs.get(c, cobj_col::app_name)), "orbit");
    // After parking, app_account holds the orbit and handling_account the user who parked the
    // call, while the outside caller's leg remains the primary one.
    EXPECT_EQ(T(cobjs.text(c, cobj_col::app_account)), std::to_string(o701));
    EXPECT_EQ(T(cobjs.text(c, cobj_col::handling_account)), std::to_string(user));
    EXPECT_EQ(T(cobjs.text(c, cobj_col::primary_leg)), std::to_string(cobj_primary_leg(c)));
    EXPECT_EQ(T(cobjs.get(c, cobj_col::state)), "connected");
    ASSERT_FALSE(music.empty());
    // 65536 is the gain for full volume. The orbit has no music of its own here, so nothing lowers
    // it.
    EXPECT_NE(music.back().find(" 65536"), std::string::npos);
    // The parking user's leg was released.
    EXPECT_EQ(T(legs.get(l, leg_col::state)), "terminated");
}

// "*", a new tenant's list: every orbit of the tenant, the first free one
// taken, for a park that names none (a transfer to the park code alone).
TEST_F(call_park_test, the_list_star_takes_any_free_orbit) {
    tenant_set("orbits", "*");
    park_on(o700);
    int l = 0;
    two_party(60, l);
    EXPECT_EQ(orbit_park(tenant, user, 0, str()), o701);
    // The leg of the call parked before is terminated by now, so the new call is again the only
    // one the user could park.
    two_party(70, l);
    EXPECT_EQ(orbit_park(tenant, user, 0, str()), o702);
    two_party(80, l);
    EXPECT_EQ(orbit_park(tenant, user, 0, str()), 0);
    EXPECT_TRUE(call_log_lines::logged("The call of user 102 cannot be parked as there was no free orbit available in *"));
    // When no orbit is free the call is left as it was, with the user still connected, so nobody
    // is cut off by a failed park.
    EXPECT_EQ(T(legs.get(l, leg_col::state)), "connected");
}

TEST_F(call_park_test, refusals) {
    park_on(o700);
    park_on(o701);
    park_on(o702);
    int l = 0;
    two_party(90, l);
    EXPECT_EQ(orbit_park(tenant, user, 0, str()), 0);
    EXPECT_TRUE(call_log_lines::logged(
        "The call of user 102 cannot be parked as there was no free orbit available in 700 701 702"));
    // Naming an orbit allows no substitute: a taken one is refused with its own message.
    EXPECT_EQ(orbit_park(tenant, user, 0, str("700")), 0);
    EXPECT_TRUE(call_log_lines::logged("There is already a parked call in the orbit 700"));
    // 103 exists, but as an extension, and a name counts only if it belongs to an orbit.
    EXPECT_EQ(orbit_park(tenant, user, 0, str("103")), 0);
    EXPECT_TRUE(call_log_lines::logged("No orbit found for 103"));
    // A hot desk may neither park nor retrieve. The message is about the user's type although the
    // orbits are full as well, so this check comes before the search.
    type_set(user, "euse", "hotdesk");
    EXPECT_EQ(orbit_park(tenant, user, 0, str()), 0);
    EXPECT_TRUE(call_log_lines::logged("User 102 (hotdesk) cannot park a call"));
    EXPECT_EQ(orbit_retrieve(user, 0, str("700")), 0);
    EXPECT_TRUE(call_log_lines::logged("User 102 (hotdesk) cannot retrieve a call"));
}

TEST_F(call_park_test, music_volume_and_reminder) {
    int m = mohs::rows.new_row(false);
    mohs::rows.set(m, mohs::type, str("file"), false, false);
    mohs::rows.set(m, mohs::file, str("tone700.wav"), false, false);
    // The volume is a percentage and becomes a 16.16 style gain: 65536 * 50 / 100 = 32768, the
    // value looked for below.
    mohs::rows.set(m, mohs::volume, str("50"), false, false);
    orbit_set(o700, "moh", std::to_string(m).c_str());
    orbit_set(o700, "reminder", "true");
    int c = park_on(o700);
    ASSERT_FALSE(music.empty());
    EXPECT_NE(music.back().find(" 32768"), std::string::npos) << music.back();
    EXPECT_TRUE(cobj_has_callback(c, str("park_reminder")));
    // The reminder is still pending, so it is removed before the test ends.
    cobj_clear_callbacks(c, true);
}

TEST_F(call_park_test, retrieve_within_the_orbits_groups) {
    int c700 = park_on(o700);
    int c702 = park_on(o702);
    orbit_set(o702, "groups", "102");
    // Orbit 700 names no groups, so a user other than the one who parked may fetch the call.
    EXPECT_EQ(orbit_retrieve(other, 0, str("700")), c700);
    // An orbit with groups gives its call only to the accounts they name.
    EXPECT_EQ(orbit_retrieve(other, 0, str("702")), 0);
    // With no dialling leg (0) the retrieval just finds the call and leaves it parked, which is
    // why c702 can be found again further down.
    EXPECT_EQ(orbit_retrieve(user, 0, str("702")), c702);
    // Without a name: the orbit lists in order.
    cobjs.set_empty(c700, cobj_col::app_account);
    EXPECT_EQ(orbit_retrieve(other, 0, str()), 0);
    EXPECT_EQ(orbit_retrieve(user, 0, str()), c702);
    // Without lists: the tenant's first parked call, unless it waits on an extension.
    tenant_set("orbits", "");
    // The call now waits on an extension, so it is passed over, and c702 stays barred to 103 by
    // its groups. That leaves nothing to retrieve.
    cobjs.set(c700, cobj_col::app_account, user);
    EXPECT_EQ(orbit_retrieve(other, 0, str()), 0);
    // Back on an orbit, this time 701, which has no groups, the call can be fetched by 103.
    cobjs.set(c700, cobj_col::app_account, o701);
    EXPECT_EQ(orbit_retrieve(other, 0, str()), c700);
}

TEST_F(call_park_test, tap_modes_follow_the_tapped_leg) {
    for (const char* mode : {"barge", "teach", "mixin", "listen"}) {
        int l = 0;
        int c = two_party(100, l);
        (void)c;
        // The supervisor's leg belongs to another user and sits in a call of its own. The tap
        // links it by writing the mode and the tapped leg's id to this leg, and the tapped one is
        // just referred to.
        int supervisor = add_leg(add_call("starcode"), 120, other);
        EXPECT_TRUE(call_tap(l, supervisor, str(mode)));
        EXPECT_EQ(T(legs.get(supervisor, leg_col::listen_mode)), mode);
        EXPECT_EQ(T(legs.text(supervisor, leg_col::listened_leg)), std::to_string(l)) << mode;
        // The supervisor's leg is answered as part of the tap, so it carries 200 in all four
        // modes.
        EXPECT_EQ(T(legs.text(supervisor, leg_col::status_code)), "200");
    }
}

TEST_F(call_park_test, parked_call_keeps_one_digit_per_event) {
    // Each block below creates its own orbit_call on the same record, one per event, so a digit
    // that is read afterwards must have been kept beyond the object that received it.
    int c = park_on(o700);
    {
        orbit_call v(*cobjs.record(c));
        v.on_dtmf(str("5"));
        EXPECT_EQ(T(v.digit), "5");
    }
    // The digit is stored with the call under the name "i1" and can be read when the event's
    // object is gone.
    EXPECT_EQ(T(cobjs.get_named(c, str("i1"))), "5");
    // An event without a digit (the music for a hold) empties it.
    {
        orbit_call v(*cobjs.record(c));
        // hold_music() takes these by reference. The test looks at none of them, only at the digit
        // that the call to it leaves behind.
        str source, seek;
        int volume = 100, row = 0;
        v.hold_music(0, tenant, source, seek, volume, row);
    }
    EXPECT_EQ(T(cobjs.get_named(c, str("i1"))), "");
    {
        orbit_call v(*cobjs.record(c));
        // A digit is stored first, so that the next event has something to clear and the empty
        // cell is not just left over from the hold music.
        v.on_dtmf(str("6"));
    }
    {
        orbit_call v(*cobjs.record(c));
        // "12" is not a single digit. It is logged as unknown and also empties the stored digit,
        // so the 6 from before is not mistaken for the answer to this event.
        v.on_dtmf(str("12"));
        EXPECT_EQ(T(v.digit), "");
    }
    EXPECT_TRUE(call_log_lines::logged("Received unknown DTMF 12"));
    EXPECT_EQ(T(cobjs.get_named(c, str("i1"))), "");
}

TEST_F(call_park_test, parked_cells_answer_by_name_from_the_state_and_go_to_the_record_at_retrieval) {
    int l = 0;
    int c = two_party(90, l);
    cobjs.set(c, cobj_col::from, str("<sip:4711@a.test>"));
    cobjs.set(c, cobj_col::to, str("<sip:102@a.test>"));
    ASSERT_EQ(orbit_park_call_run(tenant, user, c, cobj_primary_leg(c), l, o700, 0), c);
    str caller = orbit_parked_caller(c);
    ASSERT_FALSE(caller.empty());
    // The parked caller is taken from the call's From or To text, and the test accepts either.
    EXPECT_TRUE(caller == cobjs.get(c, cobj_col::from) || caller == cobjs.get(c, cobj_col::to));
    EXPECT_EQ(T(orbit_parked_type(c)), "orbit");
    {
        orbit_call v(*cobjs.record(c));
        v.on_dtmf(str("7"));
    }
    // Scripts, CDR variables and call lists read the cells by name.
    EXPECT_EQ(T(cobjs.get_named(c, str("i3"))), T(caller));
    EXPECT_EQ(T(cobjs.get_named(c, str("i8"))), "orbit");
    EXPECT_EQ(T(cobjs.get_named(c, str("i1"))), "7");
    std::map<str, str> row;
    // Reading the whole row at once must give the same values as asking by name, as a stale column
    // would otherwise show up in one of the two.
    cobjs.get_row(c, row);
    EXPECT_EQ(T(row[str("i3")]), T(caller));
    EXPECT_NE(T(orbit_calls_state(o700)).find("\"parked\":\"" + T(caller) + "\""), std::string::npos)
        << T(orbit_calls_state(o700));
    // A write by name reaches the state the next event works on.
    cobjs.set_named(c, str("i3"), str("<sip:555@a.test>"));
    EXPECT_EQ(T(orbit_parked_caller(c)), "<sip:555@a.test>");
    // The call leaves the orbit: its record's cells say what the state kept.
    cobjs.set(c, cobj_col::app_name, str("attendant"));
    EXPECT_EQ(T(cobjs.get(c, cobj_col::app_cell3)), "<sip:555@a.test>");
    EXPECT_EQ(T(cobjs.get(c, cobj_col::app_cell8)), "orbit");
    EXPECT_EQ(T(cobjs.get(c, cobj_col::app_cell1)), "7");
    // The type can still be asked for after the call has left, when the record's cell is what
    // remains of it.
    EXPECT_EQ(T(orbit_parked_type(c)), "orbit");
}

}  // namespace

}  // namespace call_park_test
