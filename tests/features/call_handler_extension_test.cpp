// Calling an extension through the call handler: permissions, forwarding on
// refusal as the forwarding extension, the attendant's start, mailbox numbers,
// nesting of calls by number, the From mode and the cell-phone rules.
#include "calls/call_callbacks.h"
#include "tests/common/call_cells.h"
#include "features/group/caller_presentation.h"
#include "calls/call_prompts.h"
#include "calls/dial_number.h"
#include "config/columns/attendants.h"
#include "config/columns/dial_plan.h"
#include "config/columns/extensions.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/srvflags.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "features/call_forwarding.h"
#include "features/call_handler.h"
#include "sip/name_addr.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace call_handler_extension_test {

namespace {

// A function-local static, so that the captureless lambda in SetUp can append to the list without
// access to the fixture. It outlives a single test, which is why SetUp clears it.
std::vector<int>& answer_codes() {
    static std::vector<int> v;
    return v;
}

// The fixture puts an internal call in place: extension 100 calls, while 101 and 102 serve as
// targets. A test changes rows or call columns first and then builds a call_handler from the
// call's record. What the handler did is read back from the call object, from the recorded
// hang-ups and answers, and from the log.
class call_handler_extension_test : public calls_test {
protected:
    // As a member it is constructed before SetUp and destroyed after TearDown, so it covers the
    // whole test.
    call_log_lines::scope call_log_scope;
    // The accounts caller, ext and other belong to 100, 101 and 102. Tests pass 0 in place of an
    // account for a caller who has none.
    int call = 0, caller = 0, ext = 0, other = 0, caller_leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        answer_codes().clear();
        // Replaces the port that answers calls with a recorder. It keeps the code alone, in order,
        // so back() is the latest answer.
        call_port_respond.provide([](const call_port_answer& a) { answer_codes().push_back(a.code); });
        caller = add_extension({"100"});
        ext = add_extension({"101"});
        other = add_extension({"102"});
        call = add_call();
        // The leg carries the caller's account, which is what makes the call internal. The
        // permission test empties this column to turn the same call into an external one.
        caller_leg = add_leg(call, 7, caller, true);
        cobjs.set(call, cobj_col::primary_leg, caller_leg);
        cobjs.set(call, cobj_col::from, str("<sip:100@example.com>"));
    }
    // The recorder and the call's callbacks go before the base class tears down what they refer
    // to.
    void TearDown() override {
        call_port_respond.provide(nullptr);
        cobj_clear_callbacks(call, true);
        // The From mode test stores these three settings. Blanking them here rather than in the
        // test also covers a test that stopped early, so its modes do not reach the next one.
        settings_store_value(setting_from_header, str());
        settings_store_value(setting_room_header_room, str());
        settings_store_value(setting_room_header_staff, str());
        calls_test::TearDown();
    }
    // A group whose members (the holder) have the permission toward the scope.
    void grant(const char* holder, const char* permission, const char* scope_json) {
        // Two linked rows are written: a group with the holder as its member, and a permission
        // that refers to the group by its row number. For example grant("101", "blockint", scope
        // naming 100) lets 101 refuse calls from 100.
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(tenant), false, false);
        // The holder is pasted between the quotes without escaping, so it has to be a plain
        // extension number.
        groups::rows.set(g, groups::members, str((std::string("{\"specific\":[\"") + holder + "\"]}").c_str()), false, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str(permission), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str(scope_json), true, false);
        // Comes last because the cache has to be built from the finished group and permission
        // rows.
        group_cache_rebuild(tenant);
    }
    // An empty text stands for "nothing was hung up", which the tests compare against; back() on
    // an empty list would be undefined.
    std::string last_hangup() { return calls_fixture::hangups().empty() ? "" : calls_fixture::hangups().back(); }
    // Builds the form in which the fixture records a hang-up: call, code and reason with blanks
    // between, such as "5 403 Forbidden" for call 5.
    std::string expect(int code, const char* reason) { return std::to_string(call) + " " + std::to_string(code) + " " + reason; }
    // The handler is a local, so it has been destroyed by the time the caller looks at the call,
    // and the checks see the state it leaves behind.
    void run(int extension) {
        call_handler v(*cobjs.record(call));
        v.call_extension(extension, false, 0);
    }
};

