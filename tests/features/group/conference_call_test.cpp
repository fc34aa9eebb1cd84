// Conference calls on the control thread: the entry dialogue (PINs, languages,
// admission, prompts), the room (media room numbers, policies, leaving), the
// keypad commands and the small operations of the web side, with the call
// port's answers, music and mute commands recorded.
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_port_glue.h"
#include "calls/call_prompts.h"
#include "config/columns/conferences.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/mohs.h"
#include "config/columns/recs.h"
#include "config/columns/schedules.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "calls/conference_mixer.h"
#include "core/file.h"
#include "features/group/conference_call.h"
#include "storage/disk_table.h"
#include "media/media_event_handlers.h"
#include "sip/call_port_interface.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace conference_call_test {

namespace {

// The tests put calls straight into the call table, often with phase, role and room key already
// written, then drive conference_call views over the records and read the resulting cells by name.
// SetUp hooks the call port's answers and music and the account websocket to lambdas that append
// to static lists; it empties those lists first, and TearDown withdraws the hooks. Hangups are
// collected by the shared calls fixture, so a test that counts them after several steps clears
// them itself. Calls left in the table can count as members of a room, which is why table-driven
// tests usually clear it before each row.
struct answer {
    std::string port, files, conference;
    bool moderator, notify_end;
};
std::vector<answer>& answers() {
    static std::vector<answer> v;
    return v;
}
// The port's third argument is not recorded, so a test can check only the key, source, step and
// target of a music command.
struct music {
    std::string port, source;
    int step, target;
};
std::vector<music>& musics() {
    static std::vector<music> v;
    return v;
}
std::vector<std::string>& websocket() {
    static std::vector<std::string> v;
    return v;
}

class conference_call_test : public calls_test {
protected:
    // A member of the fixture, so it exists before SetUp runs and until after TearDown has
    // finished.
    call_log_lines::scope call_log_scope;
    // The account of conference 800. conf() writes to it, and add_conference_call() uses it when
    // no other account is given.
    int conference = 0;

