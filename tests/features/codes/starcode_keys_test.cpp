// The keypad menus of feature-code calls: every key row of the states, the
// hot-desking and mailbox PIN limits, the room clean-up target and the
// recording descriptor that keys never touch; the hotel room codes and the
// supervision codes that lead into them.
#include "calls/call_prompts.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/columns/acds.h"
#include "config/columns/conferences.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/hunts.h"
#include "config/columns/orbits.h"
#include "config/columns/users.h"
#include "config/feature_codes.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "features/codes/starcode_call.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace starcode_keys_test {

namespace {

std::vector<call_port_answer> answers;
void record_answer(const call_port_answer& a) { answers.push_back(a); }
std::vector<std::string> plays;
void record_play(const play_request& p, const std::vector<str>&) { plays.push_back(test_log::text(p.prompt)); }
usec_time pinned;
usec_time pinned_now() { return pinned; }
std::string T(const str& s) { return test_log::text(s); }

class starcode_keys_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int user = 0, other = 0, call = 0, leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        answers.clear();
        plays.clear();
        call_port_respond.provide(record_answer);
        call_port_play_files.provide(record_play);
        // The keypad is under test here, not the dial plan the forward check asks.
        call_forward_permitted.provide([](int, int, const str&) { return true; });
        pinned = usec_time::from_seconds(1700000000);
        starcode_set_clock(pinned_now);
        domain_set_default_codes(tenant);
        user = add_extension({"100"});
        other = add_extension({"101"});
        call = add_call("starcode");
        leg = add_leg(call, 7, user, true);
        cobjs.set(call, cobj_col::primary_leg, leg);
        cobjs.set(call, cobj_col::app_account, user);
    }
    void TearDown() override {
        starcode_set_clock(nullptr);
        call_forward_permitted.provide(nullptr);
        call_port_play_files.provide(nullptr);
        call_port_respond.provide(nullptr);
        calls_test::TearDown();
    }
    void enter(const char* state, const char* i1 = "", const char* i2 = "", const char* i3 = "") {
        cobjs.set(call, cobj_col::app_phase, str(state));
        // By name, as a script writes them: the call's state keeps them.
        cobjs.set_named(call, str("i1"), str(i1));
        cobjs.set_named(call, str("i2"), str(i2));
        cobjs.set_named(call, str("i3"), str(i3));
    }
    void keys(const char* typed) {
        for (const char* k = typed; *k; k++) {
            starcode_call v(*cobjs.record(call));
            char one[2] = {*k, 0};
            v.on_dtmf(str(one));
        }
    }
    std::string dial(const char* code) {
        {
            starcode_call v(*cobjs.record(call));
            v.process_code(str(code), true);
        }
        return state();
    }
    std::string state() { return T(cobjs.get(call, cobj_col::app_phase)); }
    std::string cell(const char* name) { return T(cobjs.get_named(call, str(name))); }
    std::string setting(int account, const char* name) { return T(account_setting(account, str(name))); }
    void set(int account, const char* name, const char* value) {
        account_set_setting(account, str(name), str(value));
    }
    bool hung_up() { return !calls_fixture::hangups().empty(); }
    // The member holds the permission toward the scope's account ("*": all).
    void grant(const char* member, const char* permission, const char* target) {
        std::string members = std::string("{\"specific\":[\"") + member + "\"]}";
        std::string scope = std::string(target) == "*" ? std::string("\"all\"")
                                                       : std::string("{\"specific\":[\"") + target + "\"]}";
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(tenant), false, false);
        groups::rows.set(g, groups::name, str(permission), false, false);
        groups::rows.set(g, groups::members, str(members.c_str()), true, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str(permission), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str(scope.c_str()), true, false);
        group_cache_rebuild(tenant);
    }
};

TEST_F(starcode_keys_test, forward_entry_rows) {
    struct row {
        const char* state;
        const char* typed;
        const char* end;
        const char* cfa;
        const char* cfb;
    } rows[] = {
        {"cfae", "5", "cfae1", "", ""},        // first digit leaves the announcement
        {"cfae", "55#", "cfae2", "55", ""},
        {"cfbe", "77#", "cfbe2", "", "77"},
        {"cfae1", "5*", "cfae1", "", ""},      // "*" clears the digits only
        {"cfae", "*", "cfad", "", ""},
    };
    for (const row& r : rows) {
        set(user, "cfa", "");
        set(user, "cfb", "");
        enter(r.state);
        keys(r.typed);
        EXPECT_EQ(state(), r.end) << r.state << " " << r.typed;
        EXPECT_EQ(setting(user, "cfa"), r.cfa) << r.typed;
        EXPECT_EQ(setting(user, "cfb"), r.cfb) << r.typed;
    }
    // A second "*" clears the forward itself.
    set(user, "cfa", "44");
    enter("cfae1");
    keys("5**");
    EXPECT_EQ(state(), "cfad");
    EXPECT_EQ(setting(user, "cfa"), "");
}

