// The message queue of paging groups: play requests and who may make them,
// the order in which waiting messages play, one message page at a time, urgent
// messages without prompts, the stop from the web, and call announcements.
#include "calls/call_hangup.h"
#include "calls/emergency_calls.h"
#include "config/columns/audiofiles.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/messages.h"
#include "config/groups.h"
#include "features/group/hoot_queue.h"
#include "features/group/paging_call.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <fstream>

namespace hoot_queue_test {

namespace {

// The paging call's working cells as a script or a REST client reads and
// writes them: through the call's state.
str working_cell(int call, cobj_field cell) { return cobjs.get_named(call, call_objects::column_text(cell.number)); }
[[maybe_unused]] void set_working_cell(int call, cobj_field cell, const str& value) {
    cobjs.set_named(call, call_objects::column_text(cell.number), value);
}

std::string T(const str& s) { return test_log::text(s); }

// Gives each test a paging group 400 and an extension 100 without the right to page. The helpers
// fall into two kinds: those that put messages and calls in place directly, and those that list
// what the queue has made of them.
class hoot_queue_test : public calls_test {
protected:
    // As a member it exists from before SetUp until after TearDown, so it covers the whole test.
    call_log_lines::scope call_log_scope;
    int group = 0, caller = 0;
    void SetUp() override {
        calls_test::SetUp();
        group = add_account(hoots::rows, "hoots", {"400"});
        caller = add_extension({"100"});
    }
    // The group cache outlives the rows: later tests must not inherit the right.
    void TearDown() override {
        // The rows go first and the cache is rebuilt after that, so it is built from empty tables.
        // The other way round it would keep the right.
        for (int g : groups::rows.all_ids()) groups::rows.delete_row(g);
        for (int p : group_permissions::rows.all_ids()) group_permissions::rows.delete_row(p);
        group_cache_rebuild(tenant);
        calls_test::TearDown();
    }
    // Lets extension 100 page: a user group in the test's domain with 100 as its member, and a
    // permission row that points to the group through ref. The rebuild at the end is needed
    // because the rights are read from the cache and not from the rows.
    void allow_page() {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::name, str("pagers"), false, false);
        groups::rows.set(g, groups::domain, str(tenant), false, false);
        groups::rows.set(g, groups::members, str("{\"specific\":[\"100\"]}"), true, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str("page"), false, false);
        // The scope is stored as JSON like the members above, so the quotes belong to the value.
        group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
        group_cache_rebuild(tenant);
    }
    // Messages of the group in ascending id, whatever their state, so one that is marked for
    // deletion still counts. The result is a copy, and callers may delete rows while they walk
    // through it.
    std::vector<int> page_messages() {
        std::vector<int> out;
        for (int m : messages::rows.find_all(messages::user, str(group)).to_ordered_set())
            if (messages::rows.get(m, messages::type) == "page") out.push_back(m);
        return out;
    }
    // Writes the row only and does not start the queue. The state decides what a later run does:
    // "to_be_played" is a finished recording, "permanent" a play request, "true" a recording still
    // going on and "marked_for_delete" one to be removed.
    int add_message(const char* state, const char* file) {
        int m = messages::rows.new_row(false);
        messages::rows.set(m, messages::user, str(group), false, false);
        messages::rows.set(m, messages::type, str("page"), false, false);
        messages::rows.set(m, messages::new_, str(state), false, false);
        messages::rows.set(m, messages::filename, str(file), false, false);
        return m;
    }
    // The message pages of the group: call objects without a caller's leg.
    std::vector<int> message_pages() {
        std::vector<int> out;
        // The ids come in ascending order, and tests that take pages[1] as the newer call object
        // depend on this.
        for (int c : cobjs.find_all(cobj_col::app_account, group).to_ordered_set())
            if (!cobjs.has_value(c, cobj_col::primary_leg)) out.push_back(c);
        return out;
    }
    // A message page that keeps running: what is queued now waits.
    int block_queue() {
        // No message is attached. A call object of the application hoot that belongs to the group
        // is enough to make the queue wait.
        int c = add_call("hoot");
        cobjs.set(c, cobj_col::app_account, group);
        return c;
    }
    // The call object is gone, as its deletion timer would make it.
    void delete_call(int c) {
        // The row must be gone before the end is reported. The report starts the next run of the
        // queue, which would otherwise still find this page and start nothing.
        cobjs.delete_row(c);
        paging_group_call_ended(group, c);
    }
};

}  // namespace