TEST_F(call_handler_extension_test, permissions_decide_whether_the_extension_rings) {
    // Nothing registered: an allowed call reaches the ringing and ends
    // unavailable, in the extension's mailbox.
    struct row { bool external; const char* grant_perm; const char* scope; int to; std::string outcome; };
    // The two permissions split by the kind of caller. With blockint for 100, an internal call
    // from 100 to 101 gets 403, but the same grant lets an external call through to the mailbox.
    // With blockout for "all" it is the reverse: the external call gets 403 and the internal one
    // goes through.
    row rows[] = {
        {false, nullptr, nullptr, 101, "mailbox"},
        {false, "blockint", "{\"specific\":[\"100\"]}", 101, "403 Forbidden"},
        {false, "blockint", "{\"specific\":[\"100\"]}", 100, "mailbox"},   // oneself
        {true, "blockint", "{\"specific\":[\"100\"]}", 101, "mailbox"},
        {true, "blockout", "\"all\"", 101, "403 Forbidden"},
        {false, "blockout", "\"all\"", 101, "mailbox"},
    };
    for (const row& r : rows) {
        // Drops the grant of the previous row. The cache is rebuilt here as well, since a row
        // without a permission does not go through grant and would otherwise meet the old cache.
        groups::rows.delete_all_rows();
        group_permissions::rows.delete_all_rows();
        group_cache_rebuild(tenant);
        calls_fixture::hangups().clear();
        // An empty account on the leg makes the caller external; otherwise the account of 100 is
        // put back.
        set_cell_text(legs, caller_leg, leg_col::account, r.external ? str() : str(caller));
        // The holder is the extension being called, not the caller. In the row that calls 100, the
        // extension holds a block against itself, and the call still goes through.
        if (r.grant_perm) grant(r.to == 100 ? "100" : "101", r.grant_perm, r.scope);
        // Set back to "attendant" so that a "mailbox" left by an earlier row cannot satisfy the
        // check below.
        cobjs.set(call, cobj_col::app_name, str("attendant"));
        run(r.to == 100 ? caller : ext);
        // A call that was let through shows in two ways: there is no hang-up, and the call now
        // belongs to the mailbox application. A refused one shows in the recorded hang-up.
        if (r.outcome == "mailbox") {
            EXPECT_EQ(last_hangup(), "") << (r.grant_perm ? r.grant_perm : "-");
            EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::app_name)), "mailbox")
                << (r.grant_perm ? r.grant_perm : "-");
        } else {
            EXPECT_EQ(last_hangup(), std::to_string(call) + " " + r.outcome) << (r.grant_perm ? r.grant_perm : "-");
        }
    }
    // The log is not cleared between rows, so one look after the loop finds the lines of both
    // refused rows.
    EXPECT_TRUE(call_log_lines::logged("Calling extension blocked by permission \"blockint\""));
    EXPECT_TRUE(call_log_lines::logged("Calling extension blocked by permission \"blockout\""));
}

TEST_F(call_handler_extension_test, busy_forwarding_on_refusal_dials_as_the_forwarding_extension) {
    // Extension 101 refuses the caller 100, so its cfb number is reached through the refusal and
    // not because 101 is busy.
    grant("101", "blockint", "{\"specific\":[\"100\"]}");
    // The plan belongs to 101 alone. Its name appears in the log line and its row number on the
    // call, which shows whose plan the forwarded call was dialled with.
    int plan = dial_plan::rows.new_row(false);
    dial_plan::rows.set(plan, dial_plan::name, str("local only"), false, false);
    user_set(ext, "dial_plan", std::to_string(plan).c_str());
    type_set(ext, "cfb", "102");
    run(ext);
    // Dialled from 101 with its dial plan, never as the caller.
    EXPECT_TRUE(call_log_lines::logged("Dial number 102 from user 101 and dial plan local only"));
    EXPECT_EQ(test_log::text(cobjs.text(call, cobj_col::dial_plan)), std::to_string(plan));
    // Counted by the redirect and by the dialling.
    EXPECT_EQ(test_log::text(cobjs.text(call, cobj_col::redirect_count)), "2");
    // A cfb back to the caller or to the extension itself is not used.
    for (const char* cfb : {"100", "101"}) {
        // Both rounds expect the same 403, so without this the second could pass on the hang-up of
        // the first.
        calls_fixture::hangups().clear();
        type_set(ext, "cfb", cfb);
        run(ext);
        EXPECT_EQ(last_hangup(), expect(403, "Forbidden")) << cfb;
    }
}

