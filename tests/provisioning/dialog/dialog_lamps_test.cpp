/*
 * Runs the lamp code on a small installation of one domain and records what it sends: notifies in
 * sent, websocket frames in frames and web posts in posts. The tests build calls, legs and
 * subscriptions as table rows, trigger a calculation or a push, and compare the recorded output.
 * Scheduled work does not run by itself here: a test calls notification_callback for queued
 * updates or moves the timer queue ahead with later(). The registries and recorders are shared by
 * the tests, so SetUp and TearDown both clear the registries.
 */
#include "../../config/account_fixture.h"
#include "tests/common/call_cells.h"
#include "calls/call_legs.h"
#include "config/account_change.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/registrations.h"
#include "config/groups.h"
#include "config/phone_control.h"
#include "core/clock.h"
#include "core/dialog_state.h"
#include "core/timer.h"
#include "provisioning/dialog/call_state_feed.h"
#include "provisioning/dialog/dialog_calculation.h"
#include "provisioning/dialog/dialog_updates.h"
#include "provisioning/dialog/lamp_sockets.h"
#include "provisioning/dialog/pickup_groups.h"
#include "provisioning/dialog/star_code_lamps.h"
#include "util/timezone.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace dialog_lamps_test {

using account_test::s;

namespace {

// Accounts 1 to 3 are the extensions 101 to 103, 10 is the hunt group 300 and 13 the calling card
// 500. The users rows map an account to a type and an id within it, so account 10 reads
// hunts/1.xml. Extension 103 picks up for 101, 102 and 300. The notification_url has two blanks
// between its addresses, which gives an empty part when it is split.
const account_test::row_file installation[] = {
    {"domains/1.xml",
     "<name>example.com</name><code_pickup>*87</code_pickup><code_intercom>*90</code_intercom>"
     "<code_dndt>*78</code_dndt><code_cfat>*72</code_cfat><code_govm>*98</code_govm>"
     "<notification_url>http://a.test/x  http://b.test/y</notification_url>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>example.com</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>2</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"users/3.xml", "<alias>3</alias><domain>1</domain><id>3</id><type>extensions</type>"},
    {"users/10.xml", "<alias>10</alias><domain>1</domain><id>1</id><type>hunts</type>"},
    {"users/13.xml", "<alias>13</alias><domain>1</domain><id>1</id><type>callingcards</type>"},
    {"user_alias/1.xml", "<domain>1</domain><name>101</name><user>1</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>102</name><user>2</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>103</name><user>3</user>"},
    {"user_alias/10.xml", "<domain>1</domain><name>300</name><user>10</user>"},
    {"user_alias/13.xml", "<domain>1</domain><name>500</name><user>13</user>"},
    {"extensions/1.xml", ""},
    {"extensions/2.xml", ""},
    {"extensions/3.xml", "<pickups>101 102 300</pickups>"},
    {"hunts/1.xml", "<ext_blink>true</ext_blink>"},
    {"callingcards/1.xml", ""},
};

// Answer of the account_in_dnd hook; SetUp puts it back to false.
bool in_dnd = false;
// One notify as handed to the subscription hook: the registrations row it is for and the document.
struct sent_notify {
    int row;
    std::string body;
};
std::vector<sent_notify> sent;
// Connections that the socket hook reports as open. Taking a number out makes the connection look
// gone without telling the lamp code.
std::set<int> live_connections;
// Websocket texts in the order sent, each with its connection.
std::vector<std::pair<int, std::string>> frames;
// Web posts as the address, a blank and the body, so a test can check the address as a prefix.
std::vector<std::string> posts;

// The scheduler clock that many seconds ahead: the timers due by then run.
usec_time later(int seconds) { return usec_time(scheduler_now().value() + uint64_t(usec_from_seconds(seconds))); }

// Reads the version attribute of the dialog-info element. The search starts at that element
// because the XML declaration before it has a version of its own, which would give 1.0. Without
// the element or the attribute the result is empty.
std::string version_of(const std::string& body) {
    size_t at = body.find(" version=\"", body.find("<dialog-info"));
    if (at == std::string::npos) return "";
    // The searched text, from the blank to the opening quote, is 10 characters long.
    at += 10;
    return body.substr(at, body.find('"', at) - at);
}

// Fixture that installs the accounts, puts recorders into the hooks and offers helpers that write
// call, leg, subscription and permission rows.
class dialog_lamps_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        in_dnd = false;
        sent.clear();
        frames.clear();
        posts.clear();
        live_connections.clear();
        // Comes after the install, so states that loading may have stored are gone before the test
        // starts counting versions.
        reset();
        account_in_dnd.provide([](int, int) { return in_dnd; });
        // The real queueing function goes into the hook, so a change reported through the hook
        // lands in the queue that the tests inspect.
        dialog_state_schedule_update.provide(dialog_state_schedule_update_now);
        // The batch size of the update queue; the batch test counts on 10.
        ctrl_write_setting(setting_notify_count, str("10"));
        // Only the key dnd has a text; other keys translate to an empty string.
        dict_translate.provide([](const str&, const str& key, const str&) {
            return key == "dnd" ? str("Do not disturb") : str();
        });
        subscription_send_notify.provide([](int, int row, const str&, const str&, const str& body) {
            sent.push_back({row, s(body)});
        });
        // The first function answers whether a connection is open, the last records the text
        // instead of sending it.
        lamp_socket_io_set({[](int c) { return live_connections.count(c) > 0; }, [](int) { return 0; },
                            [](int c, const str& text) { frames.push_back({c, s(text)}); }});
        notification_post_set([](int, const str& url, const str& body) { posts.push_back(s(url) + " " + s(body)); });
    }
    // The order matters. Queued updates and timers due within ten seconds run while the recorders
    // are still in the hooks and the rows still exist; then the rows go, then the registries, then
    // the hooks. Otherwise work left over from one test could run in the next.
    void TearDown() override {
        while (dialog_update_queue_size() > 0) notification_callback();
        control_timer_queue.run_due(later(10));
        for (int c : cobjs.all_ids()) cobjs.delete_row(c);
        for (int l : legs.all_ids()) legs.delete_row(l);
        reset();
        account_in_dnd.provide(nullptr);
        dialog_state_schedule_update.provide(nullptr);
        dict_translate.provide(nullptr);
        subscription_send_notify.provide(nullptr);
        notification_post_set(nullptr);
        account_test::account_dir_test::TearDown();
    }
    // Empties the registries of states, subscriptions and pickup watchers. TearDown calls it after
    // draining the update queue, since a late recalculation would store a state again.
    static void reset() {
        dialog_states().clear();
        lamp_sockets() = lamp_registries();
        domain_call_subscriptions().clear();
        system_call_subscriptions().clear();
        star_code_states().clear();
        pickup_groups().clear();
        pickup_states().clear();
    }
    // Makes a call held by account iu, with the application name in type and its phase in is. The
    // caller is 100 and To names 300, whichever account holds the call. It has no legs and no
    // start time until a test adds them.
    static int call(int iu, const char* type, const char* is) {
        int c = cobjs.new_row();
        cobjs.set(c, cobj_col::app_account, iu);
        cobjs.set(c, cobj_col::app_name, str(type));
        cobjs.set(c, cobj_col::app_phase, str(is));
        cobjs.set(c, cobj_col::domain, 1);
        cobjs.set(c, cobj_col::from, str("\"Caller\" <sip:100@example.com>;tag=ft"));
        cobjs.set(c, cobj_col::to, str("<sip:300@example.com>;tag=tt"));
        return c;
    }
    // Adds a leg to call c. With ext 0 the account stays unset, as for a party that is not an
    // extension here. A primary leg is also entered in the call row, so the call must exist first.
    static int leg(int c, int ext, const char* inbound, const char* state, const char* cid, bool primary = false) {
        int l = legs.new_row();
        legs.set(l, leg_col::call, c);
        if (ext) legs.set(l, leg_col::account, ext);
        legs.set(l, leg_col::inbound, str(inbound));
        legs.set(l, leg_col::state, str(state));
        legs.set(l, leg_col::sip_call_id, str(cid));
        if (primary) cobjs.set(c, cobj_col::primary_leg, l);
        return l;
    }
    // Adds a dialog subscription of the account watcher. For an extension tuser is the account id,
    // for a feature key the code followed by that id: *901 is code *90 for account 1, while the
    // address in to uses the number, *90101.
    static int subscription(int watcher, const char* tuser, const char* to) {
        int row = registrations::rows.new_row(false);
        registrations::rows.set(row, registrations::fuser, str(watcher), false, false);
        registrations::rows.set(row, registrations::tuser, str(tuser), false, false);
        registrations::rows.set(row, registrations::domain, str("1"), false, false);
        registrations::rows.set(row, registrations::event, str("dialog"), false, false);
        registrations::rows.set(row, registrations::to, str(to), true, false);
        return row;
    }
    // Gives one extension the named permissions through a group of its own, with a scope that
    // excepts nobody. A second call makes another group and does not extend the first.
    static void permit(const char* member, std::initializer_list<const char*> words) {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::name, str("team"), false, false);
        groups::rows.set(g, groups::domain, str("1"), false, false);
        groups::rows.set(g, groups::members, str((std::string("{\"specific\":[\"") + member + "\"]}").c_str()), true, false);
        for (const char* w : words) {
            int p = group_permissions::rows.new_row(false);
            group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
            group_permissions::rows.set(p, group_permissions::name, str(w), false, false);
            group_permissions::rows.set(p, group_permissions::scope, str("{\"except\":[]}"), true, false);
        }
        // Comes last, so that the cache is built from the finished group, its member and its
        // permissions.
        group_cache_rebuild(1);
    }
};

