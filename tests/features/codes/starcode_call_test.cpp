// Star-code calls: the matcher's order over the tenant's code columns, the
// prompts of the states, playing them item by item and what follows them.
#include "calls/call_prompts.h"
#include "calls/dial_number.h"
#include "config/columns/messages.h"
#include "config/columns/orbits.h"
#include "config/columns/users.h"
#include "config/feature_codes.h"
#include "features/codes/starcode_call.h"
#include "features/voicemail/mailbox_call.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <map>

namespace starcode_call_test {

namespace {

// The port hook takes a plain function, which can't reach the fixture's members, so the recorded
// answers live at namespace scope. SetUp empties them, or a test would see the playbacks of the
// one before.
std::vector<call_port_answer> answers;
void record_answer(const call_port_answer& a) { answers.push_back(a); }
// The time the star-code clock shows. It stands still until a test moves it, so waits of many
// seconds are tested without waiting.
usec_time pinned;
usec_time pinned_now() { return pinned; }
// A second later at every reading: which view's time a cell holds shows.
usec_time stepping_now() {
    // The value is copied before the clock moves on, so the first reading is exactly the pinned
    // second and the next one is a second later.
    usec_time now = pinned;
    pinned.add_seconds(1);
    return now;
}

std::string T(const str& s) { return test_log::text(s); }

// A call of extension 201 with the tenant's default codes, a fixed clock and recorded playbacks. A
// view copies the working cells i1 to i5 from the record when it is made and writes its changes
// back when it ends. Most tests therefore put each view in a block of its own and look at the
// record after it. Phase and prompt queue are different: they are read and written in the record
// directly.
class starcode_call_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int user = 0, call = 0, leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        answers.clear();
        // From here on each playback ends up in answers.
        call_port_respond.provide(record_answer);
        pinned = usec_time::from_seconds(1700000000);
        starcode_set_clock(pinned_now);
        // The codes dialled in the tests, such as *90 and *97, come from these defaults.
        domain_set_default_codes(tenant);
        user = add_extension({"201"});
        call = add_call("starcode");
        leg = add_leg(call, 7, user, true);
        cobjs.set(call, cobj_col::primary_leg, leg);
        cobjs.set(call, cobj_col::app_account, user);
    }
    void TearDown() override {
        // Clock and port hook are not members of the fixture and would outlast it, so both are
        // given back before the base fixture is torn down.
        starcode_set_clock(nullptr);
        call_port_respond.provide(nullptr);
        calls_test::TearDown();
    }
    // Runs the matcher alone, without the prompt or hand-over that process_code adds, and returns
    // the phase as its stored text.
    std::string match(const char* dial) {
        starcode_call v(*cobjs.record(call));
        starcode_phase r = v.match_code(str(dial), true);
        // Cleared before the view ends, which is the moment when changed working cells go to the
        // record.
        v.call = 0;
        return T(starcode_phase_text(r));
    }
    // One entry for each playback, in the order they were asked for, with " loop" behind those
    // that repeat.
    std::vector<std::string> played() const {
        std::vector<std::string> out;
        for (const call_port_answer& a : answers) out.push_back(T(a.files) + (a.loop ? " loop" : ""));
        return out;
    }
};

TEST_F(starcode_call_test, matcher_order_and_kinds) {
    // Some codes take digits behind them and some don't: *549 is still cm, while *861 is not re. A
    // mere beginning of a code, such as *9 or *5, matches nothing, and neither does a number
    // without a star.
    struct row {
        const char* dial;
        const char* result;
    } rows[] = {
        {"", "unavail"},
        {"*90", "ie"},           // exact intercom
        {"*905", "not_allowed"}, // intercom with anything behind it
        {"*86", "re"},
        {"*861", "unavail"},     // retrieve is exact only
        {"*61", "credit"},
        {"*54", "cm"},
        {"*549", "cm"},          // argument ignored
        {"*56", "echo"},
        {"*97", "mailbox"},
        {"*9", "unavail"},
        {"*5", "unavail"},
        {"*72", "cfad"},
        {"12345", "unavail"},
    };
    for (const row& r : rows) EXPECT_EQ(match(r.dial), r.result) << r.dial;
}

