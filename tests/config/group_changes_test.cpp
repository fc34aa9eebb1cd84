// A group's permissions replaced from a request body, and the address-book
// views dropped when its "adrbook" scope changes.
#include "account_fixture.h"
#include "config/adrbook_list.h"
#include "config/columns/extlog.h"
#include "config/columns/group_permissions.h"
#include "config/event_log.h"
#include "config/group_changes.h"
#include "util/json.h"
#include <string>
#include <vector>

namespace group_changes_test {

using account_test::s;
using account_test::t;

namespace {

// Tenant 1: extensions 1 alice, 2 bob, 3 carol (disabled), 4 dan; group 1.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>2</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"users/3.xml", "<alias>3</alias><disabled>true</disabled><domain>1</domain><id>3</id><type>extensions</type>"},
    {"users/4.xml", "<alias>4</alias><domain>1</domain><id>4</id><type>extensions</type>"},
    {"user_alias/1.xml", "<domain>1</domain><name>alice</name><user>1</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>bob</name><user>2</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>carol</name><user>3</user>"},
    {"user_alias/4.xml", "<domain>1</domain><name>dan</name><user>4</user>"},
    {"extensions/1.xml", "<first_name>Alice</first_name>"},
    {"extensions/2.xml", "<first_name>Bob</first_name>"},
    {"extensions/3.xml", "<first_name>Carol</first_name>"},
    {"extensions/4.xml", "<first_name>Dan</first_name>"},
    {"groups/1.xml", "<domain>1</domain><members>\"public\"</members><name>sales</name>"},
};

// Account ids passed to drop(), in call order, so the tests can check the order of the calls as
// well as the set.
std::vector<int> dropped;
void drop(int account) { dropped.push_back(account); }

// Puts drop() in the place of the address-book cache, so a test sees which accounts would lose
// their cached view.
class group_changes_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        dropped.clear();
        adrbook_cache_invalidate.provide(drop);
    }
    void TearDown() override {
        // The hook is no member of the fixture, so drop() would stay registered for later tests if
        // it were not withdrawn here.
        adrbook_cache_invalidate.provide(nullptr);
        account_test::account_dir_test::TearDown();
    }
};

// Accounts in exactly one of the two scopes are dropped. From alice to "public" the sets are {1}
// and {1, 2, 4}, which leaves 2 and 4; carol is disabled and is in neither. From all but dan to
// nobody, {1, 2} becomes the empty set and both are dropped.
TEST_F(group_changes_test, adrbook_scope_changes_drop_the_difference) {
    struct {
        const char* before;
        const char* after;
        std::vector<int> dropped;
    } cases[] = {
        {"{\"specific\":[\"alice\"]}", "{\"specific\":[\"bob\"]}", {2, 1}},   // new ones first
        {"{\"specific\":[\"alice\"]}", "{\"specific\":[\"alice\"]}", {}},
        {"", "\"public\"", {}},                                          // both every enabled extension
        {"{\"specific\":[\"alice\"]}", "\"public\"", {2, 4}},
        {"{\"except\":[\"dan\"]}", "{\"specific\":[]}", {1, 2}},
    };
    for (const auto& c : cases) {
        dropped.clear();
        group_adrbook_scope_changed(1, str(c.before), str(c.after));
        EXPECT_EQ(dropped, c.dropped) << c.before << " -> " << c.after;
    }
}

TEST_F(group_changes_test, permissions_replaced_from_the_body) {
    // An earlier "pickup" row of group 1, absent from the body, which the store has to remove.
    int old_row = group_permissions::rows.new_row(false);
    group_permissions::rows.set(old_row, group_permissions::ref, str("1"), false, false);
    group_permissions::rows.set(old_row, group_permissions::name, str("pickup"), true, false);
    // The scopes are JSON texts inside JSON strings, hence the double escaping; web is a bare
    // true, to show how a value that is no string is stored.
    json_value body = json_value::from_text(
        str("{\"permissions\":{\"web\":true,\"adrbook\":\"{\\\"specific\\\":[\\\"bob\\\"]}\",\"app\":\"\\\"public\\\"\"}}"));
    group_permissions_store(1, 1, body, event_origin{str("127.0.0.1"), str("ann")});
    EXPECT_FALSE(group_permissions::rows.exists(old_row));
    std::vector<std::string> rows;
    for (int row : group_permissions::rows.find_all(group_permissions::ref, str("1")))
        rows.push_back(s(group_permissions::rows.get(row, group_permissions::name)) + "=" + s(group_permissions::rows.get(row, group_permissions::scope)));
    // Keys in byte order; a scope that is no string grants nothing.
    EXPECT_EQ(rows, (std::vector<std::string>{"adrbook={\"specific\":[\"bob\"]}", "app=\"public\"", "web="}));
    EXPECT_EQ(s(group_adrbook_scope(1, 1)), "{\"specific\":[\"bob\"]}");
    // Group 2 has no rows, and its scope reads as empty text.
    EXPECT_EQ(s(group_adrbook_scope(1, 2)), "");
    bool logged = false;
    // The message may be in any row of the log, so the whole log is walked; the walk ends at the
    // first id that is not above zero.
    for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
        if (s(extlog::rows.get(row, extlog::m)) == "Set group \"sales\" permission to \"adrbook app web\"") logged = true;
    // web is named in the message although its stored scope is empty.
    EXPECT_TRUE(logged);
}

}  // namespace

}  // namespace group_changes_test
