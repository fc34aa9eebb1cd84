// Booked conferences: local times, PINs, and the iCalendar invitations with
// the mail they leave in (recorded instead of sent).
#include "clients/email_template.h"
#include "config/columns/conferences.h"
#include "config/columns/extensions.h"
#include "config/columns/schedules.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "features/group/conference_call.h"
#include "features/group/conference_schedules.h"
#include "tests/calls/calls_fixture.h"
#include "calls/hand_over.h"
#include "util/random.h"
#include "util/timezone.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace conference_schedules_test {

namespace {

// One recorded invitation in plain text. Only the Subject header and the first attachment are
// kept, and a field stays empty when the mail has nothing for it, so a missing calendar shows as a
// failed comparison in the test.
struct mail {
    std::string address, body, subject, attachment_name, attachment_type, calendar;
};
// The static list outlives each test, which is why SetUp clears it. The stub in SetUp appends to
// it and the tests read it in the order of sending.
std::vector<mail>& mails() {
    static std::vector<mail> v;
    return v;
}

// Next value of counting_draw. It runs on from call to call, so a test sets it back to 0 before
// each sequence whose digits it wants to predict.
int counter_value = 0;
int counting_draw() { return counter_value++; }
// Every draw is the same, so every attempt gives the same PIN. That is how a test runs the
// generator out of attempts.
int zero_draw() { return 0; }

// Undoes iCalendar folding: a CR LF followed by a space vanishes, while a CR LF before anything
// else is a real line end and stays. "ab\r\n cd" becomes "abcd".
std::string unfold(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text.compare(i, 3, "\r\n ") == 0) {
            // Two characters here and one from the loop's own increment skip the three of the
            // fold.
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Splits at CR LF without unfolding, so a folded continuation comes out as a line of its own with
// its leading space. A CR LF at the very end adds no empty line: "a\r\nb\r\n" gives "a" and "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        // A last line without CR LF runs to the end of the text; the step of two then passes the
        // end and stops the loop.
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

class conference_schedules_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        mails().clear();
        // Replaces the sending only: the invitation is still built by the real code and arrives
        // here complete with headers and attachments.
        conference_email_send.provide([](int, const str& address, const str& body, const email_header_list& headers,
                                         const email_attachment_list& attachments) {
            mail m;
            m.address = test_log::text(address);
            m.body = test_log::text(body);
            for (const email_header& h : headers)
                if (h.name == "Subject") m.subject = test_log::text(h.value);
            if (!attachments.empty()) {
                m.attachment_name = test_log::text(attachments[0].name);
                m.attachment_type = test_log::text(attachments[0].type);
                m.calendar = test_log::text(attachments[0].content);
            }
            mails().push_back(m);
            return true;
        });
        domain_file_read.provide([](const str& name, int) {
            // Any other template reads as empty, so the expected texts depend on the one below
            // alone.
            if (name != "email_conference.txt") return str();
            // The lines expected in the invitations come from this template. With the name Weekly
            // and the role moderator, the SUMMARY line turns into "Weekly as moderator".
            return str("SUBJECT: Invitation {ssi variable name}\nSUMMARY: {ssi variable name} as {ssi variable role}\n"
                       "DESCRIPTION: Call {ssi variable number}, PIN {ssi variable pin}\nLOCATION: Room "
                       "{ssi variable room}\nREMINDER: Soon\n");
        });
    }
    // The stubs and the test source of random numbers are set outside the fixture object, so they
    // would still be in force for later tests if they were not taken out here.
    void TearDown() override {
        domain_file_read.provide(nullptr);
        conference_email_send.provide(nullptr);
        random_set_test_source(nullptr);
        calls_test::TearDown();
    }
};

TEST_F(conference_schedules_test, schedule_time_parse) {
    // A date without a year is expected to mean the current one, taken in the same zone that is
    // passed to the parser.
    int year = time_to_local_fields(int64_t(usec_time::now().seconds()), str("UTC")).year;
    // A row with year 0 stands for input that must be refused with the result 0: the year 2100, a
    // date without a day, an empty time and month 13. The others cover the twelve-hour clock,
    // where 12:30 AM is 0:30 and 12:30 PM stays 12:30.
    struct row {
        const char* date;
        const char* time;
        int y, mo, d, h, mi;
    } rows[] = {
        {"12/24/2026", "10:00", 2026, 12, 24, 10, 0},
        {"12/24", "10:00", year, 12, 24, 10, 0},
        {"1/2/25", "1:15pm", 2025, 1, 2, 13, 15},
        {"1/2/25", "7:00P", 2025, 1, 2, 19, 0},
        {"1/2/25", "12:30 PM", 2025, 1, 2, 12, 30},
        {"1/2/25", "12:30 AM", 2025, 1, 2, 0, 30},
        {"1/2/25", "9:05:30", 2025, 1, 2, 9, 5},
        {"1/2/2100", "10:00", 0, 0, 0, 0, 0},
        {"12", "10:00", 0, 0, 0, 0, 0},
        {"1/2/25", "", 0, 0, 0, 0, 0},
        {"13/2/25", "10:00", 0, 0, 0, 0, 0},
    };
    for (const row& r : rows) {
        long got = schedule_time_parse(str("UTC"), str(r.date), str(r.time));
        long want = r.y ? long(local_time_to_epoch(str("UTC"), r.y, r.mo, r.d, r.h, r.mi, 0)) : 0;
        // The table has no column for seconds, so the one row that gives them adds its 30 to the
        // epoch of 9:05:00.
        if (std::string(r.time) == "9:05:30") want += 30;
        EXPECT_EQ(got, want) << r.date << " " << r.time;
    }
}

