// The attendant's prompt lists: the greeting chosen by service flags, the
// menu and its entries, the announcement of a chosen extension, the list of
// dial-by-name matches and the callback offer.
#include "config/account_hooks.h"
#include "config/columns/attendants.h"
#include "config/columns/srvflags.h"
#include "config/columns/users.h"
#include "core/format.h"
#include "features/call_handler.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <set>

namespace call_handler_prompts_test {

namespace {

// Compares the attendant's prompt lists, as space-separated text, with the expected files and
// pauses. Most tests go through prompt_of, which stores a phase in the call's record and asks a
// new call_handler for the prompt of that state; pauses and single menu entries are also requested
// directly. Service flags are answered from the set returned here. Within a test the settings
// accumulate, so an expectation can depend on values written several steps earlier and the order
// of the steps matters.
std::set<int>& flags_on() {
    static std::set<int> v;
    return v;
}
str flag_state_of(int account) { return str(flags_on().count(account) ? "true" : "false"); }

class call_handler_prompts_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int call = 0, aa = 0, ext = 0, on = 0, off = 0, caller_leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        flags_on().clear();
        service_flag_state_text.provide(flag_state_of);
        aa = add_account(attendants::rows, "attendants", {"800"});
        ext = add_extension({"101"});
        on = add_account(srvflags::rows, "srvflags", {"day"});
        off = add_account(srvflags::rows, "srvflags", {"night"});
        // Day is on and night is off for every test here; the greeting test needs one of each.
        flags_on().insert(on);
        call = add_call();
        caller_leg = add_leg(call, 7, 0, true);
        cobjs.set(call, cobj_col::primary_leg, caller_leg);
        cobjs.set(call, cobj_col::app_account, aa);
        cobjs.set(call, cobj_col::from, str("<sip:100@example.com>"));
    }
    void TearDown() override {
        service_flag_state_text.provide(nullptr);
        calls_test::TearDown();
    }
    void aa_set(const char* column, const char* value) {
        attendants::rows.set(users::rows.get(aa, users::id).to_int(), column_named(attendants::rows, str(column)), str(value), false, false);
    }
    std::string prompt_of(const char* state) {
        // The phase must be stored before the handler is built, since the handler takes its state
        // from the record.
        cobjs.set(call, cobj_col::app_phase, str(state));
        call_handler v(*cobjs.record(call));
        return test_log::text(v.state_prompt());
    }
};

TEST_F(call_handler_prompts_test, pause_codes) {
    // For 1, 3 and 5 the pauses add up to ten times the digit: 3 gives 20 + 10 and 5 gives 20 + 20
    // + 10. The others are fixed cases: 0 and text that is no number give space5, while an empty
    // gap and 9 give space20.
    struct row { const char* gap; const char* items; } rows[] = {
        {"", "space20"}, {"0", "space5"}, {"1", "space10"}, {"3", "space20 space10"},
        {"5", "space20 space20 space10"}, {"9", "space20"}, {"abc", "space5"},
    };
    for (const row& r : rows) EXPECT_EQ(test_log::text(attendant_pause_prompt(str(r.gap))), r.items) << r.gap;
}

TEST_F(call_handler_prompts_test, greeting_by_service_flags) {
    aa_set("wf1", "recordings/one.wav");
    aa_set("wc1", "night");
    aa_set("wf2", "recordings/two.wav");
    aa_set("wc2", "day");
    // The night flag is off, so the first greeting is passed over and the second, bound to day, is
    // played. The unset def_gap adds space20.
    EXPECT_EQ(prompt_of("welcome"), "recordings/two.wav space20");
    // A leading minus inverts the flag, so this condition now holds. Day is still on as well,
    // which shows that the lower numbered greeting wins.
    aa_set("wc1", "-night");
    aa_set("def_gap", "5");
    EXPECT_EQ(prompt_of("welcome"), "recordings/one.wav space20 space20 space10");
    // An empty condition and an unknown flag name both count as not met, which leaves the default
    // greeting from wavfile.
    aa_set("wc1", "");
    aa_set("wc2", "unknown");
    aa_set("wavfile", "recordings/att1.wav");
    aa_set("def_gap", "x");
    EXPECT_EQ(prompt_of("welcome"), "recordings/att1.wav space5");
    aa_set("wavfile", "");
    EXPECT_EQ(prompt_of("welcome"), "$a/aa_welcome_auto.wav space5");
    // Without the default greeting the pause is still played, so the list is not empty.
    aa_set("play_def", "false");
    EXPECT_EQ(prompt_of("welcome"), "space5");
}

