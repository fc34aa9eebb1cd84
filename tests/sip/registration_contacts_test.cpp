// The registrations a call or a lamp reaches, on a pinned scheduler clock: desk
// phones, browser clients and app tokens of an extension and of the account
// its cfr names, rows that expire when looked at, who may watch a park orbit,
// and the names of address-book and synced contacts.
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/adrbook.h"
#include "config/columns/domains.h"
#include "config/columns/fcmregs.h"
#include "config/columns/regidx.h"
#include "config/columns/registrations.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/str.h"
#include "sip/registrar.h"
#include "sip/registration_contacts.h"
#include "sip/registrations.h"
#include "sip_test_util.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <climits>
#include <set>
#include <string>
#include <vector>

namespace registration_contacts_test {

namespace {

using sip_test::s;

// 5000 seconds in microseconds. The clock stands still unless this is written, so an offset such
// as -1400 ms means the same at the start and at the end of a test. It sits at namespace scope
// because pinned_now, handed over as a plain function, has no other way to reach it.
usec_time pinned(uint64_t(5000) * 1000000);
usec_time pinned_now() { return pinned; }

// Lies far outside any real offset. It has to be tested for before date_ms is used: multiplied by
// 1000 it would overflow a signed 64-bit value.
constexpr int64_t no_date = INT64_MIN;

// One row of the registrations table, written by add_row. An initializer that stops after four
// values leaves the event empty, which makes the row an ordinary registration; a named event such
// as "dialog" makes it a subscription.
struct reg_row {
    const char* account;    // alias of the watched account (tuser)
    const char* contact;
    const char* call_id;
    int64_t date_ms;        // relative to now; no_date leaves the date empty
    const char* event = "";
};

// One fcmregs row, written by add_token. An app counts as connected when a browser row of the
// account has this same token as its call_id, so the cases pair the two by using equal strings.
struct app_token {
    const char* account;
    const char* token;
};

// The browser contacts differ from the desk ones by wrtc=true, and that parameter alone decides;
// transport=ws does not make a contact a browser's.
const char* const desk1 = "<sip:100@127.0.0.1:5070;transport=udp>";
const char* const desk2 = "<sip:100@127.0.0.1:5072;transport=tcp>";
const char* const browser = "<sip:100@df7jal23ls0d.invalid;transport=ws;wrtc=true>";
const char* const other_desk = "<sip:101@127.0.0.1:5080;transport=udp>";
const char* const other_browser = "<sip:101@x2.invalid;transport=ws;wrtc=true>";
// Longer than 20 characters: the log shows its ends only.
const char* const long_token = "0123456789ABCDEFGHIJKLMNOPabcdefghij";

// Each test starts with one tenant, the extensions 100, 101 and 102 and a fixed time. The members
// are public because the captureless lambdas in the tests reach them through a reference to this
// class, which protected access would refuse.
class registration_contacts_test : public loaded_dir_test {
public:
    int tenant = 0;

    // The base class goes first, since the rows added below need its tables. The clock is pinned
    // before any registration is written, because add_row computes its dates from it. The
    // extensions are created in ascending order, and hot_desk_and_delivery_accounts relies on 101
    // coming before 102.
    void SetUp() override {
        loaded_dir_test::SetUp();
        pinned = usec_time(uint64_t(5000) * 1000000);
        scheduler_set_test_source(pinned_now);
        registrations_clear();
        registrar_reset();
        tenant = domains::rows.new_row(false);
        domains::rows.set(tenant, domains::name, str("pbx.test"), false, false);
        add_account("100", "extensions");
        add_account("101", "extensions");
        add_account("102", "extensions");
    }
    // The clock source and the two membership providers outlive the fixture object, so they are
    // reset here; otherwise the next test would run with this one's fixed time and its agents and
    // members.
    void TearDown() override {
        registrations_clear();
        scheduler_set_test_source(nullptr);
        acd_is_agent.provide(nullptr);
        hunt_group_is_member.provide(nullptr);
        loaded_dir_test::TearDown();
    }

