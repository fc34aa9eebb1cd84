// Paging groups: which accounts and devices a page rings, the refusals at the
// start, and the paging states' entry actions, timers and prompts.
#include "calls/call_callbacks.h"
#include "clients/webclient.h"
#include "calls/call_prompts.h"
#include "clients/email_client.h"
#include "clients/email_template.h"
#include "config/columns/acds.h"
#include "config/columns/audiofiles.h"
#include "config/columns/emails.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/registrations.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "storage/disk_table.h"
#include "util/encoding.h"
#include "config/groups.h"
#include "features/group/paging_call.h"
#include "sip/call_port_interface.h"
#include "sip/registration_contacts.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <fstream>

namespace paging_call_test {

namespace {

// The paging call's working cells as a script or a REST client reads and
// writes them: through the call's state.
str working_cell(int call, cobj_field cell) { return cobjs.get_named(call, call_objects::column_text(cell.number)); }
// Writes through the same named access as the reader above, so a test sets a cell the way a script
// would.
[[maybe_unused]] void set_working_cell(int call, cobj_field cell, const str& value) {
    cobjs.set_named(call, call_objects::column_text(cell.number), value);
}

std::string T(const str& s) { return test_log::text(s); }

// The port hooks take plain functions, which cannot reach a fixture's members, so what they record
// is kept at namespace level.
std::vector<std::string> plays;
// One play request can go to several legs. It is recorded as one entry per leg, "key prompt", so
// the order of the legs can be checked.
void record_play(const play_request& play, const std::vector<str>& keys) {
    for (const str& k : keys) plays.push_back(T(k) + " " + T(play.prompt));
}
std::vector<std::string> answers;
// An answer is kept as "key code files".
void record_answer(const call_port_answer& a) {
    answers.push_back(T(a.port_key) + " " + std::to_string(a.code) + " " + T(a.files));
}

// Gives every test paging group 400 and a call from extension 100 on leg 7. The hooks for playing
// and answering are replaced by recorders, so a prompt ends when a test calls on_playback_end and
// not by itself.
class paging_call_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int group = 0, call = 0, leg = 0, caller = 0;
    void SetUp() override {
        calls_test::SetUp();
        // The recorders outlive a single test, so entries from the one before must be dropped
        // first.
        plays.clear();
        answers.clear();
        call_port_play_files.provide(record_play);
        call_port_respond.provide(record_answer);
        group = add_account(hoots::rows, "hoots", {"400"});
        caller = add_extension({"100"});
        call = add_call("hoot");
        leg = add_leg(call, 7, caller, true);
        cobjs.set(call, cobj_col::primary_leg, leg);
        cobjs.set(call, cobj_col::app_account, group);
    }
    void TearDown() override {
        // A test can leave a timer armed, such as max-duration; it must not be pending when the
        // next test creates its calls.
        cobj_callbacks_reset();
        call_port_play_files.provide(nullptr);
        call_port_respond.provide(nullptr);
        calls_test::TearDown();
    }
    // Registers a device for an account in both user columns and returns the row number, which is
    // what pageable_registrations reports. The call_id is how a leg points back to its device.
    int add_registration(int account, const char* contact, const char* call_id) {
        int row = registrations::rows.new_row(false);
        registrations::rows.set(row, registrations::domain, str(tenant), false, false);
        registrations::rows.set(row, registrations::fuser, str(account), false, false);
        registrations::rows.set(row, registrations::tuser, str(account), false, false);
        registrations::rows.set(row, registrations::contact, str(contact), false, false);
        registrations::rows.set(row, registrations::callid, str(call_id), false, false);
        return row;
    }
    // Gives extension 100 the right to page: a group with 100 as its member, and a permission
    // "page" that refers to this group.
    void allow_page() {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::name, str("pagers"), false, false);
        groups::rows.set(g, groups::domain, str(tenant), false, false);
        groups::rows.set(g, groups::members, str("{\"specific\":[\"100\"]}"), true, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str("page"), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
        // Has to come last, because the cache is built from the rows written above.
        group_cache_rebuild(tenant);
    }
    std::string state() { return T(cobjs.get(call, cobj_col::app_phase)); }
};

}  // namespace