TEST_F(hoot_queue_test, play_requests_need_a_paging_group_and_for_users_the_right) {
    // Connects the two hooks hoot_play_request and paging_group_call_ended to the queue. They stay
    // connected after the test, so it resets them at its end.
    hoot_queue_start();
    // Without a running page an accepted message would be played and released at once, and the
    // counts below would not show it.
    block_queue();
    // An extension and an unknown number are refused alike, even for the system. For a real paging
    // group the right matters only to a user, so the last two rows differ just in the requester
    // and the file is queued once.
    struct row {
        const char* target;
        page_requester kind;
        const char* file;
        bool queued;
        const char* log;
    } rows[] = {
        {"100", page_requester::system, "a.wav", false, "Hoot: 100 Not a paging account"},
        {"999", page_requester::system, "a.wav", false, "Hoot: 999 Not a paging account"},
        {"400", page_requester::user, "a.wav", false, "Hoot 400: No permission for 100"},
        {"400", page_requester::system, "a.wav", true, "Hoot 400: Request received from 100 to play a.wav"},
    };
    for (const row& r : rows) {
        // Messages queued by earlier rows stay, so each row is measured against the count just
        // before it.
        size_t before = page_messages().size();
        hoot_play_request(caller, tenant, str(r.target), str(r.file), page_urgency::normal, r.kind);
        EXPECT_EQ(page_messages().size(), before + (r.queued ? 1 : 0)) << r.target;
        EXPECT_TRUE(call_log_lines::logged(r.log)) << r.log;
    }
    // The same kind of request that was refused for the user above must now go through.
    allow_page();
    size_t before = page_messages().size();
    hoot_play_request(caller, tenant, str("400"), str("b.wav"), page_urgency::normal, page_requester::user);
    EXPECT_EQ(page_messages().size(), before + 1);
    // A user's file stays below the root.
    hoot_play_request(caller, tenant, str("400"), str("../../etc/passwd"), page_urgency::normal, page_requester::user);
    hoot_play_request(caller, tenant, str("400"), str("/etc/passwd"), page_urgency::normal, page_requester::user);
    // Neither the path that climbs upwards nor the absolute one adds a message, although the
    // caller now has the right.
    EXPECT_EQ(page_messages().size(), before + 1);
    EXPECT_TRUE(call_log_lines::logged("Hoot 400: File ../../etc/passwd refused"));
    hoot_play_request.provide(nullptr);
    paging_group_call_ended.provide(nullptr);
}

