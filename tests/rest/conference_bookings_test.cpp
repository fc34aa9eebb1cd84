// Bookings of conference rooms over REST: the rooms offered, the user's own
// bookings paged and searched, invitations, changes that re-plan the start
// calls, and removal; the mail is recorded instead of sent.
#include "calls/call_records.h"
#include "calls/hand_over.h"
#include "clients/email_template.h"
#include "config/columns/conferences.h"
#include "config/columns/domains.h"
#include "config/columns/schedules.h"
#include "config/columns/users.h"
#include "features/codes/scheduled_calls.h"
#include "features/group/conference_schedules.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include "util/random.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace conference_bookings_test {

namespace {

// Drives the booking and live-conference REST calls against table rows, with the mail, the
// template read and the planning of start calls replaced by fakes. The fakes append to two static
// lists that outlive a test, so SetUp empties them, and a test clears them midway when it wants to
// see only what the next request adds. The second fixture builds on the first and adds call rows
// that stand for people already in a conference. A request runs as whoever sign_in named last, so
// moving a sign-in changes whose rights the lines after it check.
std::vector<std::string>& mailed() {
    static std::vector<std::string> v;
    return v;
}
// One start call as the fake planner received it. The schedule field holds the planner's extra
// argument, which is the booking id as text, and at holds the due time cut to whole seconds.
struct planned {
    std::string number, schedule;
    int64_t at = 0;
};
// The list is a static behind a function so that the lambda in SetUp, which captures nothing, can
// still reach it.
std::vector<planned>& calls() {
    static std::vector<planned> v;
    return v;
}
// A random source that never varies. Two PINs drawn from it come out equal, which is how a test
// forces the search for a second, different PIN to fail.
int zero_draw() { return 0; }

class conference_bookings_test : public rest_test {
protected:
    // Row ids, 0 until SetUp fills them. The rooms and users are account ids; the columns of a
    // room itself are reached through type_row().
    int a = 0, b = 0, u100 = 0, u101 = 0, room = 0, call_room = 0;
    void SetUp() override {
        rest_test::SetUp();
        mailed().clear();
        calls().clear();
        // Only the recipient is kept, so the tests can count invitations but see nothing of their
        // headers or text here; the text is checked through the invitation requests instead.
        conference_email_send.provide([](int, const str& address, const str&, const email_header_list&,
                                         const email_attachment_list&) {
            mailed().push_back(test_log::text(address));
            return true;
        });
        // Only the conference template has content, and its single line puts the role into the
        // result. The check for "as moderator" rests on this text; other file names read as empty.
        domain_file_read.provide([](const str& name, int) {
            return name == "email_conference.txt" ? str("SUMMARY: {ssi variable name} as {ssi variable role}\n") : str();
        });
        scheduled_call_add.provide([](usec_time due, int, const str&, const str& number, const str& extra) {
            calls().push_back({test_log::text(number), test_log::text(extra), int64_t(due.seconds())});
        });
        a = tenant("a.test");
        b = tenant("b.test");
        u100 = account(a, "100");
        u101 = account(a, "101");
        room = conference(a, "800", "Blue Room", "scheduled", "4");
        call_room = conference(a, "801", "Call room", "call", "");
    }
    void TearDown() override {
        // The random source is reset after every test, including those that never set one. Left in
        // place, the constant draws would reach the next test and its bookings would find no
        // second PIN.
        random_set_test_source(nullptr);
        scheduled_call_add.provide(nullptr);
        domain_file_read.provide(nullptr);
        conference_email_send.provide(nullptr);
        rest_test::TearDown();
    }
    // Makes the account first and then writes name, type and length to its type row, which is a
    // different row from the account. The account id is returned, so a test that changes a room
    // column later has to go through type_row() again.
    int conference(int t, const char* number, const char* name, const char* type, const char* length) {
        int id = account(t, number, "conferences");
        int row = type_row(id);
        conferences::rows.set(row, column_named(conferences::rows, str("name")), str(name), false, false);
        conferences::rows.set(row, column_named(conferences::rows, str("type")), str(type), false, false);
        conferences::rows.set(row, column_named(conferences::rows, str("length")), str(length), true, false);
        return id;
    }
    static json_value parse(const std::string& text) {
        return json_value::from_text(str(text.data(), int(text.size())));
    }
    // Returns the id of the new booking, which the reply carries as a bare number. A refusal fails
    // the test without stopping it, and a body that is no number gives 0, so a caller that reads
    // the row should check for a positive id first.
    int book(const std::string& body) {
        rest_response r = post("/rest/user/self/conference", body);
        EXPECT_EQ(r.status, 200) << body << " " << r.body;
        return std::atoi(r.body.c_str());
    }
    rest_response del(const std::string& target) { return call("DELETE", target); }
};

}  // namespace

