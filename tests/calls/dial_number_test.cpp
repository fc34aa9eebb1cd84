// Dialling a number for a call object: the redirection limit, pass-through
// star codes, feature codes, the account types, mailboxes and their number
// forms, fax numbers and outside numbers, each seen in the call object and its
// hang-up.
#include "calls/dial_number.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/extension_calls.h"
#include "config/account_settings.h"
#include "config/columns/acds.h"
#include "config/columns/adrbook.h"
#include "config/columns/attendants.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domains.h"
#include "config/columns/hunts.h"
#include "config/columns/orbits.h"
#include "config/columns/users.h"
#include "tests/calls/transfer_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace dial_number_test {

namespace {

// What the extension call handling was handed: call, extension, cell-phone test, alias.
std::vector<std::string>& handed() {
    // Built on first use and kept for the whole process, so entries survive from one test to the
    // next until SetUp clears them.
    static std::vector<std::string> v;
    return v;
}
// Stands in for the call handling of an extension with no registered device.
void extension_stand_in(int call, int extension, bool cell, int alias) {
    // Written as one line of text, for example "5 7 - 201" for call 5, extension 7, no cell-phone
    // test and alias row 201, so a test can compare the whole hand-over at once.
    handed().push_back(std::to_string(call) + " " + std::to_string(extension) + " " + (cell ? "cell" : "-") + " " +
                       std::to_string(alias));
    // Ending the call here gives a dialled extension a visible result: the 480 expected for number
    // 201 in the account table comes from this line.
    cobj_hangup(call, 480, str("Temporarily Unavailable"), false);
}

// The intercom and cell-phone codes' hand-over: which, the call and the text.
void intercom_stand_in(int call, const str& text) {
    // The leading word tells the two code hand-overs apart, since both write to the same list as
    // the extension calls.
    handed().push_back("intercom " + std::to_string(call) + " " + test_log::text(text));
}
void cell_phones_stand_in(int call, const str& text) {
    handed().push_back("cell " + std::to_string(call) + " " + test_log::text(text));
}

// What the mailbox was handed: call, mailbox, greeting.
std::vector<std::string>& mailbox_entries() {
    // Kept apart from handed(), so a test can check that a number went to a mailbox and that no
    // other number did.
    static std::vector<std::string> v;
    return v;
}
void mailbox_stand_in(int call, int mailbox, int greeting) {
    mailbox_entries().push_back(std::to_string(call) + " " + std::to_string(mailbox) + " " + std::to_string(greeting));
}
void fax_mailbox_stand_in(int call, int mailbox) {
    // Ends in "fax" where the ordinary entry has a greeting number; the account table tells the
    // two ways into a mailbox apart by this last word.
    mailbox_entries().push_back(std::to_string(call) + " " + std::to_string(mailbox) + " fax");
}

// Sets up one call from extension 100 with an active leg and an otherwise plain dial plan. The
// places where dialling would leave this code are replaced by recorders, so a test sees either a
// hang-up, a recorded hand-over or the changed cells of the call object.
class dial_number_test : public transfer_test {
protected:
    // Row numbers, with 0 meaning none; they are filled in SetUp, and dial() passes plan and call
    // along without checking them.
    int caller = 0, call = 0, leg = 0, plan = 0;
    void SetUp() override {
        transfer_test::SetUp();
        handed().clear();
        // Installed after the base SetUp and withdrawn in TearDown before the base one, so the
        // recorders are in place for the test body.
        call_handler_call_extension.provide(extension_stand_in);
        call_handler_intercom.provide(intercom_stand_in);
        call_handler_call_cell_phones.provide(cell_phones_stand_in);
        mailbox_entries().clear();
        mailbox_enter.provide(mailbox_stand_in);
        mailbox_enter_fax_call.provide(fax_mailbox_stand_in);
        caller = add_extension({"100"});
        call = add_call("attendant");
        // The 31 is the number by which later checks know the caller's leg, as in "respond 31 486
        // Busy Here".
        leg = add_leg(call, 31, caller, true);
        set_cell(call, "leg", std::to_string(leg).c_str());
        set_cell(call, "from", "<sip:100@example.com>");
        // The number 555 here differs from what the tests dial, which lets a test tell whether a
        // value came from the call's To header or from the dialled number.
        set_cell(call, "to", "<sip:555@example.com>");
        plan = dial_plan::rows.new_row(false);
        dial_plan::rows.set(plan, dial_plan::name, str("plan"), false, false);
    }
    // The hooks are process-wide, so they are emptied again; otherwise a later fixture would go on
    // writing into these lists.
    void TearDown() override {
        call_handler_call_extension.provide(nullptr);
        call_handler_intercom.provide(nullptr);
        call_handler_call_cell_phones.provide(nullptr);
        mailbox_enter.provide(nullptr);
        mailbox_enter_fax_call.provide(nullptr);
        transfer_test::TearDown();
    }
    // The account is the one dialling, and 0 stands for the system itself. The call's "loop" count
    // carries over from one dial to the next, which is why tests that dial repeatedly empty that
    // cell.
    void dial(int account, const char* number) { cobj_dial_number(account, plan, call, str(number)); }
    // An empty string means that no hang-up was recorded, so the tests can compare without first
    // checking the list's size.
    std::string last_hangup() { return hangups().empty() ? std::string() : hangups().back(); }
    std::string code_of(int c) { return std::to_string(c); }
};

// The count is compared before it is raised. With the limit at 10, a count of 10 still passes and
// becomes 11; a count of 11 is refused and stays 11. Counting from zero, that makes eleven
// attempts.
TEST_F(dial_number_test, redirection_limit_allows_eleven_attempts_and_refuses_the_twelfth) {
    set_cell(call, "loop", "10");
    EXPECT_FALSE(cobj_redirect_limit_reached(call));
    EXPECT_EQ(cell(call, "loop"), "11");
    EXPECT_TRUE(cobj_redirect_limit_reached(call));
    EXPECT_EQ(cell(call, "loop"), "11");
    EXPECT_TRUE(said("Too many redirections, configured 10, current 11"));
    // The dial plan is stored before the test, so a refused call still shows it.
    calls_fixture::hangups().clear();
    // The count still stands at 11 from the checks above, so this dial is refused before number
    // 200 is looked at.
    dial(caller, "200");
    EXPECT_EQ(cell(call, "dialplan"), std::to_string(plan));
    EXPECT_EQ(last_hangup(), std::to_string(call) + " 482 Loop Detected");
}

// Dials one number of each kind and checks where the call ended up. With prefix "8", number 8201
// is the mailbox of 201, while a bare 8 or the alias 9999 is the caller's own mailbox.
TEST_F(dial_number_test, account_types_and_numbers) {
    int idle = add_extension({"201"});
    int hotdesk = add_extension({"202"});
    type_set(hotdesk, "euse", "hotdesk");
    int faxed = add_extension({"203", "5550000"});
    type_set(faxed, "fax", "5550000");
    int hunt = add_account(hunts::rows, "hunts", {"300"});
    tenant_set("mb_prefix", "8");
    tenant_set("mb_alias", "9999");
    // An empty code selects the mailbox checks in the loop below; otherwise the code is the full
    // status and reason text after the call number in the hang-up record.
    struct row {
        const char* number;
        const char* code;      // of the call's hang-up; empty: the mailbox took it
        const char* type;      // the call's context afterwards
        std::string iu;
        const char* entry = " 0";   // how the mailbox took it: the ordinary greeting, or a fax
    } rows[] = {
        {"201", "480 Temporarily Unavailable", "attendant", ""},   // no registered device
        {"202", "403 Forbidden", "attendant", ""},                 // hot-desking placeholder
        {"5550000", "", "mailbox", std::to_string(faxed), " fax"},
        {"300", "404 Not Found", "hunt", std::to_string(hunt)},
        {"8201", "", "mailbox", std::to_string(idle)},
        {"8", "", "mailbox", std::to_string(caller)},     // the caller's own
        {"9999", "", "mailbox", std::to_string(caller)},  // a mailbox alias
        {"0123456", "404 Not Found", "extcall", std::to_string(caller)},
    };
    for (const row& r : rows) {
        calls_fixture::hangups().clear();
        // Dialling raises the count, so without this the rows would add up towards the redirection
        // limit and a row's result would depend on its position.
        set_cell(call, "loop", "");
        // Dialling overwrites type and iu, so both are put back; otherwise a row could pass on
        // what the row before it left behind.
        set_cell(call, "type", "attendant");
        set_cell(call, "iu", "");
        mailbox_entries().clear();
        dial(caller, r.number);
        SCOPED_TRACE(r.number);
        // Both halves check the opposite list as well: a call that was hung up must not have
        // entered a mailbox, and a call in a mailbox must not have been hung up.
        if (*r.code) {
            EXPECT_EQ(last_hangup(), std::to_string(call) + " " + r.code);
            EXPECT_TRUE(mailbox_entries().empty());
        } else {
            EXPECT_EQ(last_hangup(), "");
            EXPECT_EQ(mailbox_entries(), std::vector<std::string>{std::to_string(call) + " " + r.iu + r.entry});
        }
        // The context of the refused hot-desking number is not checked, so the type and iu given
        // in its row have no effect.
        if (std::string(r.number) != "202") {
            EXPECT_EQ(cell(call, "type"), r.type);
            EXPECT_EQ(cell(call, "iu"), r.iu);
        }
    }
    // The extension went to the call handling as a plain call with the alias row dialled.
    ASSERT_FALSE(handed().empty());
    // The list is not cleared inside the loop, so its first entry belongs to the first row, number
    // 201.
    EXPECT_EQ(handed().front(),
              std::to_string(call) + " " + std::to_string(idle) + " - " + test_log::text(users::rows.get(idle, users::alias)));
    // An attendant answers with the cell-phone caller test, in its own context.
    int aa = add_account(attendants::rows, "attendants", {"500"});
    // Emptied so that the one entry expected next is the attendant's and not the earlier one for
    // 201.
    handed().clear();
    set_cell(call, "loop", "");
    dial(caller, "500");
    ASSERT_EQ(handed().size(), 1u);
    // The extension is 0 here because an attendant is no extension; the account shows in the
    // call's iu and in the alias row.
    EXPECT_EQ(handed()[0], std::to_string(call) + " 0 cell " + test_log::text(users::rows.get(aa, users::alias)));
    EXPECT_EQ(cell(call, "iu"), std::to_string(aa));
    // The fax number and the mailbox are diverted to their extension.
    EXPECT_NE(cell(call, "diversion").find("reason=\"unconditional\""), std::string::npos);
    // Looks for the line of the first row, so the log must not be cleared between the loop and
    // this check.
    EXPECT_TRUE(said("Dial number 201 from user 100 and dial plan plan"));
    // With internal "false" the mailbox number is an outside number.
    dial_plan::rows.set(plan, dial_plan::internal, str("false"), false, false);
    calls_fixture::hangups().clear();
    set_cell(call, "loop", "");
    // The same 8201 that entered a mailbox in the table now finds no route and ends in 404, as an
    // outside number.
    dial(caller, "8201");
    EXPECT_EQ(cell(call, "type"), "extcall");
    EXPECT_EQ(last_hangup(), std::to_string(call) + " 404 Not Found");
}

// The pass-through list is looked at before the feature codes: *67 also begins with the tenant
// code *6, yet it goes outside because it is listed.
TEST_F(dial_number_test, pass_through_codes_and_feature_codes) {
    // Two entries separated by more than one space. "*67" stands for itself, while "*8*" takes
    // whatever follows *8, such as *81234; *68 fits neither and stays a feature code.
    dial_plan::rows.set(plan, dial_plan::starcodes, str("*67  *8*"), false, false);
    // A tenant code that *6 and *68 begin with.
    tenant_set("code_dnde", "*6");
    struct row {
        const char* number;
        bool feature;   // handled as a feature code (the star-code processor)
    } rows[] = {{"*67", false}, {"*81234", false}, {"*6", true}, {"*68", true}};
    for (const row& r : rows) {
        // The checks search the whole log, and half of them expect a line to be absent, so each
        // row starts with an empty log.
        log_clear();
        set_cell(call, "loop", "");
        dial(caller, r.number);
        SCOPED_TRACE(r.number);
        EXPECT_EQ(said(std::string("Process star code ") + r.number), r.feature);
        EXPECT_EQ(said(std::string("Dialing star code ") + r.number), r.feature);
        EXPECT_EQ(cell(call, "type"), r.feature ? "starcode" : "extcall");
    }
    // The system dialling on nobody's behalf has no feature codes.
    log_clear();
    set_cell(call, "loop", "");
    // *6 was a feature code for the caller a moment ago; with account 0 the same digits are
    // dialled as an outside number.
    dial(0, "*6");
    EXPECT_FALSE(said("Dialing star code *6"));
    EXPECT_EQ(cell(call, "type"), "extcall");
}

// The speed dial is resolved before star codes are considered, so *12 never reaches the star-code
// processor. With no other number in the row, the fax number replaces it, and the entry's name
// becomes the quoted display name in To.
TEST_F(dial_number_test, speed_dial_with_only_a_fax_number_dials_the_fax) {
    int row = adrbook::rows.new_row(false);
    adrbook::rows.set(row, adrbook::domain, str(tenant), false, false);
    adrbook::rows.set(row, adrbook::speed, str("*12"), false, false);
    adrbook::rows.set(row, adrbook::fax, str("5551234"), false, false);
    adrbook::rows.set(row, adrbook::name, str("Fax"), false, false);
    dial(caller, "*12");
    EXPECT_EQ(cell(call, "to"), "\"Fax\" <sip:5551234@example.com>");
    EXPECT_FALSE(said("Process star code *12"));
    EXPECT_EQ(cell(call, "type"), "extcall");
}

TEST_F(dial_number_test, intercom_code_alone_and_without_permission_are_no_intercom) {
    tenant_set("code_intercom", "*90");
    int target = add_extension({"201"});
    (void)target;
    // The code without a number after it is not taken as an intercom call but falls through to the
    // star-code processor.
    dial(caller, "*90");
    EXPECT_TRUE(said("Process star code *90"));
    set_cell(call, "loop", "");
    dial(caller, "*90201");
    EXPECT_TRUE(said("No permission to intercom from 100 to 201"));
    // The grant names the caller, the right and the target, so the very same dial that was refused
    // above now goes through.
    grant("100", "intercom", "201");
    calls_fixture::hangups().clear();
    set_cell(call, "loop", "");
    handed().clear();
    dial(caller, "*90201");
    // Handed to the call handler's intercom with the number after the code.
    ASSERT_EQ(handed().size(), 1u);
    EXPECT_EQ(handed()[0], "intercom " + std::to_string(call) + " 201");
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::app_name)), "attendant");
    // The cell-phone code: one's own cell phones need no permission.
    tenant_set("code_callcell", "*00");
    handed().clear();
    set_cell(call, "loop", "");
    // The number after *00 is 100, the caller's own, so this passes without any grant.
    dial(caller, "*00100");
    ASSERT_EQ(handed().size(), 1u);
    EXPECT_EQ(handed()[0], "cell " + std::to_string(call) + " 100");
}