TEST_F(starcode_call_test, empty_column_never_matches_and_earlier_prefix_wins) {
    // An empty text is a prefix of any number, so a cleared column has to be passed over and not
    // compared.
    tenant_set("code_intercom", "");
    EXPECT_EQ(match("*90"), "unavail");
    // A category code "*9" comes before the later codes beginning with "*9".
    tenant_set("code_intercom", "*90");
    tenant_set("code_cat", "*9");
    // Both *99 and *90 begin with *9, so the category test takes them with 9 or 0 as the rest. The
    // intercom code *90 is not reached, although it would match exactly.
    EXPECT_EQ(match("*99"), "unavail");
    EXPECT_EQ(match("*90"), "unavail");
    // The same code in two columns: the earlier test takes it.
    tenant_set("code_cat", "");
    // *61 is already the default code for credit, which is tested before echo.
    tenant_set("code_echo", "*61");
    EXPECT_EQ(match("*61"), "credit");
}

TEST_F(starcode_call_test, process_plays_prompt_and_mailbox_hands_over) {
    {
        starcode_call v(*cobjs.record(call));
        // The result is 1 when the star code goes on as a call of its own, and 0 below, where the
        // mailbox takes over.
        EXPECT_EQ(v.process_code(str("*90"), true), 1);
    }
    EXPECT_TRUE(call_log_lines::logged("Process star code *90"));
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), "ie");
    ASSERT_EQ(played().size(), 1u);
    // The prefix $a of a prompt item becomes the audio directory of the call's language.
    EXPECT_EQ(played()[0], "audio_en/aa_enter_extension_number.wav");
    // An item leaves the queue when it starts to play, so only the pause behind the prompt is
    // left.
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_prompts)), "space50");
    {
        starcode_call v(*cobjs.record(call));
        EXPECT_EQ(v.process_code(str("*97"), true), 0);
    }
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_name)), "mailbox");
    // The star-code view wrote nothing back over the mailbox's hand-over.
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), "ie");
}

TEST_F(starcode_call_test, reading_one_message_by_its_id) {
    // A second account, so that there is a message which exists but doesn't belong to the caller.
    int other = add_extension({"202"});
    int own = messages::rows.new_row(false);
    messages::rows.set(own, messages::user, str(user), false, false);
    int foreign = messages::rows.new_row(false);
    messages::rows.set(foreign, messages::user, str(other), false, false);
    std::string own_id = std::to_string(own), foreign_id = std::to_string(foreign);
    // The hand-over to the mailbox goes through this hook. It is taken back at the end of the
    // test, so that other tests don't run the real mailbox.
    mailbox_enter.provide(mailbox_call_enter);
    // The tenant's mb_enter_pin, the caller's mb_pin, the digits after the
    // code; then the call's application, its state and message queue, and
    // whether the call got the mailbox diversion.
    struct row {
        const char* enter_pin;
        const char* pin;
        std::string id;
        const char* app;
        const char* state;
        std::string queue;
        bool diverted;
    } rows[] = {
        {"false", "1234", own_id, "mailbox", "read_short", own_id, false},
        {"", "", own_id, "mailbox", "read_short", own_id, false},
        // A PIN due: the ordinary entry asks it and the id is not kept.
        {"", "1234", own_id, "mailbox", "ask_pin", "", false},
        {"always", "", own_id, "mailbox", "ask_pin", "", false},
        // Without an id the mailbox is entered as by its own code.
        {"false", "", "", "mailbox", "", "", true},
        // Another account's message is refused with a prompt.
        {"false", "", foreign_id, "starcode", "not_allowed", foreign_id, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.enter_pin) + " " + r.pin + " " + r.id);
        tenant_set("mb_enter_pin", r.enter_pin);
        type_set(user, "mb_pin", r.pin);
        answers.clear();
        // Each row gets a new call, since an application or phase left from the row before could
        // make a check pass by chance.
        int c = add_call("starcode");
        int l = add_leg(c, 8, user, true);
        cobjs.set(c, cobj_col::primary_leg, l);
        cobjs.set(c, cobj_col::app_account, user);
        {
            starcode_call v(*cobjs.record(c));
            // The message number follows the code directly: message 12 would be dialled as *60412.
            v.process_code(str("*604") + str(r.id.c_str()), true);
        }
        EXPECT_EQ(T(cobjs.get(c, cobj_col::app_name)), r.app);
        // An empty state in the table means that the phase is not checked, not that it has to be
        // empty.
        if (*r.state) {
            EXPECT_EQ(T(cobjs.get(c, cobj_col::app_phase)), r.state);
        }
        // The cell i1 has two uses here: after the hand-over it holds the mailbox's message queue,
        // and after a refusal it still holds the digits keyed behind the code.
        EXPECT_EQ(T(cobjs.get_named(c, str("i1"))), r.queue);
        EXPECT_EQ(!cobjs.get(c, cobj_col::diversion).empty(), r.diverted);
        EXPECT_FALSE(answers.empty()) << "nothing was played";
    }
    mailbox_enter.provide(nullptr);
}

