// The selection lists of the account pages and the saving of their forms.
#include "config/account_delete.h"
#include "config/columns/adrbook.h"
#include "config/columns/conferences.h"
#include "config/columns/extensions.h"
#include "config/columns/mohs.h"
#include "config/columns/schedules.h"
#include "config/columns/srvflags.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "core/clock.h"
#include "config/settings_catalogue.h"
#include "rest/account_form_lists.h"
#include "sip/call_ports.h"
#include "sip/ring_tones.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include "util/timezone.h"
#include "web/dictionary.h"
#include "web/web_session.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace account_form_lists_test {

namespace {

// A fixed list in place of the real melodies, so that the list_melodies case can expect its exact
// entries.
std::vector<str> melodies() { return {str("Bells"), str("Classic")}; }

// Signs in as the user of account 41, whose own lists most tests ask for. It also replaces entries
// and dictionary texts that outlive a single test, which is why TearDown has to undo each of them.
class account_form_lists_test : public rest_test {
protected:
    // t is the tenant in every path, other owns rows that must not appear in its lists, and me is
    // the users row number of account 41, not its name.
    int t = 0, other = 0, me = 0;
    decltype(dict_translate.current()) translate_before = nullptr;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        other = tenant("b.test");
        me = account(t, "41");
        sign_in(session_level_user, me, t);
        // Must be read before the next call replaces it; afterwards current() would give the
        // test's own function, and TearDown would restore the wrong one.
        translate_before = dict_translate.current();
        dict_translate.provide(dict_lookup);
        ring_melody_names.provide(melodies);
        dict_set_translation(str("en"), str("settings"), str("default"), str("Default"));
        dict_set_translation(str("en"), str("g"), str("s#none"), str("None"));
        dict_set_translation(str("en"), str("g"), str("s#specify"), str("Specify"));
    }
    // Undoes SetUp and calls the base last. The translation goes back to what was saved, while the
    // melodies go back to none and the three texts to empty, so values set for them before the
    // test are not brought back.
    void TearDown() override {
        dict_translate.provide(translate_before);
        ring_melody_names.provide(nullptr);
        dict_set_translation(str("en"), str("settings"), str("default"), str());
        dict_set_translation(str("en"), str("g"), str("s#none"), str());
        dict_set_translation(str("en"), str("g"), str("s#specify"), str());
        rest_test::TearDown();
    }
    // Looked up on each call with the cookie held at that moment. It returns a reference, so a
    // test can change the attributes of the session that the next request uses.
    web_session& session() { return web_sessions()[web_session_store_key(str(cookie.data(), int(cookie.size())))]; }
    // spec is the last part of the path: the kind of list, then its arguments after commas. Every
    // kind asked for here must answer 200, even an unknown one, which gives "{}".
    std::string list(const std::string& spec) {
        rest_response r = get("/rest/domain/a.test/account/41/list/" + spec);
        EXPECT_EQ(r.status, 200) << spec;
        return r.body;
    }
};