TEST_F(hoot_queue_test, a_request_queues_a_permanent_message_and_ends_its_own_call_object) {
    int running = block_queue();
    // Calls the queue's own function directly, so this test needs no hooks and has none to reset.
    hoot_play_request_run(group, tenant, str("400"), str("a.wav"), page_urgency::urgent, page_requester::system);
    std::vector<int> queued = page_messages();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(T(messages::rows.get(queued[0], messages::new_)), "permanent");
    EXPECT_EQ(T(messages::rows.get(queued[0], messages::urgent)), "true");
    EXPECT_EQ(T(messages::rows.get(queued[0], messages::filename)), "a.wav");
    // The sender of the message is the paging group itself, not an extension.
    EXPECT_NE(T(messages::rows.get(queued[0], messages::from)).find("sip:400@example.com"), std::string::npos);
    // The request's own call object carries the message only and ends.
    std::vector<int> pages = message_pages();
    ASSERT_EQ(pages.size(), 2u);
    // The first page is the one from block_queue, the second was created by the request.
    int request = pages[1];
    // Marks the call as one without a call record; the end of this test shows the group setting
    // that changes it.
    EXPECT_EQ(T(cobjs.get(request, cobj_col::private_call)), "true");
    EXPECT_EQ(T(cobjs.get(request, cobj_col::app_name)), "hoot");
    EXPECT_TRUE(call_log_lines::logged("Paging: Play next message"));
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    // The request ends with 486 although its message was accepted, because the page itself runs
    // later in another call object.
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(request) + " 486 Busy Here");
    // Once the running page and the request are gone the message plays in a
    // call object of its own; nobody to ring: 404 and the message released.
    cobjs.delete_row(running);
    cobjs.delete_row(request);
    // The count after the next run must cover only the page started there.
    calls_fixture::hangups().clear();
    hoot_play_next(group, 0);
    pages = message_pages();
    ASSERT_EQ(pages.size(), 1u);
    // This cell holds the id of the message the page plays. It can still be read after the message
    // row has been deleted.
    EXPECT_EQ(T(working_cell(pages[0], cobj_col::app_cell3)), std::to_string(queued[0]));
    EXPECT_TRUE(call_log_lines::logged("Paging: No registered destinations at this moment"));
    EXPECT_TRUE(page_messages().empty());
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(pages[0]) + " 404 Not Found");
    // A group with cdr "all" keeps the request's call record.
    type_set(group, "cdr", "all");
    hoot_play_request_run(group, tenant, str("400"), str("a.wav"), page_urgency::normal, page_requester::system);
    pages = message_pages();
    // A hangup is only recorded here, so the page that ended with 404 still exists as pages[0] and
    // the new request is pages[1].
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(cobjs.get(pages[1], cobj_col::private_call).empty());
}

TEST_F(hoot_queue_test, recordings_before_requests_lowest_id_first_one_page_at_a_time) {
    hoot_queue_start();
    // Added first and so with the lowest id, yet it must play last: the state comes before the id
    // in the order.
    int permanent = add_message("permanent", "p.wav");
    int first = add_message("to_be_played", "recordings/msg1.wav");
    int second = add_message("to_be_played", "recordings/msg2.wav");
    int gone = add_message("marked_for_delete", "x.wav");
    add_message("true", "recordings/msg3.wav");  // still recording: never taken
    std::vector<int> order;
    hoot_play_next(group, 0);
    // The run that starts the first message also clears away the one marked for deletion.
    EXPECT_FALSE(messages::rows.exists(gone));
    // Three messages can play, so the fourth round should find no page and leave the loop. The
    // fixed limit keeps a queue that repeats a message from running forever.
    for (int round = 0; round < 4; round++) {
        std::vector<int> pages = message_pages();
        if (pages.empty()) break;
        ASSERT_EQ(pages.size(), 1u);
        // The id is noted before delete_call removes the call object that holds it.
        order.push_back(working_cell(pages[0], cobj_col::app_cell3).to_int());
        // Another run while the page lasts starts nothing.
        hoot_play_next(group, 0);
        EXPECT_EQ(message_pages().size(), 1u);
        // The end of this page starts the next message through the hook, which is why no round has
        // to start the queue itself.
        delete_call(pages[0]);
    }
    // The recordings come first, msg1 before msg2, and the play request after them. The message
    // still being recorded is absent.
    EXPECT_EQ(order, (std::vector<int>{first, second, permanent}));
    hoot_play_request.provide(nullptr);
    paging_group_call_ended.provide(nullptr);
}