    void SetUp() override {
        calls_test::SetUp();
        answers().clear();
        musics().clear();
        websocket().clear();
        // The texts are copied into std::string, so the record does not depend on the answer
        // object after the call returns.
        call_port_respond.provide([](const call_port_answer& a) {
            answers().push_back({test_log::text(a.port_key), test_log::text(a.files), test_log::text(a.conference),
                                 a.moderator, a.notify_end});
        });
        call_port_set_music.provide([](const str& key, const str& source, const str&, int step, int target) {
            musics().push_back({test_log::text(key), test_log::text(source), step, target});
        });
        // Account and message are joined by a blank, so one comparison checks both the receiver
        // and the text.
        account_websocket_send.provide([](int account, const str& text) {
            websocket().push_back(std::to_string(account) + " " + test_log::text(text));
        });
        // The tests overwrite these settings. Their raw values are kept by index so that TearDown
        // can write the same values back, whatever the test did to them.
        for (const char* s : {"terminate_dtmf", "conf_mute", "conf_unmute", "conf_terminate"}) {
            int index = setting_index_by_name(str(s));
            saved.push_back({index, setting_raw_value(index)});
        }
        conference_calls_start();
        conference = add_account(conferences::rows, "conferences", {"800"});
    }
    void TearDown() override {
        // Calls that the test left in the table lose their callbacks first, while the application
        // and the hooks are still there, so none of these callbacks stays pending on an
        // application that has been unregistered.
        for (int c : cobjs.all_ids()) cobj_clear_callbacks(c, true);
        call_app_unregister(str("conference"));
        // Only the watchers test provides this hook. Withdrawing it here also covers a test that
        // ends early on a failed assertion.
        dialog_state_schedule_update.provide(nullptr);
        account_websocket_send.provide(nullptr);
        call_port_set_music.provide(nullptr);
        call_port_respond.provide(nullptr);
        for (const auto& [index, value] : saved) ctrl_write_setting(index, value);
        calls_test::TearDown();
    }
    std::vector<std::pair<int, str>> saved;
    static void set_setting(const char* name, const char* value) {
        ctrl_write_setting(setting_index_by_name(str(name)), str(value));
    }
    // The account number is a row of the users table, whose id cell names the row in the
    // conferences table. The column has to be written on that second row, not on the account's
    // own.
    void conf_set(int account, const char* column, const char* value) {
        conferences::rows.set(users::rows.get(account, users::id).to_int(), column_named(conferences::rows, str(column)), str(value), false, false);
    }
    void conf(const char* column, const char* value) { conf_set(conference, column, value); }
    // Reads by name, which reaches the conference state. While the call belongs to the conference
    // application, the record's own column for the role can still hold an older text than "i3"
    // does.
    std::string cell(int call, const char* column) { return test_log::text(cobjs.get_named(call, str(column))); }
    // Incremented before use, so the first leg gets port 11 and no two calls of a test share a
    // port. Each test has a fresh fixture and starts again from 10.
    int port_counter = 10;
    // A call of the conference with its caller's leg.
    int add_conference_call(int account = 0, int ext = 0) {
        int c = add_call("conference");
        cobjs.set(c, cobj_col::app_account, account ? account : conference);
        int l = add_leg(c, ++port_counter, ext, true);
        cobjs.set(c, cobj_col::primary_leg, l);
        // The user is 100 plus the call's id, so call 3 comes from 103. Callers therefore differ,
        // and a test can rebuild the text from the id alone.
        cobjs.set(c, cobj_col::from, str("<sip:") + str(100 + c) + "@example.com>");
        return c;
    }
    // A call already in the room with the state, role and key.
    int add_member(const char* state, const char* role, const char* key, int account = 0) {
        // The cells are filled in directly and enter_after_pin() is not called, so a member can be
        // placed in any phase without going through the entry dialogue.
        int c = add_conference_call(account);
        cobjs.set(c, cobj_col::app_phase, str(state));
        cobjs.set_named(c, str("i3"), str(role));
        cobjs.set(c, cobj_col::app_cell4, str(key));
        return c;
    }
    void keys(int call, std::initializer_list<const char*> ks) {
        for (const char* k : ks) {
            // Each key gets a view of its own, as a separate event. A code such as *9 therefore
            // has to be remembered in the call's cells between two keys, not in the view.
            conference_call v(*cobjs.record(call));
            v.on_dtmf(str(k));
        }
    }
    static bool logged(const std::string& line) { return call_log_lines::logged(line); }
    // Adds a booking owned by the account, with a participant PIN and a moderator PIN. The
    // returned row number is what a role text carries after its word, as in "chair 3".
    int schedule_row(int account, const char* upin, const char* mpin) {
        int row = schedules::rows.new_row(false);
        schedules::rows.set(row, schedules::id, str(account), false, false);
        schedules::rows.set(row, schedules::upin, str(upin), false, false);
        schedules::rows.set(row, schedules::mpin, str(mpin), false, false);
        return row;
    }
};

TEST_F(conference_call_test, cells_stay_in_the_conference_state_and_every_view_works_on_them_in_place) {
    int c = add_member("connected", "participant", "5");
    int booking = schedule_row(conference, "1", "2");
    // Role and booking share one cell: for booking row 3 the text is "chair 3". schedule() takes
    // the number back out, and the moderator check must still recognise the word before it.
    std::string booked = "chair " + std::to_string(booking);
    {
        // This view stays open while the inner one changes the same call. If a view worked on a
        // copy, schedule() below would not see the booking, or the outer view could overwrite it
        // at its end.
        conference_call outer(*cobjs.record(c));
        outer.set_role(str("chair"), 0);
        {
            // A view made during another's event sees what that one wrote.
            conference_call inner(*cobjs.record(c));
            EXPECT_EQ(test_log::text(inner.role()), "chair");
            inner.join_scheduled(conference, str(), booking);
        }
        EXPECT_EQ(test_log::text(cobjs.get_named(c, str("i3"))), booked);
        EXPECT_EQ(outer.schedule(), booking);
        EXPECT_TRUE(conference_call_is_moderator(c));
    }
    EXPECT_EQ(test_log::text(conference_call_role(c)), booked);
    // Joining replaced the key "5" given by add_member. The room of an account is keyed by a minus
    // sign and the account number, so account 12 has the key "-12".
    EXPECT_EQ(test_log::text(cobjs.get(c, cobj_col::app_cell4)), "-" + std::to_string(conference));
    // The record's own cells follow when the call leaves the room's application.
    EXPECT_EQ(test_log::text(cobjs.get(c, cobj_col::app_cell3)), "participant");
    cobjs.set(c, cobj_col::app_name, str("attendant"));
    EXPECT_EQ(test_log::text(cobjs.get(c, cobj_col::app_cell3)), booked);
}

TEST_F(conference_call_test, phases_keep_their_stored_texts) {
    struct row {
        const char* text;
        conference_phase phase;
        bool in_room;
    } rows[] = {{"sellang", conference_phase::sellang, false},   {"welcome", conference_phase::welcome, false},
                {"enterpin", conference_phase::enterpin, false}, {"wrongpin", conference_phase::wrongpin, false},
                {"ask", conference_phase::ask, false},           {"rec", conference_phase::rec, false},
                {"entconf", conference_phase::entconf, false},   {"later", conference_phase::later, false},
                {"conference", conference_phase::conference, true}, {"muted", conference_phase::muted, true}};
    // Each text is converted to its phase and back again, so a changed spelling fails here. The
    // texts are stored in calls' cells and compared as they stand elsewhere in these tests.
    for (const row& r : rows) {
        EXPECT_EQ(conference_phase_of(str(r.text)), r.phase) << r.text;
        EXPECT_EQ(test_log::text(conference_phase_text(r.phase)), r.text) << r.text;
        EXPECT_EQ(conference_phase_in_room(r.phase), r.in_room) << r.text;
    }
    // The match is exact: a capital letter or a trailing blank is enough to make a text unknown.
    for (const char* other : {"", "Muted", "connected", "conference "})
        EXPECT_EQ(conference_phase_of(str(other)), conference_phase::other) << other;
    EXPECT_EQ(test_log::text(conference_phase_text(conference_phase::other)), "");
    // An unknown text stays: the phase other is never written.
    int c = add_conference_call();
    cobjs.set(c, cobj_col::app_phase, str("waiting"));
    conference_call v(*cobjs.record(c));
    EXPECT_EQ(v.state(), conference_phase::other);
    v.set_state(conference_phase::other);
    EXPECT_EQ(cell(c, "is"), "waiting");
}

// An event that changed the call's cells tells its watchers once, at its
// end; one that changed nothing tells nobody. A prompt played at once is
// never stored as the prompts still to play.
TEST_F(conference_call_test, watchers_hear_of_an_event_that_changed_the_cells) {
    // Static, so the hook's lambda can count without a capture. It is reset by assignment because
    // the initial value applies only the first time the test runs in a process.
    static int updates;
    updates = 0;
    dialog_state_schedule_update.provide([](int) { updates++; });
    auto notified = [] { return updates; };
    set_setting("conf_mute", "");
    int c = add_member("conference", "participant", "5");
    cobjs.set(c, cobj_col::state, str("connected"));
    // The rows run in order on one call. The first "*" starts a key sequence, the second leaves it
    // unchanged, "5" extends it to "*5", and "#" does not alter it; only the first and third are
    // changes.
    struct row {
        const char* keys;
        bool notified;
    } rows[] = {{"*", true}, {"*", false}, {"5", true}, {"#", false}};
    for (const row& r : rows) {
        int before = notified();
        {
            // The block ends the view before the counter is read, because the notice is given at
            // the end of the event and would otherwise be missed.
            conference_call v(*cobjs.record(c));
            v.on_dtmf(str(r.keys));
        }
        EXPECT_EQ(notified() - before, r.notified ? 1 : 0) << r.keys;
    }
    EXPECT_EQ(test_log::text(cobjs.get_named(c, str("i2"))), "*5");

    // A limit of 0 refuses even the first caller, so start() leads to "later" without anyone else
    // in the room.
    conf("limit", "0");
    int later = add_conference_call();
    int before = notified();
    {
        conference_call v(*cobjs.record(later));
        v.start();
        EXPECT_EQ(v.state(), conference_phase::later);
    }
    EXPECT_EQ(cell(later, "is"), "later");
    EXPECT_FALSE(cobjs.has_cell_named(later, str("if")));
    // Starting may give more than one notice, so only an increase is required here, not exactly
    // one.
    EXPECT_GT(notified(), before);
}

// Each member of the conference state reads and writes as its working cell
// by name, and none of them is read back from another cell.
TEST_F(conference_call_test, state_members_by_their_names) {
    struct row {
        const char* name;
        str conference_state::*member;
    } rows[] = {{"i1", &conference_state::pin_digits},
                {"i2", &conference_state::key_sequence},
                {"i3", &conference_state::role},
                {"i6", &conference_state::name_file}};
    int c = add_member("connected", "participant", "5");
    // The reference is taken once and kept through all the rows, so each write by name must show
    // through it and each write through it must show by name, without fetching the state again.
    call_app_ref<conference_state> state = call_app_state_of<conference_state>(*cobjs.record(c));
    for (const row& r : rows) {
        cobjs.set_named(c, str(r.name), str("by name"));
        EXPECT_EQ(test_log::text((*state).*r.member), "by name") << r.name;
        (*state).*r.member = str("by member");
        EXPECT_EQ(test_log::text(cobjs.get_named(c, str(r.name))), "by member") << r.name;
    }
    // The rows did not write to i4, so it must still hold the key from add_member. A different
    // text would mean that one of the members shares its storage.
    EXPECT_EQ(test_log::text(cobjs.get_named(c, str("i4"))), "5");
}

TEST_F(conference_call_test, pin_entry) {
    // With terminate_dtmf "false" a complete PIN is accepted on its last digit, so "9", "9" enters
    // without "#", while "1", "2", "3" keeps waiting in enterpin. With "true" the second digit
    // already decides: "12" is refused beside the participant PIN "99", although the moderator PIN
    // 1234 begins with it.
    struct row {
        const char* pin;
        const char* upin;
        const char* terminate;
        std::vector<const char*> keys;
        const char* state;
        const char* role;
    } rows[] = {
        {"1234", "99", "false", {"9", "9"}, "conference", "participant"},
        {"1234", "99", "false", {"1", "2", "3", "4"}, "conference", "chair"},
        {"1234", "99", "false", {"5", "#"}, "wrongpin", ""},
        {"1234", "99", "false", {"#"}, "wrongpin", ""},
        {"1234", "99", "false", {"1", "2", "3"}, "enterpin", ""},
        {"1234", "", "false", {"#"}, "conference", "participant"},
        // An empty moderator PIN beside a participant PIN lets nobody in as chair.
        {"", "99", "false", {"#"}, "wrongpin", ""},
        {"", "", "false", {"#"}, "conference", "chair"},
        {"1234", "99", "true", {"5", "6"}, "wrongpin", ""},
        {"1234", "99", "true", {"9", "9"}, "conference", "participant"},
        {"1234", "99", "true", {"1", "2"}, "wrongpin", ""},
        {"1234", "99", "true", {"#", "#"}, "wrongpin", ""},
    };
    // Without an intro an accepted PIN leads directly to "conference", so the state after the last
    // key shows whether the PIN was accepted.
    conf("intro", "none");
    for (const row& r : rows) {
        cobjs.clear();
        conf("pin", r.pin);
        conf("upin", r.upin);
        set_setting("terminate_dtmf", r.terminate);
        int c = add_conference_call();
        // The call is placed at the PIN question directly; start() and the welcome before it do
        // not run.
        cobjs.set(c, cobj_col::app_phase, str("enterpin"));
        for (const char* k : r.keys) keys(c, {k});
        std::string what = std::string(r.pin) + "/" + r.upin + "/" + r.terminate;
        EXPECT_EQ(cell(c, "is"), r.state) << what;
        EXPECT_EQ(cell(c, "i3"), r.role) << what;
        // The room key is checked only for admitted callers. Here it is the account's own room,
        // whichever of the two PINs was entered.
        if (std::string(r.state) == "conference") {
            EXPECT_EQ(cell(c, "i4"), "-" + std::to_string(conference)) << what;
        }
    }
}

TEST_F(conference_call_test, scheduled_pins_and_expired_rows) {
    conf("type", "scheduled");
    conf("intro", "none");
    int booking = schedule_row(conference, "4711", "0815");
    int old = schedule_row(conference, "5555", "6666");
    // The PINs of an expired booking must no longer open a room, so 5555 ends in wrongpin although
    // the row still exists.
    schedules::rows.set(old, schedules::status, str("expired"), false, false);
    // The four digits of 4711 alone leave the call in enterpin; "#" has to follow. Both roles
    // carry the booking's row number, so later steps can find the booking.
    struct row {
        std::vector<const char*> keys;
        const char* state;
        std::string i3;
    } rows[] = {
        {{"4", "7", "1", "1", "#"}, "conference", "participant " + std::to_string(booking)},
        {{"0", "8", "1", "5", "#"}, "conference", "chair " + std::to_string(booking)},
        {{"5", "5", "5", "5", "#"}, "wrongpin", ""},
        {{"4", "7", "1", "1"}, "enterpin", ""},
    };
    for (const row& r : rows) {
        cobjs.clear();
        int c = add_conference_call();
        cobjs.set(c, cobj_col::app_phase, str("enterpin"));
        for (const char* k : r.keys) keys(c, {k});
        EXPECT_EQ(cell(c, "is"), r.state) << r.i3;
        EXPECT_EQ(cell(c, "i3"), r.i3);
        if (std::string(r.state) == "conference") {
            // The key is the moderator PIN for the participant too, who entered 4711. That is how
            // both kinds of caller meet in one room. It stays text, so the leading zero is kept.
            EXPECT_EQ(cell(c, "i4"), "0815");
        }
    }
}

TEST_F(conference_call_test, languages_and_menu_keys) {
    conf("conflangs", "de en");
    conf("pin", "1");
    // Both languages have prompts: their folders are there.
    ASSERT_TRUE(create_directory(str("audio_de")));
    ASSERT_TRUE(create_directory(str("audio_en")));
    struct row {
        std::vector<const char*> keys;
        const char* lang;
    } rows[] = {{{"2", "#"}, "en"}, {{"1", "#"}, "de"}, {{"5", "#"}, "xx"}, {{"#"}, "xx"}};
    for (const row& r : rows) {
        cobjs.clear();
        int c = add_conference_call();
        // "xx" is not on offer, so finding it unchanged afterwards shows that the keys selected no
        // language.
        cobjs.set(c, cobj_col::language, str("xx"));
        {
            conference_call v(*cobjs.record(c));
            // The map counts from 0 while the menu keys count from 1, so key "2" selects l[1],
            // "en". Key "5" has no entry and leaves the language alone, as does "#" by itself; the
            // dialogue goes on to welcome either way.
            std::map<int, str> l = v.languages();
            ASSERT_EQ(l.size(), 2u);
            EXPECT_EQ(l[0], "de");
            EXPECT_EQ(l[1], "en");
            v.start();
        }
        EXPECT_EQ(cell(c, "is"), "sellang");
        ASSERT_FALSE(answers().empty());
        EXPECT_NE(answers().back().files.find("audio_de/bi_for_language.wav"), std::string::npos);
        for (const char* k : r.keys) keys(c, {k});
        EXPECT_EQ(cell(c, "lang"), r.lang);
        EXPECT_EQ(cell(c, "is"), "welcome");
    }
}

// The menu offers the conference's languages that have prompts: those a
// script listed ("languages_audio"), else those whose prompt folder exists.
str script_languages;
// Provided once as the hook and reading the variable at each call, so a row can change the
// script's list without providing the hook again.
str scripts_list() { return script_languages; }

TEST_F(conference_call_test, offered_languages_have_prompts) {
    // No folder is made for "en", so that language can be offered only when the script's list
    // names it.
    ASSERT_TRUE(create_directory(str("audio_fr")));
    ASSERT_TRUE(create_directory(str("audio_de")));
    script_audio_languages.provide(scripts_list);
    // The order comes from the conference's own list, not from the script's: "de en" with the
    // script list "en fr de" offers de, then en. An empty script list makes the folders decide.
    struct row {
        const char* conflangs;
        const char* script;
        std::vector<std::string> offered;
    } rows[] = {
        {"de en", "en fr de", {"de", "en"}},
        {"de en", "", {"de"}},          // only audio_de is there
        {"en fr de", "", {"fr", "de"}},
        {"de en", "it", {}},            // a script's list counts alone
        {"../x de", "", {"de"}},        // no folder outside the prompt folders
        {"", "en", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.conflangs) + " / " + r.script);
        script_languages = str(r.script);
        conf("conflangs", r.conflangs);
        cobjs.clear();
        int c = add_conference_call();
        conference_call v(*cobjs.record(c));
        std::vector<std::string> offered;
        for (const auto& [n, lang] : v.languages()) offered.push_back(test_log::text(lang));
        EXPECT_EQ(offered, r.offered);
    }
    // TearDown does not withdraw this hook, so the test does it itself.
    script_audio_languages.provide(nullptr);
}

