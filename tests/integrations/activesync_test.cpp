/*
 * Drives the ActiveSync client by hand: a test configures an account, takes the web requests this
 * queued and passes made-up answers straight to the response functions. The first helpers build
 * binary WBXML answers, and the fixture ties one tenant and one extension to an account record.
 * What an answer led to is read from the next queued request, the log, or the address book and
 * schedule rows. Account records and queued requests are global, so the fixture clears them before
 * and after a test. The calendar fixture builds on the first and feeds meetings as XML text, past
 * the WBXML step.
 */
#include "integrations/contacts/activesync_account.h"
#include "integrations/contacts/activesync_calendar.h"
#include "integrations/contacts/activesync_sync.h"
#include "clients/webclient.h"
#include "config/account_settings.h"
#include "config/columns/adrbook.h"
#include "config/columns/conferences.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/schedules.h"
#include "config/columns/users.h"
#include "core/file.h"
#include "storage/table.h"
#include "util/timezone.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace activesync_test {

namespace {

// Both conversions pass the length along, so zero bytes inside a WBXML body survive; going through
// a C string would cut the body at the first one.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str b(const std::string& v) { return str(v.data(), int(v.size())); }

// WBXML pieces: a tag with content and its inline text.
std::string t(int token, const std::string& text) {
    // The bit 0x40 marks a tag that has content, 0x03 starts an inline string ended by a zero
    // byte, and 0x01 closes the tag: t(0x0c, "1") gives the bytes 4c 03 31 00 01. The last literal
    // starts with a zero byte, so its length of 2 has to be given.
    return std::string(1, char(token | 0x40)) + "\x03" + text + std::string("\0\x01", 2);
}
// The length of 4 keeps the final zero byte, which a plain C string literal would lose.
const std::string head("\x03\x01\x6a\x00", 4);
// A zero byte followed by a number switches the code page. The same tag byte means something else
// on another page, so a builder that leaves page 0 has to come back before it goes on.
std::string page(int p) { return std::string("\x00", 1) + char(p); }

// A pair holds a folder's id and its type. With with_count false the element giving the number of
// folders is left out, and the client is then expected to ask for nothing.
std::string folder_list(const std::string& status, const std::vector<std::pair<std::string, std::string>>& folders,
                        bool with_count = true) {
    std::string out = head + page(7) + "\x56" + t(0x0c, status) + t(0x12, "1") + "\x4e";
    if (with_count) out += t(0x17, std::to_string(folders.size()));
    for (const auto& f : folders) out += "\x4f" + t(0x08, f.first) + t(0x09, "0") + t(0x07, "F") + t(0x0a, f.second) + "\x01";
    // The two end bytes close the list (0x4e) and the answer around it (0x56); each folder has
    // already closed itself.
    return out + "\x01\x01";
}

std::string contact(const std::string& first, const std::string& last, const std::string& work,
                    const std::string& mobile) {
    // Every contact carries the same id, "2:1", and the storing test still expects separate rows,
    // so contacts must not be merged by that id.
    std::string out = "\x47" + t(0x0d, "2:1") + "\x5d" + page(1);
    // An empty field is left out altogether, so the client meets a missing element and not an
    // empty one.
    if (!first.empty()) out += t(0x1f, first);
    if (!last.empty()) out += t(0x29, last);
    if (!work.empty()) out += t(0x13, work);
    if (!mobile.empty()) out += t(0x2b, mobile);
    // Back to page 0 before the end bytes, since the commands that follow use its tags.
    return out + page(0) + "\x01\x01";
}

std::string sync_answer(const std::string& status, const std::string& key, const std::string& commands,
                        bool more) {
    // Three containers are opened here and a fourth (0x56) around the commands; the four end bytes
    // of the return close them. The collection id is "7", which the follow-up request has to name.
    std::string out = head + "\x45\x5c\x4f" + t(0x0b, key) + t(0x12, "7") + t(0x0e, status);
    // 0x14 is sent without the content bit 0x40, so this tag is empty and takes no end byte.
    if (more) out += "\x14";
    return out + "\x56" + commands + "\x01\x01\x01\x01";
}

// One tenant and one extension, with the key under which the account's record is kept. Derived
// fixtures use tn, e and key after this SetUp has run.
class activesync_test : public loaded_dir_test {
protected:
    int tn = 0, e = 0;
    str key;
    void SetUp() override {
        loaded_dir_test::SetUp();
        tn = account_rows::add_tenant("a.test");
        e = account_rows::add_extension(tn, "100", "pw");
        // The row ids of tenant and extension joined by a colon. A request carries the same key in
        // its arg, which is how an answer finds its account again.
        key = str((std::to_string(tn) + ":" + std::to_string(e)).c_str());
        activesync_accounts().clear();
        webclient_reset_all();
    }
    void TearDown() override {
        activesync_accounts().clear();
        webclient_reset_all();
        loaded_dir_test::TearDown();
    }
    // An empty address makes the client start with discovery; a given one makes it start with the
    // folder request. The timer is text in minutes. The password holds a colon on purpose: only
    // the first colon of Basic credentials separates name and password.
    void configure(const char* address, const char* timer = "") {
        activesync_configure(activesync_account(), str(tn), str(e), str("bob@mail.test"), str("pw:1"), str(address),
                             true, false, str(), str(timer));
    }
    // Empties the queue as it reads it, so a call returns just what was queued since the last one.
    // An empty result therefore proves that the step before it sent nothing.
    std::vector<web_request> sent() {
        std::vector<web_request> out = webclient_pending_requests();
        webclient_reset_all();
        return out;
    }
    // The extension's address book as plain rows: first name, last name, displayed number, mobile
    // number.
    std::vector<std::vector<std::string>> book() const {
        std::vector<std::vector<std::string>> rows;
        for (int id : adrbook::rows.find_all(adrbook::user, str(e)))
            rows.push_back({s(adrbook::rows.get(id, adrbook::first)), s(adrbook::rows.get(id, adrbook::name)),
                            s(adrbook::rows.get(id, adrbook::display_number)), s(adrbook::rows.get(id, adrbook::mobile))});
        return rows;
    }
};

// An interval of "5" minutes is kept as 300 seconds. The request names the user as "bob", the part
// before the @, while the Authorization header carries the whole address.
TEST_F(activesync_test, configuration_starts_once_a_minute_and_the_timer_follows_the_interval) {
    configure("https://ex.test", "5");
    std::vector<web_request> r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(s(r[0].host), "ex.test:443");
    EXPECT_EQ(s(r[0].path), "/Microsoft-Server-ActiveSync?Cmd=FolderSync&User=bob&DeviceId=v140Device&DeviceType="
                            "SmartPhone");
    EXPECT_EQ(s(r[0].headers.value_of(str("Authorization"))), "Basic Ym9iQG1haWwudGVzdDpwdzox");
    EXPECT_EQ(s(r[0].headers.value_of(str("MS-ASProtocolVersion"))), "14.0");
    EXPECT_EQ(r[0].body, activesync_folder_sync_body());
    EXPECT_EQ(get_cmd_object(key).interval, 300u);

    // A second configuration right after the first starts no sync and leaves the server as it was,
    // yet the interval is taken over: "x" is no number and gives 0.
    activesync_configure(get_cmd_object(key), str(tn), str(e), str("bob@mail.test"), str("pw"),
                         str("https://other.test"), true, false, str(), str("x"));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(s(get_cmd_object(key).server), "https://ex.test");
    EXPECT_EQ(get_cmd_object(key).interval, 0u);

    // The record is changed on a copy and put back with update_object; without that call the timer
    // would not see the new interval.
    activesync_account a = get_cmd_object(key);
    a.interval = 60;
    update_object(a);
    activesync_timer_sync(15);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(get_cmd_object(key).elapsed, 15u);
    // Together with the tick above this makes 4 times 15, or 60 seconds: the interval is reached
    // once, one request goes out and the count starts again at 0.
    for (int i = 0; i < 3; i++) activesync_timer_sync(15);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(get_cmd_object(key).elapsed, 0u);

    // The extension goes: its record with it.
    users::rows.delete_row(e);
    activesync_timer_sync(15);
    EXPECT_EQ(activesync_accounts().count(key), 0u);
}

// One row is one answer to the first discovery request. A timeout (code 0) and a 404 lead on to a
// POST over port 443, a redirect is followed to an https address only, and a 500 ends the search.
TEST_F(activesync_test, discovery_statuses) {
    struct row {
        int code;
        const char* location;
        const char* next_host;   // empty: nothing sent
        const char* method;
        const char* line;
    } rows[] = {
        {500, "", "", "", "Activesync: Discovery failed. Error code = 500"},
        {0, "", "autodiscover.mail.test:443", "POST", "Activesync: Timeout."},
        {404, "", "autodiscover.mail.test:443", "POST", "Activesync: Error code = 404"},
        {302, "https://as.mail.test/autodiscover/autodiscover.xml", "as.mail.test:443", "POST",
         "Activesync: Redirection."},
        {302, "http://as.mail.test/autodiscover/autodiscover.xml", "", "", "Activesync: Discovery failed."},
        {302, "", "", "", "Activesync: Redirection."},
    };
    for (const row& c : rows) {
        // Without clearing the accounts the once-a-minute rule would hold back the next row's
        // request, and without clearing the log a line from an earlier row could satisfy this one.
        activesync_accounts().clear();
        log_clear();
        configure("");
        std::vector<web_request> r = sent();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(s(r[0].method), "GET");
        EXPECT_EQ(s(r[0].host), "autodiscover.mail.test:80");
        // The first GET goes to port 80, so it must not carry the account's credentials or other
        // headers.
        EXPECT_TRUE(r[0].headers.items.empty());
        http_headers h;
        if (*c.location) h.add(str("Location"), str(c.location), false);
        activesync_discover_response(r[0].arg, str(), str(), c.code, str(), h);
        r = sent();
        EXPECT_TRUE(test_log::logged(c.line)) << c.code << " " << c.line;
        if (!*c.next_host) {
            EXPECT_TRUE(r.empty()) << c.code;
            continue;
        }
        ASSERT_EQ(r.size(), 1u) << c.code;
        EXPECT_EQ(s(r[0].host), c.next_host);
        EXPECT_EQ(s(r[0].method), c.method);
        EXPECT_NE(s(r[0].body).find("<EMailAddress>bob@mail.test</EMailAddress>"), std::string::npos);
    }
}

// A good answer gives the server address from its Url element, cut down to scheme and host, and
// the folder request follows at once.
TEST_F(activesync_test, discovery_answer_url_and_second_failure) {
    configure("");
    std::vector<web_request> r = sent();
    const char* answer =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><Autodiscover xmlns=\"x\"><Response><Culture>en</Culture>"
        "<Action><Settings><Server><Type>MobileSync</Type><Url>https://eas.mail.test/Microsoft-Server-ActiveSync"
        "</Url></Server></Settings></Action></Response></Autodiscover>";
    activesync_discover_response(r[0].arg, str(), str(), 200, str(answer), http_headers());
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(s(r[0].host), "eas.mail.test:443");
    EXPECT_EQ(s(get_cmd_object(key).server), "https://eas.mail.test");
    // An answer without a Url element yields an empty address.
    EXPECT_EQ(s(activesync_discovery_url(str("<Autodiscover><Response><Error>x</Error></Response></Autodiscover>"))),
              "");

    activesync_accounts().clear();
    configure("");
    r = sent();
    // The first 401 moves discovery on to its next request; the second, on that request, ends it.
    activesync_discover_response(r[0].arg, str(), str(), 401, str(), http_headers());
    r = sent();
    activesync_discover_response(r[0].arg, str(), str(), 401, str(), http_headers());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(test_log::logged("Activesync: Discovery failed."));
    // No account has the key "9:9", so the answer is logged and dropped.
    activesync_discover_response(str("9:9"), str(), str(), 200, str(), http_headers());
    EXPECT_TRUE(test_log::logged("Activesync: Could not find valid response object for corresponding request."));
}

// A 400 is answered by a retry with protocol version 12.1, and a 451 by a move to the address the
// server suggests.
TEST_F(activesync_test, folder_sync_fallbacks_and_status_errors) {
    configure("https://ex.test");
    web_request first = sent()[0];
    activesync_folder_sync_response(first.arg, str(), str(), 400, str(), http_headers());
    std::vector<web_request> r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(s(r[0].headers.value_of(str("MS-ASProtocolVersion"))), "12.1");
    // Further refusals reach the point where no other version is left, which the log line records.
    for (int i = 0; i < 4; i++) activesync_folder_sync_response(first.arg, str(), str(), 400, str(), http_headers());
    EXPECT_TRUE(test_log::logged("Activesync: Syncing failed 1. Error code = 400. Other version failed."));
    sent();

    activesync_accounts().clear();
    configure("https://ex.test");
    sent();
    http_headers moved;
    moved.add(str("X-MS-Location"), str("https://eas2.test/Microsoft-Server-ActiveSync"), false);
    activesync_folder_sync_response(key, str(), str(), 451, str(), moved);
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(s(r[0].host), "eas2.test:443");
    http_headers plain;
    // The suggested address is followed over https only, so this http one sends nothing; neither
    // does a 451 without the header.
    plain.add(str("X-MS-Location"), str("http://eas3.test/"), false);
    activesync_folder_sync_response(key, str(), str(), 451, str(), plain);
    EXPECT_TRUE(sent().empty());
    activesync_folder_sync_response(key, str(), str(), 451, str(), http_headers());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(test_log::logged("Activesync: Syncing failed 1. Error code = 451. Trying suggested location."));

    // The calendar is off for this account, so of the two folder types only "9" is asked for. The
    // list with two folders still gives a single request, for folder "5" with the starting key
    // "0".
    struct row {
        std::string body;
        const char* line;
        size_t requests;
    } rows[] = {
        {folder_list("1", {{"5", "9"}, {"6", "8"}}), "", 1},
        {folder_list("1", {{"6", "8"}}), "", 0},
        {folder_list("1", {{"5", "9"}}, false), "", 0},
        {folder_list("2", {{"5", "9"}}), "Activesync Status Error: Failure 1. Status = 2", 0},
        {head + "\x85\x01", "Activesync Error: Failure in response level 1.", 0},
    };
    for (const row& c : rows) {
        activesync_folder_sync_response(key, str(), str(), 200, b(c.body), http_headers());
        r = sent();
        EXPECT_EQ(r.size(), c.requests) << c.line;
        if (*c.line) {
            EXPECT_TRUE(test_log::logged(c.line)) << c.line;
        }
        if (!r.empty()) {
            EXPECT_EQ(r[0].body, activesync_sync_body(str("0"), str("5")));
        }
    }
}

TEST_F(activesync_test, sync_answers_store_contacts_and_follow_more) {
    configure("https://ex.test");
    sent();
    // Of four contacts three are stored: the second has a number but no name. The third has no
    // work number, so its mobile number is shown instead. The fourth holds text that looks like
    // markup and has to be kept letter for letter.
    std::string contacts = contact("Ann", "Lee", "030 1", "0170 2") + contact("", "", "1", "") +
                           contact("Bo", "", "", "0171") + contact("M&amp;M", "</LastName>", "3", "");
    activesync_initial_sync_response(key, str(), str(), 200, b(sync_answer("1", "k1", "", false)), http_headers());
    std::vector<web_request> r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].body, activesync_sync_body(str("k1"), str("7")));

    // While the answer says there is more, the next request uses the key just received: k2 here,
    // no longer k1.
    activesync_sync_response(key, str(), str(), 200, b(sync_answer("1", "k2", contacts, true)), http_headers());
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].body, activesync_sync_body(str("k2"), str("7")));
    std::vector<std::vector<std::string>> rows = book();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Ann", "Lee", "030 1", "01702"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"Bo", "", "0171", "0171"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"M&amp;M", "</LastName>", "3", ""}));

    activesync_sync_response(key, str(), str(), 200, b(sync_answer("1", "k3", "", false)), http_headers());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(test_log::logged("Activesync: Syncing contacts complete."));

    activesync_sync_response(key, str(), str(), 200, b(sync_answer("3", "k3", "", false)), http_headers());
    EXPECT_TRUE(test_log::logged("Activesync Status Error: Failure 3. Status = 3"));
    activesync_sync_response(key, str(), str(), 503, str(), http_headers());
    EXPECT_TRUE(test_log::logged("Activesync: Syncing failed 3. Error code = 503"));

    // A server that always has more is followed a bounded number of times.
    activesync_account a = get_cmd_object(key);
    // Put at the limit by hand, so that the next answer is refused a follow-up although it says
    // there is more.
    a.batches = activesync_batches_most;
    update_object(a);
    activesync_sync_response(key, str(), str(), 200, b(sync_answer("1", "k4", "", true)), http_headers());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(test_log::logged("Activesync: Syncing stopped after 1000 batches."));
}

}  // namespace