TEST_F(call_handler_extension_test, forward_chains_end_with_loop_detected) {
    cobjs.set(call, cobj_col::redirect_count, 11);  // beyond max_loop 10
    call_handler v(*cobjs.record(call));
    // redirect is called directly here, without call_extension before it, so the test names the
    // forwarding extension itself.
    v.target = ext;
    v.redirect(str("102"), str("unconditional"));
    EXPECT_EQ(last_hangup(), expect(482, "Loop Detected"));
}

TEST_F(call_handler_extension_test, calls_by_number_stop_past_depth_five) {
    // Without a mailbox the unavailable outcome refuses the call and leaves
    // the call object to the call handler.
    type_set(other, "mb_enable", "false");
    {
        call_handler v(*cobjs.record(call));
        // The second argument is the nesting depth, and 6 is the first value past five. The number
        // is still resolved, as the target shows, but the call is then refused with 480.
        v.call_number(str("102"), 6);
        EXPECT_EQ(v.target, other);
    }
    EXPECT_EQ(last_hangup(), expect(480, "Temporarily Unavailable"));
    // The second half starts at depth 0, where nesting is no obstacle. Here the use of the
    // extension as "resident" is what gets logged, and the call ends with the same 480.
    type_set(other, "euse", "resident");
    // Cleared because both halves expect the same text; the 480 checked below has to be a new one.
    calls_fixture::hangups().clear();
    {
        call_handler v(*cobjs.record(call));
        v.call_number(str("102"), 0);
    }
    EXPECT_TRUE(call_log_lines::logged("[Call Handler] Extension 102 is a residential"));
    EXPECT_EQ(last_hangup(), expect(480, "Temporarily Unavailable"));
}

TEST_F(call_handler_extension_test, a_mailbox_number_goes_to_the_mailbox) {
    tenant_set("mb_prefix", "8");
    {
        call_handler v(*cobjs.record(call));
        // The number splits into the prefix 8, the extension 101 and a part from the star on. The
        // account set on the call is that of 101, so the "*2" does not disturb the lookup.
        v.call_number(str("8101*2"), 0);
        // Once the mailbox has the call the handler holds 0, meaning it has let go of it. Compare
        // the refusals above, where the call stays with the handler.
        EXPECT_EQ(v.call, 0);
    }
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::app_name)), "mailbox");
    EXPECT_EQ(test_log::text(cobjs.text(call, cobj_col::app_account)), std::to_string(ext));
    EXPECT_NE(test_log::text(cobjs.get(call, cobj_col::diversion)).find("reason=\"unconditional\""), std::string::npos);
}

TEST_F(call_handler_extension_test, mailbox_number_forms) {
    tenant_set("mb_prefix", "8");
    EXPECT_TRUE(is_mailbox_number(tenant, str("8101")));
    // The prefix alone is no mailbox number, as no extension follows it.
    EXPECT_FALSE(is_mailbox_number(tenant, str("8")));
}