TEST_F(conference_bookings_test, creation_draws_pins_mails_and_plans_calls) {
    sign_in(session_level_user, u100, a);
    int id = book("{\"room\":\"800\",\"name\":\"Weekly\",\"start\":2000000000,\"end\":2000003600,"
                  "\"emails\":\"101;x@mail.test\",\"numbers\":\"101 102\",\"initiate\":true,\"record\":true}");
    // Stops the test on 0, because the reads below use the id as a row.
    ASSERT_GT(id, 0);
    std::string upin = test_log::text(schedules::rows.get(id, schedules::upin));
    std::string mpin = test_log::text(schedules::rows.get(id, schedules::mpin));
    // Four digits come from the length "4" that SetUp gave room 800.
    EXPECT_EQ(upin.size(), 4u);
    EXPECT_EQ(mpin.size(), 4u);
    EXPECT_NE(upin, mpin);
    EXPECT_EQ(test_log::text(schedules::rows.get(id, schedules::status)), "pending");
    EXPECT_EQ(mailed().size(), 1u) << "101 has no e-mail address; the address gets the invitation";
    // This has to be an assertion that stops the test: the next lines index the list, and an
    // element of an empty vector may not be read.
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0].at, 2000000000);
    EXPECT_EQ(calls()[0].schedule, std::to_string(id));

    // Refusals: no row is made.
    int rows_before = int(schedules::rows.find_all(schedules::moderator, str(u100)).size());
    // Values that are missing, empty or name an unusable room give 404, while JSON of the wrong
    // shape gives 400: a start sent as the text "1", or an array in place of an object.
    struct refusal {
        const char* body;
        int status;
    } refusals[] = {
        {"{\"room\":\"801\",\"name\":\"x\",\"start\":1}", 404},   // a room of type "call"
        {"{\"room\":\"101\",\"name\":\"x\",\"start\":1}", 404},   // not a room
        {"{\"room\":\"999\",\"name\":\"x\",\"start\":1}", 404},   // absent
        {"{\"room\":\"800\",\"name\":\"\",\"start\":1}", 404},    // no title
        {"{\"room\":\"800\",\"name\":\"x\"}", 404},               // no start
        {"{\"room\":\"800\",\"name\":\"x\",\"start\":\"1\"}", 400},
        {"[1]", 400},
    };
    for (const refusal& r : refusals) EXPECT_EQ(post("/rest/user/self/conference", r.body).status, r.status) << r.body;
    // Counted by moderator, so a row left behind by any of the refusals for this user would show
    // as a higher number.
    EXPECT_EQ(int(schedules::rows.find_all(schedules::moderator, str(u100)).size()), rows_before);
}

TEST_F(conference_bookings_test, pin_lengths) {
    sign_in(session_level_user, u100, a);
    struct row {
        const char* length;
        size_t digits;
    } rows[] = {{"4", 4}, {"3", 6}, {"", 6}, {"x", 6}, {"8", 8}};
    // One room is changed between bookings, so each booking has to follow the length as it stands
    // at that moment. "4" and "8" are taken as they are, while "3", an empty value and "x" all end
    // in six digits.
    for (const row& r : rows) {
        conferences::rows.set(type_row(room), column_named(conferences::rows, str("length")), str(r.length), true, false);
        int id = book("{\"room\":\"800\",\"name\":\"L\",\"start\":5}");
        EXPECT_EQ(schedules::rows.get(id, schedules::upin).length(), int(r.digits)) << r.length;
        EXPECT_EQ(schedules::rows.get(id, schedules::mpin).length(), int(r.digits)) << r.length;
    }
}

TEST_F(conference_bookings_test, no_free_pin_makes_no_booking) {
    sign_in(session_level_user, u100, a);
    random_set_test_source(zero_draw);
    // Every draw gives "0000": the moderator PIN is found, no participant PIN apart from it.
    size_t before = schedules::rows.find_all(schedules::id, str(room)).size();
    // The failed PIN search answers with the same 404 as a bad room, so the log line checked next
    // is what tells the two apart.
    EXPECT_EQ(post("/rest/user/self/conference", "{\"room\":\"800\",\"name\":\"x\",\"start\":9}").status, 404);
    EXPECT_TRUE(test_log::logged("Setup conference: No free PIN"));
    EXPECT_EQ(schedules::rows.find_all(schedules::id, str(room)).size(), before);
    // No invitation may go out for a booking that was not made, so the PINs have to be settled
    // before any mail.
    EXPECT_TRUE(mailed().empty());
}

