// Hunt-group calls: stage durations, the stage machine down to the final
// stage, round robin, member errors and the redirect limit of nested groups.
#include "config/columns/hunts.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "features/group/hunt_call.h"
#include "calls/call_dispatch.h"
#include "calls/call_prompts.h"
#include "features/messages/mailbox_groups.h"
#include "sip/call_ports.h"
#include "sip/registration_contacts.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace hunt_call_test {

namespace {

std::string T(const str& s) { return test_log::text(s); }

// Provides group 300 and a call on its primary leg 7, without stages or a phase, so each test
// fills in just the cells it is about.
class hunt_call_test : public calls_test {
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
    }
    // Writes a cell of a group by column name. The hunts table is not indexed by the account
    // number: the users row of the account holds, in users::id, the row to write.
    void hunt_set(int g, const char* column, const char* value) {
        hunts::rows.set(users::rows.get(g, users::id).to_int(), column_named(hunts::rows, str(column)), str(value), false, false);
    }
};

// A whole number is handed back exactly as stored, with its blanks or minus sign, and an empty
// cell stays empty. Anything else, such as "abc", "1.5" or a lone "-", is replaced by "10".
TEST_F(hunt_call_test, stage_duration) {
    struct row {
        const char* cell;
        const char* duration;
    } rows[] = {{"", ""}, {"3", "3"}, {" 12 ", " 12 "}, {"-5", "-5"}, {"abc", "10"}, {"1.5", "10"}, {"-", "10"}};
    for (const row& r : rows) EXPECT_EQ(T(hunt_stage_duration(str(r.cell))), r.duration) << r.cell;
    EXPECT_TRUE(hunt_state_is_ringing(str("stage0")));
    EXPECT_TRUE(hunt_state_is_ringing(str("stage2")));
    // stage3 is the last stage text and no longer counts as ringing.
    EXPECT_FALSE(hunt_state_is_ringing(str("stage3")));
}

// No stage has a member and no final destination is set, so a single incoming() runs through
// stages 1 to 3 and the final stage without waiting for a timer, then hangs up.
TEST_F(hunt_call_test, empty_stages_end_busy) {
    {
        hunt_call v(*cobjs.record(call));
        v.incoming(str());
    }
    for (const char* line : {"[RG 300] Moving to stage 1", "[RG 300] Moving to stage 2", "[RG 300] Moving to stage 3",
                             "[RG 300] Moving to final stage", "[RG 300] Started 0 calls",
                             "[RG 300] Last stage has no destination"})
        EXPECT_TRUE(call_log_lines::logged(line)) << line;
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(call) + " 486 Busy Here");
    // The final stage writes no text of its own: the log has moved on to it, while the stored
    // phase is still stage3.
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), "stage3");
}

// The texts are stored in call records, so reading and writing must agree on them. Matching is
// exact: "Stage1" with a capital is as unknown as "waiting", and hunt_phase::other has an empty
// text.
TEST_F(hunt_call_test, phases_keep_their_stored_texts) {
    struct row {
        const char* text;
        hunt_phase phase;
        const char* written;  // the text the phase stores
    } rows[] = {{"stage0", hunt_phase::stage0, "stage0"},       {"stage1", hunt_phase::stage1, "stage1"},
                {"stage2", hunt_phase::stage2, "stage2"},       {"stage3", hunt_phase::stage3, "stage3"},
                {"connected", hunt_phase::connected, "connected"}, {"hold", hunt_phase::hold, "hold"},
                {"", hunt_phase::other, ""},                    {"Stage1", hunt_phase::other, ""},
                {"waiting", hunt_phase::other, ""}};
    for (const row& r : rows) {
        EXPECT_EQ(hunt_phase_of(str(r.text)), r.phase) << r.text;
        EXPECT_EQ(T(hunt_phase_text(r.phase)), r.written) << r.text;
    }
    // The view reads and writes the record itself; an unknown text stays.
    cobjs.set(call, cobj_col::app_phase, str("waiting"));
    hunt_call v(*cobjs.record(call));
    EXPECT_EQ(v.state(), hunt_phase::other);
    // Setting hunt_phase::other must not store its empty text, or the unknown "waiting" in the
    // record would be lost.
    v.set_state(hunt_phase::other);
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), "waiting");
    v.set_state(hunt_phase::stage2);
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), "stage2");
    // Handed on, the view no longer writes.
    v.call = 0;
    v.set_state(hunt_phase::connected);
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), "stage2");
}