// The short texts are what the record stores, so each must survive the way to the phase and back.
TEST_F(paging_call_test, phases_keep_their_stored_texts) {
    struct row {
        const char* text;
        page_phase phase;
    } rows[] = {{"n", page_phase::refused},         {"i", page_phase::ringing},
                {"a", page_phase::announcing},      {"s", page_phase::speaking},
                {"d", page_phase::ending},          {"pr", page_phase::record_prompt},
                {"dr", page_phase::recording},      {"ps", page_phase::static_start},
                {"ps1", page_phase::static_playing}, {"2r", page_phase::message_playing},
                {"tt", page_phase::trigger}};
    for (const row& r : rows) {
        EXPECT_EQ(page_phase_of(str(r.text)), r.phase) << r.text;
        EXPECT_EQ(T(page_phase_text(r.phase)), r.text) << r.text;
    }
    // Near misses are unknown as well: a capital "S" is not "s", and "ps2" is not "ps1".
    for (const char* other : {"", "S", "ps2", "stage1"}) EXPECT_EQ(page_phase_of(str(other)), page_phase::other) << other;
    EXPECT_EQ(T(page_phase_text(page_phase::other)), "");
    // The view writes the record itself, while it lasts; a phase without
    // entry actions is only stored.
    paging_call v(*cobjs.record(call));
    // store_state writes the phase and nothing more, where set_state would also run the entry
    // actions of the new phase.
    v.store_state(page_phase::ringing);
    EXPECT_EQ(state(), "i");
    v.set_files(str("a.wav b.wav"));
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_prompts)), "a.wav b.wav");
    // Storing page_phase::other leaves the record alone; its empty text must not wipe out the "i".
    v.store_state(page_phase::other);
    EXPECT_EQ(state(), "i");
}

// Extension 101 has three devices, and one remains: the browser is recognised by wrtc=true in its
// contact, the busy one by a leg that names its registration.
TEST_F(paging_call_test, pageable_registrations_skip_browsers_and_devices_in_a_call) {
    int a = add_extension({"101"});
    int desk = add_registration(a, "<sip:101@127.0.0.1:5070>", "desk-1");
    add_registration(a, "<sip:101@127.0.0.1:5071;wrtc=true>", "web-1");
    int busy = add_registration(a, "<sip:101@127.0.0.1:5072>", "busy-1");
    int other = add_call();
    int l = add_leg(other, 9, a);
    // The leg belongs to a different call and carries the Call-ID of the third device. That
    // excludes this device alone, so the desk phone of the same extension can still be paged.
    legs.set(l, leg_col::registration, str("busy-1"));
    registration_sets s = pageable_registrations(a);
    EXPECT_TRUE(s.contacts.contains(desk));
    EXPECT_FALSE(s.contacts.contains(busy));
    // The browser is not checked by name; the size of 1 shows that it is missing.
    EXPECT_EQ(s.contacts.size(), 1u);
    EXPECT_TRUE(s.push.empty());
    EXPECT_TRUE(s.teams.empty());
    int only_web = add_extension({"102"});
    add_registration(only_web, "<sip:102@127.0.0.1:5073;wrtc=true>", "web-2");
    // An extension that has nothing but a browser yields no target at all.
    EXPECT_TRUE(pageable_registrations(only_web).empty());
}