TEST_F(account_form_lists_test, kinds_and_their_options) {
    // The id column of users holds the row in the table of the account's type, here extensions.
    int row = users::rows.get(me, users::id).to_int();
    extensions::rows.set(row, extensions::lang_web, str(""), false, false);
    // Jazz is given no domain and is offered to a.test. Theirs is tied to b.test, so the expected
    // list_moh answer has to leave it out.
    int moh = mohs::rows.new_row(false);
    mohs::rows.set(moh, mohs::name, str("Jazz"), false, false);
    int foreign = mohs::rows.new_row(false);
    mohs::rows.set(foreign, mohs::name, str("Theirs"), false, false);
    mohs::rows.set(foreign, mohs::domain, str(other), true, false);
    ctrl_write_setting(setting_ring_description, str("ring.xml"));
    int flag = account(t, "70", "srvflags");
    // In the list of flags this display text becomes the name, while the value is the flag
    // account's users row and not its srvflags row.
    srvflags::rows.set(users::rows.get(flag, users::id).to_int(), srvflags::display, str("Night"), false, false);
    int ext_row = users::rows.get(me, users::id).to_int();
    extensions::rows.set(ext_row, extensions::position, str("specify"), false, false);
    int contact = syncedcontacts::rows.new_row(false);
    syncedcontacts::rows.set(contact, syncedcontacts::user, str(me), false);
    syncedcontacts::rows.set(contact, syncedcontacts::first, str("Ann"), false);
    syncedcontacts::rows.set(contact, syncedcontacts::number, str("+4930"), true);
    // Pairs a request with its whole answer, so order, escaping and the selected marks are checked
    // too. An entry is marked when its value equals the column's: the empty lang_web marks
    // Default, and position holding "specify" marks Specify.
    struct {
        std::string spec;
        std::string want;
    } cases[] = {
        {"list_languages,lang_web,x,default,settings.lang",
         "{\"list\":[{\"name\":\"Default\",\"value\":\"\",\"selected\":\"true\"}]}"},
        // Two commas are one separator: the key is then "settings.lang".
        {"list_languages,lang_web,,default,settings.lang",
         "{\"list\":[{\"name\":\"\",\"value\":\"\",\"selected\":\"true\"}]}"},
        {"list_moh,nosuch,x,,", "{\"list\":[{\"name\":\"\",\"value\":\"\",\"selected\":\"true\"},"
                                "{\"name\":\"Jazz\",\"value\":\"" + std::to_string(moh) + "\",\"selected\":\"false\"}]}"},
        {"list_melodies,nosuch", "{\"list\":[{\"name\":\"Bells\",\"value\":\"Bells\",\"selected\":\"false\"},"
                                 "{\"name\":\"Classic\",\"value\":\"Classic\",\"selected\":\"false\"}]}"},
        {"list_flags,position,none,specify,x,s",
         "{\"list\":[{\"name\":\"None\",\"value\":\"\"},{\"name\":\"Specify\",\"value\":\"specify\",\"selected\":\"true\"},"
         "{\"name\":\"Night\",\"value\":\"" + std::to_string(flag) + "\",\"selected\":\"false\"}]}"},
        {"list_actsync,10,", "{\"list\":[{\"id\":\"" + std::to_string(contact) +
                                 "\",\"firstname\":\"Ann\",\"lastname\":\"\",\"number\":\"+4930\",\"number2\":\"\","
                                 "\"mobile\":\"\",\"type\":\"\"}]}"},
        {"list_actsync,10,bob", "{\"list\":[]}"},
        {"list_identity", "{\"user\":\"41\",\"userid\":\"" + std::to_string(me) + "\"}"},
        {"list_greeting_files", "{\"list\":[]}"},
        {"list_nothing", "{}"},
    };
    for (const auto& c : cases) EXPECT_EQ(list(c.spec), c.want) << c.spec;

    // In edit mode an option's name carries its dictionary key behind the text, so Default becomes
    // Default:settings.lang#default. The value and the mark stay as they were.
    session().attributes[str("editmode")] = str("true");
    EXPECT_EQ(list("list_languages,lang_web,x,default,settings.lang"),
              "{\"list\":[{\"name\":\"Default:settings.lang#default\",\"value\":\"\",\"selected\":\"true\"}]}");
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/account/41/list/list_identity").status, 404);
    // 42 is a user of the same tenant, but the path names 41, so even a plain read is refused.
    // This comes last because it replaces the session that the checks above rely on.
    sign_in(session_level_user, account(t, "42"), t);
    EXPECT_EQ(get("/rest/domain/a.test/account/41/list/list_identity").status, 403);
}