TEST_F(starcode_keys_test, hot_desking_entry_and_pin) {
    set(other, "mb_pin", "4321");
    // The phone's own extension clears its hot desking without a PIN.
    set(user, "cfr", "300");
    enter("cfr1");
    keys("100");
    EXPECT_EQ(state(), "cfr4");
    EXPECT_EQ(setting(user, "cfr"), "");

    enter("cfr1");
    keys("101");
    EXPECT_EQ(state(), "cfr2");
    EXPECT_EQ(cell("i3"), std::to_string(other));
    EXPECT_EQ(cell("i2"), "") << "the PIN stays out of the call";
    keys("4321");
    EXPECT_EQ(state(), "cfr3");
    EXPECT_EQ(setting(other, "cfr"), "100");
    // The same PIN again logs it out.
    enter("cfr2", "", "", std::to_string(other).c_str());
    keys("4321");
    EXPECT_EQ(state(), "cfr4");
    EXPECT_EQ(setting(other, "cfr"), "");

    // No PIN, or an extension use that may not hot-desk.
    int third = add_extension({"102"});
    enter("cfr1");
    keys("102");
    EXPECT_EQ(state(), "cfr5");
    set(third, "mb_pin", "1");
    set(third, "euse", "hotel");
    enter("cfr1");
    keys("102");
    EXPECT_EQ(state(), "unavail");
}

TEST_F(starcode_keys_test, hot_desking_code_with_the_extension_asks_its_pin) {
    set(other, "mb_pin", "4321");
    EXPECT_EQ(dial("*70101"), "cfr2");
    EXPECT_EQ(cell("i2"), "") << "the PIN stays out of the call";
    EXPECT_EQ(cell("i3"), std::to_string(other));
    // A PIN changed meanwhile is the one compared.
    set(other, "mb_pin", "55");
    keys("55");
    EXPECT_EQ(state(), "cfr3");
    EXPECT_EQ(setting(other, "cfr"), "100");
}

TEST_F(starcode_keys_test, replacing_hot_desking_follows_the_setting) {
    int third = add_extension({"102"});
    set(other, "mb_pin", "11");
    set(third, "cfr", "100");
    for (const char* multiple : {"false", "true"}) {
        ctrl_write_setting(setting_multiple_hot_destking, str(multiple));
        set(third, "cfr", "100");
        set(other, "cfr", "");
        enter("cfr2", "", "", std::to_string(other).c_str());
        keys("11");
        EXPECT_EQ(setting(other, "cfr"), "100");
        EXPECT_EQ(setting(third, "cfr"), std::string(multiple) == "true" ? "100" : "") << multiple;
    }
    ctrl_write_setting(setting_multiple_hot_destking, str(""));
}

TEST_F(starcode_keys_test, three_wrong_pins_end_the_call) {
    set(other, "mb_pin", "4321");
    enter("cfr2", "", "", std::to_string(other).c_str());
    keys("1111");
    EXPECT_EQ(state(), "cfr6");
    // Entering the PIN state again does not start the count again.
    enter("cfr2", "", "", std::to_string(other).c_str());
    keys("2222");
    EXPECT_FALSE(hung_up());
    enter("cfr2", "", "", std::to_string(other).c_str());
    keys("3333");
    ASSERT_TRUE(hung_up());
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(call) + " 486 Busy Here");
    EXPECT_TRUE(call_log_lines::logged("Extension 101: Too many wrong PINs"));
    EXPECT_EQ(setting(other, "cfr"), "");

    // The mailbox PIN counts the same way; a changed PIN is what is compared.
    calls_fixture::hangups().clear();
    cobjs.set_named(call, str("i6"), str());
    set(user, "mb_pin", "12");
    enter("pin", "", "*99");
    keys("13");
    EXPECT_EQ(state(), "wrongpin");
    keys("9");  // the first key of wrongpin starts the entry again at once
    EXPECT_EQ(state(), "pin");
    EXPECT_EQ(cell("i1"), "9");
    keys("9");
    keys("00");
    EXPECT_TRUE(hung_up());
}