TEST_F(conference_schedules_test, pins_avoid_the_rooms_pins_and_the_other_pin) {
    int room = add_account(conferences::rows, "conferences", {"800"});
    int row = schedules::rows.new_row(false);
    // A booking refers to its room through the id column, which holds the room's account row. This
    // is what makes its upin count as taken for that room.
    schedules::rows.set(row, schedules::id, str(room), false, false);
    schedules::rows.set(row, schedules::upin, str("0123"), false, false);
    counter_value = 0;
    random_set_test_source(counting_draw);
    // Draws 0,1,2,3 collide with the booking's upin; 4..7 are free.
    EXPECT_EQ(test_log::text(schedule_pin_generate(4, room, str())), "4567");
    // Draws start over: 0123 is the booking's PIN and 4567 the other PIN passed in, so the third
    // attempt wins. Its draws 8, 9, 10 and 11 give the digits 8, 9, 0 and 1.
    counter_value = 0;
    EXPECT_EQ(test_log::text(schedule_pin_generate(4, room, str("4567"))), "8901");
    random_set_test_source(zero_draw);
    // Three zeros differ from the booked 0123, so the first attempt is already free.
    EXPECT_EQ(test_log::text(schedule_pin_generate(3, room, str())), "000");
    // With 000 passed as the other PIN each attempt collides. The generator must then give up with
    // an empty string and not loop forever.
    EXPECT_TRUE(schedule_pin_generate(3, room, str("000")).empty()) << "no free PIN after 20 draws";
}

TEST_F(conference_schedules_test, ical_values) {
    EXPECT_EQ(test_log::text(ical_utc_time(str("0"))), "19700101T000000Z");
    // An empty time counts as 0 and gives the epoch, not an empty value.
    EXPECT_EQ(test_log::text(ical_utc_time(str())), "19700101T000000Z");
    EXPECT_EQ(test_log::text(ical_utc_time(str("1700000000"))), "20231114T221320Z");
    EXPECT_EQ(test_log::text(ical_escape_text(str("a,b,c"))), "a\\,b\\,c");
    // CR and LF turn into a backslash and a letter, so a text with line breaks still occupies one
    // calendar value.
    EXPECT_EQ(test_log::text(ical_escape_text(str("x\r\ny"))), "x\\r\\ny");
    // 130 characters split into 60, 60 and 10. Each continuation also carries the fold's leading
    // space, so the second line is 61 long.
    std::string long_text(130, 'x');
    std::string folded = test_log::text(ical_escape_text(str(long_text.c_str())));
    std::vector<std::string> pieces = lines(folded);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), 60u);
    EXPECT_EQ(pieces[1], " " + std::string(60, 'x'));
    EXPECT_EQ(pieces[2], " " + std::string(10, 'x'));
    EXPECT_EQ(unfold(folded), long_text);
    std::string words;
    for (int i = 0; i < 30; i++) words += "word" + std::to_string(i) + " ";
    std::string folded_words = test_log::text(ical_escape_text(str(words.c_str())));
    // With spaces in the text the break may fall elsewhere, so only the limit is checked: 60
    // characters and the fold's space. Unfolding must still return the text exactly, its own
    // spaces included.
    for (const std::string& p : lines(folded_words)) EXPECT_LE(p.size(), 61u);
    EXPECT_EQ(unfold(folded_words), words);
    // Unlike the text escape, this one drops the line break altogether and leaves no mark of it.
    EXPECT_EQ(test_log::text(ical_line_value(str("a\r\nb"))), "ab");
}

