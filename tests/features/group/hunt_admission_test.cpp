// Hunt-group admission: the night-service rules and their destinations, the
// shared line's second call, and who counts as a member of a group.
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/columns/hunts.h"
#include "config/columns/registrations.h"
#include "config/columns/srvflags.h"
#include "features/group/hunt_call.h"
#include "features/service_flags.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace hunt_admission_test {

namespace {

// Converts the program's own string type to std::string, so that gtest can compare and print it.
std::string T(const str& s) { return test_log::text(s); }

// Sets up what a hunt_call view needs: group 300, one call and the caller's leg 7. The view is
// given just the call's record, so that record has to name both the primary leg and the group
// before a test builds a view.
class hunt_admission_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int group = 0, call = 0, leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        group = add_account(hunts::rows, "hunts", {"300"});
        call = add_call("hunt");
        leg = add_leg(call, 7, 0, true);
        cobjs.set(call, cobj_col::primary_leg, leg);
        cobjs.set(call, cobj_col::app_account, group);
        cobjs.set(call, cobj_col::from, str("<sip:+15551234567@example.com>"));
        service_flags_start();
    }
    // Both service flag hooks go back to null before the base class tears down, so no provider
    // outlives the test.
    void TearDown() override {
        service_flag_state_text.provide(nullptr);
        service_flag_evaluate.provide(nullptr);
        calls_test::TearDown();
    }
};

}  // namespace

// The cells "flag" and "night" are lists paired by position: the n-th rule sends the call to the
// n-th destination. A rule that doesn't apply, or has no usable destination, gives way to the next
// pair.
TEST_F(hunt_admission_test, night_rules_first_applying_wins) {
    // One flag is off and one is on, so a plain name and its "#n" form can be tried both ways:
    // "#nday" applies while "day" does not, and the reverse holds for "night".
    int day = add_account(srvflags::rows, "srvflags", {"day"});
    int night = add_account(srvflags::rows, "srvflags", {"night"});
    type_set(day, "state", "false");
    type_set(night, "state", "true");
    int forwarding = add_extension({"701"});
    type_set(forwarding, "cfa", "800");
    add_extension({"702"});  // no cfa
    // The last row shows that blanks count: " #t" starts with an empty rule that uses up 717, so
    // "#t" is paired with 718.
    struct row {
        const char* flag;
        const char* night;
        const char* trunk;
        const char* destination;  // nullptr: no rule applies
    } rows[] = {
        {"#T", "700", "", "700"},
        {"#t", "", "", nullptr},                 // no destination for the rule
        {"#e", "701", "", "800"},                // follows the extension's forward
        {"#e #t", "702 703", "", "703"},         // no cfa: the next pair
        {"#nday", "704", "", "704"},             // the flag is off
        {"#nnight", "705", "", nullptr},
        {"night", "706", "", "706"},             // a plain flag that is on
        {"day", "707", "", nullptr},
        {"#o", "708", "", "708"},                // not in the shared address book
        {"#ovip", "709", "", nullptr},           // "#o" with a category never applies
        {"#avip", "710", "", nullptr},
        {"#i #x", "711 712", "", "711"},
        {"#i #x", "711 712", "gw", "712"},
        {"night #t", "713 714", "", "713"},      // both would apply: the first one
        {"#t  #t", "715  716", "", "715"},       // double blanks keep the pairing
        {" #t", "717 718", "", "718"},
    };
    for (const row& r : rows) {
        type_set(group, "flag", r.flag);
        type_set(group, "night", r.night);
        // The trunk of the caller's leg decides between "#i" and "#x": with an empty trunk the
        // call is internal and goes to 711, with "gw" it is external and goes to 712.
        legs.set(leg, leg_col::trunk, str(r.trunk));
        hunt_call v(*cobjs.record(call));
        str destination;
        bool applied = v.night_service(destination);
        EXPECT_EQ(applied, r.destination != nullptr) << r.flag << " / " << r.night;
        // The text is compared only where a rule is expected to apply; streaming or comparing the
        // null pointer of the other rows would be undefined.
        if (r.destination) {
            EXPECT_EQ(T(destination), r.destination) << r.flag;
        }
    }
    // These lines were logged during the loop, by the row that followed the forward of 701 and by
    // the two "#i #x" rows.
    EXPECT_TRUE(call_log_lines::logged("[RG 300] Follow night service from extension 701 to 800"));
    EXPECT_TRUE(call_log_lines::logged("[RG 300] Internal call. Send calls to 711"));
    EXPECT_TRUE(call_log_lines::logged("[RG 300] External call. Send calls to 712"));
    // A rule that names no service flag is logged and skipped.
    type_set(group, "flag", "Nobody #t");
    type_set(group, "night", "719 720");
    hunt_call v(*cobjs.record(call));
    str destination;
    EXPECT_TRUE(v.night_service(destination));
    EXPECT_EQ(T(destination), "720");
    // The log shows the name in lower case although the cell says "Nobody". Its partner 719 is
    // skipped with it, which is why the result is 720.
    EXPECT_TRUE(call_log_lines::logged("[RG 300] Account nobody is not a service flag"));
}