TEST_F(dialog_lamps_test, update_queue_coalesces_and_runs_in_batches_of_notify_count) {
    // Account 5 is scheduled twice but waits once, so the queue holds 5 and 7.
    dialog_state_schedule_update_now(5);
    dialog_state_schedule_update_now(7);
    dialog_state_schedule_update_now(5);
    EXPECT_EQ(dialog_update_queue_size(), 2u);
    EXPECT_TRUE(dialog_update_timer_armed());
    notification_callback();
    EXPECT_EQ(dialog_update_queue_size(), 0u);
    EXPECT_FALSE(dialog_update_timer_armed());

    // 25 accounts at 10 a run leave 15, then 5, then 0. The timer must stay armed while something
    // is left, or the rest would never be sent.
    for (int a = 100; a < 125; a++) dialog_state_schedule_update_now(a);
    const size_t left[] = {15, 5, 0};
    const bool armed[] = {true, true, false};
    for (int run = 0; run < 3; run++) {
        notification_callback();
        EXPECT_EQ(dialog_update_queue_size(), left[run]) << run;
        EXPECT_EQ(dialog_update_timer_armed(), armed[run]) << run;
    }
}

// Six recalculations lead to four published versions. The second finds nothing new, and the sixth
// finds nothing new after the ended call was dropped.
TEST_F(dialog_lamps_test, recalculation_publishes_each_change_once_with_the_next_version) {
    // Account 2, number 102, is the watcher in both subscriptions below.
    permit("102", {"pickup", "blf"});
    int plain = subscription(2, "1", "<sip:101@example.com>");
    int intercom = subscription(2, "*901", "<sip:*90101@example.com>");
    dialog_state_recalculate(1);   // first state: published at version 1
    dialog_state_recalculate(1);   // unchanged: nothing
    int c = call(10, "hunt", "stage0");
    // The caller's leg has no account; the alerting leg to extension 101 is the one its lamp
    // shows. The hunt group has ext_blink on, so in stage0 the state is early.
    leg(c, 0, "true", "connected", "in@x", true);
    int out = leg(c, 1, "false", "alerting", "out@x");
    dialog_state_recalculate(1);
    // The call row stays and only the leg ends. That is enough for the lamp to report terminated
    // at version 3.
    legs.set(out, leg_col::state, str("terminated"));
    dialog_state_recalculate(1);
    dialog_state_recalculate(1);   // the ended call shown once as terminated, then gone
    dialog_state_recalculate(1);

    struct expect {
        const char* version;
        const char* state;   // "" for no dialog
    };
    // One line for each published version: idle, ringing, ended, idle again. An idle state is
    // still sent, as a document without a dialog element.
    const expect rounds[] = {{"1", ""}, {"2", "early"}, {"3", "terminated"}, {"4", ""}};
    // Four versions for two subscriptions make 8 notifies. This has to be an ASSERT because the
    // loop below indexes into sent.
    ASSERT_EQ(sent.size(), 8u);
    for (size_t i = 0; i < 4; i++) {
        // Within a round the plain subscription is notified before the intercom one, so round i
        // sits at 2i and 2i + 1.
        const sent_notify& a = sent[2 * i];
        const sent_notify& b = sent[2 * i + 1];
        EXPECT_EQ(a.row, plain);
        EXPECT_EQ(b.row, intercom);
        EXPECT_EQ(version_of(a.body), rounds[i].version) << i;
        std::string word = std::string("<state>") + rounds[i].state + "</state>";
        if (*rounds[i].state)
            EXPECT_NE(a.body.find(word), std::string::npos) << a.body;
        else
            EXPECT_EQ(a.body.find("<dialog "), std::string::npos) << a.body;
        // The intercom key shows the same dialogs, under its own entity.
        EXPECT_EQ(version_of(b.body), rounds[i].version);
        EXPECT_NE(b.body.find("entity=\"sip:*90101@example.com\""), std::string::npos);
    }
    // An account of a type without calculator is stored once and stays quiet.
    dialog_state_recalculate(13);
    // Account 13 is the calling card. The first run stores version 1, and the second sees the same
    // empty state and does not raise it.
    dialog_state_recalculate(13);
    EXPECT_EQ(dialog_states()[13].version, 1u);
}