TEST_F(conference_call_test, first_state_limit_and_hotel_phones) {
    // The limit includes the new caller: with a limit of 2, one other member still lets the call
    // in, while two others send it to "later". A blank before the number is accepted, and "abc" or
    // an empty text sets no limit. The hotel, hotdesk and resident phones are refused even in an
    // empty conference, with or without a limit.
    struct row {
        const char* limit;
        int others;
        const char* euse;
        const char* state;
    } rows[] = {
        {"2", 1, "", "welcome"}, {"2", 2, "", "later"}, {" 2", 2, "", "later"}, {"abc", 5, "", "welcome"},
        {"", 5, "", "welcome"},  {"2", 0, "hotel", "later"}, {"", 0, "hotdesk", "later"}, {"", 0, "resident", "later"},
    };
    for (const row& r : rows) {
        cobjs.clear();
        conf("limit", r.limit);
        int phone = add_extension({"41"});
        // The phone's kind is kept in the users row and in the extensions row, and both are
        // written so that they agree whichever one is read.
        users::rows.set(phone, column_named(users::rows, str("euse")), str(r.euse), false, false);
        extensions::rows.set(users::rows.get(phone, users::id).to_int(), extensions::euse, str(r.euse), false, false);
        for (int i = 0; i < r.others; i++) add_member("conference", "participant", "-1");
        int c = add_conference_call(0, phone);
        conference_call v(*cobjs.record(c));
        // The state is only asked for; start() is not called, so the call does not have to go
        // through the dialogue.
        EXPECT_EQ(test_log::text(conference_phase_text(v.first_state())), r.state) << r.limit << " " << r.others << " " << r.euse;
    }
}