TEST_F(conference_schedules_test, invitations_one_mail_per_address) {
    int boss = add_extension({"40"});
    // The account's row in users holds in its id column the row number in the table of its kind,
    // so the number is translated before writing to extensions.
    extensions::rows.set(users::rows.get(boss, users::id).to_int(), extensions::email_address, str("Boss <boss@example.com>"), false,
                   false);
    users::rows.set(boss, column_named(users::rows, str("email_address")), str("Boss <boss@example.com>"), false, false);
    int room = add_account(conferences::rows, "conferences", {"800"});
    conferences::rows.set(users::rows.get(room, users::id).to_int(), conferences::name, str("Blue"), false, false);
    int row = schedules::rows.new_row(false);
    // Sets a column of the booking by its name, which keeps the list of values below readable.
    auto put = [&](const char* c, const char* v) { schedules::rows.set(row, column_named(schedules::rows, str(c)), str(v), false, false); };
    put("id", std::to_string(room).c_str());
    put("name", "Weekly");
    put("upin", "4711");
    put("mpin", "1234");
    put("start", "1700000000");
    put("end", "1700003600");
    // This makes extension 40 the moderator: its invitation carries the mpin 1234 and the role
    // CHAIR, while the guest gets the upin 4711.
    put("moderator", std::to_string(boss).c_str());
    // Four entries, two mails: the extension number resolves to its address and the guest's
    // address is used as it is. The entry with a line break and the bare word get no mail but are
    // still listed as attendees.
    put("emails", "40; guest@example.org;bad@x\r\nX-Injected: yes;bareword");
    conference_invitations_send(row);
    ASSERT_EQ(mails().size(), 2u);
    EXPECT_EQ(mails()[0].address, "boss@example.com");
    EXPECT_EQ(mails()[1].address, "guest@example.org");
    for (const mail& m : mails()) {
        EXPECT_EQ(m.attachment_name, "calendar.ics");
        EXPECT_EQ(m.attachment_type, "text/calendar; method=REQUEST; charset=\"utf-8\"");
        EXPECT_EQ(m.subject, "Invitation Weekly");
    }
    std::vector<std::string> boss_lines = lines(mails()[0].calendar);
    std::vector<std::string> guest_lines = lines(mails()[1].calendar);
    // Compares whole lines, so a text that merely occurs inside a longer line does not count.
    auto has = [](const std::vector<std::string>& ls, const std::string& l) {
        for (const std::string& x : ls)
            if (x == l) return true;
        return false;
    };
    EXPECT_TRUE(has(boss_lines, "SUMMARY:Weekly as moderator"));
    EXPECT_TRUE(has(boss_lines, "DESCRIPTION:Call 800\\, PIN 1234"));
    EXPECT_TRUE(has(guest_lines, "DESCRIPTION:Call 800\\, PIN 4711"));
    EXPECT_TRUE(has(guest_lines, "SUMMARY:Weekly as user"));
    EXPECT_TRUE(has(boss_lines, "ATTENDEE;ROLE=CHAIR;RSVP=FALSE:MAILTO:boss@example.com"));
    EXPECT_TRUE(has(boss_lines, "ATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=FALSE:MAILTO:bareword"));
    EXPECT_TRUE(has(boss_lines, "ORGANIZER:MAILTO:boss@example.com"));
    EXPECT_TRUE(has(boss_lines, "DTSTART:20231114T221320Z"));
    // The mailed calendar has the word Reminder here, while the download further down takes Soon
    // from the template's REMINDER line.
    EXPECT_TRUE(has(boss_lines, "DESCRIPTION:Reminder"));
    EXPECT_FALSE(has(guest_lines, "X-Injected: yes")) << "an entry cannot add calendar lines";
    EXPECT_TRUE(has(guest_lines, "ATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=FALSE:MAILTO:bad@xX-Injected: yes"));
    std::string uid;
    for (const std::string& l : boss_lines)
        if (l.rfind("UID:", 0) == 0) uid = l;
    // "UID:" and 32 characters make 36. The check also stops the test when no UID line was found,
    // since the comparisons below would then look for an empty line.
    ASSERT_EQ(uid.size(), 36u);
    EXPECT_TRUE(has(guest_lines, uid));
    std::vector<std::string> download = lines(test_log::text(conference_invitation_ics(row, true)));
    EXPECT_TRUE(has(download, uid)) << "one UID across builders";
    EXPECT_TRUE(has(download, "DESCRIPTION:Soon"));
    std::vector<std::string> published = lines(test_log::text(conference_publish_ics(row)));
    EXPECT_TRUE(has(published, uid));
    EXPECT_TRUE(has(published, "METHOD:PUBLISH"));
    // rfind from position 0 returns 0 only if the line begins with the word, so the published
    // calendar must list no attendee.
    for (const std::string& l : published) EXPECT_NE(l.rfind("ATTENDEE", 0), 0u);
}

}  // namespace