TEST_F(dialog_lamps_test, an_unwatched_extension_keeps_only_the_calls_ended_since_its_last_calculation) {
    // Calls of extension 101 with no watcher, through the update queue as the
    // call code schedules them: the ended calls shown as terminated are those
    // that ended since the calculation before, whatever the number of calls.
    auto run_updates = [] {
        // The loop empties the queue even if a run schedules more work, so the stored state is
        // final when it returns.
        dialog_state_schedule_update_now(1);
        while (dialog_update_queue_size() > 0) notification_callback();
    };
    auto terminated = [] {
        size_t n = 0;
        // Adds the comparison as 0 or 1. Indexing with 1 is harmless here because the first
        // run_updates has already stored that state.
        for (const dialog_info_entry& e : dialog_states()[1].dialogs) n += e.state == dialog_state_terminated;
        return n;
    };
    // Stores the idle state first, so that the first round is measured against a calculation
    // before it.
    run_updates();
    for (int round = 0; round < 200; round++) {
        // Runs through 1, 2, 3, 4 and starts again, so a round often follows one with a different
        // number of ended calls.
        int ending = round % 4 + 1;   // calls that end between two calculations
        std::vector<std::pair<int, int>> calls;
        for (int i = 0; i < ending; i++) {
            int c = call(1, "extension", "connected");
            std::string cid = "call-" + std::to_string(round) + "-" + std::to_string(i) + "@example.com";
            calls.push_back({c, leg(c, 1, "true", "connected", cid.c_str(), true)});
        }
        run_updates();
        // The entries that ended in the round before must be gone by now: the new calls are the
        // change that drops them. If they were kept, the list would grow with the rounds.
        ASSERT_EQ(terminated(), 0u) << round;
        ASSERT_EQ(dialog_states()[1].dialogs.size(), size_t(ending)) << round;
        for (auto [c, l] : calls) {
            // Rows are deleted outright, without passing through the state terminated. The
            // calculation has to notice the end by comparing with the dialogs it stored before.
            legs.delete_row(l);
            cobjs.delete_row(c);
        }
        run_updates();
        // All calls of this round are now terminated and nothing older is among them, so both
        // numbers equal ending.
        ASSERT_EQ(terminated(), size_t(ending)) << round;
        ASSERT_EQ(dialog_states()[1].dialogs.size(), size_t(ending)) << round;
    }
    // The next calculation that sees a change drops them: the lamp goes dark.
    int c = call(1, "extension", "connected");
    // This call is made and removed before any calculation sees it, so it must leave no trace, not
    // even as terminated.
    int l = leg(c, 1, "true", "connected", "last@example.com", true);
    legs.delete_row(l);
    cobjs.delete_row(c);
    uint32_t version = dialog_states()[1].version;
    // Round 199 left 199 % 4 + 1 = 4 terminated entries. Dropping them is a change of its own and
    // raises the version by one.
    run_updates();
    EXPECT_TRUE(dialog_states()[1].dialogs.empty());
    EXPECT_EQ(dialog_states()[1].version, version + 1);
}