TEST_F(conference_call_test, entconf_prompt_counts_members_and_recording) {
    // The wording depends on the others in the room: none gives co_only_one, one gives
    // co_there_is, and three give co_there_are, their number and co_more_participants. The
    // recording notice comes last, when the conference records.
    struct row {
        int members;
        const char* record;
        const char* prompt;
    } rows[] = {
        {0, "", "$a/co_right_pin.wav $a/co_only_one.wav"},
        {1, "", "$a/co_right_pin.wav $a/co_there_is.wav"},
        {3, "true",
         "$a/co_right_pin.wav $a/co_there_are.wav $a/3.wav $a/co_more_participants.wav $a/co_record.wav"},
    };
    for (const row& r : rows) {
        cobjs.clear();
        conf("record", r.record);
        std::string key = "-" + std::to_string(conference);
        for (int i = 0; i < r.members; i++) add_member("conference", "participant", key.c_str());
        add_member("rec", "participant", key.c_str());   // not in the room yet
        int c = add_conference_call();
        cobjs.set(c, cobj_col::app_phase, str("entconf"));
        cobjs.set(c, cobj_col::app_cell4, str(key.c_str()));
        conference_call v(*cobjs.record(c));
        std::string p = test_log::text(v.prompt());
        // For three members only the parts before and after the spoken number are compared, so the
        // exact file of the number is left open.
        if (r.members == 3) {
            EXPECT_EQ(p.rfind("$a/co_right_pin.wav $a/co_there_are.wav ", 0), 0u) << p;
            EXPECT_NE(p.find("$a/co_more_participants.wav $a/co_record.wav"), std::string::npos) << p;
        } else {
            EXPECT_EQ(p, r.prompt);
        }
    }
}

