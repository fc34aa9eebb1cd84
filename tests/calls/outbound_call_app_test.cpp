// The outbound call application: every state's prompt, the phases and timers
// of set_state, the end of playback, the start with and without a number, the
// placement's results, every key row of the dialogue (with the limit on wrong
// PINs and the bounded break-out digits), number completion, client codes,
// and the far end's responses, hang-ups and timers with failover.
#include "calls/call_callbacks.h"
#include "calls/call_legs.h"
#include "calls/call_object.h"
#include "calls/call_prompts.h"
#include "calls/call_star_codes.h"
#include "calls/dial_plans.h"
#include "calls/extension_calls.h"
#include "calls/hand_over.h"
#include "calls/outbound_call.h"
#include "calls/spoken_numbers.h"
#include "calls/spoken_prompts.h"
#include "calls_fixture.h"
#include "call_log_lines.h"
#include "config/columns/adrbook.h"
#include "config/columns/callingcards.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "sip/call_ports.h"
#include "sip/leg_control.h"
#include "sip/trunks.h"
#include "util/encoding.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace outbound_call_app_test {

namespace {

// Shared by all tests here and not reset by the test framework, so SetUp empties it; otherwise
// last_answer() could report what an earlier test's call was answered with.
std::vector<std::string> answers;   // "port code files"
// Takes the place of the answering port and keeps each answer as one line. An answer without files
// still ends in the separating blank, which is why expectations read "11 403 " and "11 183 ".
void record_answer(const call_port_answer& a) {
    answers.push_back(test_log::text(a.port_key) + " " + std::to_string(a.code) + " " + test_log::text(a.files));
}
// What cell_lookup returns for the caller's number; 0 means that no account owns the phone. SetUp
// does not reset it, so a test that changes it has to put 0 back.
int cell_owner = 0;
// Knows only the bare number, so a match also shows that the lookup was given +15550001 and not
// the whole From URI that the record holds.
int cell_lookup(int, const str& number) { return number == "+15550001" ? cell_owner : 0; }
// One line for each scheduled call: account, type, seconds until due, number. The port's fifth
// argument is not kept.
std::vector<std::string> scheduled;
// The due time as whole seconds from now, as the callers ask for it.
void record_schedule(usec_time due, int account, const str& type, const str& number, const str&) {
    int seconds = int(usec_time::diff_seconds(due, usec_time::now()));
    scheduled.push_back(std::to_string(account) + " " + test_log::text(type) + " " + std::to_string(seconds) + " " +
                        test_log::text(number));
}

// Turns the program's own string into a std::string, so that expectations compare with plain
// literals and print readably when they fail.
std::string T(const str& s) { return test_log::text(s); }

// Every test starts from the same call: one unanswered leg on port 11, the caller's extension as
// its account, and a plan whose two rules match the same numbers. Tests change single columns of
// that record, let a view handle one event and read the columns back.
class outbound_call_app_test : public calls_test {
protected:
    call_log_lines::scope call_logs;
    int caller = 0, card = 0, call = 0, primary = 0, plan = 0, t1 = 0, t2 = 0;