// A watcher ignores a dialog-info document whose version is below one it has already seen, so a
// state that started again at 1 would leave its lamp stuck.
TEST_F(dialog_lamps_test, a_forgotten_state_made_again_never_goes_back_in_version) {
    int row = subscription(2, "1", "<sip:101@example.com>");
    dialog_state_recalculate(1);
    int c = call(1, "extension", "connected");
    leg(c, 1, "true", "connected", "a@x", true);
    dialog_state_recalculate(1);
    ASSERT_EQ(dialog_states()[1].version, 2u);
    // The state is removed at version 2. The call still stands, so the next calculation makes the
    // state anew and must publish it as 3.
    dialog_state_forget(1);
    sent.clear();
    dialog_state_recalculate(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].row, row);
    EXPECT_EQ(version_of(sent[0].body), "3");
}

// Turns four entries into the text for each view level. The terminated one appears at none of
// them.
TEST_F(dialog_lamps_test, blf_calls_per_view_level) {
    dialog_info info;
    dialog_info_entry ringing;
    ringing.id = str("7");
    ringing.cid = str("c1");
    ringing.dir = str("recipient");
    ringing.state = dialog_state_early;
    ringing.remote.display = str("Caller \"1\"");
    ringing.remote.identity = str("sip:100@example.com");
    dialog_info_entry held;
    // An initiator is listed with its local party, a recipient with its remote one, so this entry
    // shows as Me with number 101.
    held.id = str("8");
    held.dir = str("initiator");
    held.state = dialog_state_confirmed;
    // Rendering off is what turns confirmed into the word hold.
    held.rendering = false;
    held.local.display = str("Me");
    held.local.identity = str("sip:101@example.com");
    // Keeps the caller in remote and the cid c1 from ringing. As an initiator it is listed with
    // its empty local party, so level 2 shows no name, and no level offers its cid for pickup. The
    // state trying is written as confirmed.
    dialog_info_entry outgoing = ringing;
    outgoing.dir = str("initiator");
    outgoing.state = dialog_state_trying;
    dialog_info_entry ended = held;
    ended.state = dialog_state_terminated;
    info.dialogs = {ringing, held, outgoing, ended};
    const char* head = "{\"action\":\"blf\",\"user\":\"101\",\"calls\":[";
    struct row {
        int level;
        const char* calls;
    };
    // Level 1 gives bare states and level 2 adds direction, name and number. Level 3 adds those
    // and the pickup id for the ringing call alone, and level 4 does the same but keeps back name
    // and number.
    const row rows[] = {
        {0, ""},
        {1, "{\"state\":\"early\"},{\"state\":\"hold\"},{\"state\":\"confirmed\"}"},
        {2, "{\"state\":\"early\",\"direction\":\"recipient\",\"name\":\"Caller \\\"1\\\"\",\"number\":\"100\"},"
            "{\"state\":\"hold\",\"direction\":\"initiator\",\"name\":\"Me\",\"number\":\"101\"},"
            "{\"state\":\"confirmed\",\"direction\":\"initiator\",\"name\":\"\",\"number\":\"\"}"},
        {3, "{\"state\":\"early\",\"direction\":\"recipient\",\"name\":\"Caller \\\"1\\\"\",\"number\":\"100\","
            "\"pickup\":\"c1\"},{\"state\":\"hold\"},{\"state\":\"confirmed\"}"},
        {4, "{\"state\":\"early\",\"direction\":\"recipient\",\"pickup\":\"c1\"},{\"state\":\"hold\"},"
            "{\"state\":\"confirmed\"}"},
    };
    for (const row& r : rows)
        EXPECT_EQ(s(blf_calls_json(1, 1, info, r.level)), std::string(head) + r.calls + "]}") << r.level;
}