TEST_F(starcode_keys_test, mailbox_pin_runs_the_waiting_code) {
    set(user, "mb_pin", "12");
    enter("pin", "", "*72");
    keys("12");
    EXPECT_EQ(state(), "cfad");
    enter("pin", "5", "*72");
    keys("#");
    EXPECT_EQ(state(), "wrongpin");
    EXPECT_EQ(cell("i1"), "");
    keys("*");
    EXPECT_EQ(state(), "pin");
}

TEST_F(starcode_keys_test, wakeup_rows) {
    struct row {
        const char* typed;
        const char* end;
        const char* wakeup;
    } rows[] = {
        {"730", "wkc", "7:30"},
        {"130", "wkw", ""},
        {"130#", "wkc", "1:30"},
        {"2500", "wkw", ""},   // hour 25: the entry starts again
        {"1045", "wkc", "10:45"},
        {"*", "wko", ""},
    };
    for (const row& r : rows) {
        set(user, "wakeup", "5:00");
        if (std::string(r.end) == "wkw") set(user, "wakeup", "");
        enter("wkw");
        keys(r.typed);
        EXPECT_EQ(state(), r.end) << r.typed;
        EXPECT_EQ(setting(user, "wakeup"), r.wakeup) << r.typed;
    }
    enter("wkw");
    keys("2500");
    EXPECT_EQ(cell("i1"), "");
}

TEST_F(starcode_keys_test, recording_player_keys) {
    struct row {
        const char* typed;
        const char* speed;
    } rows[] = {
        {"1", "-1"}, {"11", "-2"}, {"111", "-3"}, {"3", "2"}, {"33", "3"}, {"32", "1"}, {"2", "0"}, {"22", "1"},
    };
    for (const row& r : rows) {
        enter("rec_play1");
        keys(r.typed);
        EXPECT_EQ(cell("i3"), r.speed) << r.typed;
        EXPECT_EQ(state(), "rec_play1") << r.typed;
    }
    enter("rec_play1");
    keys("5");
    EXPECT_EQ(cell("i5"), "true");
    EXPECT_TRUE(answers.empty()) << "5 only toggles the details";
    keys("5");
    EXPECT_EQ(cell("i5"), "");
    keys("0");
    EXPECT_EQ(state(), "rec_play3");
}

TEST_F(starcode_keys_test, echo_category_and_review) {
    cobjs.set(call, cobj_col::language, str("de"));
    enter("echo");
    keys("5");
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_NE(plays[0].find("5"), std::string::npos) << plays[0];
    EXPECT_EQ(state(), "echo");

    tenant_set("wuc", "{\"1#\":\"Sales\",\"22\":\"Support\"}");
    enter("catprompt", "", "0", "abc@host");
    keys("1");
    EXPECT_EQ(state(), "catprompt");
    keys("#");
    EXPECT_EQ(state(), "catthanks");
    EXPECT_EQ(cell("i1"), "Sales");

    struct row {
        const char* key;
        const char* end;
    } rows[] = {{"1", "review_rec2"}, {"2", "rec_fin"}, {"3", "prerec"}, {"9", "review_rec1"}, {"#", "review_rec1"}};
    for (const row& r : rows) {
        enter("review_rec1", "extensions 1 recordings/x.wav prompts on off");
        keys(r.key);
        EXPECT_EQ(state(), r.end) << r.key;
        EXPECT_EQ(cell("i1"), "extensions 1 recordings/x.wav prompts on off") << r.key;
    }
}

TEST_F(starcode_keys_test, recording_descriptor_is_never_typed_into) {
    const char* descriptor = "extensions 1 recordings/personal1-1.wav prompts a b";
    for (const char* state_name : {"prerec", "record", "review_rec2"}) {
        enter(state_name, descriptor);
        keys("59#");
        EXPECT_EQ(cell("i1"), descriptor) << state_name;
    }
    enter("record", descriptor);
    keys("#");
    EXPECT_EQ(state(), "review_rec1");
    enter("record", descriptor);
    keys("1");
    EXPECT_EQ(state(), "prerec");
    EXPECT_EQ(cell("i1"), descriptor);
}

