/*
 * Covers two records of what happens in the system and the log settings of a tenant. The first is
 * the log of changes, kept for an account, a tenant or the whole system, where repeats are dropped
 * and old entries trimmed. The second is each account's activity feed, where entries fold
 * together, expire and are removed, and each change is pushed to the account as a notice. The
 * tests make entries age by writing an earlier time into them and then add another, because adding
 * is also what clears out the old ones.
 */
#include "account_fixture.h"
#include "config/columns/activity.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/event_log.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/settings_hooks.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include <string>
#include <vector>

namespace event_log_test {

using account_test::s;
using account_test::t;

namespace {

// Tenants 1 alpha.net (actdur 1d) and 2 beta.org. Accounts: 1 alice and 2 bob
// (extensions of tenant 1), 3 sales (queue of tenant 1), 4 carol (extension of
// tenant 2).
const account_test::row_file installation[] = {
    {"domains/1.xml", "<actdur>1d</actdur><name>alpha.net</name>"},
    {"domains/2.xml", "<name>beta.org</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"domain_alias/2.xml", "<domain>2</domain><name>beta.org</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>2</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"users/3.xml", "<alias>3</alias><domain>1</domain><id>1</id><type>acds</type>"},
    {"users/4.xml", "<alias>4</alias><domain>2</domain><id>3</id><type>extensions</type>"},
    {"user_alias/1.xml", "<domain>1</domain><name>alice</name><type>acc</type><user>1</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>bob</name><type>acc</type><user>2</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>sales</name><type>acc</type><user>3</user>"},
    {"user_alias/4.xml", "<domain>2</domain><name>carol</name><type>acc</type><user>4</user>"},
    {"extensions/1.xml", "<first_name>Alice</first_name>"},
    {"extensions/2.xml", "<first_name>Bob</first_name>"},
    {"extensions/3.xml", "<first_name>Carol</first_name>"},
    {"acds/1.xml", "<display>Sales</display>"},
};

// Pairs the account with the text pushed to it, in the order sent. The list outlives a test, so
// SetUp clears it, and so does a test that wants just the later notices.
std::vector<std::pair<int, std::string>>& notices() {
    static std::vector<std::pair<int, std::string>> sent;
    return sent;
}

// Returns true as if the notice had been delivered, though nothing is connected.
bool record_notice(int account, const str& text) {
    notices().push_back({account, s(text)});
    return true;
}

class event_log_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
        notices().clear();
        account_websocket_push.provide(record_notice);
    }
    // Two of these hooks are provided by a single test, but withdrawing them here also covers the
    // case that it ends early on a failed ASSERT.
    void TearDown() override {
        account_websocket_push.provide(nullptr);
        packet_filter_forget.provide(nullptr);
        domain_log_settings_store.provide(nullptr);
        activity::rows.delete_all_rows();
        account_test::account_dir_test::TearDown();
    }
    // Finds the column by its name as text, so the tests can use the short names found in the
    // stored rows.
    static std::string cell(int id, const char* column) { return s(extlog::rows.get(id, column_named(extlog::rows, str(column)))); }
    static std::string act(int id, const char* column) { return s(activity::rows.get(id, column_named(activity::rows, str(column)))); }
    static void age_entry(int id, int64_t seconds_ago_us) {
        usec_time at(usec_time::now().v - uint64_t(seconds_ago_us));
        extlog::rows.set(id, extlog::t, at.to_text(), true);
    }
    // Times are kept in microseconds, so two days, 172800 seconds, are taken off as 172800000000.
    // The cast to a 64-bit type comes before the multiplication, which would not fit into 32 bits.
    static void age_activity(int id, int64_t seconds) {
        usec_time at(usec_time::now().v - uint64_t(seconds) * 1000000u);
        activity::rows.set(id, activity::a, at.to_text(), true, false);
    }
};

// The writer of most entries here: an address and a login. An origin made without arguments stands
// for something the system did by itself.
const event_origin admin{str("192.0.2.7"), str("admin")};

