/*
 * Drives account_set_setting over a small installation and checks three things after each write:
 * the stored cell, the events the write sets off and the log. The fixture plugs recording handlers
 * into the agent, service flag, wake-up and change hooks; each appends a line to one shared list,
 * so a test can compare the whole sequence, order included. Handlers go in after the installation
 * is in place and come out before the base class tears down. Within a test the writes build on
 * each other, so their order matters.
 */
#include "account_fixture.h"
#include "config/account_change.h"
#include "config/change_feed.h"
#include "config/columns/apptokens.h"
#include "config/columns/cells.h"
#include "config/columns/extensions.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/srvflags.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "core/str.h"
#include "storage/table.h"
#include <string>
#include <vector>

namespace account_change_test {

using account_test::s;

namespace {

// Tenant 1: extensions 1 alice (row 1) and 2 bob (row 2), IVR node 3, service
// flag 4 (srvflags row 1). Alice has two sign-in tokens, bob one.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>2</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"users/3.xml", "<alias>3</alias><domain>1</domain><id>1</id><type>ivrnodes</type>"},
    {"users/4.xml", "<alias>4</alias><domain>1</domain><id>1</id><type>srvflags</type>"},
    {"user_alias/1.xml", "<domain>1</domain><name>alice</name><type>acc</type><user>1</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>bob</name><type>acc</type><user>2</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>menu</name><type>acc</type><user>3</user>"},
    {"user_alias/4.xml", "<domain>1</domain><name>night</name><type>acc</type><user>4</user>"},
    {"extensions/1.xml", "<cell_in>555 666</cell_in><first_name>Alice</first_name><intpub>{\"a\":1}</intpub>"},
    {"extensions/2.xml", "<first_name>Bob</first_name>"},
    {"ivrnodes/1.xml", "<acturl_settings>{\"pass\":\"secret\",\"url\":\"http://h/x\"}</acturl_settings>"},
    {"srvflags/1.xml", "<mode>manual</mode><state>true</state>"},
    {"apptokens/1.xml", "<factor>reset</factor><type>user</type><user>1</user>"},
    {"apptokens/2.xml", "<factor>login</factor><type>app</type><user>1</user>"},
    {"apptokens/3.xml", "<factor>login</factor><type>app</type><user>2</user>"},
};

// Shared by all handlers below and emptied in SetUp; a line left over from an earlier test would
// break the exact comparisons.
std::vector<std::string> events;
void on_agent(int account, bool login, const str& initiator) {
    events.push_back("agent " + std::to_string(account) + (login ? " in " : " out ") + std::string(initiator.data(), size_t(initiator.length())));
}
void on_flag(int account) { events.push_back("flag " + std::to_string(account)); }
// Hour and minute are written without padding, so a stored "19:05" is recorded as "wakeup 1 19:5".
void on_wakeup(int account, int hour, int minute) {
    events.push_back("wakeup " + std::to_string(account) + " " + std::to_string(hour) + ":" + std::to_string(minute));
}
void on_wakeup_cancel(int account) { events.push_back("cancel " + std::to_string(account)); }
// The third argument is not recorded; a line holds the account, the setting's name and its last
// argument, as in "changed 1 first_name=Alicia".
void on_changed(int account, const str& name, const str&, const str& value) {
    events.push_back("changed " + std::to_string(account) + " " + s(name) + "=" + s(value));
}

class account_change_test : public account_test::account_dir_test {
protected:
    // The list and the change queue are emptied after the installation and before the handlers are
    // plugged in, so a test sees only what its own writes cause.
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
        log_set_level(log_app, str("9"));
        events.clear();
        account_feed_reset();
        acd_agent_login_switch.provide(on_agent);
        service_flag_evaluate.provide(on_flag);
        wakeup_schedule.provide(on_wakeup);
        wakeup_cancel.provide(on_wakeup_cancel);
        account_setting_changed.subscribe(on_changed);
    }
    // The hooks outlive the test object, so each handler is taken out again. The change hook is
    // subscribed to rather than provided, and so needs the function named to remove it.
    void TearDown() override {
        acd_agent_login_switch.provide(nullptr);
        service_flag_evaluate.provide(nullptr);
        wakeup_schedule.provide(nullptr);
        wakeup_cancel.provide(nullptr);
        account_setting_changed.unsubscribe(on_changed);
        account_feed_reset();
        account_test::account_dir_test::TearDown();
    }
    static std::string ext(int row, const char* column) { return s(extensions::rows.get(row, column_named(extensions::rows, str(column)))); }
};