TEST_F(starcode_call_test, end_of_playback) {
    // Three items, three playbacks, then the state's follow-up.
    cobjs.set(call, cobj_col::app_phase, str("cfr6"));
    {
        starcode_call v(*cobjs.record(call));
        // The double blank and the one at the end must not count as items, or more than three
        // playbacks would be needed.
        v.set_prompt_queue(str("$a/one.wav  $a/two.wav $a/three.wav "));
        // Starts the first item. The two ends of playback in the loop start the second and the
        // third, and the phase stays cfr6 throughout.
        EXPECT_TRUE(v.play_next());
    }
    for (int i = 0; i < 2; i++) {
        starcode_call v(*cobjs.record(call));
        v.end_of_playback();
    }
    EXPECT_EQ(played(), (std::vector<std::string>{"audio_en/one.wav", "audio_en/two.wav", "audio_en/three.wav"}));
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), "cfr6");
    {
        starcode_call v(*cobjs.record(call));
        // The queue is empty by now, so this end of playback triggers the follow-up: cfr6 goes
        // back to cfr2, which asks for the access code.
        v.end_of_playback();
    }
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), "cfr2");
    EXPECT_EQ(played().back(), "audio_en/ex_enter_access_code.wav");

    // A waiting state repeats its prompt and keeps its state time; past 20
    // seconds the call ends with 486.
    answers.clear();
    // With the queue emptied by hand, the next end of playback is the end of the whole prompt and
    // not of one item.
    cobjs.set(call, cobj_col::app_prompts, str());
    // The cell i4 holds the time at which the phase was entered.
    str entered = cobjs.get_named(call, str("i4"));
    pinned.add_seconds(15);
    {
        starcode_call v(*cobjs.record(call));
        v.end_of_playback();
    }
    // The repeat must not renew the state time. If it did, each prompt would start the wait again
    // and a silent caller would never be cut off.
    EXPECT_EQ(T(cobjs.get_named(call, str("i4"))), T(entered));
    EXPECT_EQ(played().size(), 1u);
    EXPECT_TRUE(calls_fixture::hangups().empty());
    cobjs.set(call, cobj_col::app_prompts, str());
    // 15 and 6 seconds make 21 since the phase was entered, which is past the limit of 20.
    pinned.add_seconds(6);
    {
        starcode_call v(*cobjs.record(call));
        v.end_of_playback();
    }
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(call) + " 486 Busy Here");
}