TEST_F(starcode_keys_test, cleanup_resets_only_a_checked_room) {
    int room = add_extension({"201"});
    set(room, "mb_pin", "77");
    set(room, "cfa", "555");
    int foreign_tenant = domains::rows.new_row(false);
    int foreign = account_rows::add_account(foreign_tenant, "extensions", extensions::rows.new_row(false), {"900"});
    account_set_setting(foreign, str("cfa"), str("999"));

    // Keys before "#" never change the room: "#" resets the caller's own.
    set(user, "cfa", "123");
    enter("cleanup", std::to_string(user).c_str());
    keys(std::to_string(foreign).c_str());
    EXPECT_EQ(cell("i1"), std::to_string(user));
    keys("#");
    EXPECT_TRUE(hung_up());
    EXPECT_EQ(setting(user, "cfa"), "");
    EXPECT_EQ(setting(foreign, "cfa"), "999");

    // "*" cancels: the room goes and "#" cleans nothing up.
    calls_fixture::hangups().clear();
    set(user, "cfa", "123");
    enter("cleanup", std::to_string(user).c_str());
    keys("*#");
    EXPECT_EQ(state(), "not_allowed");
    EXPECT_FALSE(hung_up());
    EXPECT_EQ(setting(user, "cfa"), "123");

    // Another tenant's account, or a room without "cleanup", is refused.
    enter("cleanup", std::to_string(foreign).c_str());
    keys("#");
    EXPECT_EQ(state(), "not_allowed");
    EXPECT_EQ(setting(foreign, "cfa"), "999");
    enter("cleanup", std::to_string(room).c_str());
    keys("#");
    EXPECT_EQ(state(), "not_allowed");
    grant("100", "cleanup", "201");
    enter("cleanup", std::to_string(room).c_str());
    keys("#");
    EXPECT_TRUE(hung_up());
    EXPECT_EQ(setting(room, "cfa"), "");
    EXPECT_EQ(setting(room, "mb_pin"), "77");
    // From a guest room phone only the own room.
    calls_fixture::hangups().clear();
    set(room, "cfa", "555");
    set(user, "euse", "hotel");
    enter("cleanup", std::to_string(room).c_str());
    keys("#");
    EXPECT_EQ(state(), "not_allowed");
    EXPECT_EQ(setting(room, "cfa"), "555");
}

TEST_F(starcode_keys_test, intercom_entry) {
    add_extension({"1012"});
    // "10" may still become "101" or "1012".
    enter("ie");
    keys("10");
    EXPECT_EQ(state(), "ie");
    keys("1");
    EXPECT_EQ(state(), "not_allowed");
    EXPECT_TRUE(call_log_lines::logged("100 does not have permission \"intercom\""));
    enter("ie");
    keys("9");
    EXPECT_EQ(state(), "not_exist");
    grant("100", "intercom", "101");
    enter("ie");
    keys("101");
    EXPECT_NE(T(cobjs.get(call, cobj_col::app_name)), "starcode") << "the extension call handling rings 101";
}

TEST_F(starcode_keys_test, park_and_retrieve_entries) {
    add_account(orbits::rows, "orbits", {"700"});
    enter("pe");
    keys("8");
    EXPECT_EQ(state(), "not_exist");
    enter("pe");
    keys("101");   // an extension is no orbit
    EXPECT_EQ(state(), "park_failed");
    enter("pe");
    keys("700");   // no other call to park
    EXPECT_EQ(state(), "park_failed");
    enter("re");
    keys("700");   // nothing parked there
    EXPECT_EQ(state(), "retrieve_failed");
    enter("re", "7");
    keys("#");
    EXPECT_EQ(cell("i1"), "");
    EXPECT_EQ(state(), "re");
}

TEST_F(starcode_keys_test, tap_takes_no_keys) {
    enter("tap", "x");
    keys("1#*");
    EXPECT_EQ(state(), "tap");
    EXPECT_EQ(cell("i1"), "x");
}