TEST_F(dialog_lamps_test, view_levels_follow_the_permissions) {
    permit("102", {"blf"});
    permit("103", {"pickup", "blf"});
    EXPECT_EQ(blf_view_level(1, 1, 1), 3);   // the own extension
    // The watcher is the middle argument. 102 has blf alone and gets bare states, 103 has pickup
    // as well and gets level 4, and the calling card has no permission and gets nothing.
    EXPECT_EQ(blf_view_level(1, 2, 1), 1);
    EXPECT_EQ(blf_view_level(1, 3, 1), 4);
    EXPECT_EQ(blf_view_level(1, 13, 1), 0);
}

TEST_F(dialog_lamps_test, blf_subscribers_get_pushes_and_gone_connections_leave_every_registry) {
    permit("102", {"blf"});
    live_connections = {11, 12};
    // Connection 11 watches the lamp of account 1 on behalf of account 2, which is why 102 got the
    // blf permission. Connection 12 listens to the calls of account 1 itself.
    websocket_subscribe_blf(11, 1, 2, {1}, true);
    websocket_subscribe_user_calls(1, 1, 12, true);
    ASSERT_GE(frames.size(), 1u);
    EXPECT_EQ(frames[0].second, "{\"action\":\"blf\",\"user\":\"101\",\"calls\":[]}");
    // DND and chat go to every extension watcher.
    bool dnd = false, chat = false;
    // The two texts are looked for anywhere among the frames, so their order is not part of the
    // test.
    for (auto& f : frames) {
        dnd |= f.second == "{\"action\":\"blf\",\"user\":\"101\",\"dnd\":false}";
        chat |= f.second == "{\"action\":\"blf\",\"user\":\"101\",\"chat\":true}";
    }
    EXPECT_TRUE(dnd);
    EXPECT_TRUE(chat);
    frames.clear();
    // Two queued texts, one twice: each goes out once before the next poll.
    EXPECT_TRUE(websocket_queue_account_message(1, 1, str("{\"action\":\"emergency-call\"}")));
    // The return value tells whether the text was added. The same text for the same account is
    // already waiting, so it is refused.
    EXPECT_FALSE(websocket_queue_account_message(1, 1, str("{\"action\":\"emergency-call\"}")));
    websocket_push_account_action(1, 1, str("user-change"));
    websocket_queue_account_message(1, 2, str("{\"x\":1}"));   // nobody listens to 102
    // An action of an account nobody watches is not even queued.
    websocket_push_account_action(1, 2, str("user-change"));
    // One entry for account 2: the plain message was queued without a listener, the action was
    // not. The count is asked first because indexing would create the key.
    EXPECT_EQ(lamp_sockets().account_queue.count(2) ? lamp_sockets().account_queue[2].size() : 0u, 1u);
    websocket_flush_account_messages();
    // Two texts give two frames although two connections are open, so neither text is sent to
    // both. The message for 102 has no listener and is dropped, which leaves the queue empty.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].second, "{\"action\":\"emergency-call\"}");
    EXPECT_EQ(frames[1].second, "{\"action\":\"user-change\",\"extensions\":\"101\"}");
    EXPECT_TRUE(lamp_sockets().account_queue.empty());

    // The teardown takes the closed connections out of everything.
    lamp_sockets_forget(11);
    lamp_sockets_forget(12);
    // Both connections together must leave no key behind, not even one with an empty set, or these
    // maps would not be empty.
    const lamp_registries& r = lamp_sockets();
    EXPECT_TRUE(r.blf.empty());
    EXPECT_TRUE(r.dnd.empty());
    EXPECT_TRUE(r.mwi.empty());
    EXPECT_TRUE(r.user_calls.empty());
    EXPECT_TRUE(r.chat_sent.empty());
}