TEST_F(hoot_queue_test, urgent_messages_play_without_prompts) {
    {
        // The prompt has to exist as a file, but nothing is played, so a few bytes will do. The
        // block closes the stream and so writes the file out before it is used.
        std::ofstream f("hoot_begin_test.wav");
        f << "RIFF....";
    }
    int file = audiofiles::rows.new_row(false);
    audiofiles::rows.set(file, audiofiles::name, str("hoot_begin_test.wav"), false, false);
    // The group refers to its prompts by the row id in audiofiles, not by the file name.
    type_set(group, "start_page_audio", std::to_string(file).c_str());
    type_set(group, "end_page_audio", std::to_string(file).c_str());
    // A normal message is framed by the begin and end prompts. Either an urgent message or
    // announce set to "false" removes both, leaving m.wav alone.
    struct row {
        const char* urgent;
        const char* announce;
        const char* files;
    } rows[] = {
        {"", "", "hoot_begin_test.wav m.wav hoot_begin_test.wav"},
        {"true", "", "m.wav"},
        {"", "false", "m.wav"},
    };
    for (const row& r : rows) {
        type_set(group, "announce", r.announce);
        int m = add_message("permanent", "m.wav");
        messages::rows.set(m, messages::urgent, str(r.urgent), false, false);
        int c = add_call("hoot");
        cobjs.set(c, cobj_col::app_account, group);
        {
            // Works on the record of the call directly, and the block ends the object before the
            // prompts are read back.
            paging_call v(*cobjs.record(c));
            v.start_message(m);
        }
        EXPECT_EQ(T(cobjs.get(c, cobj_col::app_prompts)), r.files) << r.urgent << "/" << r.announce;
    }
}

TEST_F(hoot_queue_test, stop_from_the_web) {
    int m = add_message("permanent", "m.wav");
    paging_stop_from_web(group, m);  // nothing runs: only the line
    EXPECT_TRUE(call_log_lines::logged("Web interface requested to stop this paging"));
    // With no page running the stop changes nothing: there is no hangup and the message keeps its
    // state.
    EXPECT_TRUE(calls_fixture::hangups().empty());
    EXPECT_EQ(T(messages::rows.get(m, messages::new_)), "permanent");
    // The call gets the group but no message id, so the stop reaches it through the group.
    int page = add_call("hoot");
    cobjs.set(page, cobj_col::app_account, group);
    paging_stop_from_web(group, m);
    // The message is only marked here, and its row remains until the queue runs again.
    EXPECT_EQ(T(messages::rows.get(m, messages::new_)), "marked_for_delete");
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(page) + " 486 Busy Here");
    // The next run of the queue releases it.
    cobjs.delete_row(page);
    hoot_play_next(group, 0);
    EXPECT_FALSE(messages::rows.exists(m));
}

TEST_F(hoot_queue_test, a_finished_recording_waits_for_playback) {
    int m = add_message("true", "recordings/msg9.wav");
    messages::rows.set(m, messages::start, usec_time::now().to_text(), false, false);
    // Makes the recording playable and runs the queue in the same step, so a page exists right
    // after it without a call of hoot_play_next.
    page_recording_complete(m);
    // Taken at once (nobody to ring here, so released after the failure).
    std::vector<int> pages = message_pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(working_cell(pages[0], cobj_col::app_cell3).to_int(), m);
}