TEST_F(conference_call_test, no_intro_no_pin_enters_at_once_and_rooms_get_own_numbers) {
    conf("intro", "none");
    int other = add_account(conferences::rows, "conferences", {"801"});
    conf_set(other, "intro", "none");
    int a = add_conference_call();
    int b = add_conference_call(other);
    {
        conference_call v(*cobjs.record(a));
        v.start();
    }
    {
        conference_call v(*cobjs.record(b));
        v.start();
    }
    EXPECT_EQ(cell(a, "is"), "conference");
    EXPECT_EQ(cell(b, "is"), "conference");
    std::vector<std::string> rooms;
    // Answers that name no media room are skipped. Two must remain, one for each call that
    // entered.
    for (const answer& x : answers())
        if (!x.conference.empty()) rooms.push_back(x.conference);
    ASSERT_EQ(rooms.size(), 2u);
    EXPECT_NE(rooms[0], rooms[1]) << "two rooms, two media rooms";
    // This cell takes the time of joining on entry; conference_call_join_time() reads it.
    EXPECT_FALSE(cell(a, "i5").empty());
}

TEST_F(conference_call_test, same_moderator_pin_in_two_tenants_are_two_rooms) {
    int second_tenant = domains::rows.new_row(false);
    domains::rows.set(second_tenant, domains::name, str("example.org"), false, false);
    // The second tenant's conference has the same number 800 and, below, the same PINs. Only the
    // account is left to tell the two rooms apart.
    int other = account_rows::add_account(second_tenant, "conferences", conferences::rows.new_row(false), {"800"});
    for (int account : {conference, other}) {
        conf_set(account, "type", "scheduled");
        conf_set(account, "intro", "none");
        schedule_row(account, "4711", "1234");
    }
    int a = add_conference_call(conference);
    int b = add_conference_call(other);
    for (int c : {a, b}) {
        cobjs.set(c, cobj_col::app_phase, str("enterpin"));
        keys(c, {"1", "2", "3", "4", "#"});
        EXPECT_EQ(cell(c, "is"), "conference");
        EXPECT_EQ(cell(c, "i4"), "1234");
        EXPECT_EQ(test_log::text(conference_call_room_key(c)), "1234");
    }
    // The key "1234" is equal in both rooms, so the media room number has to depend on the account
    // as well; otherwise callers of two tenants would be mixed together.
    EXPECT_NE(conference_room_number(conference, str("1234")), conference_room_number(other, str("1234")));
    // Keys are compared as text. Read as numbers, "0123" and "123" would fall into one room.
    EXPECT_NE(conference_room_number(conference, str("0123")), conference_room_number(conference, str("123")));
}