// Member 600 is an IVR node, not an extension with a device to ring. Stage 1 therefore gives the
// whole call away: account and application name change to those of the node.
TEST_F(hunt_call_test, a_group_member_taking_the_call_leaves_its_phase) {
    int node = add_account(ivrnodes::rows, "ivrnodes", {"600"});
    hunt_set(group, "st1_ext", "600");
    {
        hunt_call v(*cobjs.record(call));
        v.incoming(str());
    }
    EXPECT_TRUE(call_log_lines::logged("[RG 300] Moving to stage 1"));
    EXPECT_EQ(cobjs.get(call, cobj_col::app_account), node);
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_name)), "ivrnode");
    // Other applications keep their own texts in the same cell, so the group must not leave
    // "stage1" behind for the node to find.
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), "");
}

// The turn order is kept as a list of account numbers with the latest pick in front. After 501,
// 502 and 503 have had their turn it reads c b a, so the next pick is a, at its end, and the list
// becomes a c b.
TEST_F(hunt_call_test, round_robin_takes_turns) {
    int a = add_account(hunts::rows, "hunts", {"501"});
    int b = add_account(hunts::rows, "hunts", {"502"});
    int c = add_account(hunts::rows, "hunts", {"503"});
    std::vector<str> names{str("503"), str("501"), str("502")};
    hunt_call v(*cobjs.record(call));
    // The order of the names does not decide the first pick: 503 is listed first, yet 501 is
    // taken.
    EXPECT_EQ(v.round_robin(names), a);
    // The order is written to the group's row in the hunts table, not to the call, so it is there
    // for later calls to the group.
    EXPECT_EQ(T(hunts::rows.get(users::rows.get(group, users::id).to_int(), hunts::state)), std::to_string(a));
    EXPECT_EQ(v.round_robin(names), b);
    EXPECT_EQ(v.round_robin(names), c);
    EXPECT_EQ(T(hunts::rows.get(users::rows.get(group, users::id).to_int(), hunts::state)),
              std::to_string(c) + " " + std::to_string(b) + " " + std::to_string(a));
    EXPECT_EQ(v.round_robin(names), a);
    EXPECT_EQ(T(hunts::rows.get(users::rows.get(group, users::id).to_int(), hunts::state)),
              std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(b));
    // A member with a call of its own is not available; one left is taken.
    int busy = add_call("hunt");
    // With the list at a c b the next turn would be b's. Now a and b each have a call of their
    // own, so c is taken although it had its turn after b.
    cobjs.set(busy, cobj_col::app_account, a);
    int busy2 = add_call("hunt");
    cobjs.set(busy2, cobj_col::app_account, b);
    EXPECT_EQ(v.round_robin(names), c);
    // With its call set to 0 the view no longer writes to the record when it goes out of scope at
    // the end of the test.
    v.call = 0;
}

// Follows a busy answer from a member: the member is noted as rejected, and as no other member leg
// is ringing, the group goes from stage 2 to stage 3 at once instead of waiting for the stage to
// run out.
TEST_F(hunt_call_test, member_error_moves_on_when_nobody_else_rings) {
    int member = add_extension({"101"});
    hunt_set(group, "st4_ext", "");
    cobjs.set(call, cobj_col::app_phase, str("stage2"));
    // Leg 8 is the one member leg of this call. It has to be alerting and belong to the extension,
    // because the failure is reported by the key "8" and the account is found through the leg.
    int member_leg = add_leg(call, 8, member);
    legs.set(member_leg, leg_col::state, str("alerting"));
    {
        hunt_call v(*cobjs.record(call));
        v.member_failed(486, str("8"), str(), str());
    }
    EXPECT_EQ(T(cobjs.text(call, cobj_col::rejected_by)), std::to_string(member));
    EXPECT_TRUE(call_log_lines::logged("[RG 300] Member returns error code 486 (2 members)"));
    EXPECT_TRUE(call_log_lines::logged("[RG 300] Moving to stage 3"));
    // A rejected member is not eligible again.
    hunt_call v(*cobjs.record(call));
    // member_eligible takes its argument by reference and can replace it with a forward target, so
    // it gets a copy and the original account number stays usable.
    int m = member;
    EXPECT_FALSE(v.member_eligible(m));
    v.call = 0;
}