    // The base fixture goes first because the rows, accounts and tenant settings below build on
    // it. The order further down matters too: rules need the trunk and plan ids, and the call
    // needs the plan and the caller.
    void SetUp() override {
        calls_test::SetUp();
        trunks_clear();
        answers.clear();
        scheduled.clear();
        // These three ports are where answers, phone lookups and scheduled calls leave the
        // application; with recorders in place the tests see them as plain text.
        call_port_respond.provide(record_answer);
        account_by_cell_number.provide(cell_lookup);
        scheduled_call_add.provide(record_schedule);
        tenant_set("lang_audio", "en");
        caller = add_extension({"100"});
        // The length of this PIN matters to many tests: with four digits, the fourth key is the
        // one that decides between right and wrong.
        type_set(caller, "mb_pin", "4321");
        card = add_account(callingcards::rows, "callingcards", {"500"});
        t1 = add_gateway_trunk("T1", "gw1.example");
        t2 = add_gateway_trunk("T2", "gw2.example");
        plan = dial_plan::rows.new_row(false);
        dial_plan::rows.set(plan, dial_plan::name, str("Main"), false, false);
        dial_plan::rows.set(plan, dial_plan::domain, str(tenant), false, false);
        // Both rules match any number starting with 0 and differ only in trunk and preference.
        // 0301234 therefore goes to T1 at 10 first and has T2 at 20 left for failover, while 999
        // matches neither.
        add_rule(10, t1, "0*");
        add_rule(20, t2, "0*");
        call = add_call("extcall");
        // Port 11 is the number that begins every expected answer.
        primary = add_leg(call, 11, 0, true);
        // Alerting means not yet answered, so prompts go out with 183 until a test or the
        // application marks the call as connected.
        legs.set(primary, leg_col::state, str("alerting"));
        cobjs.set(call, cobj_col::primary_leg, primary);
        // The user part is the number cell_lookup knows, the one read out in state cb1 and the one
        // scheduled when the caller chooses that callback.
        cobjs.set(call, cobj_col::from, str("<sip:+15550001@carrier.net>"));
        cobjs.set(call, cobj_col::to, str("<sip:500@example.com>"));
        cobjs.set(call, cobj_col::dial_plan, plan);
        cobjs.set(call, cobj_col::app_account, caller);
    }
    // The ports outlive the fixture, so they are taken back here; otherwise later tests in the
    // same program would still reach these recorders. The base fixture is torn down last, the
    // reverse of SetUp.
    void TearDown() override {
        call_port_respond.provide(nullptr);
        account_by_cell_number.provide(nullptr);
        scheduled_call_add.provide(nullptr);
        erase_leg_ports(11);
        trunks_clear();
        calls_test::TearDown();
    }
    // A rule's cmc decides what is asked before dialling: "c" leads to the client code (state ac),
    // "p" to the access PIN (state ap), and the default empty text to no question.
    void add_rule(int preference, int trunk, const char* pattern, const char* cmc = "") {
        int row = dial_plan_entry::rows.new_row(false);
        // The id column holds the row of the plan, not a number of the rule's own; this is what
        // ties the rule to the plan.
        dial_plan_entry::rows.set(row, dial_plan_entry::id, str(plan), false, false);
        dial_plan_entry::rows.set(row, dial_plan_entry::preference, str(preference), false, false);
        dial_plan_entry::rows.set(row, dial_plan_entry::trunk, str(trunk), false, false);
        dial_plan_entry::rows.set(row, dial_plan_entry::pattern, str(pattern), false, false);
        dial_plan_entry::rows.set(row, dial_plan_entry::cmc, str(cmc), false, false);
    }
    // Writes straight to the record by column name, past the view, so a test can put the call into
    // any state without playing through the dialogue that leads there.
    void set(const char* column, const char* value) { cobjs.set_named(call, str(column), str(value)); }
    std::string get(const char* column) { return T(cobjs.get_named(call, str(column))); }
    void card_set(const char* column, const char* value) { type_set_card(column, value); }
    // A calling card is spread over two tables: card is its row in users, and the id column there
    // gives its row in callingcards. Settings such as balthres or autodial go through here, while
    // the credit stays on the users row.
    void type_set_card(const char* column, const char* value) {
        callingcards::rows.set(users::rows.get(card, users::id).to_int(), column_named(callingcards::rows, str(column)), str(value), false, false);
    }
    // Only asks for the prompt and does not enter the state, so nothing is played and no timer is
    // touched. A negative account stands for the caller. The account and state written here stay
    // in the record for the lines that follow.
    std::string prompt_of(const char* state, int account = -1) {
        set("iu", std::to_string(account < 0 ? caller : account).c_str());
        set("is", state);
        outbound_call v(record());
        return T(v.state_prompt(v.state()));
    }
    // Looks the record up anew at each use and dereferences it at once, so the call must still
    // exist.
    call_object& record() { return *cobjs.record(call); }
    // With no answer yet this gives an empty text, so the comparison fails cleanly; back() on an
    // empty vector would be undefined.
    std::string last_answer() { return answers.empty() ? std::string() : answers.back(); }
    // A far leg of the call on a trunk, as a placement leaves it.
    int far_leg(int trunk, int port, int preference, const char* number) {
        int l = add_leg(call, port);
        legs.set(l, leg_col::state, str("alerting"));
        legs.set(l, leg_col::trunk, str(trunk));
        // The preference of the rule that made the leg is where failover goes on from: a leg at 10
        // can still move to the rule at 20, a leg at 20 has none after it.
        legs.set(l, leg_col::trunk_priority, preference);
        legs.set(l, leg_col::dialled_number, str(number));
        return l;
    }
    // The reason text is exact only for 503 and 486; every other code, even 180, carries "Ok".
    leg_response response_of(int port, int code, bool sdp = false, const char* early = "") {
        leg_response r;
        // The port is how a response finds its leg, so it must equal the one given to far_leg. A
        // port that no leg has, such as 777, stands for a leg that is gone.
        r.id = str(port);
        r.code = code;
        r.reason = str(code == 503 ? "Service Unavailable" : code == 486 ? "Busy Here" : "Ok");
        r.has_sdp = sdp;
        r.early_media = str(early);
        return r;
    }
};

// In these texts "$a", "$m" and "$t" stand for audio directories; when played, "$a" becomes
// audio_en and "$m" audio_moh. The items called space are pauses between the files.
TEST_F(outbound_call_app_test, the_prompt_of_every_state) {
    struct {
        const char* state;
        const char* expected;
    } cases[] = {
        {"noise", "$m/noise.wav"},
        {"ringing1", "$t/ringback.wav"},
        {"ringing2", ""},
        {"connected", ""},
        {"notallowed", "$a/ex_permission.wav $a/ex_not_allowed.wav space20"},
        {"enter_extension", "$a/ex_enter_extension_number.wav space20"},
        {"enter_pin", "$a/ex_enter_access_code.wav space20"},
        {"wrong_pin", "$a/ex_wrong_pin_try_again.wav space20"},
        {"numw", "$a/ex_enter_number.wav space20"},
        {"num", "$a/ex_enter_number.wav space20"},
        {"ap", "$a/ex_enter_access_code.wav space20"},
        {"wap", "$a/ex_wrong_pin_try_again.wav space20"},
        {"ac", "$a/ex_enter_customer_id.wav $a/code_pound_confirm.wav space20"},
        {"wac", "$a/ex_wrong_id.wav space20"},
        {"wait", "$a/pb_hold.wav"},
        {"empty", "$a/ex_empty.wav space20"},
        {"dncu", "$a/ex_do_not_call1.wav $a/ex_do_not_call2.wav space20"},
        {"dncd", "$a/ex_do_not_call1.wav space20"},
        {"dnc2", "$a/ex_do_not_call3.wav"},
        {"cb1", "$a/mb_use_caller_id.wav $a/bi_plus.wav $a/bi_1.wav $a/bi_5.wav $a/bi_5.wav $a/bi_5.wav $a/bi_0.wav "
                "$a/bi_0.wav $a/bi_0.wav $a/bi_1.wav $a/bi_press_1.wav $a/mb_use_other_caller_id.wav "
                "$a/bi_press_2.wav space20"},
        {"cb2", "$a/mb_enter_callback_number.wav $a/code_pound_confirm.wav"},
        {"busy", "$a/busy.wav space10"},
        {"error", "$a/ex_wrong_id.wav space20"},
        {"disconnected", "$a/ex_disconnected.wav space50 $a/busy.wav"},
        {"nosuch", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(prompt_of(c.state), c.expected) << c.state;
    // An unknown state gives an empty prompt and a log line, and the call goes on.
    EXPECT_TRUE(test_log::logged("Extcall: Illegal state nosuch"));
    tenant_set("cmcmode", "4");
    // With a fixed length of four the code is complete at its fourth digit, so the request to
    // confirm with the pound key is left out.
    EXPECT_EQ(prompt_of("ac"), "$a/ex_enter_customer_id.wav space20");
    set("from", "<sip:anonymous@anonymous.invalid>");
    // An anonymous caller has no number to call back, so the first choice disappears and only key
    // 2, another number, is offered.
    EXPECT_EQ(prompt_of("cb1"), "$a/mb_use_other_caller_id.wav $a/bi_press_2.wav space20");
    // Silence instead of ringback toward a trunk without early media.
    int far = far_leg(t1, 21, 10, "0301");
    // The ringback depends on the caller's own trunk settings as well as the state, so the same
    // state ringing1 now yields a pause where the table above expects the ringback file.
    trunks::rows.set(t1, trunks::earlymedia, str("false"), false, false);
    EXPECT_EQ(prompt_of("ringing1"), "space10");
    (void)far;
}

// The threshold of 5 lies between the two credits tried: 3.25 is announced, 7 is not.
TEST_F(outbound_call_app_test, a_calling_card_below_its_threshold_hears_its_credit) {
    card_set("balthres", "5");
    set("lang", "en");
    user_set(card, "credit", "3.25");
    set("i1", "500");
    // The amount is built from parts: a recording for 3, one for the dot, and speech made from the
    // text "25", since that number has no recording. The request for the number follows after a
    // short pause.
    EXPECT_EQ(prompt_of("numw", card), "$a/ex_your_credit.wav $a/bi_3.wav $a/bi_dot.wav $s/en/" +
                                           T(base64_encode(str("25"), 32768)) + " space10 $a/ex_enter_number.wav space20");
    // State num is the repeat of the same question, so the credit is not read out again.
    EXPECT_EQ(prompt_of("num", card), "$a/ex_enter_number.wav space20");
    user_set(card, "credit", "7");
    EXPECT_EQ(prompt_of("numw", card), "$a/ex_enter_number.wav space20");
}

// The inner braces end each view before the record is read, because a view writes back what it
// holds when it goes out of scope.
TEST_F(outbound_call_app_test, set_state_phases_timers_and_playback) {
    {
        outbound_call v(record());
        v.set_state(outbound_phase::busy);
        // Entering the state has already taken the first of busy's two items, "$a/busy.wav", and
        // sent it to the caller; only the pause is left in the queue.
        EXPECT_EQ(T(v.prompts()), "space10");
    }
    EXPECT_EQ(get("st"), "di");
    // The busy state does not last for ever: entering it also arms the timer that ends the call.
    EXPECT_TRUE(cobj_has_callback(call, str("hang-up")));
    // The call is not answered yet, so the file is sent with 183; once the record says connected,
    // the same mechanism below uses 200.
    EXPECT_EQ(last_answer(), "11 183 audio_en/busy.wav");
    {
        outbound_call v(record());
        v.set_state(outbound_phase::noise);
    }
    EXPECT_EQ(get("st"), "dr");
    EXPECT_EQ(last_answer(), "11 183 audio_moh/noise.wav");
    set("state", "connected");
    {
        outbound_call v(record());
        // Connected has no prompt of its own, so the last answer checked below comes from
        // enter_pin. It also shows that one view can pass through several states.
        v.set_state(outbound_phase::connected);
        v.set_state(outbound_phase::enter_pin);
    }
    EXPECT_EQ(get("st"), "di");
    EXPECT_EQ(last_answer(), "11 200 audio_en/ex_enter_access_code.wav");
    // A queue whose items are separated by runs of blanks plays each once.
    {
        outbound_call v(record());
        v.set_prompts(str("a.wav   b.wav  "));
        EXPECT_TRUE(v.play_next_prompt());
        // Taking one item also removes the blanks up to the next, so the rest starts directly with
        // b.wav.
        EXPECT_EQ(T(v.prompts()), "b.wav");
        EXPECT_TRUE(v.play_next_prompt());
        // The trailing blanks are not a third item: the queue counts as empty and nothing more is
        // played.
        EXPECT_FALSE(v.play_next_prompt());
    }
}

// When the queue runs out, three things can happen: question states wait for keys, announcements
// such as wrong_pin move on to the question they belong to, and closing messages end the call. A
// confirmed cell phone leg turns that end into a new number entry.
TEST_F(outbound_call_app_test, the_end_of_playback) {
    struct {
        const char* state;
        const char* cell_leg;
        const char* next;   // "hangup": the call ends
    } cases[] = {{"notallowed", "", "notallowed"}, {"enter_pin", "", "enter_pin"}, {"cb1", "", "cb1"},
                 {"numw", "", "num"},            {"wrong_pin", "", "enter_pin"}, {"wap", "", "ap"},
                 {"wac", "", "ac"},              {"disconnected", "", "hangup"}, {"dnc2", "", "hangup"},
                 {"rmeg", "", "hangup"},         {"busy", "", "hangup"},         {"busy", "confirmed", "num"},
                 {"error", "confirmed", "num"},  {"cb2", "", "cb2"},             {"connected", "", "connected"}};
    for (const auto& c : cases) {
        // The recorded hang-ups add up over the cases, so each case starts with none.
        calls_fixture::hangups().clear();
        legs.set(primary, leg_col::cell_phone_state, str(c.cell_leg));
        set("is", c.state);
        set("if", "");
        set("i6", "12");
        // The view is a temporary that ends with this statement, so the record is already up to
        // date when it is read on the next lines.
        outbound_call(record()).playback_ended();
        if (std::string(c.next) == "hangup") {
            EXPECT_EQ(calls_fixture::hangups().size(), 1u) << c.state;
        } else {
            EXPECT_TRUE(calls_fixture::hangups().empty()) << c.state;
            EXPECT_EQ(get("is"), c.next) << c.state;
        }
    }
    // With items left the next one plays and the state stays.
    set("is", "numw");
    set("if", "$a/ex_enter_number.wav");
    // The one item left is taken and played, which empties the queue but does not yet count as its
    // end; numw would otherwise have moved on to num.
    outbound_call(record()).playback_ended();
    EXPECT_EQ(get("is"), "numw");
    EXPECT_EQ(get("if"), "");
}

TEST_F(outbound_call_app_test, starting_with_a_number) {
    // The extension "100" expected below comes from the account on the leg.
    legs.set(primary, leg_col::account, caller);
    {
        outbound_call v(record());
        outbound_call_try_dial_plan(v, str("0301234"));
        EXPECT_EQ(T(outbound_phase_text(v.state())), "noise");
        EXPECT_EQ(T(v.extension), "100");
        EXPECT_EQ(T(v.number()), "0301234");
    }
    // Placing the call does not answer the caller: a number that needs no question is dialled
    // while the caller's side is still open.
    EXPECT_EQ(get("state"), "idle");
    // A rule asking for a client code, before one is known.
    dial_plan_entry::rows.delete_rows(dial_plan_entry::rows.all_ids());
    // The old rules must go first, since they match the same number and ask for nothing.
    add_rule(10, t1, "0*", "c");
    set("cmc", "");
    {
        outbound_call v(record());
        outbound_call_try_dial_plan(v, str("0301234"));
        EXPECT_EQ(T(outbound_phase_text(v.state())), "ac");
    }
    // The address book's client code for the number: no question.
    int row = adrbook::rows.new_row(false);
    // An entry of the caller's own, holding a code for exactly the number dialled. The record's
    // cmc is emptied before the next start, so the 77 found afterwards can only come from here.
    adrbook::rows.set(row, adrbook::domain, str(tenant), false, false);
    adrbook::rows.set(row, adrbook::user, str(caller), false, false);
    adrbook::rows.set(row, adrbook::number, str("0301234"), false, false);
    adrbook::rows.set(row, adrbook::cmc, str("77"), false, false);
    set("cmc", "");
    {
        outbound_call v(record());
        outbound_call_try_dial_plan(v, str("0301234"));
        EXPECT_EQ(T(outbound_phase_text(v.state())), "noise");
    }
    EXPECT_EQ(get("cmc"), "77");
    dial_plan_entry::rows.delete_rows(dial_plan_entry::rows.all_ids());
    add_rule(10, t1, "0*", "p");
    {
        outbound_call v(record());
        outbound_call_try_dial_plan(v, str("0301234"));
        EXPECT_EQ(T(outbound_phase_text(v.state())), "ap");
        // The PIN to compare with is loaded when the question is asked; the keys that follow are
        // checked against this value.
        EXPECT_EQ(T(v.pin), "4321");
    }
    // Nothing to dial: unanswered, the call ends with 404.
    {
        outbound_call v(record());
        // No rule matches 999, as the only one left wants a leading 0.
        outbound_call_try_dial_plan(v, str("999"));
    }
    EXPECT_TRUE(call_log_lines::logged("No dial plan entry"));
    // An assertion that stops the test, because back() on an empty list would be undefined.
    ASSERT_FALSE(calls_fixture::hangups().empty());
    EXPECT_NE(calls_fixture::hangups().back().find(" 404 Not Found"), std::string::npos);
}

// Without a number the application has to ask for one, so it answers the call. What it asks first
// depends on how well it knows the caller: an extension goes straight to the number, a calling
// card must first name an extension.
TEST_F(outbound_call_app_test, starting_without_a_number) {
    {
        outbound_call v(record());
        outbound_call_try_dial_plan(v, str());
        EXPECT_EQ(T(outbound_phase_text(v.state())), "numw");
    }
    EXPECT_EQ(get("state"), "connected");
    // The call has just been marked as connected, hence 200 and not 183 for the first question.
    EXPECT_EQ(last_answer(), "11 200 audio_en/ex_enter_number.wav");
    set("iu", std::to_string(card).c_str());
    set("state", "");
    {
        outbound_call v(record());
        outbound_call_try_dial_plan(v, str());
        EXPECT_EQ(T(outbound_phase_text(v.state())), "enter_extension");
    }
    // A known cell phone: its owner's PIN, or straight to the number when trusted.
    cell_owner = caller;
    {
        outbound_call v(record());
        outbound_call_try_dial_plan(v, str());
        EXPECT_EQ(T(outbound_phase_text(v.state())), "enter_pin");
        // The number of the phone has replaced the typed extension, so only the PIN is still open.
        EXPECT_EQ(T(v.extension), "100");
        EXPECT_EQ(T(v.pin), "4321");
    }
    // With a trusted caller ID the phone's number is proof enough, and the PIN is skipped as well.
    tenant_set("trust_callerid", "true");
    {
        outbound_call v(record());
        outbound_call_try_dial_plan(v, str());
        EXPECT_EQ(T(outbound_phase_text(v.state())), "numw");
    }
    // Back to an unknown phone, for the callback case below and for the tests that run after this
    // one.
    cell_owner = 0;
    // A calling card with callback is not answered for its dialogue.
    card_set("callback", "true");
    set("state", "");
    {
        outbound_call v(record());
        outbound_call_try_dial_plan(v, str());
    }
    EXPECT_EQ(get("state"), "idle");
}

TEST_F(outbound_call_app_test, the_placements_results) {
    // A rule that refuses: its trunk is "-" and its replacement is the text to speak. Preference 5
    // puts it before the two trunk rules, which would match 011 as well.
    int rule = dial_plan_entry::rows.new_row(false);
    dial_plan_entry::rows.set(rule, dial_plan_entry::id, str(plan), false, false);
    dial_plan_entry::rows.set(rule, dial_plan_entry::preference, str(5), false, false);
    dial_plan_entry::rows.set(rule, dial_plan_entry::trunk, str("-"), false, false);
    dial_plan_entry::rows.set(rule, dial_plan_entry::pattern, str("011*"), false, false);
    dial_plan_entry::rows.set(rule, dial_plan_entry::replacement, str("No calls abroad"), false, false);
    {
        outbound_call v(record());
        // True means that the number was dealt with, not that it was dialled: a refusal and a
        // do-not-call entry give true too. False, as for 999 below, means that no rule took it.
        EXPECT_TRUE(v.place_call(str("0114412"), dial_plan_all_preferences, false));
        EXPECT_EQ(T(outbound_phase_text(v.state())), "rmeg");
        // The pause first, then the refusal spoken.
        EXPECT_EQ(T(v.prompts()), "$s/en/" + T(base64_encode(str("No calls abroad"), 32768)));
    }
    EXPECT_EQ(last_answer(), "11 183 space20");
    dial_plan_entry::rows.set(rule, dial_plan_entry::replacement, str(), false, false);
    {
        outbound_call v(record());
        EXPECT_TRUE(v.place_call(str("0114412"), dial_plan_all_preferences, false));
    }
    // With no text to speak there is nothing to play either, so the caller is turned away at once
    // with 403 and no files.
    EXPECT_EQ(last_answer(), "11 403 ");
    int entry = adrbook::rows.new_row(false);
    adrbook::rows.set(entry, adrbook::domain, str(tenant), false, false);
    adrbook::rows.set(entry, adrbook::user, str(caller), false, false);
    adrbook::rows.set(entry, adrbook::number, str("0307777"), false, false);
    // The do-not-call mark on the caller's own entry holds back a number the plan would otherwise
    // dial through its 0* rules.
    adrbook::rows.set(entry, adrbook::dnc, str("true"), false, false);
    {
        outbound_call v(record());
        // Set by hand, because place_call is used directly here, without the start that fills in
        // the extension.
        v.extension = str("100");
        EXPECT_TRUE(v.place_call(str("0307777"), dial_plan_all_preferences, false));
        EXPECT_EQ(T(outbound_phase_text(v.state())), "dncu");
        // Key 1 takes the mark off and confirms.
        v.on_dtmf(str("1"));
        EXPECT_EQ(T(outbound_phase_text(v.state())), "dnc2");
    }
    // The mark is removed from the address book row itself, so it is gone for later calls and not
    // just for this one.
    EXPECT_EQ(T(adrbook::rows.get(entry, adrbook::dnc)), "");
    {
        outbound_call v(record());
        EXPECT_FALSE(v.place_call(str("999"), dial_plan_all_preferences, false));
    }
}

// One key in one state: the state and digits after it.
struct key_case {
    const char* state;
    const char* digits;
    // One key per event is expected. The table's last row sends "12" as a single key, which is
    // logged and leaves both state and digits as they were.
    const char* key;
    const char* state_after;
    const char* digits_after;
};

// Each row is independent: state, digits and PIN are written before the key is sent. A row such as
// enter_pin, 432 + 1 completes 4321 and moves to numw with the digits emptied, while 432 + 9 gives
// wrong_pin.
TEST_F(outbound_call_app_test, every_key_row) {
    legs.set(primary, leg_col::account, caller);
    // Makes 12 an existing extension, so that key 2 after 1 completes it without a pound key.
    add_extension({"12"});
    // Client codes now have three digits: 12 + 3 is accepted at once, while a pound key after 12
    // comes too early and gives wac.
    tenant_set("cmcmode", "3");
    const key_case cases[] = {
        {"notallowed", "", "5", "enter_extension", "5"},
        {"notallowed", "", "#", "notallowed", ""},
        {"dncu", "", "2", "dncu", ""},
        {"enter_extension", "", "9", "enter_extension", "9"},
        {"enter_extension", "1", "2", "enter_pin", ""},
        {"enter_extension", "1", "#", "enter_extension", ""},
        {"enter_pin", "43", "2", "enter_pin", "432"},
        {"enter_pin", "432", "1", "numw", ""},
        {"enter_pin", "432", "9", "wrong_pin", ""},
        {"wrong_pin", "4", "*", "enter_pin", ""},
        {"enter_pin", "4", "A", "enter_pin", "4"},
        {"ap", "43", "2", "ap", "432"},
        {"wap", "432", "1", "wait", "4321"},
        {"ap", "432", "0", "wap", ""},
        {"wap", "4", "*", "ap", ""},
        {"wap", "4", "A", "ap", "4"},
        {"ac", "1", "2", "ac", "12"},
        {"wac", "12", "3", "wait", "123"},
        {"ac", "12", "#", "wac", ""},
        {"ac", "12", "*", "ac", ""},
        {"numw", "", "5", "numw", "5"},
        {"num", "", "*", "num", "*"},
        {"num", "5", "*", "num", ""},
        {"num", "", "#", "num", ""},
        {"busy", "", "7", "num", "7"},
        {"cb1", "", "2", "cb2", ""},
        {"cb1", "", "9", "cb1", ""},
        {"cb2", "", "5", "cb2", "5"},
        {"cb2", "5", "*", "cb2", ""},
        {"cb2", "", "#", "cb2", ""},
        {"connected", "", "9", "connected", "9"},
        {"ringing1", "43", "9", "ringing1", "439"},
        {"wait", "", "1", "wait", ""},
        {"enter_pin", "1", "12", "enter_pin", "1"},
    };
    // i7 is emptied for every row as well; otherwise the wrong entries in the table would add up
    // and reach the limit that ends the call.
    for (const key_case& c : cases) {
        set("is", c.state);
        set("i6", c.digits);
        set("i2", "4321");
        set("i7", "");
        // Only the busy row needs a caller who came in over a trunk; there a digit starts a new
        // number.
        legs.set(primary, leg_col::trunk, str(std::string(c.state) == "busy" ? "1" : ""));
        outbound_call(record()).on_dtmf(str(c.key));
        EXPECT_EQ(get("is"), c.state_after) << c.state << " " << c.digits << " + " << c.key;
        EXPECT_EQ(get("i6"), c.digits_after) << c.state << " " << c.digits << " + " << c.key;
    }
    EXPECT_TRUE(test_log::logged("Received unknown DTMF 12"));
}

TEST_F(outbound_call_app_test, the_third_wrong_pin_ends_the_call) {
    set("is", "enter_pin");
    set("i2", "4321");
    for (int attempt = 1; attempt <= 3; attempt++) {
        // The fourth 1 makes 1111, which is not 4321. In the next round the first key both leaves
        // wrong_pin and counts as a digit, or the round would end one digit short.
        for (const char* k : {"1", "1", "1", "1"}) outbound_call(record()).on_dtmf(str(k));
        if (attempt < 3) {
            EXPECT_EQ(get("is"), "wrong_pin");
            EXPECT_TRUE(calls_fixture::hangups().empty());
        }
    }
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_NE(calls_fixture::hangups()[0].find(" 486 Busy Here"), std::string::npos);
    EXPECT_TRUE(test_log::logged("Extcall: Too many wrong PINs from +15550001"));
    // Access PINs and client codes count alike.
    calls_fixture::hangups().clear();
    set("i7", "");
    set("is", "ap");
    // A pound key with no digits is already a wrong entry, so these are the first and second of
    // three.
    for (int attempt = 0; attempt < 2; attempt++) outbound_call(record()).on_dtmf(str("#"));
    // An empty mode accepts only codes found in the address book, and it has none here, so 9 is
    // refused as the third wrong entry.
    tenant_set("cmcmode", "");
    set("is", "ac");
    set("i6", "9");
    outbound_call(record()).on_dtmf(str("#"));
    EXPECT_EQ(calls_fixture::hangups().size(), 1u);
}

// The caller can leave a running call by keying the PIN. Three digits change nothing; the fourth
// completes 4321, drops the far leg and asks for a new number.
TEST_F(outbound_call_app_test, break_out_and_its_bounded_digits) {
    set("i2", "4321");
    set("is", "connected");
    set("dt", "5000");
    int far = far_leg(t1, 21, 10, "0301");
    for (const char* k : {"4", "3", "2"}) outbound_call(record()).on_dtmf(str(k));
    EXPECT_EQ(get("i6"), "432");
    outbound_call(record()).on_dtmf(str("1"));
    EXPECT_EQ(get("is"), "numw");
    EXPECT_EQ(get("i6"), "");
    EXPECT_EQ(get("dt"), "");
    EXPECT_EQ(T(legs.get(far, leg_col::state)), "terminated");
    // Other keys are collected only up to the PIN's length and one more.
    set("is", "ringing2");
    // The bound is 4 + 1 = 5 digits. The extra one keeps a longer run of keys different from the
    // PIN, and without a bound the text would grow for as long as the caller presses keys.
    for (int i = 0; i < 50; i++) outbound_call(record()).on_dtmf(str("7"));
    EXPECT_EQ(get("i6"), "77777");
    EXPECT_EQ(get("is"), "ringing2");
    // The PIN as the first keys while ringing asks for a new number.
    set("i6", "");
    for (const char* k : {"4", "3", "2", "1"}) outbound_call(record()).on_dtmf(str(k));
    // While ringing the break-out leads to num, not to numw as from a connected call.
    EXPECT_EQ(get("is"), "num");
}

TEST_F(outbound_call_app_test, number_entry_speed_dials_and_automatic_dialling) {
    legs.set(primary, leg_col::account, caller);
    int own = adrbook::rows.new_row(false);
    adrbook::rows.set(own, adrbook::domain, str(tenant), false, false);
    adrbook::rows.set(own, adrbook::user, str(caller), false, false);
    adrbook::rows.set(own, adrbook::speed, str("*12"), false, false);
    adrbook::rows.set(own, adrbook::number, str("0301111"), false, false);
    // No user is set on this row, which makes the entry valid for every account of the tenant.
    int shared = adrbook::rows.new_row(false);
    adrbook::rows.set(shared, adrbook::domain, str(tenant), false, false);
    adrbook::rows.set(shared, adrbook::speed, str("*13"), false, false);
    adrbook::rows.set(shared, adrbook::number, str("0302222"), false, false);
    auto type = [&](const char* keys) {
        // Each key gets a view of its own, as separate events do, so whatever is typed must
        // survive in the record between two keys.
        for (const char* k = keys; *k; k++) outbound_call(record()).on_dtmf(str(*k));
    };
    set("is", "numw");
    set("i6", "");
    type("*12#");
    EXPECT_EQ(get("is"), "noise");
    EXPECT_EQ(get("i3"), "0301111");
    set("is", "num");
    set("i6", "");
    type("*13#");
    EXPECT_EQ(get("i3"), "0302222");
    set("is", "num");
    set("i6", "");
    type("*99#");
    // No entry has this speed dial and no rule fits what is left, so the caller hears an error and
    // stays in the call.
    EXPECT_EQ(get("is"), "error");
    set("is", "num");
    set("i6", "");
    type("*030123#");
    // A star that begins no speed dial is dropped, and 030123 is dialled by the plan.
    EXPECT_EQ(get("i3"), "030123");
    // A calling card dials once its number plan says the number is complete.
    set("iu", std::to_string(card).c_str());
    set("i1", "");
    card_set("autodial", "nanpa");
    set("is", "num");
    set("i6", "");
    type("021255501");
    // Nine digits are still incomplete under this plan; the tenth dials without a pound key.
    EXPECT_EQ(get("is"), "num");
    type("2");
    EXPECT_EQ(get("is"), "noise");
    set("is", "num");
    set("i6", "");
    type("01144");
    // An international number has no known length, so after 01144 a timer is armed instead. When
    // it fires it hands in "#", which ends the number as if the caller had pressed the key.
    EXPECT_TRUE(cobj_has_callback(call, str("send-input")));
    outbound_call(record()).on_callback(str("send-input"), str("#"), primary);
    EXPECT_EQ(get("is"), "noise");
}

TEST_F(outbound_call_app_test, callbacks_of_a_calling_card) {
    set("i1", "500");
    set("is", "cb1");
    outbound_call(record()).on_dtmf(str("1"));
    set("is", "cb2");
    set("i6", "");
    for (const char* k : {"0", "3", "0", "#"}) outbound_call(record()).on_dtmf(str(k));
    // Key 1 schedules the caller's own number and the typed entry the 030 without its pound key,
    // each due in ten seconds. The card's id comes from its extension 500 in i1, as nothing here
    // makes the card the call's account.
    EXPECT_EQ(scheduled, (std::vector<std::string>{std::to_string(card) + " callback 10 +15550001",
                                                   std::to_string(card) + " callback 10 030"}));
    // Each accepted callback also ends the call, so that the line is free when the phone rings.
    EXPECT_EQ(calls_fixture::hangups().size(), 2u);
}

// Three outcomes: complete dials at once, incomplete waits for more digits, and time_out marks
// numbers whose length the plan cannot tell, such as 01144 or 0011612. An empty or unknown plan
// gives incomplete even for ten digits, so such a number needs the pound key.
TEST_F(outbound_call_app_test, number_completion_by_plan) {
    struct {
        const char *text, *plan;
        number_completion expected;
    } cases[] = {
        {"2125550123", "nanpa", number_completion::complete},   {"212555012", "nanpa", number_completion::incomplete},
        {"12125550123", "nanpa", number_completion::complete},  {"1212555012", "nanpa", number_completion::incomplete},
        {"01144", "nanpa", number_completion::time_out},        {"911", "nanpa", number_completion::complete},
        {"211", "nanpa", number_completion::complete},          {"111", "nanpa", number_completion::incomplete},
        {"000", "aus", number_completion::complete},            {"0298765432", "aus", number_completion::complete},
        {"029876543", "aus", number_completion::incomplete},    {"0011612", "aus", number_completion::time_out},
        {"98765432", "aus", number_completion::complete},       {"9876543", "aus", number_completion::incomplete},
        {"123", "row", number_completion::time_out},            {"2125550123", "", number_completion::incomplete},
        {"2125550123", "other", number_completion::incomplete},
    };
    for (const auto& c : cases)
        EXPECT_EQ(number_complete_by_plan(str(c.text), str(c.plan)), c.expected) << c.text << " " << c.plan;
}

TEST_F(outbound_call_app_test, client_codes) {
    int row = adrbook::rows.new_row(false);
    adrbook::rows.set(row, adrbook::domain, str(tenant), false, false);
    adrbook::rows.set(row, adrbook::number, str("+4930123"), false, false);
    adrbook::rows.set(row, adrbook::cmc, str("88"), false, false);
    struct {
        // A mode that is a number asks for exactly that many digits, "#" takes anything including
        // nothing, and the empty mode or "any" looks the code up in the address book, where only
        // 88 exists.
        const char *mode, *code;
        bool valid;
    } cases[] = {{"4", "1234", true}, {"4", "123", false}, {"#", "", true},  {"#", "x", true},
                 {"", "", false},     {"", "88", true},    {"", "77", false}, {"any", "88", true}};
    for (const auto& c : cases) {
        tenant_set("cmcmode", c.mode);
        EXPECT_EQ(client_code_valid(caller, str(c.code)), c.valid) << c.mode << " " << c.code;
    }
    EXPECT_EQ(T(adrbook_client_code(tenant, caller, str("+4930123"))), "88");
    EXPECT_EQ(T(adrbook_client_code(tenant, caller, str("+4930999"))), "");
    adrbook_add_client_code(tenant, caller, str("+4930123"), str("99"));
    // A code that is already there is kept: adding 99 does not replace 88. Only after the column
    // is emptied does the same call write.
    EXPECT_EQ(T(adrbook::rows.get(row, adrbook::cmc)), "88");
    adrbook::rows.set(row, adrbook::cmc, str(), false, false);
    adrbook_add_client_code(tenant, caller, str("+4930123"), str("99"));
    EXPECT_EQ(T(adrbook::rows.get(row, adrbook::cmc)), "99");
    EXPECT_TRUE(test_log::logged("Adding client ID 99 to +4930123"));
}

TEST_F(outbound_call_app_test, far_end_ringing_and_answer) {
    int far = far_leg(t1, 21, 10, "0301");
    set("is", "noise");
    set("i6", "12");
    outbound_call(record()).on_provisional_response(response_of(21, 180), false, str());
    EXPECT_EQ(get("is"), "ringing1");
    EXPECT_EQ(get("state"), "alerting");
    // The keys from before the ringing are dropped, so that a break-out PIN is compared only with
    // what is typed from now on.
    EXPECT_EQ(get("i6"), "");
    outbound_call(record()).on_provisional_response(response_of(21, 180), false, str());
    // A repeated 180 keeps the state, and with it the ringback already playing.
    EXPECT_EQ(get("is"), "ringing1");
    outbound_call(record()).on_provisional_response(response_of(21, 183, true), true, str());
    EXPECT_EQ(get("is"), "ringing2");
    // From here the caller hears the far end's own audio, so the answer names no file.
    EXPECT_EQ(last_answer(), "11 183 ");
    // The trunk setting decides who provides the ringing: "true" keeps the local ringback whatever
    // arrives, "early" follows the header, where inactive and recvonly mean local, and an empty
    // setting ignores the header and takes the far end's audio.
    struct {
        const char *ignore, *early;
        const char* state_after;
    } cases[] = {{"true", "", "ringing1"}, {"early", "inactive", "ringing1"}, {"early", "recvonly", "ringing1"},
                 {"early", "sendrecv", "ringing2"}, {"early", "", "ringing2"}, {"", "inactive", "ringing2"}};
    for (const auto& c : cases) {
        trunks::rows.set(t1, trunks::ignore_18x_sdp, str(c.ignore), false, false);
        set("is", "noise");
        outbound_call(record()).on_provisional_response(response_of(21, 183, true), true, str(c.early));
        EXPECT_EQ(get("is"), c.state_after) << c.ignore << " " << c.early;
    }
    EXPECT_TRUE(test_log::logged("Trunk T1: Ignoring the SDP due to the trunk setting"));
    EXPECT_TRUE(test_log::logged("Trunk T1: P-Early-Media uses local ringback (inactive)"));
    EXPECT_TRUE(test_log::logged("Trunk T1: P-Early-Media uses early media (sendrecv)"));
    set("i5", "60");
    // The 60 in i5 makes the answer arm the hang-up timer that is checked below.
    outbound_call(record()).on_answer(response_of(21, 200));
    EXPECT_EQ(get("is"), "connected");
    EXPECT_EQ(get("state"), "connected");
    EXPECT_EQ(get("sc"), "200");
    EXPECT_TRUE(cobj_has_callback(call, str("hang-up")));
    EXPECT_EQ(T(legs.text(far, leg_col::status_code)), "200");
}

TEST_F(outbound_call_app_test, a_failed_trunk_falls_over_to_the_next_rule_then_number) {
    trunks::rows.set(t1, trunks::failover, str("only_5xx"), false, false);
    int far = far_leg(t1, 21, 10, "0301234");
    set("is", "noise");
    set("i3", "0301234");
    // 503 belongs to the codes this trunk fails over on, so the same number is tried again by the
    // rule after preference 10, which is T2's at 20.
    outbound_call(record()).on_failure_response(503, str("Service Unavailable"), response_of(21, 503), str());
    EXPECT_EQ(get("is"), "noise");
    EXPECT_EQ(get("sc"), "503");
    int next = 0;
    for (int l : cobj_active_legs(call))
        if (T(legs.get(l, leg_col::trunk)) == std::to_string(t2)) next = l;
    // The test stops here if no leg on T2 was found, since the next line would read leg 0.
    ASSERT_NE(next, 0);
    EXPECT_EQ(T(legs.text(next, leg_col::trunk_priority)), "20");
    // A 486 is no failover for only_5xx, and the next number is tried.
    legs.set(far, leg_col::state, str("alerting"));
    set("i3", "0301234 0305555");
    outbound_call(record()).on_failure_response(486, str("Busy Here"), response_of(21, 486), str());
    // The numbers in i3 are separated by blanks and tried in turn; the one that failed is taken
    // off the front.
    EXPECT_EQ(get("i3"), "0305555");
    EXPECT_EQ(get("is"), "noise");
    // Nothing more: the unanswered caller gets the far end's code.
    calls_fixture::hangups().clear();
    legs.set(far, leg_col::dialled_number, str("999"));
    // At preference 20 no rule comes after this one, and 999 is the last number and matches
    // nothing, so both ways of going on are used up.
    legs.set(far, leg_col::trunk_priority, 20);
    set("i3", "999");
    outbound_call(record()).on_failure_response(503, str("Service Unavailable"), response_of(21, 503), str());
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_NE(calls_fixture::hangups()[0].find(" 503 Service Unavailable"), std::string::npos);
    // An answered caller hears busy or error instead.
    set("state", "connected");
    // The caller is connected now, so a code can no longer be sent as the result; the failure is
    // played as a state instead, busy for 486 and error for 503.
    outbound_call(record()).on_failure_response(486, str("Busy Here"), response_of(21, 486), str());
    EXPECT_EQ(get("is"), "busy");
    outbound_call(record()).on_failure_response(503, str("Service Unavailable"), response_of(21, 503), str());
    EXPECT_EQ(get("is"), "error");
    // A response of a leg that is gone changes nothing.
    outbound_call(record()).on_failure_response(503, str("x"), response_of(777, 503), str());
    EXPECT_EQ(get("is"), "error");
}

TEST_F(outbound_call_app_test, hang_ups_and_timers) {
    int far = far_leg(t1, 21, 10, "0301");
    outbound_call(record()).leg_hung_up(primary, primary);
    EXPECT_EQ(get("sc"), "487");
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_NE(calls_fixture::hangups()[0].find(" 487 Busy Here"), std::string::npos);
    calls_fixture::hangups().clear();
    set("is", "ringing1");
    // A far leg that ends while the phone is still ringing does not end the call; in the connected
    // state below it does.
    outbound_call(record()).leg_hung_up(far, primary);
    EXPECT_TRUE(calls_fixture::hangups().empty());
    set("is", "connected");
    outbound_call(record()).leg_hung_up(far, primary);
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_NE(calls_fixture::hangups()[0].find(" 486 Busy Here"), std::string::npos);
    // A cell-phone caller over a trunk hears busy.
    calls_fixture::hangups().clear();
    // A trunk and an account together mark a user who dialled in from outside. That caller is kept
    // in the call and hears busy, from where a new number can be keyed.
    legs.set(primary, leg_col::trunk, str(t1));
    legs.set(primary, leg_col::account, caller);
    outbound_call(record()).leg_hung_up(far, primary);
    EXPECT_EQ(get("is"), "busy");
    outbound_call(record()).on_callback(str("hang-up"), str(), primary);
    // The timer does not cut the line: it enters the state whose message is played first, and the
    // end of that playback hangs up.
    EXPECT_EQ(get("is"), "disconnected");
    EXPECT_TRUE(test_log::logged("Trunk: Disconnect timeout"));
    outbound_call(record()).on_callback(str("odd"), str(), primary);
    EXPECT_TRUE(test_log::logged("Hangup reason: odd"));
    // The view reads the phase from the record in place.
    outbound_call v(record());
    set("is", "connected");
    EXPECT_TRUE(v.relay_hold());
    set("is", "ringing1");
    EXPECT_FALSE(v.relay_hold());
}

std::vector<std::string> star_codes;
void record_star_code(int call, int leg, int account, const str& code) {
    star_codes.push_back(std::to_string(call) + " " + std::to_string(leg) + " " + std::to_string(account) + " " +
                         T(code));
}

TEST_F(outbound_call_app_test, a_cell_phone_caller_goes_back_to_its_menu) {
    int far = far_leg(t1, 21, 10, "0301");
    legs.set(primary, leg_col::trunk, str(t1));
    legs.set(primary, leg_col::account, caller);
    legs.set(primary, leg_col::cell_phone_state, str("confirmed"));
    tenant_set("code_cm", "*95");
    star_codes.clear();
    // Only this test needs the port, so it is provided here and taken back before the checks, not
    // in SetUp.
    starcode_process_code.provide(record_star_code);
    set("is", "connected");
    outbound_call(record()).leg_hung_up(far, primary);
    starcode_process_code.provide(nullptr);
    EXPECT_EQ(star_codes, (std::vector<std::string>{std::to_string(call) + " " + std::to_string(primary) + " " +
                                                    std::to_string(caller) + " *95"}));
    // The call now belongs to another application: its type has changed, and the star code handler
    // received the call, the leg, the account and the tenant's code *95.
    EXPECT_EQ(get("type"), "starcode");
    EXPECT_EQ(get("iu"), std::to_string(caller));
    EXPECT_TRUE(call_log_lines::logged("Go back to cell phone menu"));
}

TEST_F(outbound_call_app_test, a_calling_card_dials_an_internal_account_directly) {
    add_extension({"200"});
    card_set("intern", "true");
    set("iu", std::to_string(card).c_str());
    set("is", "num");
    {
        outbound_call v(record());
        v.dial(str("200"), str());
        // The view lets go of its record once the internal dialling has taken the call over.
        // Otherwise its end would write old values over those the dialling has set.
        EXPECT_EQ(v.cobj_id, 0);
    }
    EXPECT_TRUE(test_log::logged("Extcall: Dialling internal account 200"));
    // The view wrote nothing back: the state is the dialling's.
    EXPECT_EQ(get("is"), "num");
    card_set("intern", "");
    {
        outbound_call v(record());
        v.dial(str("200"), str());
        // Without the setting, 200 is treated as an outside number, and the view keeps its call.
        EXPECT_EQ(v.cobj_id, call);
    }
    // Keyed as the number: the keys, the numbers, the alias and the duration
    // stay as the event found them for the dialling that took the call.
    card_set("intern", "true");
    set("type", "extcall");
    set("iu", std::to_string(card).c_str());
    set("is", "num");
    set("i1", "");
    set("i3", "0301 0302");
    set("i5", "60");
    set("i6", "200");
    outbound_call(record()).on_dtmf(str("#"));
    EXPECT_EQ(get("i1"), "");
    EXPECT_EQ(get("i3"), "0301 0302");
    EXPECT_EQ(get("i5"), "60");
    EXPECT_EQ(get("i6"), "200");
    EXPECT_EQ(get("is"), "num");
}

// Numbers are put together from recordings: 101 is 100 and 1, 200 is 2 and 100, while 2000 has a
// file of its own. Out of range, as with 1000000, nothing is said.
TEST_F(outbound_call_app_test, spoken_numbers) {
    struct {
        int n;
        const char* expected;
    } cases[] = {{0, "$a/bi_0.wav"},
                 {23, "$a/bi_23.wav"},
                 {100, "$a/bi_100.wav"},
                 {101, "$a/bi_100.wav $a/bi_1.wav"},
                 {200, "$a/bi_2.wav $a/bi_100.wav"},
                 {2000, "$a/bi_2000.wav"},
                 {1000000, ""},
                 {-5, "$a/bi_minus.wav $a/bi_5.wav"}};
    for (const auto& c : cases) EXPECT_EQ(T(integer_prompts(c.n, str("en"))), c.expected) << c.n;
    // 23 has a recording but 24 has none, so it is spoken from its text.
    EXPECT_EQ(T(integer_prompts(24, str("en"))), "$s/en/" + T(base64_encode(str("24"), 32768)));
    EXPECT_EQ(T(announce_amount(str("12.05"), str("en"))), "$a/bi_12.wav $a/bi_dot.wav $a/bi_5.wav");
    EXPECT_EQ(T(digit_prompts(str("*1#"))), "$a/bi_star.wav $a/bi_1.wav $a/bi_pound.wav");
    // Characters without a recording are left out, here the slash.
    EXPECT_EQ(T(digit_prompts(str("a/b"))), "$a/bi_a.wav $a/bi_b.wav");
    EXPECT_TRUE(is_number_text(str("+1-2.3#*")));
    // An empty text is not a number, although it holds no wrong character.
    EXPECT_FALSE(is_number_text(str("")));
    EXPECT_FALSE(is_number_text(str("12a")));
}

}  // namespace

}  // namespace outbound_call_app_test
