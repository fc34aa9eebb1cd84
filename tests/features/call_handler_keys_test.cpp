// The caller's keys at an auto attendant: number completion, the mailbox
// prefix, key definitions, the hotel room policy, dial by name, the PIN of
// the attendant's action and the bound on collected keys.
#include "calls/call_callbacks.h"
#include "calls/room_restrictions.h"
#include "config/columns/attendants.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/extlog.h"
#include "config/columns/users.h"
#include "storage/disk_table.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "calls/call_prompts.h"
#include "features/call_handler.h"
#include "sip/call_port_interface.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "util/keypad_digits.h"
#include "calls/call_records.h"
#include <algorithm>
#include <gtest/gtest.h>

namespace call_handler_keys_test {

namespace {

// Turns a str into a std::string, so that the checks can compare and search it and a failure
// prints readable text.
std::string t(const str& v) { return test_log::text(v); }

// The fixture puts an outside caller in front of attendant 800. Tests configure the attendant's
// row first, then build a call_handler on the call and give it a key. Several tests build a new
// handler for each key, so whatever has to last from one key to the next must be kept on the call
// object.
class call_handler_keys_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    // aa is the attendant's account, row its line in the attendants table; aa_set needs the
    // latter.
    int call = 0, aa = 0, row = 0, caller_leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        // The answers are of no interest to these tests and are dropped here, so that they do not
        // go anywhere else.
        call_port_respond.provide([](const call_port_answer&) {});
        aa = add_account(attendants::rows, "attendants", {"800"});
        row = users::rows.get(aa, users::id).to_int();
        call = add_call();
        // The leg has account 0, so the caller is nobody's extension. The dial plan test puts an
        // account on it later.
        caller_leg = add_leg(call, 7, 0, true);
        cobjs.set(call, cobj_col::primary_leg, caller_leg);
        cobjs.set(call, cobj_col::app_account, aa);
        cobjs.set(call, cobj_col::from, str("<sip:+4930123@example.com>"));
    }
    // The replaced port and the callbacks of the call are removed while the base fixture still
    // stands.
    void TearDown() override {
        call_port_respond.provide(nullptr);
        cobj_clear_callbacks(call, true);
        calls_test::TearDown();
    }
    // Finds the column by its name as text, which lets the tests write numbered columns such as
    // "input_5" and "code_5" directly.
    void aa_set(const char* column, const char* value) { attendants::rows.set(row, column_named(attendants::rows, str(column)), str(value), false, false); }
    // Asks about one key, with the digits so far set by hand. A digit key is already contained in
    // entered, as in match("8123", "3"), but a closing # is not, as in match("12", "#"). The
    // result is empty if more keys are awaited. The handler is gone afterwards, so target is
    // copied out; tests that need the changed digits build their own handler.
    std::string match(const char* entered, const char* key, int* target = nullptr) {
        call_handler v(*cobjs.record(call));
        v.entered = str(entered);
        std::string r = t(v.match_entered_digits(str(key)));
        if (target) *target = v.target;
        return r;
    }
    // The last name goes into display_name. Both names can be found by the search.
    int named(const char* first, const char* last, const char* number) {
        int e = add_extension({number});
        type_set(e, "first_name", first);
        type_set(e, "display_name", last);
        return e;
    }
    // Keeps the accounts in the order in which they were delivered, and the comparisons in the
    // tests depend on that order.
    std::vector<int> found(const char* digits) {
        std::vector<int> out;
        for (const dial_by_name_match& m : dial_by_name_matches(aa, tenant, str(digits))) out.push_back(m.account);
        return out;
    }
};

TEST_F(call_handler_keys_test, completion_by_count_with_mailbox_prefix) {
    int e = add_extension({"123"});
    aa_set("completion", "4");
    tenant_set("mb_prefix", "8");
    int target = 0;
    // Prefix 8 and extension 123 make up the four keys: the result is "m" and the target is the
    // owner of the mailbox.
    EXPECT_EQ(match("8123", "3", &target), "m");
    EXPECT_EQ(target, e);
    // With an external voicemail the 8 loses its meaning as a prefix. The same four keys now leave
    // the attendant waiting, and a fifth completes the entry.
    tenant_set("voicemail", "ext-vm");
    EXPECT_EQ(match("8123", "3"), "");
    EXPECT_TRUE(call_log_lines::logged("[Attendant 800] Mailbox prefix ignored because external voicemail in use"));
    EXPECT_EQ(match("81234", "4"), "c");
}