TEST_F(dialog_lamps_test, a_push_prunes_connections_that_went_away) {
    live_connections = {21, 22};
    websocket_subscribe_blf(21, 1, 1, {1}, true);
    websocket_subscribe_blf(22, 1, 1, {1}, true);
    // Connection 21 is gone but still registered. The next push must skip it and take it out.
    live_connections = {22};
    frames.clear();
    websocket_push_blf(1, 1, dialog_states()[1]);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, 22);
    ASSERT_EQ(lamp_sockets().blf[1].size(), 1u);
    live_connections.clear();
    websocket_push_blf(1, 1, dialog_states()[1]);
    // With the last connection gone the account's key goes too, and does not stay with an empty
    // set.
    EXPECT_EQ(lamp_sockets().blf.count(1), 0u);
}

TEST_F(dialog_lamps_test, call_state_feed_lists_calls_and_holds_off_for_a_second) {
    int empty = call(1, "extension", "connected");   // no start time: not listed
    int quiet = call(1, "extension", "connected");
    set_cell_text(cobjs, quiet, cobj_col::start_time, str("5.0"));
    // Has a start time like a listed call, so the private mark alone keeps it out.
    cobjs.set(quiet, cobj_col::private_call, str("true"));
    EXPECT_NE(s(call_state_json(1)).find("\"calls\":[]}"), std::string::npos);
    int c = call(1, "extension", "connected");
    set_cell_text(cobjs, c, cobj_col::start_time, str("1000.5"));
    leg(c, 1, "true", "connected", "a@x", true);
    leg(c, 2, "false", "connected", "b@x");
    std::string json = s(call_state_json(1));
    EXPECT_NE(json.find("\"from-name\":\"Caller\",\"from-number\":\"100\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"rec\":\"none\""), std::string::npos);
    // The leg of 101 is inbound and primary and carries the star; the outbound leg of 102 does
    // not.
    EXPECT_NE(json.find("\"trunk\":[],\"extension\":[\"101*\",\"102\"]"), std::string::npos) << json;
    EXPECT_EQ(json.find("\"id\":" + std::to_string(empty)), std::string::npos);

    live_connections = {31};
    websocket_subscribe_domain_calls(1, 31, true);
    // The first change goes out at once, as one frame and one post per address. The other two fall
    // into the hold-off and wait.
    for (int i = 0; i < 3; i++) schedule_websocket_calls_notify_now(1);   // three changes at once
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_EQ(posts.size(), 2u);   // two addresses, the empty part between them skipped
    // rfind from position 0 that returns 0 is a test for a prefix: the post starts with this
    // address, then a blank and the JSON.
    EXPECT_EQ(posts[0].rfind("http://a.test/x {", 0), 0u);
    EXPECT_EQ(posts[1].rfind("http://b.test/y {", 0), 0u);
    control_timer_queue.run_due(later(5));   // the second ends; then a quiet one
    // The two held changes come out as a single frame. The period after it brings no change, so
    // nothing is sent and the hold-off is removed.
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_EQ(calls_notify_holdoff_count(), 0u);
    schedule_websocket_calls_notify_now(1);   // after the quiet second: at once again
    EXPECT_EQ(frames.size(), 3u);
    call_state_feed_forget(31);
    EXPECT_TRUE(domain_call_subscriptions().empty());
}