TEST_F(conference_call_test, keypad_codes) {
    // The codes *1, *2 and *9 are the settings' values as they stand; these rows set none. A
    // chair's *9 hangs up the two others in its room, the muted one included, but neither the
    // chair nor the member of room -999. The same keys from a participant hang up nobody, and a
    // further "1" after *1 does not undo the muting.
    struct row {
        const char* role;
        std::vector<const char*> keys;
        const char* state_after;
        int hangups;
    } rows[] = {
        {"chair", {"*", "9"}, "conference", 2},
        {"participant", {"*", "9"}, "conference", 0},
        {"participant", {"*", "1"}, "muted", 0},
        {"participant", {"*", "1", "*", "2"}, "conference", 0},
        {"participant", {"*", "1", "1"}, "muted", 0},
        {"chair", {"#", "1"}, "conference", 0},
    };
    for (const row& r : rows) {
        cobjs.clear();
        // The list must start empty for each row, or the hangups of the first row would be counted
        // again in the later ones.
        calls_fixture::hangups().clear();
        std::string key = "-" + std::to_string(conference);
        int c = add_member("conference", r.role, key.c_str());
        add_member("conference", "participant", key.c_str());
        add_member("muted", "participant", key.c_str());
        add_member("conference", "participant", "-999");   // another room
        for (const char* k : r.keys) keys(c, {k});
        EXPECT_EQ(cell(c, "is"), r.state_after) << r.role;
        EXPECT_EQ(int(calls_fixture::hangups().size()), r.hangups) << r.role;
        for (const std::string& h : calls_fixture::hangups()) EXPECT_NE(h.find(" 486 Busy Here"), std::string::npos);
    }
    EXPECT_TRUE(logged("Conference cleared up by pressing *9"));
    // An empty code never matches; equal codes: the earlier command wins.
    cobjs.clear();
    set_setting("conf_mute", "");
    int c = add_member("conference", "participant", "-1");
    keys(c, {"*", "1"});
    EXPECT_EQ(cell(c, "is"), "conference");
    set_setting("conf_mute", "*5");
    set_setting("conf_unmute", "*5");
    // The new "*" begins a fresh sequence, so the *1 that matched nothing does not stand in the
    // way of *5.
    keys(c, {"*", "5"});
    EXPECT_EQ(cell(c, "is"), "muted") << "mute comes before unmute";
    set_setting("conf_terminate", "*5");
    calls_fixture::hangups().clear();
    // A second member gives the terminate command somebody to hang up, so the empty list
    // afterwards means it was refused and not that the room had no one else in it.
    add_member("conference", "participant", "-1");
    keys(c, {"*", "5"});
    EXPECT_TRUE(calls_fixture::hangups().empty()) << "a participant never terminates";
}

TEST_F(conference_call_test, set_muted_transitions) {
    // Only a real change between "conference" and "muted" sends a message. Repeating the present
    // state sends none, and a call still at the PIN question is neither changed nor reported.
    struct row {
        const char* state;
        bool mute;
        const char* after;
        bool sent;
    } rows[] = {
        {"conference", true, "muted", true},  {"muted", true, "muted", false},
        {"muted", false, "conference", true}, {"conference", false, "conference", false},
        {"enterpin", true, "enterpin", false},
    };
    for (const row& r : rows) {
        cobjs.clear();
        websocket().clear();
        // The call needs an extension behind it, because the mute message is addressed to the
        // caller's own account.
        int phone = add_extension({"42"});
        int c = add_conference_call(0, phone);
        cobjs.set(c, cobj_col::app_phase, str(r.state));
        conference_call_set_muted(c, r.mute);
        EXPECT_EQ(cell(c, "is"), r.after);
        EXPECT_EQ(websocket().size(), r.sent ? 1u : 0u) << r.state;
        if (r.sent) {
            EXPECT_EQ(websocket()[0], std::to_string(phone) + " {\"action\":\"mute\",\"muted\":" +
                                          (r.mute ? "true" : "false") + "}");
        }
    }
}

TEST_F(conference_call_test, moderator_policies) {
    // mute_all: every entering call is muted, moderators too.
    conf("intro", "none");
    conf("mod_enter", "mute_all");
    int phone = add_extension({"43"});
    int c = add_conference_call(0, phone);
    {
        conference_call v(*cobjs.record(c));
        // Role and room key are what the PIN check would have stored. Setting them by hand lets
        // enter_after_pin() run without any keys being pressed.
        v.set_role(str("chair"), 0);
        v.set_room_key(str("-") + str(conference));
        v.enter_after_pin();
    }
    EXPECT_EQ(cell(c, "is"), "muted");
    ASSERT_FALSE(websocket().empty());
    EXPECT_EQ(websocket().back(), std::to_string(phone) + " {\"action\":\"mute\",\"muted\":true}");

    // hangup_all with two moderators: the first leaving changes nothing.
    cobjs.clear();
    calls_fixture::hangups().clear();
    conf("mod_enter", "");
    conf("mod_exit", "hangup_all");
    std::string key = "-" + std::to_string(conference);
    int m1 = add_member("conference", "chair", key.c_str());
    int m2 = add_member("conference", "chair", key.c_str());
    add_member("conference", "participant", key.c_str());
    add_member("conference", "participant", key.c_str());
    {
        conference_call v(*cobjs.record(m1));
        v.leave();
    }
    EXPECT_TRUE(calls_fixture::hangups().empty());
    // The first moderator's row has to go before the second one leaves. Left in the table with its
    // role and room key, it could still count as a moderator present, and the policy would not
    // apply.
    cobjs.delete_row(m1);
    {
        conference_call v(*cobjs.record(m2));
        v.leave();
    }
    // The two participants are hung up. The moderator who is leaving is not among them.
    EXPECT_EQ(calls_fixture::hangups().size(), 2u);
    EXPECT_TRUE(logged("Conference " + key + " is configured to hang up all when the last moderator exited"));

    // unmute_explicit: a participant before any moderator hears music.
    cobjs.clear();
    musics().clear();
    int moh = mohs::rows.new_row(false);
    mohs::rows.set(moh, mohs::type, str("file"), false, false);
    mohs::rows.set(moh, mohs::file, str("moh.wav"), false, false);
    // The conference refers to its music by row number, stored as text.
    conf("moh", std::to_string(moh).c_str());
    conf("mod_enter", "unmute_explicit");
    int p = add_conference_call();
    {
        conference_call v(*cobjs.record(p));
        v.set_role(str("participant"), 0);
        v.set_room_key(str(key.c_str()));
        v.enter_after_pin();
    }
    // The table was cleared above, so no chair is present when the participant enters. The log
    // line and the music command both come from that case.
    EXPECT_TRUE(logged("No moderator present in conference " + key + " yet"));
    ASSERT_FALSE(musics().empty());
    EXPECT_EQ(musics().back().step, 4);
    EXPECT_EQ(musics().back().target, 65536);
}