TEST_F(call_handler_extension_test, from_header_mode_by_caller_and_target) {
    int staff = add_extension({"110"});
    type_set(staff, "position", "reception");
    int room = add_extension({"120"});
    type_set(room, "euse", "hotel");
    int room2 = add_extension({"121"});
    type_set(room2, "euse", "hotel");
    type_set(room2, "room_from_header2", "room2room");
    // Three different texts for the three system settings, so the result tells which one was used.
    settings_store_value(setting_room_header_staff, str("staffmode"));
    settings_store_value(setting_room_header_room, str("roommode"));
    settings_store_value(setting_from_header, str("sysmode"));
    type_set(ext, "from_header", "original");
    // Read from the target's side. Room 121 has its own value for calls from rooms and gives
    // "room2room"; 120 has none, so a call from 121 falls back to "roommode". Reception calling a
    // room gives "staffmode". A caller without an account, or a room calling staff, ends at
    // "sysmode". Outside the hotel, 101 uses its own "original" and 102 falls back to "sysmode".
    struct row { int caller; int target; const char* mode; } rows[] = {
        {room, room2, "room2room"}, {room2, room, "roommode"}, {staff, room, "staffmode"}, {0, room, "sysmode"},
        {room, staff, "sysmode"},   {caller, ext, "original"}, {caller, other, "sysmode"},
    };
    // One handler serves the whole table, because caller and target are passed in with each
    // question.
    call_handler v(*cobjs.record(call));
    for (const row& r : rows)
        EXPECT_EQ(test_log::text(v.from_header_mode(r.caller, r.target)), r.mode) << r.caller << " " << r.target;
    // The tenant's value goes before the system setting: the pair that gave "sysmode" in the table
    // now gives "id".
    tenant_set("from_header", "id");
    EXPECT_EQ(test_log::text(v.from_header_mode(caller, other)), "id");
    int aa = add_account(attendants::rows, "attendants", {"500"});
    cobjs.set(call, cobj_col::app_account, aa);
    // A second handler is needed, since the attendant is put on the call after v was built. With
    // the attendant's own mode still empty, the tenant's "id" is used even though 101 itself says
    // "original".
    call_handler a(*cobjs.record(call));
    EXPECT_EQ(test_log::text(a.from_header_mode(caller, ext)), "id");
    // Now the attendant has a mode of its own, and that goes before the tenant's "id".
    attendants::rows.set(a.attendant, attendants::from_header, str("original"), false, false);
    EXPECT_EQ(test_log::text(a.from_header_mode(caller, ext)), "original");
    // Both handlers were built on the same call and end together at the close of the test; this
    // one gives the call up first.
    a.call = 0;
}

TEST_F(call_handler_extension_test, attendant_start_state) {
    int aa = add_account(attendants::rows, "attendants", {"500"});
    // The users row of an account holds the number of its row in the table of its type. Attendant
    // columns are set through that row, not through aa.
    int row = users::rows.get(aa, users::id).to_int();
    int trunk = trunks::rows.new_row(false);
    // The wait needs both a trunk and an answer_wait value: "3" on a trunk call gives "wait",
    // while "3" on an internal call gives "welcome" at once. A name trigger of "START" skips the
    // welcome and opens the name search.
    struct r { bool from_trunk; const char* answer_wait; const char* trigger; const char* state; } rows[] = {
        {false, "", "", "welcome"},       {true, "", "", "welcome"},   {true, "3", "", "wait"},
        {false, "3", "", "welcome"},      {false, "", "START", "search_name"},
    };
    for (const r& x : rows) {
        // The call is used again for each row, so state and phase are emptied to keep a row from
        // passing on the values of the one before.
        cobjs.set(call, cobj_col::state, str());
        cobjs.set(call, cobj_col::app_phase, str());
        legs.set(caller_leg, leg_col::trunk, x.from_trunk ? str(trunk) : str());
        attendants::rows.set(row, attendants::answer_wait, str(x.answer_wait), false, false);
        attendants::rows.set(row, attendants::name_trigger, str(x.trigger), false, false);
        // Puts the attendant on the call. The handler finds it there, as call_extension is given 0
        // for the extension.
        call_set_context(call, aa, str("attendant"), 0);
        answer_codes().clear();
        {
            call_handler v(*cobjs.record(call));
            v.call_extension(0, true, 0);
        }
        EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::app_phase)), x.state) << x.state;
        if (std::string(x.state) != "search_name") {
            EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::state)), "connected");
        }
        // A fatal check, because back() on an empty list in the next line would be undefined.
        ASSERT_FALSE(answer_codes().empty());
        // While the attendant waits, the caller gets 183 and the call is not yet answered; the
        // other starts answer it with 200.
        EXPECT_EQ(answer_codes().back(), std::string(x.state) == "wait" ? 183 : 200) << x.state;
        // The next row uses this call too, so callbacks registered in this one must not fire into
        // it.
        cobj_clear_callbacks(call, true);
    }
}