// An orbit number is turned into a star code followed by that number: 701 becomes *85701 while the
// orbit is free and *86701 once a call is parked there. Both codes must therefore be set for the
// tenant.
TEST_F(dial_number_test, orbit_number_parks_through_the_park_code_and_needs_an_account) {
    tenant_set("code_park", "*85");
    tenant_set("code_retrieve", "*86");
    int orbit = add_account(orbits::rows, "orbits", {"701"});
    dial(caller, "701");
    EXPECT_TRUE(said("Park or retrieve park orbit 701"));
    EXPECT_TRUE(said("Process star code *85701"));
    // A call parked there: retrieve.
    int parked = add_call("orbit");
    set_cell(parked, "iu", std::to_string(orbit).c_str());
    set_cell(call, "loop", "");
    dial(caller, "701");
    EXPECT_TRUE(said("Process star code *86701"));
    // The system dialling an orbit does nothing.
    log_clear();
    calls_fixture::hangups().clear();
    set_cell(call, "loop", "");
    // The empty hang-up list shows that the call is left as it is, not refused.
    dial(0, "701");
    EXPECT_FALSE(said("Park or retrieve park orbit 701"));
    EXPECT_TRUE(hangups().empty());
}

TEST_F(dial_number_test, redial_memory_and_other_legs) {
    // A second leg on the same call, known as 32 and belonging to no account. It is still
    // alerting, so releasing it means answering 486.
    int ringing = add_leg(call, 32, 0, false);
    set_leg(ringing, "state", "alerting");
    dial(caller, "0123456");
    EXPECT_EQ(test_log::text(account_setting(caller, str("call_redial"))), "<sip:555@example.com>");
    // Every other active leg is released; the caller's stays.
    EXPECT_TRUE(happened("respond 32 486 Busy Here"));
    EXPECT_FALSE(happened("respond 31 486 Busy Here"));
}