TEST_F(conference_bookings_test, listing_pages_searches_and_orders) {
    sign_in(session_level_user, u100, a);
    // The starts fall from 1000 to 971 while the ids rise, so a list in order of creation would
    // fail the checks below.
    for (int i = 0; i < 30; i++)
        book("{\"room\":\"800\",\"name\":\"Meet " + std::to_string(i) + "\",\"start\":" + std::to_string(1000 - i) + "}");
    // Both start at 50, before all the others, and differ only in the case of the name. They serve
    // the tie between equal starts and the search that ignores case.
    int same1 = book("{\"room\":\"800\",\"name\":\"Twin\",\"start\":50}");
    int same2 = book("{\"room\":\"800\",\"name\":\"twin\",\"start\":50}");
    json_value first = parse(get("/rest/user/self/conference").body);
    // The total counts all matches, 30 + 2 = 32, and not the records of the page, which stops at
    // 25 when no size is given.
    EXPECT_EQ(first.get_int(str("total")), 32);
    EXPECT_EQ(first.get_array(str("records")).array_items().size(), 25u);
    EXPECT_EQ(first.get_array(str("records")).array_items()[0].get_int(str("id")), same1) << "earliest start first";
    EXPECT_EQ(first.get_array(str("records")).array_items()[1].get_int(str("id")), same2) << "equal starts by id";
    // Pages count from 1, so the second page of 25 holds the remaining 32 - 25 = 7.
    json_value second = parse(get("/rest/user/self/conference?page=2&size=25").body);
    EXPECT_EQ(second.get_int(str("total")), 32);
    EXPECT_EQ(second.get_array(str("records")).array_items().size(), 7u);
    json_value found = parse(get("/rest/user/self/conference?search=TWIN").body);
    EXPECT_EQ(found.get_int(str("total")), 2);
    const json_value& record = found.get_array(str("records")).array_items()[0];
    EXPECT_EQ(test_log::text(record.get_string(str("room"))), "800");
    EXPECT_EQ(record.get_int(str("start")), 50);
    EXPECT_FALSE(record.get_bool(str("record"), true));
    EXPECT_FALSE(record.get_bool(str("initiate"), true));
    // A size of 0 is taken literally and gives no records, yet the total is still counted.
    EXPECT_EQ(get("/rest/user/self/conference?size=0").body, "{\"records\":[],\"total\":32}");

    // Someone else's bookings are not listed.
    sign_in(session_level_user, u101, a);
    EXPECT_EQ(get("/rest/user/self/conference").body, "{\"records\":[],\"total\":0}");
}

TEST_F(conference_bookings_test, rooms_offered_only_when_scheduled) {
    // The small "b" matters: by byte value "Blue Room" would come before "blue annex", so the
    // expected order holds only if case is ignored. It is also the reverse of the order by number.
    conference(a, "802", "blue annex", "scheduled", "");
    conference(a, "803", "Open room", "", "");
    int disabled = conference(a, "804", "Blue closed", "scheduled", "");
    // The flag sits on the account row, not on the type row. Name and type would otherwise qualify
    // this room, so only the flag keeps it off the list.
    users::rows.set(disabled, users::disabled, str("true"), true, false);
    sign_in(session_level_user, u100, a);
    EXPECT_EQ(get("/rest/user/self/conference?type=rooms").body,
              "{\"records\":[{\"number\":\"802\",\"name\":\"blue annex\"},{\"number\":\"800\",\"name\":\"Blue Room\"}],"
              "\"total\":2}");
    EXPECT_EQ(get("/rest/user/self/conference?type=rooms&search=ANNEX").body,
              "{\"records\":[{\"number\":\"802\",\"name\":\"blue annex\"}],\"total\":1}");
    // A room that is neither "scheduled" nor "call" is not offered, yet can be booked by name.
    EXPECT_EQ(post("/rest/user/self/conference", "{\"room\":\"803\",\"name\":\"x\",\"start\":1}").status, 200);
}