// A member in do-not-disturb can be replaced by its forward target, which takes two settings:
// dnd_forward at the member and fra at the group. Each check below adds one of them.
TEST_F(hunt_call_test, eligibility) {
    int member = add_extension({"101"});
    int target = add_extension({"102"});
    hunt_call v(*cobjs.record(call));
    int m = member;
    type_set(member, "dnd", "true");
    EXPECT_FALSE(v.member_eligible(m));
    type_set(member, "dnd_forward", "102");
    // The forward to 102 is set, but the group has not allowed it with fra yet, so the member is
    // still passed over.
    EXPECT_FALSE(v.member_eligible(m));
    hunt_set(group, "fra", "true");
    EXPECT_TRUE(v.member_eligible(m));
    // The caller's variable now holds the account to ring: 101 went in, 102 came out.
    EXPECT_EQ(m, target);
    m = target;
    // The replacement is judged by its own settings too: as a residential extension, 102 is turned
    // down even though nothing else speaks against it.
    type_set(target, "euse", "resident");
    EXPECT_FALSE(v.member_eligible(m));
    EXPECT_TRUE(call_log_lines::logged("[RG 300] Residential extension cannot be part of ring group"));
    v.call = 0;
}

// Groups 300 and 301 name each other in stage 1, so the call would go back and forth inside one
// incoming(). The limit of 3 ends it with a 482.
TEST_F(hunt_call_test, nested_groups_hit_the_loop_limit) {
    ctrl_write_setting(setting_max_loop, str("3"));
    int other = add_account(hunts::rows, "hunts", {"301"});
    hunt_set(group, "st1_ext", "301");
    hunt_set(other, "st1_ext", "300");
    {
        hunt_call v(*cobjs.record(call));
        v.incoming(str());
    }
    // This has to be an ASSERT, since back() on an empty vector is undefined. The last entry is
    // compared, so earlier hangups would not disturb the check.
    ASSERT_FALSE(calls_fixture::hangups().empty());
    EXPECT_EQ(calls_fixture::hangups().back(), std::to_string(call) + " 482 Loop Detected");
}


// Builds the prompt list from the ringback file, the announcement and the number of rings before
// it. An empty announcement leaves the bare ringback; a count of 3 repeats it three times, 25 is
// cut to 10, and an empty count gives none. Plain text such as "Hi" becomes a "$s/" prompt in the
// given language, while a ready "$s/en/" prompt keeps its own language.
TEST_F(hunt_call_test, ring_announcement) {
    struct row {
        const char* rat;
        const char* rac;
        const char* prompt;
    } rows[] = {
        {"", "3", "rb.wav"},
        {"news.wav", "3", "rb.wav rb.wav rb.wav news.wav space10"},
        {"$s/en/SGk=", "1", "rb.wav $s/en/SGk= space10"},
        {"Hi", "", "$s/de/SGk= space10"},
        {"x.wav", "25", "rb.wav rb.wav rb.wav rb.wav rb.wav rb.wav rb.wav rb.wav rb.wav rb.wav x.wav space10"},
    };
    for (const row& r : rows)
        EXPECT_EQ(T(hunt_ring_announcement(str("rb.wav"), str(r.rat), str(r.rac), str("de"))), r.prompt) << r.rat;
}