namespace {

// The arguments of one scheduled call as the stub received them, with the due time in whole
// seconds.
struct start_call {
    int account;
    std::string kind;
    uint64_t due;
    std::string number;
    std::string extra;
};
std::vector<start_call>& start_calls() {
    static std::vector<start_call> v;
    return v;
}

TEST_F(conference_schedules_test, create_pins_times_and_start_calls) {
    // SetUp clears the mails but not this list, so the test does it itself.
    start_calls().clear();
    scheduled_call_add.provide([](usec_time due, int account, const str& kind, const str& number, const str& extra) {
        start_calls().push_back(
            {account, test_log::text(kind), due.seconds(), test_log::text(number), test_log::text(extra)});
    });
    int user = add_extension({"40"});
    int room = add_account(conferences::rows, "conferences", {"800"});
    int calls = add_account(conferences::rows, "conferences", {"801"});
    // Room 800 asks for PINs of 4 digits. Room 801 has no length set and shows the default of 6.
    conferences::rows.set(users::rows.get(room, users::id).to_int(), conferences::length, str("4"), false, false);
    conferences::rows.set(users::rows.get(calls, users::id).to_int(), conferences::type, str("call"), false, false);
    str u(user);
    // Four bookings that must be refused with 0: no user, an unknown room, a number that belongs
    // to an extension, and an empty start time.
    EXPECT_EQ(conference_create(str("0"), str("800"), str("1/2/2099"), str("10:00"), str("11:00"), str("n"), str(),
                                str(), str(), str(), str(), str()),
              0);
    EXPECT_EQ(conference_create(u, str("899"), str("1/2/2099"), str("10:00"), str("11:00"), str("n"), str(), str(),
                                str(), str(), str(), str()),
              0);
    EXPECT_EQ(conference_create(u, str("40"), str("1/2/2099"), str("10:00"), str("11:00"), str("n"), str(), str(),
                                str(), str(), str(), str()),
              0);
    EXPECT_EQ(conference_create(u, str("800"), str("1/2/2099"), str(""), str("11:00"), str("n"), str(), str(), str(),
                                str(), str(), str()),
              0);
    int row = conference_create(u, str("800"), str("1/2/2099"), str("11:00"), str("10:00"), str("Weekly"), str(),
                                str("201 202"), str("true"), str(), str(), str("true"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(schedules::rows.get(row, schedules::mpin).length(), 4);
    EXPECT_EQ(schedules::rows.get(row, schedules::upin).length(), 4);
    EXPECT_NE(test_log::text(schedules::rows.get(row, schedules::mpin)), test_log::text(schedules::rows.get(row, schedules::upin)));
    EXPECT_EQ(test_log::text(schedules::rows.get(row, schedules::status)), "pending");
    EXPECT_GT(schedules::rows.get(row, schedules::start).to_long(), schedules::rows.get(row, schedules::end).to_long())
        << "an end before the start is stored as given";
    // The two entries of "201 202" give one call each.
    ASSERT_EQ(start_calls().size(), 2u);
    EXPECT_EQ(start_calls()[0].account, user);
    EXPECT_EQ(start_calls()[0].kind, "conf_join");
    EXPECT_EQ(start_calls()[0].due, uint64_t(schedules::rows.get(row, schedules::start).to_long())) << "due at the start";
    EXPECT_EQ(start_calls()[0].extra, std::to_string(row)) << "the booking's row id";
    int in_call_room = conference_create(u, str("801"), str("1/2/2099"), str("10:00"), str("11:00"), str("n"), str(),
                                         str("201 202"), str(), str(), str(), str("true"));
    ASSERT_GT(in_call_room, 0);
    EXPECT_EQ(schedules::rows.get(in_call_room, schedules::mpin).length(), 6) << "length empty: 6 digits";
    // The list was not cleared since the first booking, so a count still at 2 means that this one
    // added nothing.
    EXPECT_EQ(start_calls().size(), 2u) << "no start calls in a room of type call";

    // At start-up: the waiting booking calls again; a booking whose room is gone goes.
    start_calls().clear();
    int orphan = schedules::rows.new_row(false);
    // No account has this row number. The orphan asks for start calls too, so only the missing
    // room sets it apart from the first booking.
    schedules::rows.set(orphan, schedules::id, str("9999"), false, false);
    schedules::rows.set(orphan, schedules::initiate_call, str("true"), false, false);
    // Three bookings are waiting, but only the first yields calls: the second sits in a room of
    // type call and the third is deleted.
    scheduled_conference_calls_restore();
    EXPECT_EQ(start_calls().size(), 2u);
    EXPECT_FALSE(schedules::rows.exists(orphan));
    // This stub was set by the test and not by SetUp, so TearDown does not remove it.
    scheduled_call_add.provide(nullptr);
}

}  // namespace

}  // namespace conference_schedules_test