TEST_F(starcode_call_test, noise_loops_and_cm_waits_while_calls_are_parked) {
    {
        starcode_call v(*cobjs.record(call));
        // Entering cfae1 starts a sound that repeats without end, so no end of playback is asked
        // for. A report of one would run the follow-up of the phase while the caller is still
        // keying.
        v.set_state(starcode_phase::cfae1);
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].loop);
    EXPECT_FALSE(answers[0].notify_end);
    {
        starcode_call v(*cobjs.record(call));
        v.set_state(starcode_phase::cm);
    }
    cobjs.set(call, cobj_col::app_prompts, str());
    int parked = add_call("orbit");
    // A call counts as parked by this user through its handling account.
    cobjs.set(parked, cobj_col::handling_account, user);
    // Far past the 20 seconds that end other waiting states. The parked call alone keeps this one
    // alive.
    pinned.add_seconds(60);
    {
        starcode_call v(*cobjs.record(call));
        v.end_of_playback();
    }
    EXPECT_TRUE(calls_fixture::hangups().empty());
    cobjs.set(call, cobj_col::app_prompts, str());
    // The parked call still exists but is no longer the user's. The clock has not moved since the
    // last check, so the hangup comes from this change.
    cobjs.set_empty(parked, cobj_col::handling_account);
    {
        starcode_call v(*cobjs.record(call));
        v.end_of_playback();
    }
    EXPECT_EQ(calls_fixture::hangups().size(), 1u);
}

TEST_F(starcode_call_test, cmbc_replays_the_menu_and_keeps_its_state) {
    {
        starcode_call v(*cobjs.record(call));
        // Entering cmbc plays a gong and then the menu, for which a second view is made on the
        // same call while this one still lasts.
        v.set_state(starcode_phase::cmbc);
        EXPECT_EQ(v.state(), starcode_phase::cmbc);
    }
    // The inner view wrote "cm"; the outer view's own change wins.
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), "cmbc");
    ASSERT_FALSE(answers.empty());
    // The gong has to be the first playback, in front of the replayed menu.
    EXPECT_EQ(T(answers[0].files), "audio_moh/bi_gong1.wav");
}

TEST_F(starcode_call_test, cmbc_keeps_the_outer_state_time_and_the_inner_cells) {
    cobjs.set(call, cobj_col::app_phase, str("cm"));
    // Marks the cells, so that the check below can tell a cell the inner view cleared from one
    // that nobody wrote.
    for (const char* n : {"i1", "i2", "i3", "i5"}) cobjs.set_named(call, str(n), str("before"));
    // With a standing clock both views would hold the same time, and it would not show whose value
    // was kept.
    starcode_set_clock(stepping_now);
    {
        starcode_call v(*cobjs.record(call));
        v.set_state(starcode_phase::cmbc);
        // The outer view's own change shows to it after the inner one ended.
        EXPECT_EQ(T(v.state_time), "1700000000.000000");
    }
    // The outer view entered its state first; the inner one's later time
    // gives way to it, while the cells the outer view left alone keep what
    // the inner one wrote.
    EXPECT_EQ(T(cobjs.get_named(call, str("i4"))), "1700000000.000000");
    for (const char* n : {"i1", "i2", "i3", "i5"}) EXPECT_EQ(T(cobjs.get_named(call, str(n))), "") << n;
    // The whole row is read as well, since it has to agree with the reading by single name.
    std::map<str, str> row;
    cobjs.get_row(call, row);
    EXPECT_EQ(T(row[str("i4")]), "1700000000.000000");
}