TEST_F(starcode_keys_test, hotel_room_codes) {
    struct row {
        const char* dial;
        const char* status;
    } rows[] = {{"*57", "1"}, {"*574", "4"}, {"*5711", "1"}, {"*57ab", "0"}};
    for (const row& r : rows) {
        dial(r.dial);
        EXPECT_EQ(state(), "roomcleaned") << r.dial;
        EXPECT_EQ(cell("i1"), r.status) << r.dial;
    }
    int room = add_extension({"201"});
    // Another room's wake-up and clean-up need "cleanup" toward it.
    EXPECT_EQ(dial("*62201"), "unavail");
    EXPECT_TRUE(call_log_lines::logged("To set the wakeup for another account, this needs to be a hotel room and "
                                       "the caller needs to have permission \"cleanup\""));
    EXPECT_EQ(dial("*84201"), "not_allowed");
    EXPECT_TRUE(call_log_lines::logged("Cleaning up of extension 201 failed, permission denied"));
    EXPECT_EQ(dial("*849"), "cleanup");
    EXPECT_EQ(cell("i1"), std::to_string(user));
    grant("100", "cleanup", "201");
    EXPECT_EQ(dial("*84201"), "cleanup");
    EXPECT_EQ(cell("i1"), std::to_string(room));
    EXPECT_EQ(dial("*62201"), "wkw");
    keys("730");
    EXPECT_EQ(setting(room, "wakeup"), "7:30");
    EXPECT_EQ(setting(user, "wakeup"), "");
    // A guest room phone acts on no other room.
    cobjs.set(call, cobj_col::app_account, user);
    set(user, "euse", "hotel");
    EXPECT_EQ(dial("*62201"), "unavail");
    EXPECT_EQ(dial("*84201"), "not_allowed");
}

TEST_F(starcode_keys_test, supervision_codes) {
    tenant_set("code_mixin", "");
    int a_call = add_call("attendant");
    int held = add_leg(a_call, 20, other);
    legs.set(held, leg_col::state, str("onhold"));
    int far_held = add_leg(a_call, 21);
    (void)far_held;
    int b_call = add_call("attendant");
    int talking = add_leg(b_call, 22, other);
    add_leg(b_call, 23);

    // Listen counts connected legs only; without the right nothing joins.
    EXPECT_EQ(dial("*83101"), "unavail");
    EXPECT_TRUE(call_log_lines::logged("Listen to 101 failed, permission denied"));
    grant("100", "listen", "101");
    EXPECT_EQ(dial("*83101"), "tap");
    EXPECT_EQ(T(legs.text(leg, leg_col::listened_leg)), std::to_string(talking));
    EXPECT_EQ(dial("*83999"), "unavail");
    EXPECT_TRUE(call_log_lines::logged("Listen to 999 failed, user not found"));

    // Barge takes the smaller id of the connected and the held leg.
    EXPECT_EQ(dial("*81101"), "unavail");
    EXPECT_TRUE(call_log_lines::logged("Call barge in to 101 failed, permission denied"));
    grant("100", "barge", "101");
    EXPECT_EQ(dial("*81101"), "tap");
    EXPECT_EQ(T(legs.text(leg, leg_col::listened_leg)), std::to_string(held));
    EXPECT_EQ(T(legs.get(leg, leg_col::listen_mode)), "barge");

    // Listening counts connected legs only.
    legs.set(talking, leg_col::state, str("onhold"));
    EXPECT_EQ(dial("*83101"), "unavail");
    EXPECT_TRUE(call_log_lines::logged("Listen: No call found"));

    // Mix-in has no code until the tenant sets one.
    EXPECT_EQ(dial("*"), "unavail");
}

TEST_F(starcode_keys_test, emergency_barge_joins_only_the_emergency_call) {
    int held_call = add_call("attendant");
    int held = add_leg(held_call, 20, other);
    legs.set(held, leg_col::state, str("onhold"));
    add_leg(held_call, 21);
    int emergency = add_call("extcall");
    cobjs.set(emergency, cobj_col::priority, str("911"));
    int in_emergency = add_leg(emergency, 22, other);
    add_leg(emergency, 23);
    grant("100", "emergency", "*");
    EXPECT_EQ(dial("*81101"), "tap");
    EXPECT_EQ(T(legs.text(leg, leg_col::listened_leg)), std::to_string(in_emergency));
}

TEST_F(starcode_keys_test, barge_into_a_group_needs_one_call) {
    int group = add_account(hunts::rows, "hunts", {"500"});
    grant("100", "barge", "500");
    int first = add_call("hunt");
    cobjs.set(first, cobj_col::app_account, group);
    int joined = add_leg(first, 30);
    add_leg(first, 31);
    EXPECT_EQ(dial("*81500"), "tap");
    EXPECT_EQ(T(legs.text(leg, leg_col::listened_leg)), std::to_string(joined));
    int second = add_call("hunt");
    cobjs.set(second, cobj_col::app_account, group);
    add_leg(second, 32);
    legs.set_empty(leg, leg_col::listened_leg);
    EXPECT_EQ(dial("*81500"), "unavail");
    EXPECT_TRUE(call_log_lines::logged("Call barge in: No call found"));
}