namespace {

// Adds a conference room with the number 800 and a second extension, and gives both extensions
// mail addresses, by which organizers and attendees are matched.
class activesync_calendar_test : public activesync_test {
protected:
    int room = 0, other = 0;
    void SetUp() override {
        activesync_test::SetUp();
        room = account_rows::add_account(tn, "conferences", conferences::rows.new_row(false), {"800"});
        other = account_rows::add_extension(tn, "101", "pw");
        // The mail address belongs to the extension's row, which the user's row points to by its
        // id column, so e itself is not the row to write.
        extensions::rows.set(users::rows.get(e, users::id).to_int(), extensions::email_address, str("bob@mail.test"), false, false);
        extensions::rows.set(users::rows.get(other, users::id).to_int(), extensions::email_address, str("amy@mail.test"), false,
                       false);
        // The zones come from a fixture file, so the times do not depend on the machine; TearDown
        // drops them again for later tests.
        timezones_reset();
        timezones_read(load_file(str(QUILM_SOURCE_DIR "/tests/fixtures/timezones.xml")));
        domains::rows.set(tn, domains::tz, str("Africa/Cairo"), false, false);
        // Configured with the calendar on and the room's number, which configure() does not do.
        // The request this queues is thrown away below.
        activesync_configure(activesync_account(), str(tn), str(e), str("bob@mail.test"), str("pw"),
                             str("https://ex.test"), true, true, str("800"), str(""));
        webclient_reset_all();
    }
    void TearDown() override {
        timezones_reset();
        activesync_test::TearDown();
    }
    static std::string meeting(const std::string& subject, const std::string& location,
                               const std::string& organizer = "bob@mail.test") {
        return "<Add><ServerId>8:1</ServerId><ApplicationData><TimeZone>x</TimeZone><StartTime>20250302T090000Z"
               "</StartTime><EndTime>20250302T103000Z</EndTime><Subject>" + subject + "</Subject><OrganizerName>Bob"
               "</OrganizerName><OrganizerEmail>" + organizer + "</OrganizerEmail><Location>" + location +
               "</Location><Attendees><Attendee><Email>amy@mail.test</Email><Name>Amy</Name></Attendee><Attendee>"
               "<Email>out@else.test</Email><Name>Out</Name></Attendee></Attendees></ApplicationData></Add>";
    }
    std::vector<std::vector<std::string>> booked() const {
        std::vector<std::vector<std::string>> rows;
        for (int id : schedules::rows.find_all(schedules::moderator, str(e)))
            rows.push_back({s(schedules::rows.get(id, schedules::name)), s(schedules::rows.get(id, schedules::id)),
                            s(schedules::rows.get(id, schedules::start)), s(schedules::rows.get(id, schedules::end)),
                            s(schedules::rows.get(id, schedules::emails)), s(schedules::rows.get(id, schedules::initiate_call))});
        return rows;
    }
    // Works on a copy that is not put back: the folder type holds for this one call.
    void read(const std::string& commands) {
        activesync_account a = get_cmd_object(key);
        a.folder_type = calendar_folder_type;
        activesync_read_calendar(a, b(commands));
    }
};

// The row counts are running totals, since the schedules stay from one row to the next. The
// location has to be PBX in capitals, optionally with AUTOCALL, and the organizer has to be the
// account's own address; otherwise nothing is booked.
TEST_F(activesync_calendar_test, meetings_become_schedules) {
    struct row {
        std::string commands;
        size_t rows;
        const char* initiate;
    } rows[] = {
        {meeting("Plan", "pbx"), 0, ""},
        {meeting("Plan", "PBX: room"), 0, ""},
        {meeting("Plan", "PBX", "amy@mail.test"), 0, ""},
        {meeting("Plan", "PBX"), 1, "false"},
        {meeting("Plan", "PBX"), 1, "false"},   // read again: no second schedule
        {meeting("Call", "PBX  AUTOCALL"), 2, "true"},
    };
    for (const row& r : rows) {
        read(r.commands);
        std::vector<std::vector<std::string>> got = booked();
        ASSERT_EQ(got.size(), r.rows) << r.commands;
        if (!r.rows) continue;
        const std::vector<std::string>& last = got.back();
        EXPECT_EQ(last[1], std::to_string(room));
        EXPECT_EQ(last[2], "1740906000");   // 09:00 UTC: 11:00 in the tenant's zone, read back there
        EXPECT_EQ(last[3], "1740911400");
        EXPECT_EQ(last[4], "100; 101;");
        EXPECT_EQ(last[5], r.initiate);
    }
    EXPECT_EQ(booked()[0][0], "Plan (Synched)");

    // The prefix "Canceled: " removes the schedule with the remaining subject. The other one, at
    // the same time and in the same room, stays.
    read(meeting("Canceled: Plan", "PBX"));
    ASSERT_EQ(booked().size(), 1u);
    EXPECT_EQ(booked()[0][0], "Call (Synched)");

    // A subject holding markup stays the subject.
    read(meeting("&lt;/Subject&gt;&lt;OrganizerEmail&gt;amy@mail.test", "PBX"));
    ASSERT_EQ(booked().size(), 2u);
    EXPECT_EQ(booked()[1][0], "</Subject><OrganizerEmail>amy@mail.test (Synched)");
}

}  // namespace

}  // namespace activesync_test