// Members are written as numbers and can be extensions, hunt groups, agent queues or other paging
// groups. The last argument limits how many levels are opened, which also ends groups that contain
// each other.
TEST_F(paging_call_test, paging_members_expand_groups_three_levels_deep) {
    int e1 = add_extension({"101"}), e2 = add_extension({"102"}), e3 = add_extension({"103"}),
        e4 = add_extension({"104"}), e5 = add_extension({"105"}), e6 = add_extension({"106"});
    add_extension({"107"});  // no device: never a member
    // Without a registration an extension would be left out, as 107 is, and the expansion could
    // not be seen.
    for (int e : {e1, e2, e3, e4, e5, e6}) add_registration(e, "<sip:x@127.0.0.1:5070>", "");
    int trigger = add_account(hoots::rows, "hoots", {"401"});
    // A group in trigger mode is kept as a member itself, so its extension 101 must not be added
    // in its place.
    type_set(trigger, "record", "trigger");
    type_set(trigger, "ext", "101");
    int hunt = add_account(hunts::rows, "hunts", {"500"});
    type_set(hunt, "st1_ext", "102");
    type_set(hunt, "st2_ext", "103");
    type_set(hunt, "st3_ext", "104");
    int queue = add_account(acds::rows, "acds", {"600"});
    type_set(queue, "all_agents", "105");
    // 402 -> 403 -> 404 -> 405: the extension under the fourth level is not reached.
    int g2 = add_account(hoots::rows, "hoots", {"402"}), g3 = add_account(hoots::rows, "hoots", {"403"}),
        g4 = add_account(hoots::rows, "hoots", {"404"});
    add_account(hoots::rows, "hoots", {"405"});
    type_set(g2, "ext", "403 101");
    type_set(g3, "ext", "404 102");
    type_set(g4, "ext", "405 106");
    // Of the five numbers, 401 stays as it is, 500 gives 102, 103 and 104, and 600 gives 105. 107
    // has no device and 999 does not exist, which leaves five members.
    int_set m = paging_members(tenant, str("401 500 600 107 999"), 3);
    EXPECT_TRUE(m.contains(trigger));
    EXPECT_FALSE(m.contains(e1));  // inside the trigger group, which plays on its own
    for (int e : {e2, e3, e4, e5}) EXPECT_TRUE(m.contains(e)) << e;
    EXPECT_EQ(m.size(), 5u);
    // Both numbers are dropped, but the log line is for numbers that lead to nothing pageable by
    // kind; an extension without a device is normal and stays quiet.
    EXPECT_FALSE(test_log::logged("Paging: Account 107 cannot be paged"));  // an extension, just not pageable
    EXPECT_TRUE(test_log::logged("Paging: Account 999 cannot be paged"));
    // Level one opens 402 and finds 101 and 403, level two finds 102 and 404, level three finds
    // 106 and 405. There the depth is used up.
    int_set deep = paging_members(tenant, str("402"), 3);
    EXPECT_TRUE(deep.contains(e1));
    EXPECT_TRUE(deep.contains(e2));
    EXPECT_TRUE(deep.contains(e6));  // 404 is the third level, its extensions count
    // 405 is not opened and does not count as a member itself either, so three extensions are
    // left.
    EXPECT_EQ(deep.size(), 3u);
    // Depth 0 expands nothing; the groups cannot be paged themselves.
    EXPECT_TRUE(paging_members(tenant, str("500"), 0).empty());
}

// The checks run in a fixed order: the permission first, then the file for playback, then the
// destinations. Each row passes the check at which the row before it failed, or fails for a
// different record mode.
TEST_F(paging_call_test, refusals_at_the_start) {
    struct row {
        const char* record;
        bool permitted;
        const char* hangup;
        const char* state;
        const char* log;
    } rows[] = {
        {"", false, " 403 Permission Denied", "n", nullptr},
        {"trigger", true, " 404 Not Found", "", "Paging: No file defined for playback"},
        {"", true, " 404 Not Found", "", "Paging: No registered destinations at this moment"},
    };
    bool rebuilt = false;
    for (const row& r : rows) {
        // The right is given once, before the first row that needs it. The row without permission
        // has to stay in front, because the loop never takes the right away again.
        if (r.permitted && !rebuilt) {
            allow_page();
            rebuilt = true;
        }
        calls_fixture::hangups().clear();
        // The refused first row leaves "n" in the record, which would spoil the expected empty
        // state of the rows after it.
        cobjs.set(call, cobj_col::app_phase, str());
        type_set(group, "record", r.record);
        type_set(group, "playback", "false");
        {
            paging_call v(*cobjs.record(call));
            v.start_page();
        }
        ASSERT_EQ(calls_fixture::hangups().size(), 1u) << r.record;
        EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(call) + r.hangup);
        // Only the missing permission is stored as a phase; both 404 refusals leave the phase
        // empty.
        EXPECT_EQ(state(), r.state);
        if (r.log) { EXPECT_TRUE(call_log_lines::logged(r.log)) << r.log; }
    }
    // The group's address is in the call object's To.
    EXPECT_NE(T(cobjs.get(call, cobj_col::to)).find("sip:400@example.com"), std::string::npos);
}