TEST_F(account_form_lists_test, forms_join_repeated_fields) {
    // A form arrives as a list of name and value pairs in which a name may come twice. The two
    // search fields, " a " and "b", are trimmed and joined with one blank to "a b".
    const char* body =
        "{\"list\":[{\"name\":\"searchadrbook\",\"value\":\"1\"},{\"name\":\"search\",\"value\":\" a \"},"
        "{\"name\":\"search\",\"value\":\"b\"},{\"name\":\"maxlen\",\"value\":\"5\"}]}";
    for (const char* method : {"POST", "PUT"}) {
        // The value stored by POST would otherwise still be there and satisfy the check for PUT.
        session().attributes.erase(str("search"));
        EXPECT_EQ(call(method, "/rest/domain/a.test/account/41/list/saveform", body).body, "{}") << method;
        EXPECT_EQ(s(session().attribute(str("search"))), "a b") << method;
        EXPECT_EQ(s(session().attribute(str("maxlen"))), "5") << method;
    }
    // A body without a list counts as an empty form, but a list that is no array is refused with
    // 400. An action that is not known changes nothing and answers "{}".
    EXPECT_EQ(post("/rest/domain/a.test/account/41/list/saveform", "{}").body, "{}");
    EXPECT_EQ(post("/rest/domain/a.test/account/41/list/saveform", "{\"list\":3}").status, 400);
    EXPECT_EQ(post("/rest/domain/a.test/account/41/list/other", "{}").body, "{}");
}

// The ActiveSync form hands its fields to the contact synchronisation, once
// it names both a user and a password.
TEST_F(account_form_lists_test, activesync_form_reaches_the_synchronisation) {
    // Static because the function below captures nothing and so could not reach a local variable.
    // It therefore keeps its content when the test is repeated in one process and has to be
    // cleared first.
    static std::vector<std::string> handed;
    handed.clear();
    // Writes each call as one line of text, with the two flags as words, so that the calls can be
    // compared as plain strings at the end.
    activesync_form_entry.provide([](const activesync_form& f) {
        handed.push_back(s(f.tenant) + " " + s(f.account) + " " + s(f.user) + " " + s(f.password) + " " +
                         s(f.address) + " " + (f.check_certificate ? "check" : "trust") + " " +
                         (f.calendar ? "calendar" : "contacts") + " " + s(f.room) + " " + s(f.timer_minutes));
    });
    // Puts the texts in as they are, without escaping, so the values given must hold no quotes or
    // backslashes.
    auto item = [](const char* name, const char* value) {
        return std::string("{\"name\":\"") + name + "\",\"value\":\"" + value + "\"}";
    };
    auto form = [&](const char* user, const char* password, const char* cert, const char* calendar) {
        return "{\"list\":[" + item("activesync", "Save") + "," + item("actsync_username", user) + "," +
               item("actsync_password", password) + "," + item("actsync_address", "https://mail.a.test") + "," +
               item("actsync_cert", cert) + "," + item("actsync_calendar", calendar) + "," + item("actsync_room", "R1") +
               "," + item("actsync_timer", "15") + "]}";
    };
    const std::string saveform = "/rest/domain/a.test/account/41/list/saveform";
    std::string who = std::to_string(t) + " " + std::to_string(me);
    // The certificate is checked unless the field says "false", and the calendar is off unless it
    // says "true". This form therefore gives "trust calendar", and the next one, with both empty,
    // "check contacts".
    EXPECT_EQ(post(saveform, form("bob", "pw-1", "false", "true")).body, "{}");
    EXPECT_EQ(post(saveform, form("bob", "pw-1", "", "")).body, "{}");
    // Without a user, and in the next form without a password, the answer is still "{}", so just
    // the missing line in handed shows that nothing was passed on.
    EXPECT_EQ(post(saveform, form("", "pw-1", "", "")).body, "{}");
    EXPECT_EQ(post(saveform, form("bob", "", "", "")).body, "{}");
    // Taken out before the comparison because the entry outlives this test, and later forms must
    // not reach the function.
    activesync_form_entry.provide(nullptr);
    // Exactly two of the four forms arrive, in the order sent. Tenant and account are handed over
    // as row numbers.
    EXPECT_EQ(handed, (std::vector<std::string>{who + " bob pw-1 https://mail.a.test trust calendar R1 15",
                                                who + " bob pw-1 https://mail.a.test check contacts R1 15"}));
}