// The Diversion names the diverting account as a name-addr: its display name, then its URI.
TEST_F(dial_number_test, diversion_names_the_account_with_its_display_name) {
    // A fresh row that hides the fixture's call of the same name, so nothing set up there can end
    // up in the header.
    int call = cobjs.new_row();
    int named = add_extension({"150"});
    type_set(named, "first_name", "Ada");
    // Both name fields are joined with a space inside the quotes: "Ada" and "Lovelace" give "Ada
    // Lovelace".
    type_set(named, "display_name", "Lovelace");
    call_set_diversion(call, named, str("user-busy"));
    EXPECT_EQ(cell(call, "diversion"), "\"Ada Lovelace\" <sip:150@" + test_log::text(domains::rows.get(tenant, domains::name)) +
                                           ">;reason=\"user-busy\"");
}

// After the prefix 8 comes the mailbox number, then optionally one or two stars and a greeting:
// 8101*2 is mailbox 101 with greeting 2, and 8101**3 is greeting 3. Leaving out the number, as in
// 8*4, means the dialling account's own mailbox.
TEST_F(dial_number_test, mailbox_number_forms) {
    int ext = add_extension({"101"});
    tenant_set("mb_prefix", "8");
    // The alias list has a leading space and a double one, so this also checks that extra spaces
    // yield no empty alias.
    tenant_set("mb_alias", " 555  556");
    int hot = add_extension({"103"});
    type_set(hot, "euse", "hotdesk");
    int closed = add_extension({"104"});
    type_set(closed, "mb_enable", "false");
    int faxbox = add_extension({"105"});
    // A mailbox set to "fax" is still found by 8105, whereas "false" makes 8104 resolve to 0.
    type_set(faxbox, "mb_enable", "fax");
    int queue = add_account(acds::rows, "acds", {"700"});
    // The account is the one dialling and matters when the number names no mailbox itself: 555
    // works for the caller but gives 0 for a queue or for no account. A mailbox of 0 means that
    // the number is no mailbox number.
    struct row { const char* number; int account; int mailbox; int greeting; } rows[] = {
        {"8101", 0, ext, 0},      {"8101*2", 0, ext, 2},   {"8101**3", 0, ext, 3},  {"8", caller, caller, 0},
        {"8*4", caller, caller, 4}, {"8", hot, 0, 0},       {"8", 0, 0, 0},          {"8104", 0, 0, 0},
        {"8105", 0, faxbox, 0},   {"8700", 0, 0, 0},       {"8999", 0, 0, 0},       {"555", caller, caller, 0},
        {"556", caller, caller, 0}, {"555", queue, 0, 0},   {"555", 0, 0, 0},        {"101", caller, 0, 0},
    };
    for (const row& r : rows) {
        // Starts at -1 so that the check proves the greeting is written even when no mailbox is
        // found; those rows expect 0.
        int greeting = -1;
        EXPECT_EQ(mailbox_for_number(tenant, str(r.number), r.account, greeting), r.mailbox) << r.number;
        EXPECT_EQ(greeting, r.greeting) << r.number;
    }
    // An external voicemail takes every mailbox number away.
    tenant_set("voicemail", "sip:vm@example.net");
    for (const char* n : {"8101", "555"}) {
        int greeting = -1;
        EXPECT_EQ(mailbox_for_number(tenant, str(n), caller, greeting), 0) << n;
    }
    EXPECT_TRUE(test_log::logged("Mailbox prefix ignored because external voicemail in use"));
}

}  // namespace