TEST_F(hoot_queue_test, call_announcement_modes) {
    int hunt = add_account(hunts::rows, "hunts", {"300"});
    // Called by a name and not by digits. This is the case in which the announcement has no number
    // to read out.
    int named = add_account(hunts::rows, "hunts", {"sales"});
    block_queue();
    // The called field picks the hunt group: 1 is 300, 2 is sales. A set wavfile replaces the
    // standard announcement. In the other rows the mode adds the caller, the called number or
    // both, but an anonymous caller and the name sales are left out.
    struct row {
        const char* mode;
        const char* wavfile;
        const char* from;
        int called;
        std::vector<std::string> parts;  // in order; empty: nothing queued
        std::vector<std::string> absent;
    } rows[] = {
        {"file", "ring.wav", "<sip:5551234@example.com>", 1, {"ring.wav"}, {"$a/aa_incoming"}},
        {"file", "", "<sip:5551234@example.com>", 1, {"$a/aa_incoming_anonymous.wav"}, {"bi_from", "bi_to"}},
        {"", "", "<sip:5551234@example.com>", 1, {"$a/aa_incoming_anonymous.wav"}, {"bi_from", "bi_to"}},
        {"from", "", "<sip:5551234@example.com>", 1, {"$a/aa_incoming_anonymous.wav", " $a/bi_from.wav "},
         {"bi_to"}},
        {"from", "", "<sip:anonymous@anonymous.invalid>", 1, {"$a/aa_incoming_anonymous.wav"}, {"bi_from"}},
        {"to", "", "<sip:5551234@example.com>", 1, {"$a/aa_incoming_anonymous.wav", " $a/bi_to.wav "}, {"bi_from"}},
        {"to", "", "<sip:5551234@example.com>", 2, {"$a/aa_incoming_anonymous.wav"}, {"bi_to"}},
        {"fromto", "", "<sip:5551234@example.com>", 1,
         {"$a/aa_incoming_anonymous.wav", " $a/bi_from.wav ", " $a/bi_to.wav "}, {}},
    };
    for (const row& r : rows) {
        // Clears the previous row's message, which is still there because the blocked queue does
        // not play it.
        for (int m : page_messages()) messages::rows.delete_row(m);
        type_set(group, "call_mode", r.mode);
        type_set(group, "wavfile", r.wavfile);
        int c = add_call("hunt");
        cobjs.set(c, cobj_col::app_account, r.called == 1 ? hunt : named);
        cobjs.set(c, cobj_col::from, str(r.from));
        call_announcement(c, str("400"));
        // The call has to go before the next row, since another call to the same hunt group would
        // suppress its announcement.
        cobjs.delete_row(c);
        std::vector<int> queued = page_messages();
        ASSERT_EQ(queued.size(), 1u) << r.mode;
        std::string file = T(messages::rows.get(queued.back(), messages::filename));
        EXPECT_EQ(T(messages::rows.get(queued.back(), messages::urgent)), "true");
        // The search goes on behind each part found, so the parts must appear in this order. As "
        // $a/bi_from.wav " takes its trailing space with it, " $a/bi_to.wav " cannot follow
        // directly: something has to stand between them.
        size_t at = 0;
        for (const std::string& part : r.parts) {
            size_t found = file.find(part, at);
            EXPECT_NE(found, std::string::npos) << r.mode << ": " << part << " in " << file;
            // After a part that is missing the position stays, so the remaining parts are still
            // checked.
            if (found != std::string::npos) at = found + part.size();
        }
        for (const std::string& part : r.absent)
            EXPECT_EQ(file.find(part), std::string::npos) << r.mode << ": " << part << " in " << file;
    }
    EXPECT_TRUE(call_log_lines::logged("No audio file available for call annoucement to 300"));
    EXPECT_TRUE(call_log_lines::logged("Call annoucement for 300"));
}

TEST_F(hoot_queue_test, call_announcement_only_for_the_first_call_unless_all) {
    int hunt = add_account(hunts::rows, "hunts", {"300"});
    block_queue();
    int first = add_call("hunt");
    cobjs.set(first, cobj_col::app_account, hunt);
    call_announcement(first, str("400"));
    EXPECT_EQ(page_messages().size(), 1u);
    int second = add_call("hunt");
    cobjs.set(second, cobj_col::app_account, hunt);
    // The first call still exists, so this one adds no message and leaves only the line in the
    // log.
    call_announcement(second, str("400"));
    EXPECT_EQ(page_messages().size(), 1u);
    EXPECT_TRUE(call_log_lines::logged("No annoucement for 300 because there is already another call"));
    type_set(group, "call_first", "all");
    // The same call as before is announced now, so the setting is read at each announcement.
    call_announcement(second, str("400"));
    EXPECT_EQ(page_messages().size(), 2u);
    // Without a called account, or for a name that is no paging group.
    int free_call = add_call("hunt");
    type_set(group, "call_first", "");
    call_announcement(free_call, str("400"));
    // Two hunt calls still exist and call_first is back to empty, yet this call is announced: it
    // has no called account for which another call could count.
    EXPECT_EQ(page_messages().size(), 3u);
    // 300 is a hunt group and the next name is empty. Both leave the count at 3.
    call_announcement(free_call, str("300"));
    call_announcement(free_call, str());
    EXPECT_EQ(page_messages().size(), 3u);
}

}  // namespace hoot_queue_test