// The address-book form: "addadrbook" (pressed, or an image button's
// "addadrbook.x") writes a personal entry of the path's account; pressed
// with an empty value it is no command.
TEST_F(account_form_lists_test, address_book_form_adds_a_personal_entry) {
    auto form = [](const char* button, const char* value, const char* first) {
        return std::string("{\"list\":[{\"name\":\"") + button + "\",\"value\":\"" + value +
               "\"},{\"name\":\"first\",\"value\":\"" + first +
               "\"},{\"name\":\"last\",\"value\":\"Doe\"},{\"name\":\"number\",\"value\":\"+1 (212) 555-0100\"},"
               "{\"name\":\"speed\",\"value\":\"7\"}]}";
    };
    // A browser sends an image button as two fields, name.x and name.y. Since .x alone counts, one
    // click gives one entry and not two; the .y row has a value and still adds nothing.
    struct row {
        const char* button;
        const char* value;
        const char* first;
        bool added;
    } rows[] = {
        {"addadrbook", "Create", "Ann", true},
        {"addadrbook.x", "12", "Bea", true},
        {"addadrbook", "", "Cy", false},
        {"addadrbook.y", "7", "Di", false},
    };
    for (const row& r : rows) {
        // Comparing sizes shows that a command adds exactly one row and that the other forms add
        // none.
        int before = adrbook::rows.size();
        EXPECT_EQ(post("/rest/domain/a.test/account/41/list/saveform", form(r.button, r.value, r.first)).body, "{}")
            << r.button;
        EXPECT_EQ(adrbook::rows.size(), before + (r.added ? 1 : 0)) << r.button << "=" << r.value;
        // For a form that added nothing, the last row would be the entry of an earlier case.
        if (!r.added) continue;
        int entry = adrbook::rows.last();
        EXPECT_EQ(s(adrbook::rows.get(entry, adrbook::first)), r.first);
        // The form's last field goes to the column called name, and the number is also kept just
        // as typed, with its blanks and brackets.
        EXPECT_EQ(s(adrbook::rows.get(entry, adrbook::name)), "Doe");
        EXPECT_EQ(s(adrbook::rows.get(entry, adrbook::user)), std::to_string(me));
        EXPECT_EQ(s(adrbook::rows.get(entry, adrbook::domain)), std::to_string(t));
        EXPECT_EQ(s(adrbook::rows.get(entry, adrbook::display_number)), "+1 (212) 555-0100");
    }
    // An administrator saving the account's form writes the account's entry.
    sign_in(session_level_tenant, 0, t);
    EXPECT_EQ(post("/rest/domain/a.test/account/41/list/saveform", form("addadrbook", "Create", "Eve")).body, "{}");
    EXPECT_EQ(s(adrbook::rows.get(adrbook::rows.last(), adrbook::user)), std::to_string(me));
    EXPECT_EQ(s(adrbook::rows.get(adrbook::rows.last(), adrbook::first)), "Eve");
}

// Adds a deletion entry that simply removes the schedules row, so the tests can see an expired or
// deleted conference by its missing row.
class conference_lists_test : public account_form_lists_test {
protected:
    decltype(scheduled_conference_delete.current()) delete_before = nullptr;
    void SetUp() override {
        account_form_lists_test::SetUp();
        delete_before = scheduled_conference_delete.current();
        scheduled_conference_delete.provide([](int row) { schedules::rows.delete_row(row); });
    }
    // Goes backwards through SetUp: first the entry of this class, then the base with its own.
    void TearDown() override {
        scheduled_conference_delete.provide(delete_before);
        account_form_lists_test::TearDown();
    }
    // Makes a conference of one hour, starting 3600 seconds before the given end, and returns its
    // row. record and call are the texts "true" or "false", as the table holds them. No room is
    // set, so a test that needs one sets the id column itself.
    int schedule(const char* name, int moderator, int64_t end, const char* record, const char* call = "false") {
        int r = schedules::rows.new_row(false);
        schedules::rows.set(r, schedules::name, str(name), false, false);
        schedules::rows.set(r, schedules::moderator, str(moderator), true, false);
        schedules::rows.set(r, schedules::start, str(long(end - 3600)), false, false);
        schedules::rows.set(r, schedules::end, str(long(end)), false, false);
        schedules::rows.set(r, schedules::record, str(record), false, false);
        schedules::rows.set(r, schedules::initiate_call, str(call), false, false);
        schedules::rows.set(r, schedules::mpin, str("12"), false, false);
        schedules::rows.set(r, schedules::upin, str("34"), false, false);
        return r;
    }
};