TEST_F(conference_bookings_test, invitations_updates_and_deletion) {
    sign_in(session_level_user, u100, a);
    int id = book("{\"room\":\"800\",\"name\":\"Plan\",\"start\":2000000000,\"end\":2000003600,\"numbers\":\"101\","
                  "\"initiate\":true}");
    std::string mod = get("/rest/user/self/conference?type=moderator&id=" + std::to_string(id)).body;
    std::string user = get("/rest/user/self/conference?type=participant&id=" + std::to_string(id)).body;
    // The two roles get different texts for the same booking, here because the template contains
    // the role.
    EXPECT_NE(mod, user);
    EXPECT_EQ(parse(mod).type(), json_type_string) << mod;
    EXPECT_NE(mod.find("as moderator"), std::string::npos) << mod;
    int open = book("{\"room\":\"800\",\"name\":\"Open\",\"start\":7}");
    // With the end emptied in the table the invitation is still answered, as an empty JSON string
    // and not as a refusal.
    schedules::rows.set(open, schedules::end, str(), true, false);
    EXPECT_EQ(get("/rest/user/self/conference?type=moderator&id=" + std::to_string(open)).body, "\"\"");

    // The booking above has already planned a call for 101. Without this the count after the
    // change would include it.
    calls().clear();
    // An id in the query turns the post into a change of that booking. Only the fields in the body
    // are written, so the name stays "Plan".
    EXPECT_EQ(post("/rest/user/self/conference?id=" + std::to_string(id), "{\"numbers\":\"102 103\"}").body, "true");
    EXPECT_EQ(test_log::text(schedules::rows.get(id, schedules::numbers)), "102 103");
    EXPECT_EQ(test_log::text(schedules::rows.get(id, schedules::name)), "Plan");
    EXPECT_EQ(calls().size(), 2u) << "the numbers are planned again";
    calls().clear();
    // Numbers are still stored at this point, so the empty list shows that switching initiate off
    // is enough to plan no call.
    EXPECT_EQ(post("/rest/user/self/conference?id=" + std::to_string(id), "{\"initiate\":false}").body, "true");
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(test_log::text(schedules::rows.get(id, schedules::initiate_call)), "false");
    // A field of the wrong type refuses the request with 400, and the stored name must survive it.
    EXPECT_EQ(post("/rest/user/self/conference?id=" + std::to_string(id), "{\"name\":5}").status, 400);
    EXPECT_EQ(test_log::text(schedules::rows.get(id, schedules::name)), "Plan");

    // Another user may neither read, change nor delete it.
    sign_in(session_level_user, u101, a);
    EXPECT_EQ(get("/rest/user/self/conference?type=moderator&id=" + std::to_string(id)).status, 404);
    EXPECT_EQ(post("/rest/user/self/conference?id=" + std::to_string(id), "{\"name\":\"mine\"}").status, 404);
    EXPECT_EQ(del("/rest/user/self/conference?id=" + std::to_string(id)).status, 404);
    // A 404 alone would not prove that the deletion was held back, so the row itself is checked.
    EXPECT_TRUE(schedules::rows.exists(id));

    sign_in(session_level_user, u100, a);
    EXPECT_EQ(del("/rest/user/self/conference?id=" + std::to_string(id)).body, "true");
    EXPECT_FALSE(schedules::rows.exists(id));
    // Sent by the owner, so the 404 comes from the method and not from missing rights.
    EXPECT_EQ(call("PUT", "/rest/user/self/conference").status, 404);
}