// Two members can answer almost together. The first gets 1 back and moves the call to connected;
// the second finds that phase in the record and gets 0.
TEST_F(hunt_call_test, second_answer_is_already_connected) {
    int m1 = add_leg(call, 8, add_extension({"101"}));
    add_leg(call, 9, add_extension({"102"}));
    cobjs.set(call, cobj_col::app_phase, str("stage1"));
    {
        hunt_call v(*cobjs.record(call));
        EXPECT_EQ(v.member_answered(str("8"), false, false), 1);
    }
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), "connected");
    EXPECT_EQ(T(cobjs.text(call, cobj_col::status_code)), "200");
    // The call remembers who took it: the account is copied from the answering leg 8, not from the
    // group.
    EXPECT_EQ(T(cobjs.text(call, cobj_col::handling_account)), T(legs.text(m1, leg_col::account)));
    // A new view on the same record stands for the next event, so the connected phase has to be
    // known from the record and not from the first view.
    hunt_call v(*cobjs.record(call));
    EXPECT_EQ(v.member_answered(str("9"), false, false), 0);
    EXPECT_TRUE(call_log_lines::logged("[RG 300] Call 9 already connected"));
    v.call = 0;
}

// Three answers with code 302 in a row: first without the group's permission, then with it, and
// last with permission but without a contact. rejected_by tells them apart, since only a followed
// redirect leaves it empty.
TEST_F(hunt_call_test, redirect_is_followed_only_when_allowed) {
    int member = add_extension({"101"});
    cobjs.set(call, cobj_col::app_phase, str("stage1"));
    int member_leg = add_leg(call, 8, member);
    add_leg(call, 9, add_extension({"102"}));
    {
        hunt_call v(*cobjs.record(call));
        v.member_failed(302, str("8"), str("<sip:5551234@example.com>"), str());
    }
    // Not allowed: an error like any other.
    EXPECT_EQ(T(cobjs.text(call, cobj_col::rejected_by)), std::to_string(member));
    // Emptied by hand, as the entry from the first attempt would otherwise hide whether the second
    // one adds the member again.
    cobjs.set_empty(call, cobj_col::rejected_by);
    hunt_set(group, "allow_redirect", "true");
    {
        hunt_call v(*cobjs.record(call));
        v.member_failed(302, str("8"), str("<sip:5551234@example.com>"), str());
    }
    EXPECT_TRUE(cobjs.get(call, cobj_col::rejected_by).empty());
    // A 302 without contact stays an error.
    cobjs.set(call, cobj_col::app_name, str("hunt"));
    // Application, group and the leg's call are put back by hand, so the third attempt starts from
    // the group again whatever the followed redirect changed.
    cobjs.set(call, cobj_col::app_account, group);
    legs.set(member_leg, leg_col::call, call);
    {
        hunt_call v(*cobjs.record(call));
        v.member_failed(302, str("8"), str(), str());
    }
    EXPECT_EQ(T(cobjs.text(call, cobj_col::rejected_by)), std::to_string(member));
}