    // An account takes two rows: one in the table named by its type, which holds the settings, and
    // one in users that refers to it. The result is the users row, the number the tests pass
    // around as the account.
    int add_account(const char* name, const char* type) {
        return account_rows::add_account(tenant, type, table_by_name(str(type)).new_row(false), {name});
    }
    int account(const char* name) { return account_find_by_alias(tenant, str(name)); }
    // Follows the account's type and id from users to the row that holds the setting, so the same
    // call works for extensions and orbits. The alias must already exist, as the lookup result is
    // used unchecked. Writing "" empties a setting that an earlier case filled.
    void set_setting(const char* name, const char* column, const char* value) {
        int a = account(name);
        table& rows = table_by_name(users::rows.get(a, users::type));
        rows.set(users::rows.get(a, users::id).to_int(), column_named(rows, str(column)), str(value), false, false);
    }

    // Writes the row straight into the table, without going through the registrar. Both fuser and
    // tuser get the account's number; a test that needs them to differ overwrites one afterwards.
    int add_row(const reg_row& r) {
        int row = registrations::rows.new_row(false);
        int a = account(r.account);
        registrations::rows.set(row, registrations::domain, str(tenant), false, false);
        registrations::rows.set(row, registrations::fuser, str(a), false, false);
        registrations::rows.set(row, registrations::tuser, str(a), false, false);
        registrations::rows.set(row, registrations::event, str(r.event), false, false);
        registrations::rows.set(row, registrations::contact, str(r.contact), false, false);
        registrations::rows.set(row, registrations::callid, str(r.call_id), false, false);
        // The offset is added as a signed number so that it can point into the past: with the
        // clock at 5,000,000,000 us, a date_ms of -1600 gives 4,998,400,000 us.
        if (r.date_ms != no_date)
            registrations::rows.set(row, registrations::date,
                              registration_time_text(usec_time(uint64_t(int64_t(pinned.value()) + r.date_ms * 1000))),
                              false, false);
        return row;
    }
    int add_token(const app_token& t) {
        int row = fcmregs::rows.new_row(false);
        fcmregs::rows.set(row, fcmregs::token, str(t.token), false, false);
        fcmregs::rows.set(row, fcmregs::user, str(account(t.account)), false, false);
        fcmregs::rows.set(row, fcmregs::domain, str(tenant), false, false);
        return row;
    }
    // Turns row numbers into call ids, so that expectations can be written down before the rows
    // exist. Equal call ids would merge in the set, so the rows of one case need distinct ones.
    std::set<std::string> call_ids(const int_set& rows) {
        std::set<std::string> out;
        for (int row : rows) out.insert(s(registrations::rows.get(row, registrations::callid)));
        return out;
    }
    std::set<std::string> tokens(const int_set& rows) {
        std::set<std::string> out;
        for (int row : rows) out.insert(s(fcmregs::rows.get(row, fcmregs::token)));
        return out;
    }
    // SetUp runs once per test, not once per case, so the loops call this to begin each case
    // without registrations, index entries and tokens. Accounts and their settings survive it,
    // which is why a loop that varies settings writes them in every case, even the empty ones.
    void clear_rows() {
        registrations_clear();
        registrations::rows.delete_all_rows();
        regidx::rows.delete_all_rows();
        fcmregs::rows.delete_all_rows();
    }
    // Looks in the table itself, so it tells a row that was deleted from one that was merely left
    // out of an answer.
    bool row_with_call_id(const char* call_id) { return registrations::rows.find(registrations::callid, str(call_id)) > 0; }
};

// With cfr 101, extension 100 rings the desk phone of 101 ("o1") but keeps its own browser ("br")
// and its own app ("own-app"); 101's browser and app stay out. With cfr 999, which names no
// account, 100 falls back to its own desk phone. A row 1.4 seconds past its date still rings and
// one 1.6 seconds past does not.
TEST_F(registration_contacts_test, devices_to_ring) {
    // contacts, webrtc_push and push are the expected result sets. A browser row whose call id
    // equals one of the account's tokens appears in contacts and in webrtc_push, and that token is
    // then left out of push. A token without such a row goes to push, even if another browser of
    // the account is registered. The set is empty only if teams has no entry either.
    struct {
        const char* name;
        const char* cfr;            // of 100
        const char* teams_calling;  // of 100
        std::vector<reg_row> rows;
        std::vector<app_token> apps;
        std::set<std::string> contacts, webrtc_push, push;
        bool teams, empty;
        const char* logged;         // empty: no wake-up line
    } cases[] = {
        {"browser with its app connected", "", "",
         {{"100", desk1, "d1", 60000}, {"100", desk2, "d2", no_date}, {"100", browser, long_token, 60000}},
         {{"100", long_token}},
         {"d1", "d2", long_token}, {long_token}, {}, false, false,
         "No need to wake up with token 0123456789...abcdefghij for 100"},
        {"short token shown whole", "", "", {{"100", browser, "tok-short", 60000}}, {{"100", "tok-short"}},
         {"tok-short"}, {"tok-short"}, {}, false, false, "No need to wake up with token tok-short for 100"},
        {"app not connected", "", "", {}, {{"100", "sleeping-app"}}, {}, {}, {"sleeping-app"}, false, false, ""},
        {"browser of an app that is asleep", "", "", {{"100", browser, "br", 60000}}, {{"100", "sleeping-app"}},
         {"br"}, {}, {"sleeping-app"}, false, false, ""},
        {"nothing at all", "", "", {{"101", other_desk, "o1", 60000}}, {{"101", "other-app"}}, {}, {}, {}, false, true,
         ""},
        {"dates around the grace", "", "",
         {{"100", desk1, "past-1.6", -1600}, {"100", desk2, "past-1.0", -1000}, {"100", browser, "past-1.4", -1400}},
         {}, {"past-1.0", "past-1.4"}, {}, {}, false, false, ""},
        {"cfr naming a missing account", "999", "", {{"100", desk1, "d1", 60000}, {"100", browser, "br", 60000}}, {},
         {"d1", "br"}, {}, {}, false, false, ""},
        {"cfr naming another extension", "101", "",
         {{"100", desk1, "d1", 60000},
          {"100", browser, "br", 60000},
          {"101", other_desk, "o1", 60000},
          {"101", other_browser, "ob", 60000}},
         {{"100", "own-app"}, {"101", "other-app"}},
         {"o1", "br"}, {}, {"own-app"}, false, false, ""},
        {"teams calling", "", "true", {}, {}, {}, {}, {}, true, false, ""},
        {"teams calling off", "", "false", {}, {}, {}, {}, {}, false, true, ""},
    };
    for (const auto& c : cases) {
        clear_rows();
        // Without this, a wake-up line logged by an earlier case would satisfy or spoil the check
        // of the present one.
        log_clear();
        set_setting("100", "cfr", c.cfr);
        set_setting("100", "teams_calling", c.teams_calling);
        for (const reg_row& r : c.rows) add_row(r);
        for (const app_token& t : c.apps) add_token(t);
        // The count is asked for first, so it meets the rows before account_call_registrations
        // does and has to disregard the expired ones itself: the case with dates around the grace
        // expects 2 out of three rows.
        EXPECT_EQ(account_call_contact_count(account("100")), int(c.contacts.size())) << c.name;
        registration_sets sets = account_call_registrations(account("100"));
        EXPECT_EQ(call_ids(sets.contacts), c.contacts) << c.name;
        EXPECT_EQ(call_ids(sets.webrtc_push), c.webrtc_push) << c.name;
        EXPECT_EQ(tokens(sets.push), c.push) << c.name;
        // The teams set holds the account's number, not a registration row. The size check after
        // it makes sure that nothing else got in.
        EXPECT_EQ(sets.teams.contains(account("100")), c.teams) << c.name;
        EXPECT_EQ(sets.teams.size(), c.teams ? 1u : 0u) << c.name;
        EXPECT_EQ(sets.empty(), c.empty) << c.name;
        // The absent line is looked for by its beginning, so that a wake-up line for whatever
        // token would fail the case. In the present line, a token of 36 characters shows its first
        // ten and last ten, while one of 9 is shown whole.
        if (*c.logged) { EXPECT_TRUE(test_log::logged(c.logged)) << c.name; }
        else { EXPECT_FALSE(test_log::logged_prefix("No need to wake up")) << c.name; }
    }
}

// Whichever question looks at a row first, a row more than 1.5 seconds past
// its date goes from the table and one a second past stays.
TEST_F(registration_contacts_test, expired_rows_go_at_the_first_look) {
    struct {
        const char* name;
        const char* event;
        // A plain function pointer, so the lambdas capture nothing and get the fixture as an
        // argument.
        int (*ask)(registration_contacts_test&);
        int live_count;   // what the question answers for the live row alone
    } cases[] = {
        {"call registrations", "",
         [](registration_contacts_test& t) { return int(account_call_registrations(t.account("100")).contacts.size()); },
         1},
        {"contact count", "", [](registration_contacts_test& t) { return account_call_contact_count(t.account("100")); },
         1},
        {"dialog watchers", "dialog",
         [](registration_contacts_test& t) { return int(account_subscriptions(t.account("100"), str("dialog")).contacts.size()); },
         1},
        {"lamps of the key", "dialog",
         [](registration_contacts_test& t) {
             // The watched key is passed as text: here it is the account's number, the same value
             // add_row stores in tuser.
             return int(resource_subscriptions(t.tenant, str(t.account("100")), str("dialog")).contacts.size());
         },
         1},
        {"desk phones of the tenant", "",
         [](registration_contacts_test& t) { return domain_registered_device_count(t.tenant); }, 1},
    };
    // The rows are written anew for each question, because the first one asked removes the expired
    // row and would leave nothing for the next to prove. The question must also come before the
    // two table lookups, since it is what triggers the removal.
    for (const auto& c : cases) {
        clear_rows();
        add_row({"100", desk1, "past-1.6", -1600, c.event});
        add_row({"100", desk2, "past-1.0", -1000, c.event});
        EXPECT_EQ(c.ask(*this), c.live_count) << c.name;
        EXPECT_FALSE(row_with_call_id("past-1.6")) << c.name;
        EXPECT_TRUE(row_with_call_id("past-1.0")) << c.name;
    }
}

// Five registration rows are told apart here by event, by account and by index entry. Each
// question below should pick its own rows and leave the others, so an added row can change several
// of the expected sets.
TEST_F(registration_contacts_test, subscriptions_by_event_and_index) {
    int alice = account("100"), bob = account("101");
    int mwi = add_row({"100", desk1, "mwi", 60000, "message-summary"});
    registrations::rows.set(mwi, registrations::tuser, str(bob), false, false);   // subscribes to its own mailbox: fuser counts
    add_row({"100", desk2, "dlg", 60000, "dialog"});
    // The call id equals the token added below, which is what puts this row into webrtc_push.
    int browser_row = add_row({"100", browser, "app-tok", 60000});
    add_row({"100", desk1, "desk", 60000});
    add_token({"100", "app-tok"});
    // A subscription to another key that the index files under alice.
    int indexed = add_row({"101", other_desk, "idx", 60000, "dialog"});
    // The row's own tuser is 101, so this entry is the only thing that leads from alice to it.
    int entry = regidx::rows.new_row(false);
    regidx::rows.set(entry, regidx::user, str(alice), false, false);
    regidx::rows.set(entry, regidx::reg, str(indexed), false, false);
    regidx::rows.set(entry, regidx::event, str("dialog"), false, false);
    // An entry left over from a row that is gone.
    int stale = regidx::rows.new_row(false);
    regidx::rows.set(stale, regidx::user, str(alice), false, false);
    regidx::rows.set(stale, regidx::reg, str(9999), false, false);
    regidx::rows.set(stale, regidx::event, str("dialog"), false, false);

    registration_sets mw = account_subscriptions(alice, str("message-summary"));
    EXPECT_EQ(mw.contacts, int_set(mwi));
    // Bob is the tuser of this row but alice is its fuser, and for message-summary the row belongs
    // to alice alone.
    EXPECT_TRUE(account_subscriptions(bob, str("message-summary")).contacts.empty());

    // "dlg" is found through its own account and "idx" through the index entry.
    registration_sets dl = account_subscriptions(alice, str("dialog"));
    EXPECT_EQ(call_ids(dl.contacts), (std::set<std::string>{"dlg", "idx"}));
    EXPECT_TRUE(dl.webrtc_push.empty());

    // An empty event asks for ordinary registrations only: the message-summary and dialog rows of
    // the same account stay out.
    registration_sets reg = account_subscriptions(alice, str());
    EXPECT_EQ(call_ids(reg.contacts), (std::set<std::string>{"app-tok", "desk"}));
    EXPECT_EQ(reg.webrtc_push, int_set(browser_row));

    registration_sets lamps = resource_subscriptions(tenant, str(alice), str("dialog"));
    EXPECT_EQ(call_ids(lamps.contacts), (std::set<std::string>{"dlg", "idx"}));
    // The "idx" row does carry bob's number and the dialog event, so only the other tenant can
    // make this answer empty.
    EXPECT_TRUE(resource_subscriptions(tenant + 1, str(bob), str("dialog")).contacts.empty());

    // Browser clients are no desk phones.
    EXPECT_EQ(domain_registered_device_count(tenant), 1);
}

// The two lookups run in opposite directions: find_extension_by_cfr goes from a number to the
// extension whose cfr names it, delivery_account from an extension to the account its cfr names.
TEST_F(registration_contacts_test, hot_desk_and_delivery_accounts) {
    int alice = account("100"), bob = account("101"), carol = account("102");
    set_setting("101", "cfr", "100");
    set_setting("102", "cfr", "100");   // a later row: the first in row order wins
    EXPECT_EQ(find_extension_by_cfr(tenant, str("100")), bob);
    EXPECT_EQ(find_extension_by_cfr(tenant + 1, str("100")), 0);
    // An empty number must not match the extensions whose own cfr is empty, such as 100 here.
    EXPECT_EQ(find_extension_by_cfr(tenant, str("")), 0);
    EXPECT_EQ(find_extension_by_cfr(tenant, str("555")), 0);
    EXPECT_EQ(delivery_account(bob), alice);
    // An extension without a cfr delivers to itself, and so does one whose cfr names no account,
    // as carol's does after the change below.
    EXPECT_EQ(delivery_account(alice), alice);
    set_setting("102", "cfr", "999");
    EXPECT_EQ(delivery_account(carol), carol);
}

// Says yes for exactly one pair, extension 102 in queue 700. A plain function cannot see the
// test's local row numbers, so it resolves the aliases in the queue's own domain each time.
bool agent_of_700(int account, int queue) {
    return account_find_by_alias(account_domain_id(queue), str("700")) == queue &&
           account_find_by_alias(account_domain_id(queue), str("102")) == account;
}
// The same for extension 101 in hunt group 600, whatever stage is asked about.
bool member_of_600(int account, int group, hunt_stages) {
    return account_find_by_alias(account_domain_id(group), str("600")) == group &&
           account_find_by_alias(account_domain_id(group), str("101")) == account;
}

TEST_F(registration_contacts_test, who_may_watch_and_pick_up) {
    int orbit = add_account("800", "orbits");
    int queue = add_account("700", "acds");
    int hunt = add_account("600", "hunts");
    int alice = account("100"), bob = account("101"), carol = account("102");
    // The list is separated by spaces. 999 names no account and stands first, so the search has to
    // carry on past it to find 101.
    set_setting("800", "groups", "999 101");
    // Where providers is false, neither membership question has anyone to answer it. The orbit
    // cases still work then, since an orbit's list is read from its own setting, while a queue or
    // hunt group has no members at all.
    struct {
        const char* name;
        bool providers;
        int group, account;
        bool member;
    } cases[] = {
        {"orbit lists the extension", false, orbit, bob, true},
        {"orbit does not list it", false, orbit, alice, false},
        {"orbit does not list it either", false, orbit, carol, false},
        {"no queue without its area", false, queue, carol, false},
        {"queue agent", true, queue, carol, true},
        {"queue non-agent", true, queue, bob, false},
        {"hunt member", true, hunt, bob, true},
        {"no hunt group without its area", false, hunt, bob, false},
        {"an extension is no group", true, alice, alice, false},
    };
    for (const auto& c : cases) {
        // Set in both directions on every pass, because a provider stays in place until it is
        // replaced.
        acd_is_agent.provide(c.providers ? agent_of_700 : nullptr);
        hunt_group_is_member.provide(c.providers ? member_of_600 : nullptr);
        // For these direct memberships all three questions give the same answer. The next block
        // goes one step further, to a group named inside an orbit's list.
        EXPECT_EQ(group_member_of(tenant, c.group, c.account), c.member) << c.name;
        EXPECT_EQ(blf_permitted(tenant, c.group, c.account), c.member) << c.name;
        EXPECT_EQ(pickup_permitted(tenant, c.group, c.account), c.member) << c.name;
    }
    // The orbit names a queue: its agents may watch it too.
    acd_is_agent.provide(agent_of_700);
    // This replaces the earlier list, so bob, who was named in it directly, loses his right, while
    // carol gains hers as an agent of 700.
    set_setting("800", "groups", "700");
    EXPECT_TRUE(blf_permitted(tenant, orbit, carol));
    EXPECT_FALSE(blf_permitted(tenant, orbit, bob));

    // A mailbox's groups let their members watch the extension, unless the
    // mailbox is off.
    set_setting("100", "mb_groups", "600 102");
    hunt_group_is_member.provide(member_of_600);
    EXPECT_TRUE(mailbox_group_member(tenant, alice, bob));
    EXPECT_TRUE(mailbox_group_member(tenant, alice, carol));
    EXPECT_FALSE(mailbox_group_member(tenant, alice, alice));
    // Up to here mb_enable was never set, and an unset value counts as on. Bob was let in a moment
    // ago, so the refusal comes from this setting alone.
    set_setting("100", "mb_enable", "false");
    EXPECT_FALSE(mailbox_group_member(tenant, alice, bob));
}

// First and last name are joined by one space only when both are there, so a lone one has no stray
// blank. The company is used only if both are empty, and never added to a name: "Ada" with
// "Engines" stays "Ada". A synced contact has no such fallback and ends up empty.
TEST_F(registration_contacts_test, contact_names) {
    struct {
        const char* first;
        const char* name;
        const char* company;
        const char* book;     // address_book_entry_name
        const char* synced;   // synced_contact_name (no company there)
    } cases[] = {
        {"Ada", "Lovelace", "Engines", "Ada Lovelace", "Ada Lovelace"},
        {"Ada", "", "Engines", "Ada", "Ada"},
        {"", "Lovelace", "Engines", "Lovelace", "Lovelace"},
        {"", "", "Engines", "Engines", ""},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        int book = adrbook::rows.new_row(false);
        adrbook::rows.set(book, adrbook::first, str(c.first), false, false);
        adrbook::rows.set(book, adrbook::name, str(c.name), false, false);
        adrbook::rows.set(book, adrbook::company, str(c.company), false, false);
        EXPECT_EQ(s(address_book_entry_name(book)), c.book) << c.book;
        int synced = syncedcontacts::rows.new_row(false);
        syncedcontacts::rows.set(synced, syncedcontacts::first, str(c.first), false);
        syncedcontacts::rows.set(synced, syncedcontacts::name, str(c.name), false);
        EXPECT_EQ(s(synced_contact_name(synced)), c.synced) << c.book;
    }
}

// A contact is a browser's when its URI carries wrtc=true, in any case of the
// name, wherever it stands among the parameters, escaped or not; the name in
// the user part, the host, a header parameter or the value of another does not
// count.
TEST_F(registration_contacts_test, browser_contacts_by_their_parameter) {
    // The value counts as well as the name: wrtc=false is no browser. The entry with "a;b" has a
    // semicolon inside the quoted display name, which must not be taken for the start of the
    // parameters, and an empty contact is simply not a browser's.
    const struct {
        const char* contact;
        bool webrtc;
    } cases[] = {
        {"<sip:100@192.0.2.7:5060>", false},
        {"sip:100@192.0.2.7:5060", false},
        {"<sip:100@192.0.2.7:5060;transport=udp>", false},
        {"<sip:100@192.0.2.7;wrtc=true>", true},
        {"sip:100@192.0.2.7;wrtc=true", false},   // without brackets a header parameter
        {"<sip:100@192.0.2.7;transport=ws;WRTC=true;ob>", true},
        {"<sip:100@192.0.2.7;wrtc=false>", false},
        {"<sip:wrtc@wrtc.example>", false},
        {"\"wrtc\" <sip:100@192.0.2.7>", false},
        {"<sip:100@192.0.2.7>;wrtc=true", false},
        {"<sip:100@192.0.2.7;x=wrtc>", false},
        {"<sip:100@192.0.2.7?wrtc=true>", false},
        {"\"a;b\" <sip:100@192.0.2.7;wrtc=true>", true},
        {"<sip:100%40x@192.0.2.7;wrtc=true>", true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(registration_contact_is_webrtc(str(c.contact)), c.webrtc) << c.contact;
}

}  // namespace

}  // namespace registration_contacts_test