// The prompts for the beginning and the end do not exist here. A missing file must not hold up the
// page, since no playback end would ever come to move it on.
TEST_F(paging_call_test, entry_actions_without_prompt_files) {
    {
        paging_call v(*cobjs.record(call));
        // Puts the page into its ringing phase without side effects, so that what follows comes
        // from entering announcing alone.
        v.store_state(page_phase::ringing);
        // Announcing finds no prompt and enters speaking within this same call, so "a" is never
        // seen from outside.
        v.set_state(page_phase::announcing);
        EXPECT_EQ(v.state(), page_phase::speaking);  // no begin prompt: talking at once
    }
    EXPECT_TRUE(plays.empty());
    // The log names the file after "$m" has been expanded for the leg, so the expected text is
    // built with the same function.
    EXPECT_TRUE(call_log_lines::logged("File " + T(leg_expand_prompt(str("7"), str("$m/page_begin.wav"))) +
                                       " not found for paging"));
    EXPECT_EQ(state(), "s");
    {
        paging_call v(*cobjs.record(call));
        // The end phase would play its prompt first and hang up afterwards; without the file it
        // hangs up at once.
        v.set_state(page_phase::ending);
    }
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(call) + " 486 Busy Here");
    // The same state again does nothing.
    {
        paging_call v(*cobjs.record(call));
        // Entering the phase a second time would hang up again and make the count 2.
        v.set_state(page_phase::ending);
    }
    EXPECT_EQ(calls_fixture::hangups().size(), 1u);
}

// Takes a page with a real prompt from announcing to speaking and up to the time limit, then
// repeats the start with the announcement switched off.
TEST_F(paging_call_test, begin_prompt_from_the_group_plays_to_caller_and_members) {
    {
        // The prompt is looked up on disk, so a file of this name has to exist. Nothing decodes it
        // here, as playing ends in the recorder.
        std::ofstream f("page_start_test.wav");
        f << "RIFF....";
    }
    int file = audiofiles::rows.new_row(false);
    audiofiles::rows.set(file, audiofiles::name, str("page_start_test.wav"), false, false);
    // The cell holds the row number of the audio file, not its name.
    type_set(group, "start_page_audio", std::to_string(file).c_str());
    // The keys of the members that have answered, separated by tabs. The prompt goes to these legs
    // as well as to the caller.
    set_working_cell(call, cobj_col::app_cell1, str("m1\tm2"));
    {
        paging_call v(*cobjs.record(call));
        v.store_state(page_phase::ringing);
        v.set_state(page_phase::announcing);
    }
    // Unlike in the test without files, the page waits in announcing until the prompt has ended.
    EXPECT_EQ(state(), "a");
    // The caller comes first, then the members in the order of the cell.
    EXPECT_EQ(plays, (std::vector<std::string>{"7 page_start_test.wav", "m1 page_start_test.wav",
                                                "m2 page_start_test.wav"}));
    // The end of the prompt on the caller's leg: talking, the maximum duration armed.
    user_set(group, "max_call_duration", "30");
    {
        paging_call v(*cobjs.record(call));
        v.on_playback_end();
    }
    EXPECT_EQ(state(), "s");
    // The limit counts from the moment of talking, so the timer must exist now that the prompt is
    // over.
    EXPECT_TRUE(cobj_has_callback(call, str("max-duration")));
    EXPECT_TRUE(call_log_lines::logged("Paging 400: Paging will be disconnected after 30 seconds"));
    {
        paging_call v(*cobjs.record(call));
        // The timer is delivered by hand instead of waiting 30 seconds. It ends the page by way of
        // the end phase, and with no end prompt that means a hangup at once.
        v.on_callback(leg, str("max-duration"), str());
    }
    EXPECT_TRUE(call_log_lines::logged("Paging max call duration timeout"));
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(call) + " 486 Busy Here");
    // "announce" false: no prompt at all.
    type_set(group, "announce", "false");
    plays.clear();
    // The page has ended by now, so the phase is put back to ringing for a second start.
    cobjs.set(call, cobj_col::app_phase, str("i"));
    {
        paging_call v(*cobjs.record(call));
        v.set_state(page_phase::announcing);
    }
    EXPECT_EQ(state(), "s");
    // start_page_audio still names a file that exists, so the empty list is due to "announce" and
    // not to a missing prompt.
    EXPECT_TRUE(plays.empty());
}