TEST_F(hunt_admission_test, shared_group_with_a_call_in_it_is_busy) {
    type_set(group, "shared", "true");
    // The second call is tied to the group by its app_account alone; it has no leg and no phase,
    // and still makes the shared group busy.
    int other = add_call("hunt");
    cobjs.set(other, cobj_col::app_account, group);
    {
        hunt_call v(*cobjs.record(call));
        v.incoming(str());
    }
    EXPECT_TRUE(call_log_lines::logged("[RG 300] There is already another call in the group"));
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    // The call that came in is refused, not the one that was there before.
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(call) + " 486 Busy");
}

TEST_F(hunt_admission_test, membership_queries) {
    int a = add_extension({"101"}), b = add_extension({"102"}), c = add_extension({"103"}),
        d = add_extension({"104"});
    // The blank in front and the blank and tab behind must not hide the number 101.
    type_set(group, "st1_ext", " 101 \t");
    type_set(group, "st2_ext", "102 5551234");
    type_set(group, "st3_ext", "103");
    type_set(group, "st4_ext", "104");
    // The last argument narrows the search. With true, 101 in st1_ext is found but 102 in st2_ext
    // is not; with false, 102 is found as well.
    EXPECT_TRUE(hunt_group_lists_member(a, group, true));
    EXPECT_FALSE(hunt_group_lists_member(b, group, true));
    EXPECT_TRUE(hunt_group_lists_member(b, group, false));
    EXPECT_FALSE(hunt_group_lists_member(d, group, false));  // st4_ext never counts
    // A size of 3 together with the three contains checks fixes the exact set: neither 104 from
    // st4_ext nor the outside number 5551234 may add an entry.
    int_set members = hunt_group_extension_members(tenant, group);
    EXPECT_EQ(members.size(), 3u);
    EXPECT_TRUE(members.contains(a) && members.contains(b) && members.contains(c));
    // Nobody has a device: all unregistered. Outside numbers only: not.
    {
        hunt_call v(*cobjs.record(call));
        EXPECT_TRUE(v.all_members_unregistered());
    }
    // A single registration, for 103 in the third stage, is enough to turn the answer around,
    // although 101 and 102 still have none.
    int reg = registrations::rows.new_row(false);
    registrations::rows.set(reg, registrations::domain, str(tenant), false, false);
    registrations::rows.set(reg, registrations::tuser, str(c), false, false);
    registrations::rows.set(reg, registrations::fuser, str(c), false, false);
    registrations::rows.set(reg, registrations::contact, str("<sip:103@127.0.0.1:5070>"), false, false);
    {
        hunt_call v(*cobjs.record(call));
        EXPECT_FALSE(v.all_members_unregistered());
    }
    // st4_ext still holds 104 here. The member set must come out empty all the same, and without
    // any member extension the question whether all are unregistered is answered with false.
    for (const char* column : {"st1_ext", "st2_ext", "st3_ext"}) type_set(group, column, "5551234");
    hunt_call v(*cobjs.record(call));
    EXPECT_FALSE(v.all_members_unregistered());
    EXPECT_TRUE(hunt_group_extension_members(tenant, group).empty());
}

}  // namespace hunt_admission_test