// Seven calls leave five rows. Both account entries stay as rows 1 and 2, the repeated tenant
// entry folds into row 3 and the repeated automatic one into row 4. The last has the same text as
// row 4 but another writer, so it becomes row 5.
TEST_F(event_log_test, entries_by_scope) {
    extlog_add_for_account(1, admin, str("DND set to true"));
    extlog_add_for_account(1, admin, str("DND set to true"));   // account entries always kept
    extlog_add_for_domain(1, admin, str("Set \"x\" from \"\" to \"1\""));
    extlog_add_for_domain(1, admin, str("Set \"x\" from \"\" to \"1\""));   // a repeat
    extlog_add_system(event_origin(), str("Delete administrator root"));
    extlog_add_system(event_origin(), str("Delete administrator root"));
    extlog_add_system(admin, str("Delete administrator root"));   // other writer: kept
    // The checks below read rows by number, which has a meaning only if exactly these five were
    // written.
    ASSERT_EQ(extlog::rows.row_count(), 5);
    EXPECT_EQ(cell(1, "u"), "1");
    EXPECT_EQ(cell(1, "d"), "1");
    EXPECT_EQ(cell(1, "a"), "192.0.2.7");
    EXPECT_EQ(cell(1, "w"), "admin");
    EXPECT_EQ(cell(1, "m"), "DND set to true");
    EXPECT_FALSE(usec_time::from_seconds_text(extlog::rows.get(1, extlog::t)).is_zero());
    EXPECT_EQ(cell(3, "u"), "");
    EXPECT_EQ(cell(3, "d"), "1");
    EXPECT_EQ(cell(4, "d"), "");
    EXPECT_EQ(cell(4, "a"), "");   // automatic: no address, no login
    EXPECT_EQ(cell(4, "w"), "");
    EXPECT_EQ(cell(5, "w"), "admin");
}

// A change to an account may be logged for the account and then again for its tenant. The second
// entry is dropped when text and writer are the same and the account belongs to that tenant: bob
// is in tenant 1, so tenant 2 still gets its own.
TEST_F(event_log_test, tenant_entry_repeating_an_account_entry_is_dropped) {
    extlog_add_for_account(2, admin, str("Reset extension"));
    extlog_add_for_domain(1, admin, str("Reset extension"));
    EXPECT_EQ(extlog::rows.row_count(), 1);
    extlog_add_for_domain(2, admin, str("Reset extension"));   // another tenant
    EXPECT_EQ(extlog::rows.row_count(), 2);
}

TEST_F(event_log_test, trimming_keeps_seven_days_per_scope) {
    extlog_add_for_account(1, admin, str("old"));
    extlog_add_for_account(1, admin, str("edge"));
    extlog_add_for_account(2, admin, str("other account, old"));
    extlog_add_for_domain(1, admin, str("tenant, old"));
    extlog_add_system(admin, str("system, old"));
    usec_time now = usec_time::now();
    // Widened before the multiplication, since a week in microseconds is 604800000000 and does not
    // fit into an int.
    const int64_t week_us = int64_t(extlog_keep_seconds) * 1000000;
    // Written relative to one fixed "now": row 2 exactly seven days old.
    auto stamp = [&](int id, int64_t ago_us) { extlog::rows.set(id, extlog::t, usec_time(now.v - uint64_t(ago_us)).to_text(), true); };
    // One microsecond past the limit, against row 2 exactly on it, so the two rows show on which
    // side of the limit the trimming cuts.
    stamp(1, week_us + 1);
    stamp(2, week_us);
    stamp(3, week_us * 2);
    stamp(4, week_us * 2);
    stamp(5, week_us * 2);
    // Passing in the same time that the rows were stamped with keeps row 2 exactly at the limit,
    // which a second look at the clock would not.
    extlog_trim_account(1, now);
    EXPECT_FALSE(extlog::rows.exists(1));
    EXPECT_TRUE(extlog::rows.exists(2));   // exactly seven days: stays
    EXPECT_TRUE(extlog::rows.exists(3));   // another scope is left alone
    EXPECT_TRUE(extlog::rows.exists(4));
    EXPECT_TRUE(extlog::rows.exists(5));
    extlog_trim_domain(1, now);
    EXPECT_FALSE(extlog::rows.exists(4));
    EXPECT_TRUE(extlog::rows.exists(3));   // account entries are not the tenant's scope
    EXPECT_TRUE(extlog::rows.exists(5));
    extlog_trim_system(now);
    EXPECT_FALSE(extlog::rows.exists(5));
    EXPECT_TRUE(extlog::rows.exists(3));
    // An unreadable time reads as 0 and goes with the next entry of the scope.
    extlog::rows.set(2, extlog::t, str("garbage"), true);
    // Adding an entry trims its scope as well, so no separate trim call is needed here. What
    // remains is the entry of account 2 and the new one.
    extlog_add_for_account(1, admin, str("new"));
    EXPECT_FALSE(extlog::rows.exists(2));
    EXPECT_EQ(extlog::rows.row_count(), 2);
}