TEST_F(starcode_call_test, prompts) {
    int orbit = add_account(orbits::rows, "orbits", {"700"});
    // The orbit's own columns are in another table, reached through the id column of its account.
    // With msg set to short, the park prompt is the gong alone.
    orbits::rows.set(users::rows.get(orbit, users::id).to_int(), orbits::msg, str("short"), false, false);
    // Phase and keyed digits together choose the prompt: roomcleaned with 3 says that cleaning is
    // in progress, while 1, 11 or nothing says that it is done. Under dnde the digits are spoken
    // one by one, so 12 adds bi_1 and bi_2. The phases tap and record have no prompt, and an empty
    // phase gets the one for an unavailable code.
    struct row {
        const char* state;
        const char* i1;
        const char* prompt;
    } rows[] = {
        {"roomcleaned", "1", "$a/code_roomcleaned.wav"},
        {"roomcleaned", "11", "$a/code_roomcleaned.wav"},
        {"roomcleaned", "", "$a/code_roomcleaned.wav"},
        {"roomcleaned", "3", "$a/code_room_cleaning_in_progress.wav"},
        {"park", "700", "$m/bi_gong1.wav"},
        {"unavail", "", "$a/code_unavailable.wav"},
        {"", "", "$a/code_unavailable.wav"},
        {"tap", "", ""},
        {"record", "", ""},
        {"dnde", "", "$a/code_dnde.wav"},
        {"dnde", "12", "$a/code_dnde.wav $a/aa_for.wav $a/bi_1.wav $a/bi_2.wav"},
        {"rec_play1", "", "$a/aa_play_mark.wav $a/bi_press_6.wav space10"},
    };
    for (const row& r : rows) {
        // The phase is read from the record's text in place.
        cobjs.set(call, cobj_col::app_phase, str(r.state));
        starcode_call v(*cobjs.record(call));
        // Set in the member and not in the record, because the view has already copied its cells.
        v.keyed = str(r.i1);
        EXPECT_EQ(T(v.prompt()), r.prompt) << r.state << " " << r.i1;
        v.call = 0;
    }
    starcode_call v(*cobjs.record(call));
    v.put_state(starcode_phase::rec_play3);
    std::vector<str> items = str_split(v.prompt(), ' ', -1);
    // An assertion that stops the test, because the next lines index up to item 32.
    ASSERT_EQ(items.size(), 33u);
    EXPECT_EQ(T(items[30]), "$a/aa_play_next.wav");
    EXPECT_EQ(T(items[31]), "$a/bi_press_pound.wav");
    EXPECT_EQ(T(items[32]), "space10");
    v.call = 0;
}

TEST_F(starcode_call_test, cm_and_credit_prompts) {
    // An amount with a fraction is read out with a word for the dot; the whole amount 7 below must
    // do without it.
    users::rows.set(user, users::credit, str("0.5"), false, false);
    {
        starcode_call v(*cobjs.record(call));
        v.put_state(starcode_phase::credit);
        std::string p = T(v.prompt());
        EXPECT_NE(p.find("$a/bi_dot.wav"), std::string::npos) << p;
        v.call = 0;
    }
    users::rows.set(user, users::credit, str("7"), false, false);
    {
        starcode_call v(*cobjs.record(call));
        v.put_state(starcode_phase::credit);
        EXPECT_EQ(T(v.prompt()).find("$a/bi_dot.wav"), std::string::npos);
        v.call = 0;
    }
    // Two parked calls, so that the menu has something to pick up.
    for (int i = 0; i < 2; i++) {
        int parked = add_call("orbit");
        cobjs.set(parked, cobj_col::handling_account, user);
    }
    starcode_call v(*cobjs.record(call));
    v.put_state(starcode_phase::cm);
    std::string p = T(v.prompt());
    // Each item is searched for by itself, so the order of the menu is left open. The outbound
    // entry is looked up together with its key, since the two have to stay side by side.
    for (const char* item : {"$a/aa_pickup_parked_call.wav", "$a/aa_outbound.wav $a/bi_press_1.wav",
                             "$a/aa_call_conference.wav", "$a/aa_call_bridge.wav"})
        EXPECT_NE(p.find(item), std::string::npos) << item;
    EXPECT_EQ(p.find("$a/aa_check_credit.wav"), std::string::npos);
    v.call = 0;
}