TEST_F(call_handler_prompts_test, menu_entries_and_offers) {
    int row = users::rows.get(aa, users::id).to_int();
    aa_set("prompt_1", "sales");
    aa_set("input_1", "1#");
    aa_set("gap_1", "0");
    // The entry starts with a blank because its pause comes first and is written with a separator.
    // Of the input "1#" only the digit is spoken.
    EXPECT_EQ(test_log::text(attendant_menu_entry_prompt(call, row, 1)),
              " space5 $a/sales.wav $a/bi_1.wav");
    aa_set("prompt_2", "lang");
    aa_set("input_2", "12");
    aa_set("second_lang", "fr");
    aa_set("first_lang", "de");
    // A language entry needs a single key: the input "12" yields no prompt, while "2" below does.
    EXPECT_EQ(test_log::text(attendant_menu_entry_prompt(call, row, 2)), "");
    aa_set("input_2", "2");
    // The offer is for the language the caller is not hearing, spoken in that language. A call in
    // fr, the second language, is offered de; a call in en is offered fr.
    cobjs.set(call, cobj_col::language, str("fr"));
    EXPECT_EQ(test_log::text(attendant_menu_entry_prompt(call, row, 2)),
              "audio_de/bi_for_language.wav audio_de/bi_press_2.wav");
    cobjs.set(call, cobj_col::language, str("en"));
    EXPECT_EQ(test_log::text(attendant_menu_entry_prompt(call, row, 2)),
              "audio_fr/bi_for_language.wav audio_fr/bi_press_2.wav");
    // Empties entry 2, so the full menu below holds the sales entry alone, still with the gap and
    // input set at the start.
    aa_set("prompt_2", "");
    aa_set("name_trigger", "*9");
    aa_set("timeout", "10");
    aa_set("operator", "0 x");
    aa_set("completion", "pound");
    EXPECT_EQ(prompt_of("ask_extension"),
              "$a/aa_enter_extension_number_pound.wav space5 $a/sales.wav $a/bi_1.wav space10 "
              "$a/aa_dial_name_prompt.wav $a/bi_star.wav $a/bi_9.wav space10 $a/aa_general_assistance.wav space20");
    // Turning these three off removes the extension, dial-by-name and assistance announcements
    // with their pauses. The configured menu entry stays.
    aa_set("se", "false");
    aa_set("sd", "false");
    aa_set("sl", "false");
    EXPECT_EQ(prompt_of("ask_extension"), "space5 $a/sales.wav $a/bi_1.wav space20");
}

TEST_F(call_handler_prompts_test, say_name_by_recording_number_or_spelling) {
    // The cell holds the chosen account first and its number second; the rows below vary only how
    // that account is announced.
    cobjs.set_named(call, str("i1"), format_text("%d 101 0", {format_arg_int(ext)}));
    struct row { const char* prompts; std::string expected; } rows[] = {
        {"", "$a/aa_say_extension.wav $a/bi_1.wav $a/bi_0.wav $a/bi_1.wav"},
        {"{\"name\":true}", "$a/aa_say_extension.wav recordings/name" + std::to_string(ext) + ".wav"},
        {"{\"name\":true,\"aaname\":\"number\"}", "$a/aa_say_extension.wav $a/bi_1.wav $a/bi_0.wav $a/bi_1.wav"},
        {"{\"name\":true,\"aaname\":\"none\"}", "$a/aa_say_extension.wav"},
    };
    for (const row& r : rows) {
        type_set(ext, "prompts", r.prompts);
        EXPECT_EQ(prompt_of("say_name"), r.expected) << r.prompts;
    }
    // With account 0 the number is not spelled out either, although 101 is still given: only the
    // introduction remains.
    cobjs.set_named(call, str("i1"), str("0 101 0"));
    EXPECT_EQ(prompt_of("say_name"), "$a/aa_say_extension.wav");
}

TEST_F(call_handler_prompts_test, select_list_nine_at_most_and_stops_at_zero) {
    type_set(ext, "prompts", "{\"name\":true}");
    std::string ids;
    // Ten matches, one more than the keys 1 to 9 can select. Key 0 is then offered for more, after
    // the ninth entry.
    for (int i = 0; i < 10; i++) ids += (i ? " " : "") + std::to_string(ext);
    cobjs.set_named(call, str("i6"), str(ids.c_str()));
    std::string list = prompt_of("select_name");
    EXPECT_NE(list.find("$a/bi_press_9.wav $a/aa_more_info.wav $a/bi_press_0.wav space50"), std::string::npos) << list;
    size_t count = 0;
    // Each entry contains aa_for.wav once, so counting that name counts the entries read out.
    for (size_t at = list.find("aa_for.wav"); at != std::string::npos; at = list.find("aa_for.wav", at + 1)) count++;
    EXPECT_EQ(count, 9u);
    // The 0 in the middle ends the list: the match after it is not announced, and no key for more
    // is offered.
    cobjs.set_named(call, str("i6"), format_text("%d 0 %d", {format_arg_int(ext), format_arg_int(ext)}));
    EXPECT_EQ(prompt_of("select_name"),
              "$a/aa_for.wav recordings/name" + std::to_string(ext) + ".wav $a/bi_press_1.wav space50");
}

TEST_F(call_handler_prompts_test, callback_offer_names_the_outcome) {
    cobjs.set_named(call, str("i1"), format_text("%d 101 0", {format_arg_int(ext)}));
    type_set(ext, "mb_enable", "false");
    // The phase picks the opening: ask_cb says busy, ask_cb2 below says no answer. The second case
    // also has a mailbox, and its list includes the offer to leave a message.
    EXPECT_EQ(prompt_of("ask_cb"), "$a/aa_busy_callback.wav space10 $a/aa_receive_callback.wav space50");
    type_set(ext, "mb_enable", "true");
    EXPECT_EQ(prompt_of("ask_cb2"),
              "$a/aa_no_answer.wav space10 $a/aa_receive_callback.wav $a/aa_leave_message.wav space50");
}

TEST_F(call_handler_prompts_test, own_address_is_spoken_by_bytes) {
    std::string list = prompt_of("say_ip");
    // The address depends on the machine running the test, so only the opening file and the
    // closing pause are compared. Finding the name at position 0 means the list starts with it.
    EXPECT_EQ(list.rfind("$a/aa_your_ip_is.wav", 0), 0u) << list;
    EXPECT_EQ(list.substr(list.size() - 7), "space50");
}

}  // namespace

}  // namespace call_handler_prompts_test