TEST_F(dialog_lamps_test, feature_code_lamps_switch_once_per_change) {
    // The code *78 followed by account id 1 gives *781; the phone dialled *78101, with the number
    // of that account.
    int dnd_row = subscription(2, "*781", "<sip:*78101@example.com>");
    star_code_dialog_set_now(1, str("*78"), true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].row, dnd_row);
    EXPECT_EQ(version_of(sent[0].body), "1");
    EXPECT_NE(sent[0].body.find("<state>confirmed</state>"), std::string::npos);
    EXPECT_NE(sent[0].body.find("Do not disturb"), std::string::npos);
    // Switching the code also schedules a recalculation of the account, besides the notify sent
    // directly.
    EXPECT_EQ(dialog_update_queue_size(), 1u);
    star_code_dialog_set_now(1, str("*78"), true);   // on again: nothing
    EXPECT_EQ(sent.size(), 1u);
    star_code_dialog_set_now(1, str("*78"), false);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(version_of(sent[1].body), "2");
    EXPECT_EQ(sent[1].body.find("<dialog "), std::string::npos);

    // First states computed from the settings.
    struct row {
        const char* key;
        const char* setting;
        const char* value;
        bool on;
    };
    // First states for account 2. For vm_indicator the number before the slash decides: 2/5 lights
    // the lamp, 0/5 does not. For cfa a target number is enough.
    const row rows[] = {
        {"*78", "dnd", "false", false},
        {"*78", "dnd", "", false},   // never switched
        {"*78", "dnd", "true", true},
        {"*98", "vm_indicator", "2/5", true},
        {"*98", "vm_indicator", "0/5", false},
        {"*72", "cfa", "200", true},
    };
    for (const row& r : rows) {
        // Without a stored state the lamp has to be worked out from the setting, and its version
        // starts at 1 in each case.
        star_code_states().clear();
        sent.clear();
        account_set_setting(2, str(r.setting), str(r.value));
        std::string tuser = std::string(r.key) + "2";
        int sub = subscription(1, tuser.c_str(), "<sip:x@example.com>");
        star_code_dialog_notify_now(2, str(r.key), sub);
        ASSERT_EQ(star_code_states()[2].count(str(r.key)), 1u) << r.key << r.value;
        // A lit lamp is stored as 2, a dark one as 0.
        EXPECT_EQ(star_code_states()[2][str(r.key)].lamp, r.on ? 2u : 0u) << r.key << r.value;
        ASSERT_FALSE(sent.empty()) << r.key;
        EXPECT_EQ(version_of(sent.back().body), "1");
        EXPECT_EQ(sent.back().body.find("<dialog ") != std::string::npos, r.on) << r.key << r.value;
        // Three cases share the key *782. Removing the row leaves the next case with a single
        // subscription.
        registrations::rows.delete_row(sub);
    }
    star_code_states().clear();
    // The domain defines no code *55, so nothing may be stored for it. The check below creates an
    // empty map for account 2 by indexing, which does no harm.
    star_code_dialog_notify_now(2, str("*55"), 0);   // no code: no state
    EXPECT_TRUE(star_code_states()[2].empty());
}