TEST_F(call_handler_keys_test, completion_waits_for_a_trigger_it_begins) {
    int e = add_extension({"12"});
    aa_set("completion", "2");
    aa_set("name_trigger", "123");
    // Two keys would be enough by count, and extension 12 exists, but "12" is also the beginning
    // of the trigger "123". Completing here would make the trigger impossible to reach.
    EXPECT_EQ(match("12", "2"), "");
    EXPECT_EQ(match("123", "3"), "n");
    // With "pound" the number of keys no longer counts: "12" stays open until the # arrives, and
    // then leads to the extension.
    aa_set("completion", "pound");
    EXPECT_EQ(match("12", "2"), "");
    int target = 0;
    EXPECT_EQ(match("12", "#", &target), "c");
    EXPECT_EQ(target, e);
}

TEST_F(call_handler_keys_test, automatic_completion) {
    add_extension({"21"});
    add_extension({"22"});
    // Starts at -1 so that the 0 checked below must have been written by match.
    int target = -1;
    // Without a completion setting the known numbers decide. "2" begins both 21 and 22, so the
    // attendant waits. "9" begins no number and completes at once with target 0. "21" is an
    // extension that no longer one continues, so it completes with a target.
    EXPECT_EQ(match("2", "2"), "");
    EXPECT_EQ(match("9", "9", &target), "c");
    EXPECT_EQ(target, 0);
    EXPECT_EQ(match("21", "1", &target), "c");
    EXPECT_NE(target, 0);
}

TEST_F(call_handler_keys_test, key_definitions) {
    // A key whose prompt is "lang" switches between the two languages: from "de" to "fr", and with
    // the next press back to "de".
    aa_set("input_0", "0");
    aa_set("prompt_0", "lang");
    aa_set("first_lang", "de");
    aa_set("second_lang", "fr");
    cobjs.set(call, cobj_col::language, str("de"));
    EXPECT_EQ(match("0", "0"), "l");
    EXPECT_EQ(t(cobjs.get(call, cobj_col::language)), "fr");
    EXPECT_EQ(match("0", "0"), "l");
    EXPECT_EQ(t(cobjs.get(call, cobj_col::language)), "de");
    // The definition includes the #, so "5" alone must wait. When the # comes, the entered digits
    // are replaced by the code, blanks included.
    aa_set("input_5", "5#");
    aa_set("code_5", "0 30 123");
    EXPECT_EQ(match("5", "5"), "");
    {
        call_handler v(*cobjs.record(call));
        v.entered = str("5");
        EXPECT_EQ(t(v.match_entered_digits(str("#"))), "r");
        EXPECT_EQ(t(v.entered), "0 30 123");
    }
    // The x places stand for digits, so the pattern takes a 1 and seven more keys. The star in the
    // code is filled with what was entered.
    aa_set("input_1", "1xxxxxxx");
    aa_set("code_1", "00*");
    {
        // match would discard the handler together with the rewritten digits, so the handler is
        // built here.
        call_handler v(*cobjs.record(call));
        v.entered = str("12345678");
        EXPECT_EQ(t(v.match_entered_digits(str("8"))), "r");
        // rfind from position 0 tests for a beginning: the new number has to start with "00".
        EXPECT_EQ(t(v.entered).rfind("00", 0), 0u) << t(v.entered);
    }
    // With special_key "false" a star is no pattern character: the input
    // must match exactly.
    aa_set("input_2", "*x");
    aa_set("code_2", "44*");
    aa_set("special_key", "false");
    EXPECT_NE(match("*7", "7"), "r");
}