TEST_F(account_change_test, unchanged_values_do_nothing) {
    std::string before = row_text("extensions/1.xml");
    account_set_setting(1, str("first_name"), str("Alice"));
    // The installed row has no lastcall, so this is a new value, yet it must leave the row's file,
    // the change queue and the events alone.
    account_set_setting(1, str("lastcall"), str("123"));
    EXPECT_EQ(row_text("extensions/1.xml"), before);
    EXPECT_TRUE(account_change_queue_empty());
    EXPECT_TRUE(events.empty());

    // A real change of the same setting does reach the row, the queue and the hook, so the silence
    // above is not due to a dead fixture.
    account_set_setting(1, str("first_name"), str("Alicia"));
    EXPECT_EQ(ext(1, "first_name"), "Alicia");
    EXPECT_FALSE(account_change_queue_empty());
    EXPECT_EQ(events, (std::vector<std::string>{"changed 1 first_name=Alicia"}));
}

TEST_F(account_change_test, users_columns) {
    account_set_setting(2, str("department"), str(""));   // unchanged, still queued
    EXPECT_FALSE(account_change_queue_empty());
    // The columns that tie an account to its tenant, type row and name stay.
    struct {
        int account;
        const char* column;
        const char* kept;
    } cases[] = {
        {1, "domain", "1"}, {1, "type", "extensions"}, {1, "id", "1"}, {1, "alias", "1"},
        {3, "domain", "1"}, {3, "type", "ivrnodes"},   {4, "alias", "4"},
    };
    for (const auto& c : cases) {
        // "2" differs from every kept value in the table, so a write that got through would show.
        account_set_setting(c.account, str(c.column), str("2"));
        EXPECT_EQ(s(users::rows.get(c.account, column_named(users::rows, str(c.column)))), c.kept) << c.account << " " << c.column;
    }
    // An ordinary column of the same users row does take a new value, so the refusals above go by
    // column.
    account_set_setting(3, str("building"), str("B7"));
    EXPECT_EQ(s(users::rows.get(3, users::building)), "B7");
}

TEST_F(account_change_test, wakeup_times) {
    struct {
        const char* value;
        const char* stored;
    } cases[] = {
        {"7:05pm", "19:05"}, {"7p", "19:00"}, {"12pm", "12:00"}, {"12:30am", "12:30"}, {" 6:7 ", "6:07"},
        {"25:00", "6:07"},   // refused: the last value stays
        {"7:60", "6:07"},    {"-1:10", "6:07"},
        {".", ""},           {"8:15", "8:15"}, {"", ""},
    };
    // The cases run in order on one cell: a refused time is recognised by the 6:07 that " 6:7 "
    // left there.
    for (const auto& c : cases) {
        account_set_setting(1, str("wakeup"), str(c.value));
        EXPECT_EQ(ext(1, "wakeup"), c.stored) << c.value;
    }
    // "." clears without touching the schedule; a refused value touches nothing.
    EXPECT_EQ(events[0], "wakeup 1 19:5");
    // Six accepted times give six schedules. The five cancels are the second to fifth times, each
    // replacing a stored one, and the final empty value; the first time and 8:15 find nothing
    // stored.
    int cancels = 0, schedules = 0;
    for (const auto& e : events) {
        if (e.rfind("cancel", 0) == 0) cancels++;
        if (e.rfind("wakeup", 0) == 0) schedules++;
    }
    EXPECT_EQ(schedules, 6);
    EXPECT_EQ(cancels, 5);
}

TEST_F(account_change_test, prepared_values) {
    account_set_setting(1, str("intpub"), str("{\"b\":2,\"c\":3}"));
    EXPECT_EQ(ext(1, "intpub"), "{\"a\":1,\"b\":2,\"c\":3}");   // every member merged
    // Text that is not JSON cannot be merged, so it replaces the whole value.
    account_set_setting(1, str("intpub"), str("not json"));
    EXPECT_EQ(ext(1, "intpub"), "not json");
    account_set_setting(1, str("pcap"), str("true"));
    EXPECT_EQ(ext(1, "pcap"), "true");
    account_set_setting(1, str("pcap"), str("3600"));
    // A number is not stored as given: it ends up behind other text and a space. The event list
    // below therefore reads the stored value back instead of spelling it out.
    EXPECT_NE(ext(1, "pcap").find(" 3600"), std::string::npos);
    account_set_setting(1, str("agent_login"), str("TRUE"));
    account_set_setting(1, str("agent_login"), str("no"));
    // Neither login value is stored or announced as a change; they only reach the agent hook,
    // "TRUE" as a login and "no" as a logout, with "auto" as initiator.
    EXPECT_EQ(ext(1, "agent_login"), "");
    EXPECT_EQ(events, (std::vector<std::string>{"changed 1 intpub={\"a\":1,\"b\":2,\"c\":3}",
                                                "changed 1 intpub=not json", "changed 1 pcap=true",
                                                "changed 1 pcap=" + ext(1, "pcap"), "agent 1 in auto", "agent 1 out auto"}));
}