TEST_F(starcode_keys_test, park_codes) {
    set(user, "orbits", "*");
    EXPECT_EQ(dial("*85"), "pe");
    EXPECT_TRUE(call_log_lines::logged("Using park orbits *"));
    set(user, "orbits", "");
    add_account(orbits::rows, "orbits", {"3"});
    EXPECT_EQ(dial("*853"), "park_failed");  // no other call to park
    EXPECT_TRUE(call_log_lines::logged("Attempting to park call on 3"));
}

TEST_F(starcode_keys_test, transfer_and_cell_phone_codes) {
    // No destination, no other call.
    EXPECT_EQ(dial("*77"), "unavail");
    EXPECT_TRUE(call_log_lines::logged("Transfer: No destination behind the code"));
    EXPECT_EQ(dial("*775551"), "unavail");

    // An other call without a far party: the chain goes on and nothing changes.
    int held_call = add_call("attendant");
    int held = add_leg(held_call, 20, user);
    legs.set(held, leg_col::state, str("onhold"));
    cobjs.set(held_call, cobj_col::primary_leg, held);
    EXPECT_EQ(dial("*775551"), "unavail");
    EXPECT_EQ(T(cobjs.text(held_call, cobj_col::primary_leg)), std::to_string(held));

    // The cell-phone code needs the caller's cell_dis and the tenant's cell code.
    EXPECT_EQ(dial("*52"), "unavail");
    set(user, "cell_dis", "true");
    EXPECT_EQ(dial("*52"), "unavail");  // still no far party
    int far = add_leg(held_call, 21);
    tenant_set("code_callcell", "");
    EXPECT_EQ(dial("*52"), "unavail");
    tenant_set("code_callcell", "*00");
    legs.set(held, leg_col::trunk, str("1"));
    EXPECT_EQ(dial("*52"), "unavail");  // the other call runs over a trunk
    legs.set(held, leg_col::trunk, str(""));

    // With a far party the held party is called on and the caller's own leg goes.
    calls_fixture::hangups().clear();
    EXPECT_EQ(dial("*775551"), "trans");
    EXPECT_EQ(T(cobjs.text(held_call, cobj_col::primary_leg)), std::to_string(far));
    EXPECT_TRUE(call_log_lines::logged("Disconnect all others except leg " + std::to_string(far)));
}

TEST_F(starcode_keys_test, conference_code) {
    // A room that is not open to all, and no call at all.
    int room = add_account(conferences::rows, "conferences", {"600"});
    conferences::rows.set(users::rows.get(room, users::id).to_int(), conferences::type, str("closed"), false, false);
    EXPECT_EQ(dial("*53600"), "unavail");
    EXPECT_TRUE(call_log_lines::logged("Conference: No suitable conference room found"));
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_name)), "starcode");

    // Two held calls and an own conference that already exists.
    int held[2] = {0, 0}, far[2] = {0, 0}, calls[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        calls[i] = add_call("attendant");
        held[i] = add_leg(calls[i], 20 + 2 * i, user);
        legs.set(held[i], leg_col::state, str("onhold"));
        far[i] = add_leg(calls[i], 21 + 2 * i, 0);
        legs.set(far[i], leg_col::account, other);
        cobjs.set(calls[i], cobj_col::primary_leg, held[i]);
    }
    int earlier = add_call("conference");
    cobjs.set(earlier, cobj_col::app_account, user);
    cobjs.set(earlier, cobj_col::handling_account, user);
    dial("*53");
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(T(cobjs.get(calls[i], cobj_col::app_name)), "conference") << i;
        EXPECT_EQ(T(cobjs.text(calls[i], cobj_col::app_account)), std::to_string(user)) << i;
        EXPECT_EQ(T(cobjs.text(calls[i], cobj_col::primary_leg)), std::to_string(far[i])) << i;
    }
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_name)), "conference");
    EXPECT_NE(T(cobjs.get(call, cobj_col::to)).find("sip:*53@example.com"), std::string::npos);
    bool gone = false;
    for (const std::string& h : calls_fixture::hangups())
        if (h == std::to_string(earlier) + " 410 Gone") gone = true;
    EXPECT_TRUE(gone) << "the earlier own conference gives way";
}

TEST_F(starcode_keys_test, queue_outbound_code_needs_an_account) {
    int queue = add_account(acds::rows, "acds", {"400"});
    EXPECT_EQ(dial("*55400"), "ob");
    EXPECT_EQ(cell("i1"), std::to_string(queue));
    EXPECT_EQ(dial("*559"), "unavail");
}

}  // namespace

}  // namespace starcode_keys_test