TEST_F(conference_lists_test, rooms_conferences_and_their_expiry) {
    // With no room at all, the list has a single entry whose text is named by the fourth part of
    // the request and whose value is "-". The ampersand checks that the text is escaped.
    dict_set_translation(str("en"), str("g"), str("noroom"), str("No room & none"));
    EXPECT_EQ(list("list_confrooms,a,b,noroom,"),
              "{\"list\":[{\"name\":\"No room &#38; none\",\"value\":\"-\",\"selected\":\"false\"}]}");
    // The fixture's TearDown does not clear this key, so the test has to do it.
    dict_set_translation(str("en"), str("g"), str("noroom"), str());
    int room = account(t, "800", "conferences");
    int plain = account(t, "801", "conferences");
    // Only 800 is marked as scheduled. 801 stays as it was made and must be absent from the list,
    // which shows the room's name with the account in brackets.
    conferences::rows.set(users::rows.get(room, users::id).to_int(), conferences::type, str("scheduled"), false, false);
    conferences::rows.set(users::rows.get(room, users::id).to_int(), conferences::name, str("R&D"), false, false);
    (void)plain;
    EXPECT_EQ(list("list_confrooms,a,b,noroom,"),
              "{\"list\":[{\"name\":\"R&#38;D (800)\",\"value\":\"800\",\"selected\":\"false\"}]}");

    int64_t now = int64_t(usec_time::now().seconds());
    // 86401 seconds is one second more than a day, so this one has expired. The next has the same
    // end but is recorded and stays; fresh ends an hour from now.
    int gone = schedule("old", me, now - 86401, "false");
    int kept = schedule("recorded", me, now - 86401, "true", "true");
    int fresh = schedule("fresh", me, now + 3600, "false");
    // The id column takes the room's users row. The list turns it into the account name 800, and
    // no other conference here has a room.
    schedules::rows.set(fresh, schedules::id, str(room), false, false);
    int theirs = schedule("theirs", account(t, "42"), now - 86401, "false");
    // Asking for the list is what removes expired conferences, so the rows can be checked only
    // after this call.
    std::string confs = list("list_confs");
    EXPECT_FALSE(schedules::rows.exists(gone));
    EXPECT_TRUE(schedules::rows.exists(theirs));   // only the lister's own expire
    EXPECT_EQ(confs.find("\"old\""), std::string::npos) << confs;
    // The two flags become short marks for the page: " (R)" for a recording and " (A)" for a
    // conference that calls its members.
    EXPECT_NE(confs.find("{\"confid\":\"" + std::to_string(kept) +
                         "\",\"name\":\"recorded\",\"recording\":\" (R)\",\"initcall\":\" (A)\",\"display\":\""),
              std::string::npos) << confs;
    EXPECT_NE(confs.find("\"username\":\"800\",\"modpin\":\"12\",\"userpin\":\"34\",\"filelink\":\"\"}"),
              std::string::npos) << confs;

    // Only the moderator deletes.
    EXPECT_EQ(post("/rest/domain/a.test/account/41/list/delete_conf", "{\"confid\":\"" + std::to_string(theirs) + "\"}").body, "{}");
    EXPECT_TRUE(schedules::rows.exists(theirs));
    EXPECT_EQ(post("/rest/domain/a.test/account/41/list/delete_conf", "{\"confid\":\"" + std::to_string(fresh) + "\"}").body, "{}");
    EXPECT_FALSE(schedules::rows.exists(fresh));
    // A body that breaks off is not an error for this action: it answers "{}" like the others.
    EXPECT_EQ(post("/rest/domain/a.test/account/41/list/delete_conf", "[1,").body, "{}");
}

}  // namespace

}  // namespace account_form_lists_test