// While the page rings, app_cell1 collects the keys of the members that answered and app_cell2
// counts those still expected. One answer turns "" and "2" into "21" and "1".
TEST_F(paging_call_test, starttalk_and_member_answers) {
    cobjs.set(call, cobj_col::app_phase, str("i"));
    set_working_cell(call, cobj_col::app_cell2, str("2"));
    int m1 = add_leg(call, 21, 0);
    legs.set(m1, leg_col::state, str("alerting"));
    {
        paging_call v(*cobjs.record(call));
        v.on_member_answered(str("21"));
    }
    EXPECT_EQ(T(working_cell(call, cobj_col::app_cell1)), "21");
    EXPECT_EQ(T(working_cell(call, cobj_col::app_cell2)), "1");
    EXPECT_EQ(T(legs.get(m1, leg_col::state)), "connected");
    // The state before the answer is kept, so it can still be told that this leg was ringing.
    EXPECT_EQ(T(legs.get(m1, leg_col::previous_state)), "alerting");
    // An unknown Call-ID changes nothing.
    {
        paging_call v(*cobjs.record(call));
        // Neither an answer nor a failure for an unknown leg may lower the count, or the page
        // would start talking before its real members are there.
        v.on_member_answered(str("99"));
        v.on_member_failed(str("99"));
    }
    EXPECT_EQ(T(working_cell(call, cobj_col::app_cell2)), "1");
    // The starttalk callback does not wait for the last member.
    {
        paging_call v(*cobjs.record(call));
        // One member is still outstanding, as app_cell2 is 1, and the page starts all the same:
        // this timer bounds how long the caller waits for slow devices.
        v.on_callback(leg, str("starttalk"), str());
    }
    EXPECT_EQ(state(), "s");  // no begin prompt file here
    // A caller hang-up while talking: the end prompt (missing) ends the page.
    {
        paging_call v(*cobjs.record(call));
        // Both arguments are the caller's leg, which marks this as the caller leaving and not one
        // of the members.
        v.on_hangup(leg, leg);
    }
    EXPECT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_EQ(state(), "d");
}

// Nobody has been told that a page is coming, so there is no talking to finish and the call ends
// directly.
TEST_F(paging_call_test, caller_hangup_while_ringing_ends_the_page) {
    cobjs.set(call, cobj_col::app_phase, str("i"));
    {
        paging_call v(*cobjs.record(call));
        v.on_hangup(leg, leg);
    }
    EXPECT_TRUE(call_log_lines::logged("Paging: Regular disconnect"));
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(call) + " 486 Busy Here");
    // The recording's name is built from the group's account number, so each group has one file. A
    // name other than "wavfile" gets an empty result.
    EXPECT_EQ(T(paging_recording_file(group, str("wavfile"))), "recordings/pag" + std::to_string(group) + ".wav");
    EXPECT_TRUE(paging_recording_file(group, str("other")).empty());
}

// The placeholders of the configured URL are filled from the call when the page starts to talk,
// and the request is read from the web client's queue without a server.
TEST_F(paging_call_test, page_start_reports_to_the_action_url) {
    // The display name contains "&", "%" and a blank on purpose. Put into the query as they are,
    // they would cut or garble the parameters after cnam.
    cobjs.set(call, cobj_col::from, str("\"A&B 100%\" <sip:100@example.com>"));
    type_set(group, "acturl_settings", "{\"url\":\"http://127.0.0.9:8080/page?cnam={cnam}&from={from}&state={state}\"}");
    cobjs.set(call, cobj_col::app_phase, str("i"));
    {
        paging_call v(*cobjs.record(call));
        v.set_state(page_phase::announcing);  // no begin prompt: talking at once, and the start is reported
    }
    auto pending = webclient_pending_requests();
    ASSERT_EQ(pending.size(), 1u);
    // "A&B 100%" arrives as A%26B%20100%25, from is just the user part 100, and state is "s"
    // because the report goes out once the page is speaking, not while it announces.
    EXPECT_EQ(T(pending[0].path), "/page?cnam=A%26B%20100%25&from=100&state=s");
    // The first request is still queued and has to go, or the check for an empty queue below would
    // find it.
    webclient_reset_all();
    // Without settings nothing is sent.
    type_set(group, "acturl_settings", "");
    cobjs.set(call, cobj_col::app_phase, str("i"));
    {
        paging_call v(*cobjs.record(call));
        v.set_state(page_phase::announcing);
    }
    EXPECT_TRUE(webclient_pending_requests().empty());
}

namespace {

// Stands in for the template files. Only the page email has a text; the bars between its variables
// let the test find neighbouring values in one search.
str page_template(const str& name, int) {
    if (name == "email_page.htm")
        return str("<html><head><title>Page from {ssi htmvar from}</title></head><body>{ssi htmvar duration}|"
                   "{ssi htmvar begin}|{ssi htmvar location}</body></html>");
    return str();
}

}  // namespace