TEST_F(conference_call_test, entry_timer_hangs_up_entry_states_and_refused_callers) {
    for (const char* s : {"welcome", "enterpin", "later", "conference", "muted", "entconf"}) {
        calls_fixture::hangups().clear();
        // Calls of earlier passes stay in the table. Only the hangup list is emptied, so the count
        // concerns the call whose callback runs now.
        int c = add_conference_call();
        cobjs.set(c, cobj_col::app_phase, str(s));
        conference_call v(*cobjs.record(c));
        v.on_callback(str());
        // "entconf" is spared along with the two room phases, although conference_phase_in_room()
        // is false for it: its prompt begins with co_right_pin, so that caller has already passed
        // the PIN check. "later" is hung up, which ends the call of a refused caller.
        bool hung = std::string(s) != "conference" && std::string(s) != "muted" && std::string(s) != "entconf";
        EXPECT_EQ(calls_fixture::hangups().size(), hung ? 1u : 0u) << s;
    }
}

TEST_F(conference_call_test, participant_row_status_and_web_operations) {
    int c = add_conference_call();
    // The time is text in seconds since 1970 with a fraction. 1700000000 is 22:13:20 on 14
    // November 2023 in UTC; the table row leaves the fraction out and shows the caller's number,
    // not the name "Ann".
    cobjs.set(c, cobj_col::app_cell5, str("1700000000.500000"));
    cobjs.set(c, cobj_col::from, str("\"Ann\" <sip:123@example.com>"));
    EXPECT_EQ(test_log::text(conference_participant_row(c, str("UTC"))), "<tr><td>2023/11/14 22:13:20</td><td>123</td>\r\n");

    int row = schedule_row(conference, "1", "2");
    schedules::rows.set(row, schedules::start, str("1000"), false, false);
    schedules::rows.set(row, schedules::end, str("2000"), false, false);
    schedules::rows.set(row, schedules::status, str("pending"), false, false);
    struct step {
        // The booking runs from 1000 to 2000, and both limits belong to the earlier status: 1000
        // is still pending, 2000 is still underway, and only 2001 is expired. The steps must run
        // in ascending order, as each starts from the status the previous one stored.
        unsigned long now;
        const char* status;
    } steps[] = {{1000, "pending"}, {1500, "underway"}, {2000, "underway"}, {2001, "expired"}};
    for (const step& s : steps) {
        conference_status_update_at(s.now);
        EXPECT_EQ(test_log::text(schedules::rows.get(row, schedules::status)), s.status) << s.now;
    }

    int ext = add_extension({"44"});
    EXPECT_FALSE(conference_requires_pin(ext));
    // A participant PIN alone does not make this true; the type "scheduled" below does.
    conf("upin", "99");
    EXPECT_FALSE(conference_requires_pin(conference));
    conf("type", "scheduled");
    EXPECT_TRUE(conference_requires_pin(conference));
    // The moderator check looks at the word and ignores the booking number after it. An empty role
    // is not a moderator.
    cobjs.set_named(c, str("i3"), str("chair 7"));
    EXPECT_TRUE(conference_call_is_moderator(c));
    cobjs.set_named(c, str("i3"), str("participant 7"));
    EXPECT_FALSE(conference_call_is_moderator(c));
    cobjs.set_named(c, str("i3"), str());
    EXPECT_FALSE(conference_call_is_moderator(c));
    EXPECT_DOUBLE_EQ(conference_call_join_time(c), 1700000000.5);
    cobjs.set(c, cobj_col::app_cell5, str("10.250"));
    EXPECT_DOUBLE_EQ(conference_call_join_time(c), 10.25);
    // A call without a join time gives 0 and no error.
    cobjs.set(c, cobj_col::app_cell5, str());
    EXPECT_EQ(conference_call_join_time(c), 0);
}

}  // namespace