TEST_F(dialog_lamps_test, pickup_watchers_get_the_merged_state_when_it_changes) {
    permit("103", {"pickup", "blf"});
    pickup_groups_update_account(1, 3);
    // The map is keyed by the watched account: 3 has 101 and 102 in its list, so the keys 1 and 2
    // appear.
    ASSERT_EQ(pickup_groups().count(1), 1u);
    ASSERT_EQ(pickup_groups().count(2), 1u);
    EXPECT_EQ(pickup_groups().count(10), 0u);   // a hunt group is no extension
    // Subscribes to the bare pickup code, without a number. Such a key shows the calls of the
    // watched extensions merged into one state.
    int row = subscription(3, "*87", "<sip:*87@example.com>");
    int c = call(10, "hunt", "stage0");
    leg(c, 0, "true", "connected", "in@x", true);
    leg(c, 1, "false", "alerting", "out@x");
    // Recalculating 101 must carry on to the merged state of its watcher 3. There is no
    // subscription to 101 itself, so the one notify is for the pickup key.
    dialog_state_recalculate(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].row, row);
    EXPECT_NE(sent[0].body.find("<state>early</state>"), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[0].body.find("sip:*87@example.com"), std::string::npos);
    uint32_t v = pickup_states()[3].version;
    pickup_states_update(1, 1);   // nothing changed
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(pickup_states()[3].version, v);
    // Watching only 102 now: 101 has no watchers left.
    account_set_setting(3, str("pickups"), str("102"));
    // The update has to remove old entries as well as add new ones: the list no longer names 101,
    // so key 1 disappears.
    pickup_groups_update_account(1, 3);
    EXPECT_EQ(pickup_groups().count(1), 0u);
    EXPECT_EQ(pickup_groups().count(2), 1u);
}

}  // namespace

}  // namespace dialog_lamps_test