TEST_F(call_handler_extension_test, cell_phone_precheck_and_schedule) {
    int row = users::rows.get(ext, users::id).to_int();
    // Shows the order of the rules for +49301234. A disabled cell phone loses even with a matching
    // cell_always. If both lists match, cell_always wins. A match in cell_never alone refuses,
    // here "+4930*" despite the surplus blanks, while "+1*" does not match and leaves the call
    // allowed.
    struct r { const char* disable; const char* always; const char* never; bool ok; } rows[] = {
        {"", "", "", true},
        {"true", "+49*", "", false},
        {"", "+49*", "+49*", true},
        {"", "", "  +4930*   +1*", false},
        {"", "", "+1*", true},
    };
    for (const r& x : rows) {
        extensions::rows.set(row, extensions::disable_cell, str(x.disable), false, false);
        extensions::rows.set(row, extensions::cell_always, str(x.always), false, false);
        extensions::rows.set(row, extensions::cell_never, str(x.never), false, false);
        EXPECT_EQ(extension_call_precheck(ext, str("+49301234")), x.ok) << x.always << "|" << x.never;
    }
    // No schedule has been set up to here, and without one the cell phone rings at any time. The
    // second argument asks for the log line checked next.
    EXPECT_TRUE(extension_cell_phone_enabled(ext, true));
    EXPECT_TRUE(test_log::logged("Always: Calling extension 101 during working hours"));
    int flag = add_account(srvflags::rows, "srvflags", {"900"});
    // The schedule column holds the id of a service flag as text, and a minus in front inverts it.
    // With flag 12, "12" follows the flag and "-12" its opposite.
    for (const char* schedule : {"%d", "-%d"}) {
        char text[32];
        snprintf(text, sizeof text, schedule, flag);
        extensions::rows.set(row, extensions::cell_night, str(text), false, false);
        // The flag reads "false" until service flags have states.
        EXPECT_EQ(extension_cell_phone_enabled(ext, false), schedule[0] == '-') << text;
    }
}

// What the schedule test was asked last: the holiday list and Monday's hours.
std::string& hours_asked() {
    static std::string v;
    return v;
}
// Stands in for the real hours check and looks at Monday alone: it says yes if a time was passed
// and Monday's text is "open". The other days are ignored, so the result does not depend on the
// day the test runs.
bool hours_stub(int, const str& now, const str& holidays, const str&, const str& mon, const str&, const str&,
                const str&, const str&, const str&, const str& mark, bool invert) {
    // Joins holidays, Monday and mark with bars, so "tenant-days|open|" means an empty mark. A
    // call with the invert flag would add "|inverted" and fail the comparison.
    hours_asked() = test_log::text(holidays) + "|" + test_log::text(mon) + "|" + test_log::text(mark) +
                    (invert ? "|inverted" : "");
    // The local time as "YYYY MM DD hh:mm:ss w".
    return now.length() > 0 && mon == "open";
}

TEST_F(call_handler_extension_test, cell_phone_hours_own_or_inherited) {
    working_hours_match.provide(hours_stub);
    int row = users::rows.get(ext, users::id).to_int();
    tenant_set("hours_mon", "open");
    tenant_set("hours_holiday", "tenant-days");
    // The place where "specify" is found decides whose hours count. If the extension leaves its
    // schedule empty and the tenant says "specify", the tenant's hours are passed on. If the
    // extension says it, the tenant's "open" Monday is not borrowed, and an empty Monday of its
    // own means no ringing.
    struct r { const char* own_schedule; const char* tenant_schedule; const char* own_mon; bool calling;
               const char* asked; const char* line; } rows[] = {
        // Inherited "specify" takes the tenant's hours.
        {"", "specify", "", true, "tenant-days|open|", "Specify hours: Calling extension 101 during working hours"},
        // The extension's own "specify" keeps its own, even empty, hours.
        {"specify", "", "", false, "||", "Specify hours: Not calling extension 101 outside working hours"},
        {"specify", "", "open", true, "|open|", "Specify hours: Calling extension 101 during working hours"},
    };
    for (const r& x : rows) {
        // The first and third rows expect the same line, so the log has to be emptied for the
        // third to prove its own.
        log_buffer_global().records.clear();
        hours_asked().clear();
        extensions::rows.set(row, extensions::cell_night, str(x.own_schedule), false, false);
        extensions::rows.set(row, extensions::hours_mon, str(x.own_mon), false, false);
        tenant_set("cell_night", x.tenant_schedule);
        EXPECT_EQ(extension_cell_phone_enabled(ext, true), x.calling) << x.own_schedule << x.own_mon;
        EXPECT_EQ(hours_asked(), x.asked) << x.own_schedule << x.own_mon;
        EXPECT_TRUE(test_log::logged(x.line)) << x.line;
    }
    // Without the log flag nothing is written.
    extensions::rows.set(row, extensions::hours_mon, str(), false, false);
    log_buffer_global().records.clear();
    EXPECT_FALSE(extension_cell_phone_enabled(ext, false));
    EXPECT_FALSE(test_log::logged("Specify hours: Not calling extension 101 outside working hours"));
    // The rest of the test uses flags instead of hours. The checks above are EXPECT and do not
    // leave the test when they fail, so this reset is reached.
    working_hours_match.provide(nullptr);
    // An inverted id that names no service flag reads "false": ringing allowed.
    extensions::rows.set(row, extensions::cell_night, str("-12"), false, false);
    EXPECT_TRUE(extension_cell_phone_enabled(ext, true));
    EXPECT_TRUE(test_log::logged("Using inverted flag: Calling extension 101 during working hours"));
    // The same id without the minus: the flag that reads "false" is now taken as it is, and the
    // phone stays silent.
    extensions::rows.set(row, extensions::cell_night, str("12"), false, false);
    EXPECT_FALSE(extension_cell_phone_enabled(ext, true));
    EXPECT_TRUE(test_log::logged("Using flag: Not calling extension 101 outside working hours"));
}