namespace {

TEST_F(conference_call_test, room_recording_from_two_members_to_the_last) {
    conf("intro", "none");
    conf("record", "true");
    std::string key = "-" + std::to_string(conference);
    int a = add_conference_call();
    int b = add_conference_call();
    for (int c : {a, b}) {
        cobjs.set(c, cobj_col::app_cell4, str(key.c_str()));
        conference_call v(*cobjs.record(c));
        v.set_role(str("participant"), 0);
        // Both calls go through the real entry step, since recording is started there. Members
        // written into the table with add_member would not take that path.
        v.enter_after_pin();
    }
    int number = conference_room_number(conference, str(key.c_str()));
    EXPECT_TRUE(conference_is_recording(number));
    {
        conference_call v(*cobjs.record(b));
        v.leave();
    }
    // leave() is followed by deleting the row, so that the other call is the only one left in the
    // table when it leaves in its turn.
    cobjs.delete_row(b);
    EXPECT_TRUE(conference_is_recording(number)) << "one member left";
    {
        conference_call v(*cobjs.record(a));
        v.leave();
    }
    EXPECT_FALSE(conference_is_recording(number));
    int row = recs::rows.find(recs::d, str(tenant));
    ASSERT_GT(row, 0);
    EXPECT_EQ(test_log::text(recs::rows.get(row, recs::a)), std::to_string(conference));
    EXPECT_EQ(test_log::text(recs::rows.get(row, recs::C)), "linear");
    // The row of the last call was not deleted, so its leg can still be read. The recording must
    // be listed there as well as in the recordings table.
    int leg = cobjs.get(a, cobj_col::primary_leg);
    EXPECT_NE(test_log::text(legs.get(leg, leg_col::recordings)).find("\"id\":\"conference\""), std::string::npos);
}

// A booking's answered start calls meet in the booking user's room (an
// extension's): the moderator by name is chair, the rest participants. The
// booking records once, into its tenant's conference recording location,
// whichever of its rooms fills first; when the moderator leaves, every other
// call leaves the room with it, and the last of them writes the record.
TEST_F(conference_call_test, booking_joins_and_records_once) {
    // The booking belongs to the conference, but its calls meet in the room of extension 46, so
    // account, key and media room number below are taken from the host.
    int host = add_extension({"46"});
    int booking = schedule_row(conference, "1111", "2222");
    schedules::rows.set(booking, schedules::moderator, str(host), false, false);
    schedules::rows.set(booking, schedules::record, str("true"), false, false);
    // The booking asks for no change when the moderator leaves, yet the guest is hung up below:
    // for an extension's room the ending does not depend on this policy.
    schedules::rows.set(booking, schedules::mod_exit, str("no_change"), true, false);
    int chair = add_conference_call(host, host);
    int guest = add_conference_call(host);
    // The guest joins first, so the chair's role must come from the name "46" matching the
    // booking's moderator and not from the order of arrival.
    for (auto [c, name] : {std::pair<int, const char*>{guest, "47"}, {chair, "46"}}) {
        conference_call v(*cobjs.record(c));
        v.join_scheduled(host, str(name), booking);
    }
    EXPECT_EQ(cell(chair, "i3"), "chair " + std::to_string(booking));
    EXPECT_EQ(cell(guest, "i3"), "participant " + std::to_string(booking));
    std::string key = "-" + std::to_string(host);
    EXPECT_EQ(cell(chair, "i4"), key);
    int number = conference_room_number(host, str(key.c_str()));
    ASSERT_TRUE(conference_is_recording(number));
    // The PIN callers' room of the same booking records nothing of its own.
    int pin_room = 0;
    // Two callers are needed, since two members are what fills a room for recording. Their key is
    // the booking's moderator PIN, which gives them a media room other than the host's.
    for (int i = 0; i < 2; i++) {
        int c = add_member("enterpin", "participant", "2222");
        conference_call v(*cobjs.record(c));
        v.set_role(str("participant"), booking);
        v.enter_after_pin();
        pin_room = v.room_number();
    }
    EXPECT_FALSE(conference_is_recording(pin_room));
    {
        conference_call v(*cobjs.record(chair));
        v.leave();
    }
    bool guest_ended = false;
    // The text must begin with the call's id: for guest 3, "3 486" matches at the start, while "13
    // 486" does not.
    for (const std::string& h : calls_fixture::hangups())
        if (h.rfind(std::to_string(guest) + " 486", 0) == 0) guest_ended = true;
    EXPECT_TRUE(guest_ended) << "an extension's room ends with its moderator";
    EXPECT_FALSE(conference_is_recording(number));
    // The record is filed under the host's account, not the conference that owns the booking.
    int row = recs::rows.find(recs::e, str(host));
    ASSERT_GT(row, 0);
    EXPECT_EQ(test_log::text(recs::rows.get(row, recs::a)), std::to_string(host));
    EXPECT_EQ(test_log::text(recs::rows.get(row, recs::f)).rfind("recordings/conference-", 0), 0u)
        << test_log::text(recs::rows.get(row, recs::f));
}

}  // namespace

namespace {

TEST_F(conference_call_test, ad_hoc_room_of_an_account) {
    int host = add_extension({"45"});
    int c = add_conference_call(host);
    // The message to the host quotes both addresses, and add_conference_call() fills in only the
    // From.
    cobjs.set(c, cobj_col::to, str("<sip:45@example.com>"));
    {
        conference_call v(*cobjs.record(c));
        v.join_ad_hoc(host, true);
    }
    EXPECT_EQ(cell(c, "is"), "conference") << "an extension's room has no intro";
    EXPECT_EQ(cell(c, "i3"), "chair");
    EXPECT_EQ(cell(c, "i4"), "-" + std::to_string(host));
    ASSERT_FALSE(websocket().empty());
    // The host's own account is told, with the call's id as text, so that the entry can be matched
    // to the call later on.
    EXPECT_EQ(websocket().back(), std::to_string(host) + " {\"action\":\"conf-add-id\",\"id\":\"" + std::to_string(c) +
                                      "\",\"from\":\"<sip:" + std::to_string(100 + c) +
                                      "@example.com>\",\"to\":\"<sip:45@example.com>\",\"inbound\":\"true\"}");
    {
        conference_call v(*cobjs.record(c));
        v.leave();
    }
    // Leaving sends a removal as the last message. Only its action is checked here, not the rest
    // of the text.
    EXPECT_NE(websocket().back().find("conf-remove-id"), std::string::npos);
}

}  // namespace

}  // namespace conference_call_test