namespace {

// Builds live conferences out of rows in cobjs instead of real calls. That table is shared between
// tests, so it is emptied before and after each one; a leftover row would appear as one more
// participant.
class confstat_test : public conference_bookings_test {
protected:
    int u102 = 0, pin_room = 0, open_room = 0;
    void SetUp() override {
        conference_bookings_test::SetUp();
        u102 = account(a, "102");
        pin_room = conference(a, "810", "Pin room", "", "");
        conferences::rows.set(type_row(pin_room), column_named(conferences::rows, str("pin")), str("1234"), true, false);
        open_room = conference(a, "811", "Open room", "", "");
        cobjs.clear();
    }
    void TearDown() override {
        cobjs.clear();
        conference_bookings_test::TearDown();
    }
    // Adds one call that sits in a conference and returns its row, which is also the id the REST
    // calls use for a participant. The conference and the person are account ids, the role goes
    // into "i3", and the state is the phase that muting switches between "conference" and "muted".
    // The key separates bookings that share one room.
    int member(int conference_id, int who, const char* role, const char* key = "", const char* state = "conference") {
        int call = cobjs.new_row();
        cobjs.set(call, cobj_col::app_name, str("conference"));
        cobjs.set(call, cobj_col::app_account, conference_id);
        cobjs.set(call, cobj_col::handling_account, who);
        cobjs.set_named(call, str("i3"), str(role));
        cobjs.set(call, cobj_col::app_cell4, str(key));
        cobjs.set(call, cobj_col::app_phase, str(state));
        cobjs.set(call, cobj_col::app_cell5, str("1700000000.250000"));
        // Stored as text, yet the listing prints it as a bare number with all six decimals, so the
        // expected JSON has to match it digit for digit.
        cobjs.set(call, cobj_col::from, str("\"") + account_name(who) + "\" <sip:" + account_name(who) + "@a.test>");
        cobjs.set(call, cobj_col::to, str("sip:810@a.test"));
        return call;
    }
    // Joins status and body, for example "200 true", so that one comparison covers both and a
    // failure shows both.
    std::string mute(const std::string& conf, const std::string& body) {
        rest_response r = post("/rest/user/self/confstat?conf=" + conf, body);
        return std::to_string(r.status) + " " + r.body;
    }
};

}  // namespace

// A room with a PIN gives the right to mute to its chair: user 100 holds it here, while user 101,
// a plain member, is refused.
TEST_F(confstat_test, chair_and_participants_of_a_pin_room) {
    int chair = member(pin_room, u100, "chair");
    int c101 = member(pin_room, u101, "user");
    int c102 = member(pin_room, u102, "user");
    sign_in(session_level_user, u100, a);
    // Three calls are in the room but two are listed, since the reader's own call is left out.
    EXPECT_EQ(get("/rest/user/self/confstat?conf=810").body,
              "{\"type\":\"\",\"canmute\":true,\"participants\":[" 
              "{\"id\":" + std::to_string(c101) + ",\"from\":\"\\\"101\\\" <sip:101@a.test>\",\"to\":\"sip:810@a.test\","
              "\"start\":1700000000.250000,\"moderator\":false,\"muted\":false},"
              "{\"id\":" + std::to_string(c102) + ",\"from\":\"\\\"102\\\" <sip:102@a.test>\",\"to\":\"sip:810@a.test\","
              "\"start\":1700000000.250000,\"moderator\":false,\"muted\":false}]}");
    // The rows depend on their order, each starting from the state the one before left: muted,
    // muted again, still muted after the refused text value, then back to "conference". The bodies
    // are format strings, and %d takes the participant's row.
    struct row {
        const char* body;
        std::string want;
        const char* state;
    } rows[] = {
        {"{\"id\":%d,\"mute\":true}", "200 true", "muted"},
        {"{\"id\":%d,\"mute\":true}", "200 true", "muted"},       // twice: no change
        {"{\"id\":%d,\"mute\":\"true\"}", "404 " + refused_unsupported, "muted"},   // not a boolean
        {"{\"id\":%d,\"mute\":false}", "200 true", "conference"},
    };
    for (const row& r : rows) {
        char body[128];
        std::snprintf(body, sizeof body, r.body, c102);
        EXPECT_EQ(mute("810", body), r.want) << body;
        EXPECT_EQ(test_log::text(cobjs.get(c102, cobj_col::app_phase)), r.state) << body;
    }
    sign_in(session_level_user, u101, a);
    EXPECT_NE(get("/rest/user/self/confstat?conf=810").body.find("\"canmute\":false"), std::string::npos);
    // The refusal is checked twice, by the reply and by the phase of the chair's call, which must
    // not have moved.
    EXPECT_EQ(mute("810", "{\"id\":" + std::to_string(chair) + ",\"mute\":true}"), "404 " + refused_unsupported);
    EXPECT_EQ(test_log::text(cobjs.get(chair, cobj_col::app_phase)), "conference");
}