TEST_F(call_handler_keys_test, a_built_number_the_callers_plan_refuses_goes_nowhere) {
    int caller = add_extension({"100"});
    // Gives the leg an account, so the number is dialled with that extension's plan.
    legs.set(caller_leg, leg_col::account, caller);
    int plan = dial_plan::rows.new_row(false);
    dial_plan::rows.set(plan, dial_plan::name, str("no 00"), false, false);
    dial_plan::rows.set(plan, dial_plan::domain, str(tenant), false, false);
    // The plan gets a single rule. It matches numbers beginning with 00 and has "-" where a trunk
    // would stand; the number it catches is refused as forbidden.
    int rule = dial_plan_entry::rows.new_row(false);
    dial_plan_entry::rows.set(rule, dial_plan_entry::id, str(plan), false, false);
    dial_plan_entry::rows.set(rule, dial_plan_entry::preference, str("10"), false, false);
    dial_plan_entry::rows.set(rule, dial_plan_entry::trunk, str("-"), false, false);
    dial_plan_entry::rows.set(rule, dial_plan_entry::pattern, str("00*"), false, false);
    user_set(caller, "dial_plan", std::to_string(plan).c_str());
    aa_set("input_1", "1xxxxxxx");
    aa_set("code_1", "00*");
    {
        // One handler does both steps, because transfer_to_entered dials the digits that the match
        // has just rewritten.
        call_handler v(*cobjs.record(call));
        v.entered = str("12345678");
        // A fatal check: without the rewriting, the transfer below would dial something other than
        // the built number.
        ASSERT_EQ(t(v.match_entered_digits(str("8"))), "r");
        v.transfer_to_entered();
    }
    // The 00 of the code followed by the eight entered digits 12345678 gives 0012345678.
    EXPECT_TRUE(call_log_lines::logged("Dial number 0012345678 from user 100 and dial plan no 00"));
    EXPECT_TRUE(call_log_lines::logged("Destination 0012345678 is forbidden"));
    // No leg but the caller's: nothing was sent out for the number.
    for (int l : legs.find_all(leg_col::call, call)) EXPECT_EQ(l, caller_leg);
}

TEST_F(call_handler_keys_test, room_to_room_by_policy) {
    int a = add_extension({"201"}), b = add_extension({"202"});
    // The rooms share the last name and differ in first name and department, so the policies give
    // different answers: "last" allows the call, while "name" and "department" refuse it.
    type_set(a, "display_name", "Smith");
    type_set(b, "display_name", "Smith");
    type_set(a, "first_name", "Ann");
    type_set(b, "first_name", "Bob");
    users::rows.set(a, users::department, str("x"), false, false);
    users::rows.set(b, users::department, str("y"), false, false);
    struct row { const char* policy; bool allowed; } rows[] = {
        {"false", false}, {"last", true}, {"name", false}, {"department", false}, {"true", true}, {"", true}};
    for (const row& r : rows) {
        // The policy is that of the calling room; the called one has none set. An empty policy
        // allows the call, like "true".
        type_set(a, "room2room", r.policy);
        EXPECT_EQ(room_to_room_allowed(tenant, a, b), r.allowed) << r.policy;
    }
}

TEST_F(call_handler_keys_test, pin_tries_are_limited_and_an_empty_pin_never_matches) {
    int e = add_extension({"101"});
    // Places the question for the PIN on the call by hand, so the test can begin in the phase
    // action_pin without going through the menu.
    cobjs.set_named(call, str("i1"), format_text("%d 101 0", {format_arg_int(e)}));
    aa_set("action", "callreview");
    cobjs.set(call, cobj_col::app_phase, str("action_pin"));
    // Four keys make one try. The handler is new for each of them, so the digits must be collected
    // on the call.
    for (const char* k : {"1", "2", "3", "4"}) {
        call_handler v(*cobjs.record(call));
        v.on_dtmf(str(k));
    }
    EXPECT_EQ(t(cobjs.get(call, cobj_col::app_phase)), "action_wrong_pin");
    // A # without digits before it enters an empty PIN. The extension was given no PIN, yet the
    // two do not count as equal. With the try above this makes three wrong ones, and the third
    // ends the action.
    for (int i = 0; i < 2; i++) {
        // A wrong try moves the call on to another phase, so the question has to be opened again
        // for the next one.
        cobjs.set(call, cobj_col::app_phase, str("action_pin"));
        call_handler v(*cobjs.record(call));
        v.on_dtmf(str("#"));
    }
    EXPECT_EQ(t(cobjs.get(call, cobj_col::app_phase)), "action_failed");
    EXPECT_TRUE(call_log_lines::logged("[Attendant 800] Too many wrong PINs for 101 from +4930123"));
}

