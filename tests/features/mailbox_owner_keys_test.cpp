// The owner's keys in the mailbox: PIN entry and its limit, the main and room
// menus with star codes, the choice of greeting, the change of PIN kept out of
// the logs, the playback rate and the keys on a message (delete, call back,
// save), and passing messages on and composing them.
#include "features/voicemail/mailbox_call.h"
#include "features/voicemail/mailbox_engine.h"
#include "features/voicemail/voicemail_messages.h"
#include "calls/call_callbacks.h"
#include "calls/call_dtmf.h"
#include "calls/call_phases.h"
#include "calls/call_recording.h"
#include "calls/extension_calls.h"
#include "config/account_settings.h"
#include "config/columns/extlog.h"
#include "config/columns/hunts.h"
#include "config/columns/messages.h"
#include "config/moh_prompts.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/file.h"
#include "sip/call_port_interface.h"
#include "storage/table.h"
#include "tests/calls/cdr_test_util.h"
#include "tests/calls/transfer_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace mailbox_owner_keys_test {

namespace {

using cdr_test::text;

// Collects the file list of each answer the mailbox sends, oldest first, so a test reads the
// latest prompts with back(). The vector is static and outlives a test, which is why SetUp empties
// it.
std::vector<std::string>& played() {
    static std::vector<std::string> v;
    return v;
}
void record_respond(const call_port_answer& a) { played().push_back(text(a.files)); }
// Accepts each recording without making any audio, so the recording states can be walked through
// with keys alone.
bool record_start(const str&, const recording_request&) { return true; }
// The account that owner_cell gives for its one known number. While it is 0, or for a different
// number, the lookup finds nobody.
int cell_owner = 0;
int owner_cell(int, const str& number) { return number == "4915112345" ? cell_owner : 0; }

class mailbox_owner_keys_test : public transfer_test {
protected:
    // The helpers below read call at the moment they run, so a test that assigns a new call
    // redirects keys, state and is to it.
    int owner = 0, caller = 0, call = 0, leg = 0;
    // Builds a mailbox call made by the owner from extension 101: iu names the account whose
    // mailbox is open, leg the phone leg the keys come from. The base fixture must be set up
    // first, because the accounts, the call and the leg are made with its helpers.
    void SetUp() override {
        transfer_test::SetUp();
        cdr_test::zones_load();
        voicemail_messages_start();
        played().clear();
        call_port_respond.provide(record_respond);
        call_port_record_start.provide(record_start);
        mailbox_pin_entry.provide(mailbox_call_takes_pin);
        owner = add_extension({"101"});
        caller = add_extension({"100"});
        call = add_call("mailbox");
        leg = add_leg(call, 40, owner, true);
        set_cell(call, "leg", std::to_string(leg).c_str());
        set_cell(call, "iu", std::to_string(owner).c_str());
        set_cell(call, "from", "<sip:101@example.com>");
        set_cell(call, "lang", "en");
        set_leg(leg, "cid", "leg-1@pbx");
    }
    // The hooks are global, so they are taken back here to stop a later test from reaching this
    // one's functions. Clearing the prompt registry brings back the older forwarding menu after a
    // test that called newer_menu. The callbacks of the call go before the base fixture is torn
    // down.
    void TearDown() override {
        call_port_record_start.provide(nullptr);
        mailbox_pin_entry.provide(nullptr);
        account_by_cell_number.provide(nullptr);
        prompt_registry_clear();
        cobj_clear_callbacks(call, true);
        transfer_test::TearDown();
    }
    // Adds an unheard message to the owner's mailbox and returns its row. The callid is built from
    // the row number, so two messages of one test never share it.
    int message(const char* type = "vmail", const char* from = "<sip:100@example.com>", const char* meta = "") {
        int m = messages::rows.new_row(false);
        messages::rows.set(m, messages::user, str(owner), false, true);
        messages::rows.set(m, messages::type, str(type), false, true);
        messages::rows.set(m, messages::new_, str("true"), false, true);
        messages::rows.set(m, messages::from, str(from), false, true);
        messages::rows.set(m, messages::meta, str(meta), false, true);
        messages::rows.set(m, messages::callid, str(("c" + std::to_string(m) + "@pbx").c_str()), false, true);
        messages::rows.set(m, messages::start, usec_time::now().to_text(), true, true);
        return m;
    }
    // Presses the keys one at a time, each through a fresh mailbox_call on the same call row.
    // Nothing survives from one key to the next except what is stored outside that object, as in a
    // real call where each digit is an event of its own.
    void keys(const char* k) {
        for (; *k; k++) {
            mailbox_call v(*cobjs.record(call));
            v.handle_dtmf(str(*k));
        }
    }
    // Jumps to a state by writing the cell directly instead of pressing the keys that lead there.
    // Cells such as i1, i2 and i5 are not prepared by this, so a test that depends on them sets
    // them itself.
    void state(const char* s) { set_cell(call, "is", s); }
    std::string is() { return cell(call, "is"); }
    // Makes m the current message and the sole entry of the queue: for row 7, i1 becomes "7:1" and
    // i4 becomes "7". With one entry, taking the message off leaves i1 empty.
    void queue(int m) {
        set_cell(call, "i1", (std::to_string(m) + ":1").c_str());
        set_cell(call, "i4", std::to_string(m).c_str());
    }
    std::string msg(int m, const char* column) { return text(messages::rows.get(m, column_named(messages::rows, str(column)))); }
    // Looks for the dialling in the log. The words after the number make the match exact, so a
    // line for *55*1 does not count as *55. Earlier lines still match, so a check that nothing was
    // dialled has to come before the key that dials.
    static bool dialled(const std::string& number) {
        for (const std::string& line : test_log::texts())
            if (line.find("Dial number " + number + " from user") != std::string::npos) return true;
        return false;
    }
    static bool logged_anywhere(const std::string& fragment) {
        for (const std::string& line : test_log::texts())
            if (line.find(fragment) != std::string::npos) return true;
        return false;
    }
    // The texts of the owner's activity log with the leg's source address.
    std::vector<std::string> activity() {
        // Joins text and address as "text @address". A leg without a source address yields a line
        // that ends in "@".
        std::vector<std::string> out;
        for (int row : extlog::rows.find_all(extlog::u, str(owner)))
            out.push_back(text(extlog::rows.get(row, extlog::m)) + " @" + text(extlog::rows.get(row, extlog::a)));
        return out;
    }
    // Switches the mailbox to the newer forwarding menu by registering the prompt mb_to_move2,
    // after which key 6 leads to move_mb2 instead of move_mailbox. The file has to exist before
    // the registration, which looks for it; its content plays no part in these tests.
    void newer_menu() {
        create_directory(str("audio_en"));
        write_file(str("RIFF"), str("audio_en/mb_to_move2.wav"));
        prompt_register_if_present(str("mb_to_move2"), str("en"));
    }
};

// ---- PIN entry ----

TEST_F(mailbox_owner_keys_test, pin_entry_cases) {
    struct row {
        const char* pin;
        const char* keys;
        const char* state;
        const char* failures;
    } rows[] = {
        {"1234", "1234", "menu", "0"},        // the fourth right digit logs in without pound
        {"1234", "1235", "wrong_pin", "1"},   // a wrong fourth digit fails at once
        {"1234", "123#", "wrong_pin", "1"},   // so does pound after three digits
        {"1234", "12*1234", "menu", "0"},     // star starts the entry again
        {"", "#", "wrong_pin", "1"},          // no PIN: never a login
        {"", "*", "wrong_pin", "1"},
        {"", "A", "wrong_pin", "1"},
    };
    // With a limit of 3, the single failure a row can cause stays below it, so the rows end in
    // wrong_pin and not in a hangup.
    tenant_set("mb_fail_count", "3");
    for (const row& r : rows) {
        type_set(owner, "mb_pin", r.pin);
        // A row that logs in leaves the signed-in mark on the call, and the next row must start
        // without it.
        cobjs.clear_cell(call, cobj_col::mailbox_signed_in);
        set_cell(call, "i6", "0");
        set_cell(call, "i2", "");
        state("ask_pin");
        keys(r.keys);
        EXPECT_EQ(is(), r.state) << r.pin << " " << r.keys;
        EXPECT_EQ(cell(call, "i6"), r.failures) << r.keys;
        // The typed digits are gone after a login as well as after a failure, so the next entry
        // starts from nothing.
        EXPECT_EQ(cell(call, "i2"), "") << r.keys;
    }
    // mb_fail_count 3: three wrong entries play the prompt, the fourth clears.
    type_set(owner, "mb_pin", "1234");
    set_cell(call, "i6", "0");
    state("wait_pin");
    // Each round types four wrong digits, which fail at the fourth, and then pound to get from
    // wrong_pin back to the entry. Pound itself must not count as a failure, or the hangup would
    // come before the fourth wrong PIN.
    for (int i = 0; i < 3; i++) {
        keys("0000");
        EXPECT_EQ(is(), "wrong_pin");
        keys("#");
    }
    EXPECT_TRUE(hangups().empty());
    keys("0000");
    EXPECT_TRUE(hung(std::to_string(call) + " 486 Busy Here"));
    EXPECT_TRUE(said("User 101@example.com failed 3 times trying to access the mailbox"));
}

TEST_F(mailbox_owner_keys_test, no_key_after_a_pin_digit_is_wrong_without_counting) {
    type_set(owner, "mb_pin", "1234");
    state("ask_pin");
    set_cell(call, "i6", "1");
    // A single digit is too short to be judged, so it starts the nopin timer. The test fires that
    // event by hand below instead of waiting, and i6 must stay at the 1 set before.
    keys("1");
    EXPECT_TRUE(cobj_has_callback(call, str("nopin")));
    {
        mailbox_call v(*cobjs.record(call));
        mailbox_timer_event(v, str("nopin"));
    }
    EXPECT_EQ(is(), "wrong_pin");
    EXPECT_EQ(cell(call, "i6"), "1");
}

// ---- menus ----

TEST_F(mailbox_owner_keys_test, main_menu_keys) {
    struct row {
        const char* key;
        const char* state;
        const char* digits;
    } rows[] = {{"1", "read_messages", ""}, {"2", "pin_greet", ""},  {"3", "name_prerec", ""},
                {"4", "greet_prerec", ""}, {"5", "rec1", ""},         {"9", "greet_list", ""},
                {"8", "menu", ""},         {"*", "starcode", "*"},   {"7", "menu", ""}};
    for (const row& r : rows) {
        state("menu");
        // The star row leaves "*" in i2 as the start of a code, which would otherwise stand in
        // front of the next row's key.
        set_cell(call, "i2", "");
        keys(r.key);
        EXPECT_EQ(is(), r.state) << r.key;
        EXPECT_EQ(cell(call, "i2"), r.digits) << r.key;
    }
    // Key 8 dials code_cm only from the owner's own number.
    tenant_set("code_cm", "*66");
    // From here the lookup can find the owner, but only for 4915112345. The first 8 comes from 101
    // and dials nothing; the second, after the change of the from cell, dials *66.
    cell_owner = owner;
    account_by_cell_number.provide(owner_cell);
    state("menu");
    keys("8");
    EXPECT_FALSE(dialled("*66"));
    set_cell(call, "from", "<sip:4915112345@example.com>");
    keys("8");
    EXPECT_TRUE(dialled("*66"));
}

// In a hotel room the room_menu setting replaces the owner's main menu: key 2 no longer opens the
// PIN change, and key 3 dials the configured 100 instead of going to name_prerec. Key 1 still
// reads messages.
TEST_F(mailbox_owner_keys_test, room_menu_of_a_hotel_room) {
    type_set(owner, "euse", "hotel");
    tenant_set("room_menu", "{\"3\":{\"number\":\"100\"}}");
    state("menu");
    keys("2");
    EXPECT_EQ(is(), "menu");
    keys("1");
    EXPECT_EQ(is(), "read_messages");
    state("menu");
    EXPECT_FALSE(dialled("100"));
    keys("3");
    EXPECT_TRUE(dialled("100"));
}

TEST_F(mailbox_owner_keys_test, star_codes_from_the_menu) {
    tenant_set("code_rec", "*55");
    state("menu");
    // The first star opens starcode. The second comes when the digits so far are *55, equal to
    // code_rec, so it is taken as part of the number. Pound ends the entry and is not dialled,
    // which leaves *55*1.
    keys("*55*1#");
    EXPECT_TRUE(dialled("*55*1"));
    // A star that does not follow code_rec goes back to the menu.
    call = add_call("mailbox");
    leg = add_leg(call, 41, owner, true);
    set_cell(call, "leg", std::to_string(leg).c_str());
    set_cell(call, "iu", std::to_string(owner).c_str());
    state("menu");
    // Here the second star finds *4, which is not code_rec, so it cancels the code.
    keys("*4*");
    EXPECT_EQ(is(), "menu");
}

TEST_F(mailbox_owner_keys_test, greeting_choice) {
    struct row {
        const char* key;
        const char* prompts;
        const char* state;
    } rows[] = {
        {"0", "{\"greeting\":\"\",\"mbname\":\"name\"}", "menu"},
        {"3", "{\"greeting\":\"3\",\"mbname\":\"name\"}", "menu"},
        {"9", "{\"greeting\":\"\",\"mbname\":\"none\"}", "menu"},
        {"7", "{\"greeting\":\"\",\"mbname\":\"none\"}", "greet_list"},
        {"*", "{\"greeting\":\"\",\"mbname\":\"none\"}", "menu"},
    };
    set_leg(leg, "source", "127.0.0.5");
    // The setting is carried from row to row. Key 7 is no choice and star only leaves the list, so
    // both rows expect what key 9 stored, and only the first three rows add a line to the activity
    // log.
    for (const row& r : rows) {
        state("greet_list");
        keys(r.key);
        EXPECT_EQ(text(account_setting(owner, str("prompts"))), r.prompts) << r.key;
        EXPECT_EQ(is(), r.state) << r.key;
    }
    std::vector<std::string> expected = {"Mailbox use name greeting @127.0.0.5",
                                         "Mailbox set personal greeting @127.0.0.5",
                                         "Mailbox use anonymous greeting @127.0.0.5"};
    EXPECT_EQ(activity(), expected);
}

TEST_F(mailbox_owner_keys_test, name_and_greeting_choices) {
    struct row {
        const char* state;
        const char* key;
        const char* next;
        const char* prompts;
    } rows[] = {
        {"name_postrec", "2", "menu", "{\"name\":true}"},
        {"name_play", "4", "menu", "{\"name\":false}"},
        {"name_play", "*", "name_postrec", "{\"name\":false}"},
        {"name_postrec", "*", "menu", "{\"name\":false}"},
        {"greet_postrec", "2", "menu", "{\"greeting\":\"1\",\"name\":false}"},
        {"greet_play", "#", "greet_postrec", "{\"greeting\":\"1\",\"name\":false}"},
        {"name_greet", "1", "name_prerec", "{\"greeting\":\"1\",\"name\":false}"},
    };
    // The rows build on each other and must keep their order: the name flag set by the first row
    // is cleared by the second, and the greeting saved in the fifth row is still there in the
    // last. Star and pound move between states without touching the setting.
    for (const row& r : rows) {
        state(r.state);
        keys(r.key);
        EXPECT_EQ(is(), r.next) << r.state << " " << r.key;
        EXPECT_EQ(text(account_setting(owner, str("prompts"))), r.prompts) << r.state << " " << r.key;
    }
    // Key 4 after the recording drops the personal1 entry, while the chosen greeting stays "1".
    type_set(owner, "prompts", "{\"greeting\":\"1\",\"personal1\":true}");
    state("greet_postrec");
    keys("4");
    EXPECT_EQ(text(account_setting(owner, str("prompts"))), "{\"greeting\":\"1\"}");
}

// The tenant's length applies if set, otherwise the system's. With a system length of 6, 56789
// keeps waiting and 567890 goes on to pin_verify without pound.
TEST_F(mailbox_owner_keys_test, new_pin_by_its_length) {
    struct row {
        const char* tenant_size;
        const char* system_size;
        const char* typed;
        const char* state;
    } rows[] = {
        {"4", "", "5678", "pin_verify"},   // the fourth digit verifies at once
        {"", "", "5678", "pin_enter"},     // no length: pound is needed
        {"", "", "567#", "pin_enter"},     // and at least four digits
        {"", "", "5678#", "pin_verify"},
        {"", "6", "56789", "pin_enter"},
        {"", "6", "567890", "pin_verify"},
    };
    for (const row& r : rows) {
        tenant_set("mb_pinsize", r.tenant_size);
        ctrl_write_registry(setting_mb_pinsize, str(r.system_size), false);
        // The typed digits are not cleared between rows, so the first digit from pin_greet has to
        // begin a new entry. If the 5678 of the second row were kept, the third row's 567# would
        // be long enough to pass.
        state("pin_greet");
        keys(r.typed);
        EXPECT_EQ(is(), r.state) << r.tenant_size << " " << r.system_size << " " << r.typed;
    }
    ctrl_write_registry(setting_mb_pinsize, str("4"), false);
    tenant_set("mb_pinsize", "");
    type_set(owner, "mb_pin", "1234");
    state("pin_greet");
    // With a length of 4, the digit 3 already opens pin_verify, so a caller who still presses
    // pound sends it there. It must neither save nor cancel: star afterwards keeps 1234, and in
    // the second run 1 afterwards saves 9713.
    keys("9713#*");
    EXPECT_EQ(text(account_setting(owner, str("mb_pin"))), "1234");   // star keeps the old PIN
    // Empties the log so that the searches below see only the second entry.
    log_buffer_global().records.clear();
    set_leg(leg, "id", "40");
    state("pin_greet");
    // Each digit goes through the port's DTMF handler as well as the mailbox, since the PIN could
    // leak from either. The leg's id was set to 40 above so that the handler finds this leg.
    for (const char* k : {"9", "7", "1", "3", "#", "1"}) {
        port_dtmf_received(str("40"), str(k));
        keys(k);
    }
    EXPECT_EQ(text(account_setting(owner, str("mb_pin"))), "9713");
    EXPECT_EQ(is(), "menu");
    EXPECT_EQ(cell(call, "i2"), "");
    ASSERT_FALSE(activity().empty());
    EXPECT_EQ(activity().back(), "Mailbox set new PIN @");
    EXPECT_FALSE(logged_anywhere("9713"));
    // A log line for each digit would give the PIN away even if the whole number never appeared,
    // so single digits and the leg's key history are checked too.
    EXPECT_FALSE(logged_anywhere("DTMF 9"));
    EXPECT_EQ(leg_cell(leg, "dtmfhist"), "");
}

// ---- listening ----

TEST_F(mailbox_owner_keys_test, playback_rate_keys) {
    // The rate starts at 1 in each row. Key 3 goes up (1, 2, 3) and key 1 goes down, skipping 0
    // (1, -1, -2), because 0 is the value key 2 switches to and back from. In "13" the rate goes
    // from 1 to -1 and then straight to 2, not back to 1.
    struct row {
        const char* keys;
        const char* rate;
    } rows[] = {{"3", "2"}, {"33", "3"}, {"1", "-1"}, {"11", "-2"}, {"2", "0"}, {"22", "1"}, {"13", "2"}};
    int m = message();
    for (const row& r : rows) {
        queue(m);
        state("read_content");
        set_cell(call, "i5", "1");
        keys(r.keys);
        EXPECT_EQ(cell(call, "i5"), r.rate) << r.keys;
        EXPECT_EQ(is(), "read_content");
    }
    // The rate keys belong to read_content; in read_short key 2 changes neither rate nor state.
    state("read_short");
    set_cell(call, "i5", "1");
    keys("2");
    EXPECT_EQ(cell(call, "i5"), "1");
    EXPECT_EQ(is(), "read_short");
}

TEST_F(mailbox_owner_keys_test, delete_call_back_and_save_keys) {
    // 7: popped and flagged, then the deleted prompt.
    int m = message();
    queue(m);
    state("next_message");
    keys("7");
    EXPECT_EQ(is(), "message_deleted");
    EXPECT_EQ(cell(call, "i1"), "");
    // Deleting only marks the row, so the message still exists and can be saved in the next step.
    EXPECT_EQ(msg(m, "urgent"), "deleted");
    // 9: the flag goes, the message is heard, the queue moves on.
    queue(m);
    state("read_short");
    keys("9");
    EXPECT_EQ(msg(m, "urgent"), "");
    EXPECT_EQ(msg(m, "new"), "false");
    EXPECT_EQ(is(), "menu");
    // 8: the meta callback number wins over the sender.
    int cb = message("vmail", "<sip:100@example.com>", "{\"callback\":\"4711\"}");
    queue(cb);
    state("read_content");
    keys("8");
    EXPECT_EQ(is(), "call_back");
    // The number waits in i2 until key 1 confirms it; key 8 alone does not dial.
    EXPECT_EQ(cell(call, "i2"), "4711");
    keys("1");
    EXPECT_TRUE(dialled("4711"));
    EXPECT_EQ(msg(cb, "urgent"), "callback");
}

TEST_F(mailbox_owner_keys_test, call_back_rules) {
    // The call now comes in over a trunk, where a call back is allowed to the four-digit number
    // but refused for the six-digit one. A refused key 8 leaves the state at read_short.
    int trunk_leg = add_leg(call, 42, 0, true);
    set_leg(trunk_leg, "trunk", "3");
    set_cell(call, "leg", std::to_string(trunk_leg).c_str());
    struct row {
        const char* from;
        const char* meta;
        const char* state;
    } rows[] = {
        {"<sip:123456@example.com>", "", "read_short"},   // six digits over a trunk
        {"<sip:1234@example.com>", "", "call_back"},
        {"<sip:anna@example.com>", "", "read_short"},     // not a number text
    };
    for (const row& r : rows) {
        int m = message("vmail", r.from, r.meta);
        queue(m);
        state("read_short");
        keys("8");
        EXPECT_EQ(is(), r.state) << r.from;
    }
    // "delete" true: the confirmed call back deletes the message (the purge
    // on leaving the mailbox removes the row).
    int m = message("vmail", "<sip:1234@example.com>", "{\"delete\":true}");
    queue(m);
    state("call_back");
    // The test enters call_back directly, so it stores the number that key 8 would have left in
    // i2.
    set_cell(call, "i2", "1234");
    keys("1");
    EXPECT_TRUE(dialled("1234"));
    EXPECT_FALSE(messages::rows.exists(m));
}

TEST_F(mailbox_owner_keys_test, help_offers_forwarding_except_in_a_hotel_room) {
    int m = message();
    struct row {
        const char* euse;
        bool offers_six;
    } rows[] = {{"", true}, {"hotel", false}};
    for (const row& r : rows) {
        type_set(owner, "euse", r.euse);
        queue(m);
        state("next_message");
        keys("0");
        EXPECT_EQ(is(), "next_message");
        // In a hotel room the help leaves out the forwarding prompt, yet key 6 itself keeps
        // working, as the check below shows for both rows.
        EXPECT_EQ(played().back().find("mb_to_move.wav") != std::string::npos, r.offers_six) << r.euse;
        EXPECT_NE(played().back().find("mb_to_save.wav"), std::string::npos);
        keys("6");
        EXPECT_EQ(is(), "move_mailbox") << r.euse;
    }
}

// ---- forwarding and composing ----

TEST_F(mailbox_owner_keys_test, older_menu_takes_the_first_account_the_digits_name) {
    int twelve = add_extension({"12"});
    add_extension({"123"});
    int m = message();
    queue(m);
    state("move_mailbox");
    // Without the newer prompt the digits are compared after each key. As soon as they read 12 an
    // account matches and the confirmation follows, although 123 exists too; no pound is needed.
    keys("12");
    EXPECT_EQ(is(), "move_confirm");
    EXPECT_EQ(cell(call, "i2"), "12");
    // Key 1 moves the message by changing the owner of the same row, so no second message is made.
    keys("1");
    EXPECT_EQ(msg(m, "user"), std::to_string(twelve));
    EXPECT_EQ(msg(m, "type"), "vmail");
    EXPECT_EQ(played().back(), "audio_en/mb_moving.wav");
    state("move_mailbox");
    set_cell(call, "i2", "");
    // No account is named 9, so the entry stays open until pound ends it, and the caller may then
    // try another number.
    keys("9#");
    EXPECT_EQ(played().back(), "audio_en/mb_move_noexist.wav");
    EXPECT_EQ(is(), "move_mailbox");
}

TEST_F(mailbox_owner_keys_test, copy_to_a_hunt_group_reaches_its_members) {
    int twelve = add_extension({"12"});
    int other = add_extension({"123"});
    int group = add_account(hunts::rows, "hunts", {"200"});
    // The group's members are listed by extension number. The copy goes to each of them as a
    // message of its own, one per mailbox.
    type_set(group, "st1_ext", "12");
    type_set(group, "st2_ext", "123");
    int m = message();
    queue(m);
    state("move_mailbox");
    keys("200");
    EXPECT_EQ(is(), "move_confirm");
    keys("3");
    EXPECT_EQ(is(), "move_mailbox");   // a further target
    EXPECT_EQ(cell(call, "i2"), "");
    EXPECT_EQ(messages::rows.find_all(messages::user, str(twelve)).size(), 1u);
    EXPECT_EQ(messages::rows.find_all(messages::user, str(other)).size(), 1u);
    EXPECT_EQ(msg(m, "user"), std::to_string(owner));   // a copy keeps the original
}

TEST_F(mailbox_owner_keys_test, newer_menu_move_and_copy) {
    newer_menu();
    int target = add_extension({"123"});
    int m = message();
    queue(m);
    state("read_content");
    keys("6");
    EXPECT_EQ(is(), "move_mb2");
    // cc1: a copy to 123, announced by its number; the queue keeps the message.
    keys("2123#");
    EXPECT_EQ(is(), "cc1");
    EXPECT_EQ(messages::rows.find_all(messages::user, str(target)).size(), 1u);
    EXPECT_EQ(played().back(),
              "audio_en/mb_copied.wav audio_en/bi_to.wav audio_en/aa_extension.wav audio_en/bi_1.wav "
              "audio_en/bi_2.wav audio_en/bi_3.wav");
    keys("99#");
    EXPECT_EQ(played().back(), "audio_en/aa_not_existing.wav");
    keys("#");
    EXPECT_EQ(is(), "menu");   // pound without digits for a voicemail
    // mm1: a move to 123.
    queue(m);
    state("move_mb2");
    keys("1123#");
    EXPECT_EQ(is(), "mm1");
    EXPECT_EQ(msg(m, "user"), std::to_string(target));
    EXPECT_EQ(cell(call, "i1"), "");
    EXPECT_EQ(cell(call, "i2"), "");
    // An unknown target leads to mm2.
    int other = message();
    // Queued afresh because the move before took its message off the queue.
    queue(other);
    state("mm1");
    keys("77#");
    EXPECT_EQ(is(), "mm2");
}

TEST_F(mailbox_owner_keys_test, composing_a_message) {
    newer_menu();
    int target = add_extension({"12"});
    int m = message("msg");
    // Only i4 names the recorded message at this point. Pound in rec2 puts it into the queue as
    // "m:1", which lets the forwarding menu treat it like a received one.
    set_cell(call, "i4", std::to_string(m).c_str());
    state("rec2");
    keys("#");
    EXPECT_EQ(is(), "move_mb2");
    EXPECT_EQ(cell(call, "i1"), std::to_string(m) + ":1");
    // Key 1 moves to 12. The row turns from msg into vmail and stays unheard, so the recipient
    // gets it as a new voicemail.
    keys("112#");
    EXPECT_EQ(msg(m, "type"), "vmail");
    EXPECT_EQ(msg(m, "user"), std::to_string(target));
    EXPECT_EQ(msg(m, "new"), "true");
    {
        mailbox_call v(*cobjs.record(call));
        // The confirmation prompts advance by their end and not by a key, so the test reports the
        // end of playback twice: mm1 to mm3, then mm3 to the menu.
        mailbox_playback_ended(v);   // mm1 -> mm3
    }
    EXPECT_EQ(is(), "mm3");
    {
        mailbox_call v(*cobjs.record(call));
        mailbox_playback_ended(v);
    }
    EXPECT_EQ(is(), "menu");
    EXPECT_TRUE(messages::rows.exists(m));
    // Star in the forwarding menu drops a composed message.
    int draft = message("msg");
    queue(draft);
    state("move_mb2");
    keys("*");
    EXPECT_EQ(is(), "menu");
    // The draft was never given to a recipient, so leaving removes its row. The message sent
    // before stays, since it now belongs to extension 12.
    EXPECT_FALSE(messages::rows.exists(draft));
}

TEST_F(mailbox_owner_keys_test, star_during_a_comment_leaves_none) {
    int m = message();
    queue(m);
    state("move_rec1");
    // Pound ends the comment and stores a reference to it in the message. Star in move_rec2 then
    // has to clear that cell before going to move_confirm, or the message would be passed on with
    // a comment the caller rejected.
    keys("#");
    EXPECT_EQ(is(), "move_rec2");
    EXPECT_NE(msg(m, "comment"), "");
    keys("*");
    EXPECT_EQ(msg(m, "comment"), "");
    EXPECT_EQ(is(), "move_confirm");
}

}  // namespace

}  // namespace mailbox_owner_keys_test