TEST_F(call_handler_extension_test, dial_pattern_lists) {
    // Patterns are separated by blanks, surplus ones do no harm, and one match is enough. An empty
    // list matches nothing. A star stands for the rest of the number, and a $ for one place: "1$$"
    // fits "100".
    struct r { const char* patterns; const char* number; bool match; } rows[] = {
        {"", "+4930", false},
        {"+49*", "+4930", true},
        {"  +1*    +49*  ", "+4930", true},
        {"+1*  +44*", "+4930", false},
        {"200 1$$", "100", true},
    };
    for (const r& x : rows) EXPECT_EQ(dial_pattern_list_match(str(x.number), str(x.patterns)), x.match) << x.patterns;
}

TEST_F(call_handler_extension_test, canonical_to_unless_switched_off) {
    // Asked before canon is set: a missing value counts as switched on, just like "true".
    EXPECT_TRUE(domain_canonical_to(tenant));
    tenant_set("canon", "true");
    EXPECT_TRUE(domain_canonical_to(tenant));
    tenant_set("canon", "false");
    EXPECT_FALSE(domain_canonical_to(tenant));
}

TEST_F(call_handler_extension_test, do_not_disturb_towards_callers) {
    EXPECT_FALSE(extension_in_dnd(ext, caller));
    type_set(ext, "dnd", "true");
    // A caller of 0 has no account and so can hold no permission; do not disturb applies to him
    // throughout this test.
    EXPECT_TRUE(extension_in_dnd(ext, 0));
    EXPECT_TRUE(extension_in_dnd(ext, caller));
    // The permission is held by the caller, with the protected extension in its scope. That is the
    // opposite direction from blockint, where the called extension is the holder.
    grant("100", "disturb", "{\"specific\":[\"101\"]}");
    EXPECT_FALSE(extension_in_dnd(ext, caller));
    EXPECT_TRUE(extension_in_dnd(ext, 0));
    type_set(other, "dnd", "true");
    // In a classroom the tenant's callclassroom lets a caller with an account through without any
    // grant, while a caller without one is still held off.
    type_set(other, "euse", "class");
    tenant_set("callclassroom", "true");
    EXPECT_FALSE(extension_in_dnd(other, caller));
    EXPECT_TRUE(extension_in_dnd(other, 0));
    EXPECT_FALSE(extension_available(other));
}

}  // namespace

namespace {

TEST_F(call_handler_extension_test, presentation_modes_show_the_caller_or_the_original_caller) {
    // SetUp gave the call a From of 100. The differing original number makes visible which of the
    // two is shown: an empty mode behaves like "id" and shows 100, "original" shows 0301234.
    cobjs.set(call, cobj_col::original_from, str("<sip:0301234@example.com>"));
    struct row { const char* mode; const char* user; } rows[] = {{"", "100"}, {"id", "100"}, {"original", "0301234"}};
    for (const row& r : rows) {
        name_addr shown = caller_presentation(tenant, call, ext, str("Sales"), str(r.mode));
        EXPECT_EQ(test_log::text(shown.uri.get_user()), r.user) << r.mode;
    }
}

}  // namespace

}  // namespace call_handler_extension_test