// A repeated missed call does not change the entry in place. The old row is removed and a new one
// is added that carries the count on, so three calls use rows 1, 2 and 3 and leave just row 3 with
// a count of 3.
TEST_F(event_log_test, missed_calls_fold_until_something_else_comes) {
    activity_feed_add(1, 1, str("missed-call"), str("+4930111"), str("{}"));
    activity_feed_add(1, 1, str("missed-call"), str("+4930111"), str("{}"));
    activity_feed_add(1, 1, str("missed-call"), str("+4930111"), str("{}"));
    ASSERT_EQ(activity::rows.row_count(), 1);
    int id = activity::rows.first();
    EXPECT_EQ(id, 3);
    EXPECT_EQ(act(id, "c"), "3");
    EXPECT_EQ(act(id, "t"), "missed-call");
    EXPECT_EQ(act(id, "d"), "1");
    EXPECT_EQ(act(id, "u"), "1");
    EXPECT_EQ(act(id, "n"), "+4930111");
    // The removal of the old row is announced before its successor is added, so a client that
    // follows the notices does not show both at once.
    const std::vector<std::pair<int, std::string>> expected = {
        {1, R"({"action":"activity","add":1})"},    {1, R"({"action":"activity","remove":1})"},
        {1, R"({"action":"activity","add":2})"},    {1, R"({"action":"activity","remove":2})"},
        {1, R"({"action":"activity","add":3})"},
    };
    EXPECT_EQ(notices(), expected);
    // The chat comes between the missed calls and ends the run, so the next one starts again at 1,
    // although the number is the same. That makes three rows: the folded one, the chat and the new
    // call.
    activity_feed_add(1, 1, str("chat"), str("+4930111"), str("{}"));
    activity_feed_add(1, 1, str("missed-call"), str("+4930111"), str("{}"));
    EXPECT_EQ(act(activity::rows.last(), "c"), "1");
    EXPECT_EQ(activity::rows.row_count(), 3);
    // Another account's entries are separate.
    activity_feed_add(1, 2, str("missed-call"), str("+4930111"), str("{}"));
    EXPECT_EQ(act(activity::rows.last(), "c"), "1");
    EXPECT_NE(row_text("activity/" + std::to_string(activity::rows.last()) + ".xml").find("+4930111"), std::string::npos);
}

// The partner "@2" is account 2, which is bob, so both chats are with the same person and fold
// into one entry that shows the name and counts 2. A second voicemail from the same number takes
// the place of the first, with the newer data and a count that stays at 1.
TEST_F(event_log_test, chats_fold_and_voicemails_replace) {
    activity_feed_add(1, 1, str("chat"), str("@2"), str("{}"));
    activity_feed_add(1, 1, str("chat"), str("bob"), str("{}"));
    ASSERT_EQ(activity::rows.row_count(), 1);
    EXPECT_EQ(act(activity::rows.first(), "n"), "bob");
    EXPECT_EQ(act(activity::rows.first(), "c"), "2");
    activity_feed_add(1, 1, str("voicemail"), str("+4930222"), str(R"({"id":7})"));
    activity_feed_add(1, 1, str("voicemail"), str("+4930222"), str(R"({"id":8})"));
    EXPECT_EQ(activity::rows.row_count(), 2);
    EXPECT_EQ(act(activity::rows.last(), "c"), "1");
    EXPECT_EQ(act(activity::rows.last(), "j"), R"({"id":8})");
    // The id is the same as the voicemail's and the number is the same in both, yet each fax stays
    // an entry of its own.
    activity_feed_add(1, 1, str("fax"), str("+4930333"), str(R"({"id":8})"));
    activity_feed_add(1, 1, str("fax"), str("+4930333"), str(R"({"id":9})"));
    EXPECT_EQ(activity::rows.row_count(), 4);   // faxes fold nothing
}