TEST_F(confstat_test, open_rooms_members_and_other_rooms) {
    // This room has no PIN and nobody in it is chair, and here a plain member may mute the others.
    member(open_room, u100, "user");
    int c101 = member(open_room, u101, "user");
    int elsewhere = member(pin_room, u102, "user");
    sign_in(session_level_user, u100, a);
    EXPECT_NE(get("/rest/user/self/confstat?conf=811").body.find("\"canmute\":true"), std::string::npos);
    EXPECT_EQ(mute("811", "{\"id\":" + std::to_string(c101) + ",\"mute\":true}"), "200 true");
    // The id belongs to a call in room 810 while the request names 811. A valid id is not enough;
    // the call has to be in the conference named.
    EXPECT_EQ(mute("811", "{\"id\":" + std::to_string(elsewhere) + ",\"mute\":true}"), "404 " + refused_unsupported);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for conference: POST /rest/user/self/confstat"));
    EXPECT_EQ(test_log::text(cobjs.get(elsewhere, cobj_col::app_phase)), "conference");
    // Not a member: 404, for GET and POST alike.
    EXPECT_EQ(get("/rest/user/self/confstat?conf=810").status, 404);
    // The body differs from the refusal above: a caller outside the conference gets
    // refused_not_found, a member who picks a wrong target gets refused_unsupported.
    EXPECT_EQ(mute("810", "{\"id\":" + std::to_string(elsewhere) + ",\"mute\":true}"), "404 " + refused_not_found);
    // A scheduled room shows its type alone.
    member(room, u100, "user", "4711");
    EXPECT_EQ(get("/rest/user/self/confstat?conf=800").body, "{\"type\":\"scheduled\"}");
}

TEST_F(confstat_test, ad_hoc_room_of_the_own_extension) {
    domains::rows.set(a, domains::code_conf, str(), true, false);
    // The conference id is the user's own account, not a room. The request below names no
    // conference and has to arrive at this one.
    member(u100, u100, "user");
    int c101 = member(u100, u101, "user");
    sign_in(session_level_user, u100, a);
    std::string body = get("/rest/user/self/confstat").body;
    // Finding the text at position 0 means the body starts with it; the remaining fields of the
    // participant are left open.
    EXPECT_EQ(body.rfind("{\"type\":\"open\",\"canmute\":true,\"participants\":[{\"id\":" + std::to_string(c101), 0), 0u)
        << body;
}

TEST_F(confstat_test, one_booking_never_sees_another_bookings_room) {
    int mine = member(room, u100, "chair", "1111");
    int theirs = member(room, u101, "user", "2222");
    // The type is emptied because a scheduled room answers with its type alone, which would hide
    // the participant list this test is about.
    conferences::rows.set(type_row(room), column_named(conferences::rows, str("type")), str(""), true, false);
    sign_in(session_level_user, u100, a);
    EXPECT_EQ(get("/rest/user/self/confstat?conf=800").body, "{\"type\":\"\",\"canmute\":true,\"participants\":[]}");
    // Even the chair is refused here: the keys "1111" and "2222" mark two bookings, and the
    // chair's rights end with his own.
    EXPECT_EQ(mute("800", "{\"id\":" + std::to_string(theirs) + ",\"mute\":true}"), "404 " + refused_unsupported);
    EXPECT_EQ(test_log::text(cobjs.get(theirs, cobj_col::app_phase)), "conference");
    (void)mine;
}

TEST_F(confstat_test, room_bookings_for_the_tenant_administrator) {
    sign_in(session_level_user, u100, a);
    book("{\"room\":\"800\",\"name\":\"One\",\"start\":10,\"end\":20,\"record\":true}");
    book("{\"room\":\"800\",\"name\":\"Two\",\"start\":5}");
    // The user who made both bookings is refused as well, since this list asks for a tenant
    // administrator.
    EXPECT_EQ(get("/rest/conference/800@a.test/list").status, 403);
    sign_in(session_level_tenant, 0, a);
    // The order is that of creation, with start 10 before start 5, unlike the user's own list. A
    // missing end shows as 0, and the recording flag is text, not a boolean.
    EXPECT_EQ(get("/rest/conference/800@a.test/list").body,
              "[{\"name\":\"One\",\"mod\":\"100\",\"start\":10,\"end\":20,\"status\":\"pending\",\"rec\":\"true\"},"
              "{\"name\":\"Two\",\"mod\":\"100\",\"start\":5,\"end\":0,\"status\":\"pending\",\"rec\":\"false\"}]");
    EXPECT_EQ(call("DELETE", "/rest/conference/800@a.test/list").status, 404);
    // An administrator, but of the other tenant: the level alone does not open the room of a.test.
    sign_in(session_level_tenant, 0, b);
    EXPECT_EQ(get("/rest/conference/800@a.test/list").status, 403);
}

}  // namespace conference_bookings_test