TEST_F(account_change_test, cell_numbers_rebuilt) {
    // The installation has no cells rows, so both counted rows come from this write, one for each
    // number between the spaces.
    account_set_setting(1, str("cell_in"), str("555 666"));   // unchanged, rebuilt anyway
    EXPECT_EQ(cells::rows.count(cells::user, str("1")), 2);
    account_set_setting(1, str("cell_dis"), str("777"));
    EXPECT_EQ(cells::rows.count(cells::user, str("1")), 3);
    int row = cells::rows.find(cells::number, str("777"));
    ASSERT_GT(row, 0);
    // Numbers from cell_dis are marked out, those from cell_in are not.
    EXPECT_EQ(s(cells::rows.get(row, cells::out)), "true");
    EXPECT_EQ(s(cells::rows.get(cells::rows.find(cells::number, str("555")), cells::out)), "false");
}

TEST_F(account_change_test, web_password_revokes_every_token) {
    account_set_setting(1, str("web_pass"), str("N3w-pass!word"));
    EXPECT_EQ(apptokens::rows.count(apptokens::user, str("1")), 0);
    EXPECT_EQ(apptokens::rows.count(apptokens::user, str("2")), 1);
    // The token's file has to be gone too, not just its row in memory.
    EXPECT_EQ(row_text("apptokens/2.xml"), "");
}

TEST_F(account_change_test, hot_desk) {
    account_set_setting(1, str("cfr"), str("bob"));   // no hot-desk extension in the tenant
    EXPECT_EQ(ext(1, "cfr"), "bob");
    // The menu is an IVR node, not an extension, so the last value stays.
    account_set_setting(1, str("cfr"), str("menu"));
    EXPECT_EQ(ext(1, "cfr"), "bob");
    EXPECT_TRUE(logged("User alice failed to hot desk at menu"));
    // Set directly in the table, past account_set_setting. From here on the tenant has a hot desk,
    // and naming bob, accepted at the start, is refused.
    extensions::rows.set(1, extensions::euse, str("hotdesk"), true, false);
    account_set_setting(2, str("cfr"), str("nobody"));
    EXPECT_TRUE(logged("User bob failed to hot desk at nobody"));
    account_set_setting(2, str("cfr"), str("alice"));
    EXPECT_EQ(ext(2, "cfr"), "alice");
    account_set_setting(2, str("cfr"), str("bob"));   // bob is no hot desk, and the tenant has one
    EXPECT_EQ(ext(2, "cfr"), "alice");
    EXPECT_TRUE(logged("User bob is trying to hot desk at bob, but the hot desk is not a hot desking account"));
}

TEST_F(account_change_test, other_types) {
    account_set_setting(4, str("mode"), str("clock"));
    EXPECT_EQ(s(srvflags::rows.get(1, srvflags::mode)), "clock");
    // The state was "true"; changing the mode clears it. The repeated write below changes nothing,
    // so the flag is evaluated once.
    EXPECT_EQ(s(srvflags::rows.get(1, srvflags::state)), "");
    account_set_setting(4, str("mode"), str("clock"));
    EXPECT_EQ(events, (std::vector<std::string>{"flag 4"}));

    // A type row that is missing is not made up by a write.
    users::rows.set(4, users::id, str(9), true, false);
    // The account now points at srvflags row 9, which does not exist.
    account_set_setting(4, str("mode"), str("manual"));
    EXPECT_FALSE(srvflags::rows.exists(9));

    // The new settings leave out the password, and the stored one has to survive.
    account_set_setting(3, str("acturl_settings"), str("{\"url\":\"http://h/y\"}"));
    EXPECT_NE(s(ivrnodes::rows.get(1, ivrnodes::acturl_settings)).find("secret"), std::string::npos);
}

}  // namespace

}  // namespace account_change_test