// Each working cell by its run-time name is the same value as its member:
// a write by name shows in the member, and a member's change shows by name
// once the event is over (the wrong PINs at once).
TEST_F(starcode_call_test, working_cells_by_name_are_the_named_members) {
    struct row {
        const char* name;
        // A pointer to a function that returns the member by reference. Lambdas without captures
        // convert to it, so one loop can both read and change each member.
        str& (*member)(starcode_call&);
        bool at_once;
    } rows[] = {
        {"i1", [](starcode_call& v) -> str& { return v.keyed; }, false},
        {"i2", [](starcode_call& v) -> str& { return v.item; }, false},
        {"i3", [](starcode_call& v) -> str& { return v.party; }, false},
        {"i4", [](starcode_call& v) -> str& { return v.state_time; }, false},
        {"i5", [](starcode_call& v) -> str& { return v.paused; }, false},
    };
    for (const row& r : rows) {
        cobjs.set_named(call, str(r.name), str("by name"));
        {
            starcode_call v(*cobjs.record(call));
            EXPECT_EQ(T(r.member(v)), "by name") << r.name;
            r.member(v) = str("by member");
            // The record still has the old value while the view lasts. Code that reads a cell by
            // name during the event does not see the member's change.
            EXPECT_EQ(T(cobjs.get_named(call, str(r.name))), "by name") << r.name;
        }
        EXPECT_EQ(T(cobjs.get_named(call, str(r.name))), "by member") << r.name;
    }
    // The wrong PINs have no copy in the view: set_wrong_pins writes to the record at once, as the
    // last line shows while the view is still there.
    cobjs.set_named(call, str("i6"), str("pin:1"));
    starcode_call v(*cobjs.record(call));
    EXPECT_EQ(T(v.wrong_pins()), "pin:1");
    v.set_wrong_pins(str("pin:2"));
    EXPECT_EQ(T(cobjs.get_named(call, str("i6"))), "pin:2");
}

// "is" and "if" are the record's own: a change shows at once, and a view
// made during the event sees it.
TEST_F(starcode_call_test, state_and_prompts_are_the_records_in_place) {
    starcode_call v(*cobjs.record(call));
    v.put_state(starcode_phase::cm);
    v.set_prompt_queue(str("$a/one.wav"));
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), "cm");
    // The run-time name "if" leads to the same cell as app_prompts, and "is" below to the same one
    // as app_phase.
    EXPECT_EQ(T(cobjs.get_named(call, str("if"))), "$a/one.wav");
    // Written past the view while it lasts. The view has to ask the record again, as a copy would
    // still say cm.
    cobjs.set_named(call, str("is"), str("pe"));
    EXPECT_EQ(v.state(), starcode_phase::pe);
    // Made while the first view is still open, so it can only find the queue if that is already in
    // the record.
    starcode_call inner(*cobjs.record(call));
    EXPECT_EQ(T(inner.prompt_queue), "$a/one.wav");
}