namespace {

// Holds the notifications of all three hooks in one list, so their order relative to each other
// can be checked too.
std::vector<std::string>& context_events() {
    static std::vector<std::string> v;
    return v;
}

// Moves one call through two queues, a mailbox and no account at all. Each step starts from the
// state the previous one left, so the steps cannot be reordered on their own.
TEST_F(dial_number_test, call_context_records_the_account_and_tells_what_changed) {
    int queue = add_account(acds::rows, "acds", {"300"});
    int other = add_account(acds::rows, "acds", {"301"});
    int mailbox = add_extension({"200"});
    context_events().clear();
    dialog_state_schedule_update.provide([](int a) { context_events().push_back("lamp " + std::to_string(a)); });
    acd_queue_changed.provide([](int t, int q) {
        context_events().push_back("wallboard " + std::to_string(t) + " " + std::to_string(q));
    });
    acd_call_event_post.provide([](int q, int c, const str& state, const str& reason) {
        context_events().push_back("post " + std::to_string(q) + " " + std::to_string(c) + " " + test_log::text(state) +
                                   " " + test_log::text(reason));
    });
    set_cell(call, "type", "");
    set_cell(call, "iu", "");
    set_cell(call, "lang", "");
    // Any non-empty value will do: it is there so that its removal can be seen when the call
    // enters the mailbox.
    set_cell(call, "ia", "77");
    std::string q = std::to_string(queue), o = std::to_string(other), t = std::to_string(tenant),
                c = std::to_string(call);
    call_set_context(call, queue, str("acd"), 5);
    EXPECT_EQ(cell(call, "iu"), q);
    EXPECT_EQ(cell(call, "il"), "5");
    EXPECT_EQ(cell(call, "type"), "acd");
    EXPECT_EQ(cell(call, "users"), q);
    EXPECT_FALSE(cell(call, "lang").empty());
    EXPECT_TRUE(said("Set call context to 300 (acd)"));
    EXPECT_EQ(context_events(), (std::vector<std::string>{"lamp " + q, "wallboard " + t + " " + q}));
    // The same account again: nothing to tell.
    context_events().clear();
    // The account is unchanged, so no one is notified, but the fourth argument is still applied:
    // the 0 empties il, which held 5.
    call_set_context(call, queue, str("acd"), 0);
    EXPECT_TRUE(context_events().empty());
    EXPECT_TRUE(cell(call, "il").empty());
    // From one queue to another.
    call_set_context(call, other, str("acd"), 0);
    EXPECT_EQ(context_events(), (std::vector<std::string>{"lamp " + q, "lamp " + o, "wallboard " + t + " " + q,
                                                          "post " + q + " " + c + " terminated redirected",
                                                          "wallboard " + t + " " + o}));
    // Into a mailbox: the answering account goes.
    context_events().clear();
    call_set_context(call, mailbox, str("mailbox"), 0);
    EXPECT_TRUE(cell(call, "ia").empty());
    // The users cell collects the accounts in the order they were visited. The first queue appears
    // once, although its context was set twice.
    EXPECT_EQ(cell(call, "users"), q + " " + o + " " + std::to_string(mailbox));
    EXPECT_EQ(context_events().size(), 4u);
    // Account 0 leaves iu empty rather than writing a zero, and the log calls the context
    // anonymous.
    call_set_context(call, 0, str("attendant"), 0);
    EXPECT_TRUE(cell(call, "iu").empty());
    EXPECT_TRUE(said("Set call context to anonymous attendant"));
    // The fixture's TearDown does not name these three hooks, so they are withdrawn here. The test
    // uses no fatal assertion, so a failed check does not skip these lines.
    dialog_state_schedule_update.provide(nullptr);
    acd_queue_changed.provide(nullptr);
    acd_call_event_post.provide(nullptr);
}

}  // namespace

}  // namespace dial_number_test