// One email is sent for a page, and emailstart decides when: with "start" as talking begins,
// otherwise when the caller leaves. The test counts the rows of the emails table, so no mail
// server is needed.
TEST_F(paging_call_test, page_email_at_the_start_or_at_the_end) {
    domain_file_read.provide(page_template);
    ctrl_write_setting(setting_email_from, str("PBX <pbx@pbx.test>"));
    ctrl_write_setting(setting_email_smtp, str("127.0.0.1:9"));
    email_clients_clear();
    // Rows left from earlier tests would falsify the counts of 0, 1 and 2.
    emails::rows.delete_all_rows();
    cobjs.set(call, cobj_col::from, str("\"Ann\" <sip:100@example.com>"));
    // The duration in the second email is measured from this time.
    cobjs.set(call, cobj_col::accounting_start, usec_time::now());
    // Without addresses nothing goes, whatever emailstart says.
    type_set(group, "emailstart", "start");
    cobjs.set(call, cobj_col::app_phase, str("i"));
    {
        paging_call v(*cobjs.record(call));
        v.set_state(page_phase::announcing);
    }
    // emailstart says "start", but the group has no address yet, so no row may be written.
    EXPECT_EQ(emails::rows.all_ids().size(), 0u);
    // "start": at the start, as a beginning.
    type_set(group, "email", "pager@mx.test");
    // The page is already speaking after the first run, so it goes back to ringing to enter the
    // start once more.
    cobjs.set(call, cobj_col::app_phase, str("i"));
    {
        paging_call v(*cobjs.record(call));
        v.set_state(page_phase::announcing);
    }
    ASSERT_EQ(emails::rows.all_ids().size(), 1u);
    int first = *emails::rows.all_ids().begin();
    // The body is stored in base64 and is decoded first. The header is added to it, so the
    // caller's name is found in whichever of the two it appears.
    std::string body = T(base64_decode(emails::rows.get(first, emails::body))) + T(emails::rows.get(first, emails::header));
    EXPECT_NE(body.find("Page from Ann"), std::string::npos) << body;
    // The template writes duration, begin and location in this order: begin is true for an email
    // at the start.
    EXPECT_NE(body.find("|true|false"), std::string::npos) << body;
    // Otherwise when the caller leaves the talking page, with its duration.
    type_set(group, "emailstart", "");
    {
        paging_call v(*cobjs.record(call));
        v.on_hangup(leg, leg);
    }
    // The email sent at the start is still there, and leaving the page adds one more.
    ASSERT_EQ(emails::rows.all_ids().size(), 2u);
    // The rows come in no promised order, so both are searched for a duration from 00:00 to 00:09
    // followed by a begin of false.
    bool ended = false;
    // A few seconds at most: the sanitizers on a loaded machine may have
    // spent a second or two since the start.
    for (int row : emails::rows.all_ids())
        for (char s : std::string("0123456789"))
            if (T(base64_decode(emails::rows.get(row, emails::body))).find(std::string("00:0") + s + "|false|false") !=
                std::string::npos)
                ended = true;
    EXPECT_TRUE(ended);
    email_clients_clear();
    domain_file_read.provide(nullptr);
}

// A static page plays a stored file instead of the caller's voice. Its file is checked before the
// members are looked up, so a missing file gives 487 and missing members give 404.
TEST_F(paging_call_test, static_page_rings_its_members) {
    type_set(group, "record", "static");
    type_set(group, "playback", "false");
    // Without this right the page would already be refused with 403 and never get as far as the
    // file.
    allow_page();
    // Without a file: 487.
    {
        paging_call v(*cobjs.record(call));
        v.start_page();
    }
    EXPECT_TRUE(call_log_lines::logged("Paging: no static file associated with the paging group 400@example.com"));
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(call) + " 487 Temporarily Unavailable");
    // With its file the members are called; here nobody can be: 404.
    calls_fixture::hangups().clear();
    type_set(group, "wavfile", "static.wav");
    // The first attempt is over; the phase is emptied so that start_page begins from scratch.
    cobjs.set(call, cobj_col::app_phase, str());
    {
        paging_call v(*cobjs.record(call));
        v.start_page();
    }
    // The file is already in the record although no member could be called, which shows that it is
    // stored before the destinations are collected.
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_prompts)), "static.wav");
    EXPECT_EQ(T(working_cell(call, cobj_col::app_cell4)), "static.wav");
    EXPECT_TRUE(call_log_lines::logged("Paging: No registered destinations at this moment"));
    ASSERT_EQ(calls_fixture::hangups().size(), 1u);
    EXPECT_EQ(calls_fixture::hangups()[0], std::to_string(call) + " 404 Not Found");
}

}  // namespace paging_call_test