// Every phase is stored as its own text and read back from it; any other
// text, also one built like a phase's, is no phase.
TEST_F(starcode_call_test, phases_keep_their_stored_texts) {
    using p = starcode_phase;
    // The rows stand in the order of the enumeration, which the loop relies on when it compares
    // row i with phase i + 1.
    struct row {
        const char* text;
        starcode_phase phase;
    } rows[] = {{"unavail", p::unavail}, {"not_allowed", p::not_allowed}, {"not_exist", p::not_exist},
                {"trace", p::trace}, {"bcide", p::bcide}, {"bcidd", p::bcidd}, {"cfad", p::cfad}, {"cfbd", p::cfbd},
                {"cfnd", p::cfnd}, {"clrvm", p::clrvm}, {"banoe", p::banoe}, {"banod", p::banod}, {"vme", p::vme},
                {"vmd", p::vmd}, {"speed1", p::speed1}, {"speed2", p::speed2}, {"dnde", p::dnde}, {"dndd", p::dndd},
                {"cfae", p::cfae}, {"cfae1", p::cfae1}, {"cfae2", p::cfae2}, {"cfbe", p::cfbe}, {"cfbe1", p::cfbe1},
                {"cfbe2", p::cfbe2}, {"cfne", p::cfne}, {"cfne1", p::cfne1}, {"cfne2", p::cfne2}, {"cfaa", p::cfaa},
                {"cfaa1", p::cfaa1}, {"cfr1", p::cfr1}, {"cfr2", p::cfr2}, {"cfr3", p::cfr3}, {"cfr4", p::cfr4},
                {"cfr5", p::cfr5}, {"cfr6", p::cfr6}, {"numnotfound", p::numnotfound}, {"thanks", p::thanks},
                {"agent_login", p::agent_login}, {"agent_logout", p::agent_logout},
                {"agent_jump_in", p::agent_jump_in}, {"agent_jump_out", p::agent_jump_out}, {"white", p::white},
                {"black", p::black}, {"dnc", p::dnc}, {"catprompt", p::catprompt}, {"catthanks", p::catthanks},
                {"setcat", p::setcat}, {"roomcleaned", p::roomcleaned}, {"wkw", p::wkw}, {"wkc", p::wkc},
                {"wko", p::wko}, {"cleanup", p::cleanup}, {"ie", p::ie}, {"pe", p::pe}, {"park", p::park},
                {"park_failed", p::park_failed}, {"re", p::re}, {"retrieve_failed", p::retrieve_failed},
                {"trans", p::trans}, {"credit", p::credit}, {"rb", p::rb}, {"echo", p::echo}, {"tap", p::tap},
                {"cm", p::cm}, {"cmd", p::cmd}, {"cmt", p::cmt}, {"cmbs", p::cmbs}, {"cmbf", p::cmbf},
                {"cmbc", p::cmbc}, {"cblist", p::cblist}, {"ob", p::ob}, {"mailbox", p::mailbox},
                {"readvm", p::readvm}, {"pin", p::pin}, {"wrongpin", p::wrongpin}, {"prerec", p::prerec},
                {"record", p::record}, {"deleted", p::deleted}, {"review_rec1", p::review_rec1},
                {"review_rec2", p::review_rec2}, {"rec_fin", p::rec_fin}, {"rec_play1", p::rec_play1},
                {"rec_play2", p::rec_play2}, {"rec_play3", p::rec_play3}, {"connected", p::connected}};
    // The phases are numbered from 1 without gaps and connected is the last, so its number is also
    // their count. A phase put in before it fails here until the table has a row for it; one added
    // behind it would go unnoticed.
    ASSERT_EQ(sizeof rows / sizeof rows[0], size_t(p::connected));
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        const row& r = rows[i];
        EXPECT_EQ(r.phase, p(i + 1)) << r.text;
        EXPECT_EQ(starcode_phase_of(str(r.text)), r.phase) << r.text;
        EXPECT_EQ(T(starcode_phase_text(r.phase)), r.text) << r.text;
        // The view writes the same text into the record and reads it there.
        cobjs.set(call, cobj_col::app_phase, str(r.phase == p::cm ? "pe" : "cm"));
        starcode_call v(*cobjs.record(call));
        v.put_state(r.phase);
        EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), r.text);
        EXPECT_EQ(v.state(), r.phase) << r.text;
        v.call = 0;
    }
    // Near misses: another case, a number that doesn't exist or is left out, and a blank in front.
    // None of them may be taken for the phase it resembles.
    for (const char* other : {"", "Cm", "cfae3", "cfr", "rec_play4", "stage1", "ringing1", " cm"})
        EXPECT_EQ(starcode_phase_of(str(other)), p::other) << other;
    EXPECT_EQ(T(starcode_phase_text(p::other)), "");
    // The phase other is never written: the record keeps its text.
    cobjs.set(call, cobj_col::app_phase, str("cm"));
    starcode_call v(*cobjs.record(call));
    v.put_state(p::other);
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_phase)), "cm");
    v.call = 0;
}

}  // namespace

}  // namespace starcode_call_test