// An answer on a member's cell phone may come from its voicemail, so it does not connect the call
// yet. The phone hears a prompt, and the other members go on ringing until a key is pressed.
TEST_F(hunt_call_test, cell_phone_confirmation_keys) {
    hunt_start();
    std::vector<std::string> played;
    // The handler below has no captures and reaches the vector through this static pointer, which
    // such a lambda may use.
    static std::vector<std::string>* sink = nullptr;
    sink = &played;
    call_port_respond.provide([](const call_port_answer& a) {
        sink->push_back(test_log::text(a.port_key) + " " + test_log::text(a.files));
    });
    int member = add_extension({"101"});
    type_set(member, "cell_conn", "true");
    struct row {
        const char* digits;
        const char* cell_leg;
        bool others_cancelled;
    } rows[] = {{"5", "confirmed", true}, {"12", "alerting", false}, {"1", "confirmed", true}};
    // "5" and "1" each confirm the call, while "12", two digits in one event, is logged as unknown
    // and leaves the cell phone alerting and the other member ringing.
    for (const row& r : rows) {
        cobjs.set(call, cobj_col::app_phase, str("stage1"));
        // The row before may have left a confirmed or terminated leg, so the legs are built anew
        // and the primary leg is set to the new number.
        legs.clear();
        leg = add_leg(call, 7, 0, true);
        cobjs.set(call, cobj_col::primary_leg, leg);
        int cell = add_leg(call, 8, member);
        legs.set(cell, leg_col::trunk, str("1"));
        // Together with the trunk on the leg and cell_conn at the extension, this state marks the
        // leg as a cell phone still waiting to be confirmed.
        legs.set(cell, leg_col::cell_phone_state, str("alerting"));
        int other = add_leg(call, 9, add_extension({"102"}));
        legs.set(other, leg_col::state, str("alerting"));
        played.clear();
        {
            hunt_call v(*cobjs.record(call));
            // The result 0 says that nobody is connected yet, although the phone has picked up.
            EXPECT_EQ(v.member_answered(str("8"), false, false), 0);
        }
        ASSERT_FALSE(played.empty());
        EXPECT_EQ(played.back(), "8 audio_en/aa_connect_call.wav space50");
        EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), "stage1");  // the caller still hears ringback
        {
            hunt_call v(*cobjs.record(call));
            v.member_playback_end(str("8"));  // the prompt again
        }
        // One prompt from the answer and one from its end: the prompt is repeated as long as no
        // key has come.
        EXPECT_EQ(played.size(), 2u);
        // The cell phone's digits come as the call's event of that leg.
        call_dispatch_dtmf(call, cell, str(r.digits));
        EXPECT_EQ(T(legs.get(cell, leg_col::cell_phone_state)), r.cell_leg) << r.digits;
        EXPECT_EQ(legs.get(other, leg_col::state) == "terminated", r.others_cancelled) << r.digits;
    }
    EXPECT_TRUE(call_log_lines::logged("[RG 300] Received unknown DTMF 12"));
    // The handler has to go before the test ends, because it writes through sink into a vector
    // that is local to this test.
    call_port_respond.provide(nullptr);
}

// The call with the view is the one asking for the pickup: on success its leg moves into the
// waiting call, and on refusal it is hung up itself.
TEST_F(hunt_call_test, pickup_takes_the_oldest_call_not_connected) {
    hunt_start();
    int picker = add_extension({"101"});
    // Not permitted (no pickup right toward the group): busy.
    {
        // At this point 101 is neither in a stage of the group nor given a right to pick up, so
        // the request is refused.
        hunt_call v(*cobjs.record(call));
        v.pickup(picker);
    }
    EXPECT_TRUE(call_log_lines::logged("[RG 300] No pickup available"));
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(call) + " 486 Busy");
    // A member may: the older of two calls, held, is taken before the ringing one.
    hunt_set(group, "st1_ext", "101");
    legs.set(leg, leg_col::account, picker);
    int held = add_call("hunt"), ringing = add_call("hunt");
    for (int c : {held, ringing}) {
        cobjs.set(c, cobj_col::app_account, group);
        // The call number is part of the leg's number, which keeps the legs of the two calls apart
        // from each other and from leg 7.
        int primary = add_leg(c, 20 + c, 0, true);
        cobjs.set(c, cobj_col::primary_leg, primary);
    }
    cobjs.set(held, cobj_col::app_phase, str("hold"));
    cobjs.set(ringing, cobj_col::app_phase, str("stage1"));
    {
        hunt_call v(*cobjs.record(call));
        v.pickup(picker);
    }
    EXPECT_TRUE(call_log_lines::logged("[RG 300] Pick call up"));
    // The picker's own leg now belongs to the held call. Had the phase decided instead of the age,
    // it would be in the ringing one.
    EXPECT_EQ(legs.get(leg, leg_col::call), held);
    // These two hooks answer membership questions for code outside the group and are cleared, so
    // later tests do not find them provided.
    hunt_group_is_member.provide(nullptr);
    hunt_group_member_set.provide(nullptr);
}

}  // namespace

}  // namespace hunt_call_test