// Rows 1 to 3 are alice's and row 4 is bob's. With the tenant's limit of one day, or 86400
// seconds, the next entry for alice removes row 1 at two days and row 2 at one day and five
// seconds, while row 3 is fresh. Bob's row is five days old but waits for an entry of his own.
TEST_F(event_log_test, old_entries_expire_by_actdur) {
    activity_feed_add(1, 1, str("fax"), str("a"), str("{}"));
    activity_feed_add(1, 1, str("fax"), str("b"), str("{}"));
    activity_feed_add(1, 1, str("fax"), str("c"), str("{}"));
    activity_feed_add(1, 2, str("fax"), str("d"), str("{}"));
    age_activity(1, 2 * 86400);
    age_activity(2, 86400 + 5);
    age_activity(4, 5 * 86400);   // another account: not touched
    // Drops the notices of the four entries above, so that the comparison starts with what the
    // fifth one causes: the expired rows go first, then the new one is announced.
    notices().clear();
    activity_feed_add(1, 1, str("fax"), str("e"), str("{}"));   // tenant's actdur 1d
    EXPECT_FALSE(activity::rows.exists(1));
    EXPECT_FALSE(activity::rows.exists(2));
    EXPECT_TRUE(activity::rows.exists(3));
    EXPECT_TRUE(activity::rows.exists(4));
    const std::vector<std::pair<int, std::string>> expected = {
        {1, R"({"action":"activity","remove":1})"},
        {1, R"({"action":"activity","remove":2})"},
        {1, R"({"action":"activity","add":5})"},
    };
    EXPECT_EQ(notices(), expected);
    // The account's own setting comes first; empty at every level expires nothing.
    extensions::rows.set(2, extensions::actdur, str("1w"), false, false);
    activity_feed_add(1, 2, str("fax"), str("f"), str("{}"));
    EXPECT_TRUE(activity::rows.exists(4));
    // Tenant 2 and carol have no limit of their own, so clearing the global settings leaves none
    // at any level. The ASSERT makes sure of that, because a default limit would give the last
    // check another meaning.
    settings_clear();
    ASSERT_TRUE(setting_value(setting_actdur).empty());
    activity_feed_add(2, 4, str("fax"), str("g"), str("{}"));
    int g = activity::rows.last();
    age_activity(g, 100 * 86400);
    activity_feed_add(2, 4, str("fax"), str("h"), str("{}"));
    EXPECT_TRUE(activity::rows.exists(g));
}