// The host-desking entry of the desk's activity log names the caller's
// address: the leg's source.
TEST_F(call_handler_keys_test, host_desking_logs_the_callers_address) {
    int desk = add_extension({"101"});
    aa_set("action", "hotdesk");
    aa_set("parameter", "101");
    legs.set(caller_leg, leg_col::remote_address, str("192.0.2.7:5060"));
    call_handler v(*cobjs.record(call));
    // Called directly, past the keys that would normally lead to the action.
    v.perform_action();
    std::vector<std::string> entries;
    // The whole list is compared, so the test also proves that exactly one entry was written. The
    // loop's row hides the fixture's member of the same name.
    for (int row : extlog::rows.find_all(extlog::u, str(desk)))
        entries.push_back(t(extlog::rows.get(row, extlog::m)) + " @" + t(extlog::rows.get(row, extlog::a)));
    EXPECT_EQ(entries, std::vector<std::string>{"Set host desking to 101 @192.0.2.7:5060"});
}

TEST_F(call_handler_keys_test, collected_digits_stop_at_the_cap) {
    // With "pound" no count of digits ends the entry, so the sevens keep collecting until the cap
    // stops them.
    aa_set("completion", "pound");
    cobjs.set(call, cobj_col::app_phase, str("wait_digits"));
    // Three keys more than the cap: these have to be ignored and logged, not stored.
    for (int i = 0; i < call_handler_max_keys + 3; i++) {
        call_handler v(*cobjs.record(call));
        v.on_dtmf(str("7"));
    }
    // A handler that was given no key takes the collected digits from the call, which shows how
    // many were kept.
    call_handler v(*cobjs.record(call));
    EXPECT_EQ(v.entered.length(), call_handler_max_keys);
    EXPECT_TRUE(call_log_lines::logged("[Attendant 800] Ignoring the DTMF 7 in the state wait_digits"));
}

TEST_F(call_handler_keys_test, two_characters_are_an_unknown_key) {
    cobjs.set(call, cobj_col::app_phase, str("ask_extension"));
    call_handler v(*cobjs.record(call));
    // A text of two characters is not split into the keys 1 and 0. It is dropped as a whole, and
    // the phase stays as it was.
    v.on_dtmf(str("10"));
    EXPECT_TRUE(call_log_lines::logged("[Attendant 800] Received unknown DTMF 10"));
    EXPECT_EQ(t(v.state_text()), "ask_extension");
}

TEST_F(call_handler_keys_test, star_pound_reaches_the_special_codes) {
    aa_set("completion", "3");
    // With "false" a star loses its role in key definitions, as seen above, but * followed by #
    // must still reach the special codes. Hence the same keys are sent under both settings.
    for (const char* special : {"", "false"}) {
        aa_set("special_key", special);
        // The second round must begin like the first, without the phase or stored values the first
        // one left.
        cobjs.set(call, cobj_col::app_phase, str("ask_extension"));
        cobjs.set_named(call, str("i4"), str());
        for (const char* k : {"*", "#"}) {
            call_handler v(*cobjs.record(call));
            v.on_dtmf(str(k));
        }
        EXPECT_EQ(t(cobjs.get(call, cobj_col::app_phase)), "special") << special;
    }
}

TEST(keypad_digits_test, letters_digits_and_other_characters) {
    // Letters follow the telephone keypad, so "Mary" is 6279, and digits stay as they are. Other
    // characters become a single 1, accented letters among them, although they take two bytes:
    // "Ren\xc3\xa9" ends in 1. The last "e" of the ninth text is a separate literal because the
    // hex escape before it would otherwise swallow it.
    struct row { const char* text; const char* digits; } rows[] = {
        {"Mary", "6279"}, {"Smith", "76484"}, {"Jon", "566"}, {"Kon", "566"}, {"0129", "0129"},
        {"Ren\xc3\xa9", "7361"}, {"Stra\xc3\x9f" "e", "787213"}, {"a-b", "212"}, {"", ""},
    };
    for (const row& r : rows) EXPECT_EQ(test_log::text(keypad_digits(str(r.text))), r.digits) << r.text;
}