// The rows are numbered 1 to 6 in the order they are added here, and the checks below go by these
// numbers.
TEST_F(event_log_test, removing_entries) {
    activity_feed_add(1, 1, str("voicemail"), str("x"), str(R"({"id":7})"));
    activity_feed_add(1, 1, str("fax"), str("y"), str(R"({"id":7})"));
    activity_feed_add(1, 1, str("fax"), str("z"), str("not json"));
    activity_feed_add(1, 1, str("chat"), str("@2"), str("{}"));
    activity_feed_add(1, 1, str("missed-call"), str("+1"), str("{}"));
    activity_feed_add(1, 3, str("missed-call"), str("+1"), str("{}"));   // a queue
    // Account 3 is a queue, and removal does nothing for accounts that are not extensions, so all
    // six rows are still there.
    activity_feed_remove(1, 3, str("missed-call"), str("+1"));          // not an extension
    EXPECT_EQ(activity::rows.row_count(), 6);
    // Voicemails and faxes are picked by the id inside their data, not by number. Rows 1 and 2
    // both have the id 7, so the kind decides which of them goes.
    activity_feed_remove(1, 1, str("voicemail"), str("7"));
    EXPECT_FALSE(activity::rows.exists(1));
    EXPECT_TRUE(activity::rows.exists(2));   // the fax of the same id stays
    activity_feed_remove(1, 1, str("fax"), str("0"));   // not an object: id 0
    EXPECT_FALSE(activity::rows.exists(3));
    notices().clear();
    // Chats and missed calls are picked by the partner or number instead, given here in the same
    // form as when the entry was added.
    activity_feed_remove(1, 1, str("chat"), str("@2"));
    EXPECT_FALSE(activity::rows.exists(4));
    EXPECT_EQ(notices(), (std::vector<std::pair<int, std::string>>{{1, R"({"action":"activity","remove":4})"}}));
    activity_feed_remove(1, 1, str("chat"), str("+1"));   // kind must match
    EXPECT_TRUE(activity::rows.exists(5));
    activity_feed_remove(99, 1, str("missed-call"), str("+1"));   // tenant not consulted
    EXPECT_FALSE(activity::rows.exists(5));
}

// Both hooks record into this one list, so that the order of their calls can be compared.
std::vector<std::pair<int, std::string>>& filter_calls() {
    static std::vector<std::pair<int, std::string>> calls;
    return calls;
}
void store_filter(int tenant, const str& text) { filter_calls().push_back({tenant, s(text)}); }
void forget_filter(int tenant) { filter_calls().push_back({tenant, "forget"}); }

// Each call first has the old packet filter forgotten and then hands the settings text on
// unchanged, even when it is empty or holds values that the log levels cannot use.
TEST_F(event_log_test, tenant_log_settings) {
    filter_calls().clear();
    domain_log_settings_store.provide(store_filter);
    packet_filter_forget.provide(forget_filter);
    // Shows how single values are read: a length of 800 is held to 500, a number is taken as the
    // level, "true" means level 5, and a duration of "never" leaves no time at which logging
    // stops.
    domain_apply_log_settings(7, str("length=800 sip=9 register=true duration=never regs=true"), false);
    // Held by reference, so the checks after each later call see the same buffer with its new
    // values.
    const log_buffer& b = log_buffer_for_domain(7);
    EXPECT_EQ(b.length_limit, 500);
    EXPECT_EQ(b.thresholds[log_sip], 9);
    EXPECT_EQ(b.thresholds[log_register], 5);
    EXPECT_TRUE(b.stop_time.is_zero());
    EXPECT_FALSE(b.stopped);
    // Text that is not a number reads as level 0, and "TRUE" counts like "true". The tftp key sets
    // the threshold at index 10.
    domain_apply_log_settings(7, str("sip=abc tftp=3 config=TRUE"), true);
    EXPECT_EQ(b.thresholds[log_sip], 0);
    EXPECT_EQ(b.thresholds[10], 3);
    EXPECT_EQ(b.thresholds[log_config], 5);
    EXPECT_EQ(b.thresholds[log_register], 5);   // absent keys keep their values
    EXPECT_EQ(b.length_limit, 500);
    // An empty text names no key, so the thresholds stay as they were, but the filter is still
    // forgotten and stored again.
    domain_apply_log_settings(7, str(), false);
    EXPECT_EQ(b.thresholds[log_register], 5);
    const std::vector<std::pair<int, std::string>> expected = {
        {7, "forget"}, {7, "length=800 sip=9 register=true duration=never regs=true"},
        {7, "forget"}, {7, "sip=abc tftp=3 config=TRUE"},
        {7, "forget"}, {7, ""},
    };
    EXPECT_EQ(filter_calls(), expected);
    // The tenant's buffer is not part of what the fixture clears, so it is removed here, after the
    // last use of the reference to it.
    log_remove_domain(7);
}

}  // namespace

}  // namespace event_log_test