TEST_F(call_handler_keys_test, dial_by_name_candidates) {
    int mary = named("Mary", "Smith", "101");
    int jon = named("Jon", "Doe", "102"), kon = named("Kon", "Roe", "103");
    // The search matches the beginning of either name: 627 is "Mar" in the first name, 764 is
    // "Smi" in the last.
    EXPECT_EQ(found("627"), std::vector<int>{mary});
    EXPECT_EQ(found("764"), std::vector<int>{mary});
    // J and K share the 5, so 566 fits both Jon and Kon.
    EXPECT_EQ(found("566"), (std::vector<int>{jon, kon}));
    int hidden = named("Zed", "Hidden", "104");
    users::rows.set(hidden, users::visible, str("false"), false, false);
    EXPECT_TRUE(found("933").empty());
    // Two accounts with the same first and last name could not be told apart by the caller. The
    // list has one of them, the one added later.
    named("Ann", "Twin", "105");
    int twin2 = named("Ann", "Twin", "106");
    EXPECT_EQ(found("266"), std::vector<int>{twin2});
    int rene = named("Ren\xc3\xa9", "Blue", "107");
    // The accented letter is reached by the 1 that other characters are given.
    EXPECT_EQ(found("7361"), std::vector<int>{rene});
    // A search after a rename or a disabling reads the names as they are now.
    type_set(mary, "first_name", "Olga");
    EXPECT_TRUE(found("627").empty());
    // 654 is the beginning of "Olga"; the old digits of Mary no longer find anybody.
    EXPECT_EQ(found("654"), std::vector<int>{mary});
    users::rows.set(jon, users::disabled, str("true"), false, false);
    EXPECT_EQ(found("566"), std::vector<int>{kon});
}

TEST_F(call_handler_keys_test, name_search_results) {
    int mary = named("Mary", "Smith", "101");
    named("Jon", "Doe", "102");
    named("Kon", "Roe", "103");
    // Runs one search and returns code, target and selection with blanks between, so an empty part
    // still leaves its blank. Stored values are emptied first to make the searches independent.
    // The keys must not be empty, as the last one is cut off and passed as the key just pressed.
    auto digits = [&](const char* keys) {
        cobjs.set_named(call, str("i1"), str());
        cobjs.set_named(call, str("i6"), str());
        call_handler v(*cobjs.record(call));
        v.keys = str(keys);
        std::string last(keys);
        std::string r = t(v.match_name_digits(str(last.substr(last.size() - 1).c_str())));
        return r + " " + std::to_string(v.target) + " " + t(v.selection);
    };
    // A single candidate is taken at once: its account is the target and the selection stays
    // empty.
    EXPECT_EQ(digits("627"), "c " + std::to_string(mary) + " ");
    // Two candidates have to be offered for a choice, so there is no target yet. The comparison
    // stops before the list of accounts.
    EXPECT_EQ(digits("566").substr(0, 4), "s 0 ");
    // No candidate also completes the search, but with target 0.
    EXPECT_EQ(digits("99999"), "c 0 ");
    // Two keys are fewer than the three demanded, so the search waits although Mary alone fits 62.
    aa_set("min_digits", "3");
    EXPECT_EQ(digits("62"), " 0 ");
    aa_set("min_digits", "");
    aa_set("name_confirm", "true");
    // With confirmation switched on, even a single match is offered first: the account is in the
    // selection and the target remains 0.
    EXPECT_EQ(digits("627"), "s 0 " + std::to_string(mary));
}

TEST_F(call_handler_keys_test, eleven_names_are_offered_nine_at_a_time) {
    aa_set("name_trigger", "start");
    std::string ids;
    // Makes the names Ala to Alk with the numbers 300 to 310, and joins their accounts with blanks
    // in the form the call stores.
    for (int i = 0; i < 11; i++) {
        std::string first = "Al" + std::string(1, char('a' + i));
        int e = named(first.c_str(), "X", std::to_string(300 + i).c_str());
        ids += (i ? " " : "") + std::to_string(e);
    }
    // The choice is set up directly, with the full list, instead of by a search.
    cobjs.set(call, cobj_col::app_phase, str("select_name"));
    cobjs.set_named(call, str("i6"), str(ids.c_str()));
    {
        call_handler v(*cobjs.record(call));
        // The 0 asks for the next names. The nine already offered leave the list, and of eleven
        // two remain, which the single blank between them shows.
        v.on_dtmf(str("0"));
    }
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ' '), 10);
    std::string rest = t(cobjs.get_named(call, str("i6")));
    EXPECT_EQ(std::count(rest.begin(), rest.end(), ' '), 1) << rest;
    {
        call_handler v(*cobjs.record(call));
        // The last two names have now been offered too, so another 0 finds nothing further and
        // leads back to the name search.
        v.on_dtmf(str("0"));
    }
    EXPECT_EQ(t(cobjs.get(call, cobj_col::app_phase)), "search_name");
}

}  // namespace

}  // namespace call_handler_keys_test
