/*
 * Exercises the group cache: which accounts belong to a group, whom its permissions reach, and how
 * new or disabled accounts and deleted groups or tenants change the answers. Most tests write
 * group and permission rows straight to the tables, call group_cache_rebuild() for the tenant, and
 * then query by tenant, account and permission name. The cache does not follow such writes by
 * itself, so the rebuild has to come between them and the queries. Where the log is checked too,
 * log_clear() comes before the call under test. cache_picture() turns the answers into text, to
 * compare an updated cache with a rebuilt one.
 */
#include "account_fixture.h"
#include "config/account_create.h"
#include "config/account_hooks.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/phone_control.h"
#include <cstdio>
#include <map>
#include <string>

namespace groups_test {

using account_test::s;
using account_test::t;

namespace {

// Tenant 1 alpha.net: 1 alice, 2 bob, 3 carol (disabled), 6 dan: extensions;
// 4 sales (call queue), 5 night (service flag), 7 support (hunt group).
// Tenant 2 beta.org: 8 eve (extension).
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"domains/2.xml", "<name>beta.org</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"domain_alias/2.xml", "<domain>2</domain><name>beta.org</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>2</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"users/3.xml", "<alias>3</alias><disabled>true</disabled><domain>1</domain><id>3</id><type>extensions</type>"},
    {"users/4.xml", "<alias>4</alias><domain>1</domain><id>1</id><type>acds</type>"},
    {"users/5.xml", "<alias>5</alias><domain>1</domain><id>1</id><type>srvflags</type>"},
    {"users/6.xml", "<alias>6</alias><domain>1</domain><id>4</id><type>extensions</type>"},
    {"users/7.xml", "<alias>7</alias><domain>1</domain><id>1</id><type>hunts</type>"},
    {"users/8.xml", "<alias>8</alias><domain>2</domain><id>5</id><type>extensions</type>"},
    {"user_alias/1.xml", "<domain>1</domain><name>alice</name><user>1</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>bob</name><user>2</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>carol</name><user>3</user>"},
    {"user_alias/4.xml", "<domain>1</domain><name>sales</name><user>4</user>"},
    {"user_alias/5.xml", "<domain>1</domain><name>night</name><user>5</user>"},
    {"user_alias/6.xml", "<domain>1</domain><name>dan</name><user>6</user>"},
    {"user_alias/7.xml", "<domain>1</domain><name>support</name><user>7</user>"},
    {"user_alias/8.xml", "<domain>2</domain><name>eve</name><user>8</user>"},
    {"extensions/1.xml", "<first_name>Alice</first_name>"},
    {"extensions/2.xml", "<first_name>Bob</first_name>"},
    {"extensions/3.xml", "<first_name>Carol</first_name>"},
    {"extensions/4.xml", "<first_name>Dan</first_name>"},
    {"extensions/5.xml", "<first_name>Eve</first_name>"},
    {"srvflags/1.xml", "<display>Night</display>"},
};

// State of the service flags by account id, shared by flag_state() and the tests; an id without an
// entry reads as not set.
std::map<int, bool>& flag_states() {
    static std::map<int, bool> states;
    return states;
}
str flag_state(int account) { return flag_states()[account] ? true_str : false_str; }

// Installs the two tenants, plugs flag_state() in for the feature layer and offers helpers that
// write rows without a rebuild.
class groups_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        flag_states().clear();
        // Provided anew for each test, since service_flag_switches_a_group withdraws it.
        service_flag_state_text.provide(flag_state);
        // The rebuild comes after install(), as the cache is computed from the table rows; at this
        // point neither tenant has a group.
        group_cache_rebuild(1);
        group_cache_rebuild(2);
    }
    // Writes the group row only. The cache does not have the group until group_cache_rebuild()
    // runs for the tenant, so a test adds its groups and permissions first and rebuilds once.
    static int add_group(int tenant, const char* name, const char* members, const char* flag = "",
                         const char* owner = "") {
        int id = groups::rows.new_row(false);
        groups::rows.set(id, groups::name, str(name), false, false);
        groups::rows.set(id, groups::domain, str(tenant), false, false);
        groups::rows.set(id, groups::members, str(members), false, false);
        groups::rows.set(id, groups::flag, str(flag), false, false);
        groups::rows.set(id, groups::owner, str(owner), true, false);
        return id;
    }
    static int add_permission(int group, const char* name, const char* scope) {
        int id = group_permissions::rows.new_row(false);
        group_permissions::rows.set(id, group_permissions::ref, str(group), false, false);
        group_permissions::rows.set(id, group_permissions::name, str(name), false, false);
        group_permissions::rows.set(id, group_permissions::scope, str(scope), true, false);
        return id;
    }
    static std::string text(const int_set& set) { return s(set.to_text()); }
    // Each case of a table but the first starts from a fresh installation.
    void start_case(bool& first) {
        // GoogleTest has already run SetUp() for the first case. For later ones the pair runs by
        // hand, which discards the groups, accounts and flags of the case before.
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
    }
};

// Everything the cache answers for tenant 1, as text.
std::string cache_picture() {
    // Groups come from the table and their contents from the cache, so a group the cache has
    // missed shows up as "missing" instead of dropping out of the text.
    std::string out;
    for (int group : groups::rows.find_all(groups::domain, str("1"))) {
        const group_cache_entry* entry = group_cache_find(1, group);
        if (!entry) {
            out += "group " + std::to_string(group) + " missing\n";
            continue;
        }
        out += "group " + std::to_string(group) + " owner " + std::to_string(entry->owner) + " members " +
               s(entry->members.to_text()) + "\n";
        for (const auto& [name, scope] : entry->permissions)
            out += "  " + s(name) + " " + std::to_string(scope.kind) + " " + s(scope.accounts.to_text()) + "\n";
    }
    // Runs to next_id() inclusive, to take in accounts created during a test; a wrong entry for an
    // account of tenant 2 would show as well.
    for (int account = 1; account <= users::rows.next_id(); account++)
        out += "groups of " + std::to_string(account) + ": " + s(group_account_groups(1, account).to_text()) + "\n";
    // These names are all among those kept without target; for others, such as blf, the set of
    // holders stays empty.
    for (const char* name : {"adrbook", "ahrec", "app", "web", "mwi", "nolist"})
        out += std::string("holders ") + name + ": " + s(group_permission_holders(1, str(name)).to_text()) + "\n";
    return out;
}

// account_create() is expected to update the cache itself: the picture taken right after it must
// equal the one after a full rebuild. Lists naming "newbie" are the hard case, as the name
// resolves to nothing at the first rebuild and to the new account afterwards.
TEST_F(groups_test, a_new_account_leaves_the_cache_a_rebuild_would) {
    const struct {
        const char* members;
        std::vector<std::pair<const char*, const char*>> permissions;
        const char* type;
        const char* owner;
    } cases[] = {
        // Plain words: the new account joins by its type.
        {"\"public\"", {{"web", "\"public\""}, {"blf", "\"members\""}, {"app", "7"}, {"ahrec", "\"public\""}},
         "extensions", ""},
        {"\"public\"", {{"web", "\"public\""}, {"blf", "\"members\""}, {"barge", "\"public\""}}, "acds", ""},
        {"", {{"teach", "\"members\""}, {"teach", "7"}, {"nolist", "\"members\""}}, "extensions", "2"},
        {"123", {{"barge", "\"members\""}, {"barge", "\"public\""}}, "hunts", ""},
        // Lists of names, which may name the new account before it exists.
        {"{\"specific\":[\"alice\",\"newbie\"]}", {{"web", "\"members\""}}, "extensions", ""},
        {"{\"except\":[\"newbie\"]}", {{"web", "\"public\""}}, "extensions", ""},
        {"\"public\"", {{"barge", "{\"specific\":[\"newbie\"]}"}}, "extensions", ""},
        {"\"public\"", {{"barge", "{\"except\":[\"alice\",\"newbie\"]}"}}, "acds", ""},
    };
    bool first = true;
    for (const auto& c : cases) {
        start_case(first);
        int g = add_group(1, "team", c.members, "", c.owner);
        for (const auto& [name, scope] : c.permissions) add_permission(g, name, scope);
        // A second group whose public scope covers an account of any type, so the new id turns up
        // in the picture even where "team" keeps it out, as with {"except":["newbie"]}.
        int other = add_group(1, "all", "\"public\"");
        add_permission(other, "web", "\"public\"");
        // Brings the cache level with the tables; otherwise the creation would rebuild it and the
        // update would go untested.
        group_cache_rebuild(1);
        str made = account_create(1, 0, {str("newbie")}, str(c.type), true, false);
        ASSERT_GT(made.to_int(), 8) << c.members;
        std::string after_creation = cache_picture();
        EXPECT_NE(after_creation.find(" " + s(made)), std::string::npos) << c.members << "\n" << after_creation;
        group_cache_rebuild(1);
        EXPECT_EQ(after_creation, cache_picture()) << c.members << " " << c.type;
    }
}

// Each case puts the cache one change behind the tables. If the creation merely added the new
// account, the old group, scope, member list or owner would remain and the two pictures would
// differ.
TEST_F(groups_test, a_new_account_rebuilds_a_cache_behind_the_tables) {
    // Groups and permission rows written without a rebuild: the creation's
    // update finds the cache behind them and rebuilds.
    const struct {
        const char* what;
        void (*change)(int group);
    } cases[] = {
        {"a new group", [](int) { add_permission(add_group(1, "late", "\"public\""), "ahrec", "\"public\""); }},
        {"a new permission", [](int group) { add_permission(group, "app", "\"members\""); }},
        {"a scope changed",
         [](int group) {
             int row = group_permissions::rows.find(group_permissions::ref, str(group));
             group_permissions::rows.set(row, group_permissions::scope, str("\"members\""), true, false);
         }},
        {"a member list changed",
         [](int group) { groups::rows.set(group, groups::members, str("{\"specific\":[\"bob\"]}"), true, false); }},
        {"an owner changed", [](int group) { groups::rows.set(group, groups::owner, str("2"), true, false); }},
    };
    bool first = true;
    for (const auto& c : cases) {
        start_case(first);
        int g = add_group(1, "team", "\"public\"");
        add_permission(g, "web", "\"public\"");
        group_cache_rebuild(1);
        // Placed after the rebuild, so the change reaches the table but not the cache.
        c.change(g);
        str made = account_create(1, 0, {str("newbie")}, str("extensions"), true, false);
        ASSERT_GT(made.to_int(), 8) << c.what;
        std::string after_creation = cache_picture();
        group_cache_rebuild(1);
        EXPECT_EQ(after_creation, cache_picture()) << c.what;
    }
}

// Bob is an enabled extension that no group lists, and the queries about him have to come back
// empty or false even for a "public" scope: the scope says whom a permission reaches, not who
// holds it.
TEST_F(groups_test, account_in_no_group_has_no_permission) {
    int g = add_group(1, "staff", "{\"specific\":[\"alice\"]}");
    add_permission(g, "web", "\"public\"");
    add_permission(g, "blf", "\"public\"");
    group_cache_rebuild(1);
    EXPECT_TRUE(group_permission(1, 1, str("web")));
    EXPECT_FALSE(group_permission(1, 2, str("web")));
    EXPECT_FALSE(group_permission_for(1, 2, 1, str("blf")));
    EXPECT_FALSE(group_permission_for_anyone(1, 2, str("blf")));
    EXPECT_EQ(text(group_permission_targets(1, 2, str("blf"), str())), "");
    EXPECT_EQ(text(group_permission_holders(1, str("web"))), "1");
    EXPECT_EQ(text(group_account_groups(1, 2)), "");
    EXPECT_EQ(text(group_account_groups(1, 1)), std::to_string(g));
    // Tenant 2 and an unknown tenant have nothing.
    EXPECT_FALSE(group_permission(2, 1, str("web")));
    EXPECT_FALSE(group_permission(77, 1, str("web")));
}

// Only a JSON object restricts a member list. Empty text, broken JSON, a string, a number or an
// array all mean every enabled extension, here 1 2 6. An object with neither key gives nobody.
// When both keys are present "except" wins: leaving out dan gives 1 2, while "specific" would give
// 1.
TEST_F(groups_test, member_lists) {
    const struct {
        const char* list;
        const char* members;
        const char* logged;   // with a group name
    } cases[] = {
        {"", "1 2 6", nullptr},
        {"not json", "1 2 6", nullptr},
        {"\"public\"", "1 2 6", nullptr},
        {"123", "1 2 6", nullptr},
        {"[\"alice\"]", "1 2 6", nullptr},
        {"{\"specific\":[]}", "", nullptr},
        {"{}", "", nullptr},
        {"{\"specific\":[\"alice\",\"Bob\"]}", "1 2", nullptr},
        {"{\"specific\":[\"sales\",\"carol\",\"nobody\",\"eve\"]}", "",
         "Group member \"sales\" in group team not found"},
        {"{\"specific\":[\"carol\"]}", "", "Group member \"carol\" in group team not found"},
        {"{\"except\":[\"alice\"]}", "2 6", nullptr},
        {"{\"except\":[\"sales\",\"carol\"]}", "1 2 6", "Group member \"sales\" in group team not found"},
        {"{\"except\":[]}", "1 2 6", nullptr},
        {"{\"except\":[\"dan\"],\"specific\":[\"alice\"]}", "1 2", nullptr},
    };
    for (const auto& c : cases) {
        log_clear();
        // Without a group name the members are the same, but nothing is logged even for names that
        // match nothing.
        EXPECT_EQ(text(group_members_from_text(1, str(), str(c.list))), c.members) << c.list;
        EXPECT_TRUE(log_texts().empty()) << c.list;
        // An entry that is no enabled extension of the tenant is skipped: sales is a call queue,
        // carol is disabled, eve belongs to tenant 2. "Bob" still finds bob.
        EXPECT_EQ(text(group_members_from_text(1, str("team"), str(c.list))), c.members) << c.list;
        if (c.logged) { EXPECT_TRUE(logged(c.logged)) << c.list; }
        else { EXPECT_TRUE(log_texts().empty()) << c.list; }
    }
}

// Maps each form of scope text to its kind and to the accounts it reaches. Unlike member lists,
// scopes take enabled accounts of any type, so the full set is 1 2 4 5 6 7. The set holds the
// accounts reached, not those named: "door" excepts night (5) and an unknown name and is kept as 1
// 2 4 6 7. A number or null becomes an empty list and grants nothing.
TEST_F(groups_test, scopes) {
    int g = add_group(1, "team", "{\"specific\":[\"alice\",\"bob\"]}");
    add_permission(g, "blf", "\"members\"");
    add_permission(g, "web", "\"members\"");
    add_permission(g, "ahrec", "123");
    add_permission(g, "pickup", "{\"except\":[]}");
    add_permission(g, "page", "{\"specific\":[\"sales\",\"nobody\",\"carol\"]}");
    add_permission(g, "cell", "\"public\"");
    add_permission(g, "intercom", "null");
    add_permission(g, "door", "{\"except\":[\"night\",\"nobody\"]}");
    add_permission(g, "app", "\"public\"");
    log_clear();
    group_cache_rebuild(1);
    EXPECT_TRUE(logged("Member nobody in group team not found"));
    EXPECT_TRUE(logged("Member carol in group team not found"));   // disabled: not found

    const struct {
        const char* name;
        int kind;
        const char* accounts;
    } kinds[] = {
        {"blf", group_scope_members, "1 2"},        {"web", group_scope_members, "1 2"},
        {"ahrec", group_scope_listed, ""},          {"pickup", group_scope_all_but_listed, "1 2 4 5 6 7"},
        {"page", group_scope_listed, "4"},          {"cell", group_scope_everyone, "1 2 4 5 6 7"},
        {"intercom", group_scope_listed, ""},       {"door", group_scope_all_but_listed, "1 2 4 6 7"},
    };
    const group_cache_entry* entry = group_cache_find(1, g);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(text(entry->members), "1 2");
    EXPECT_EQ(entry->owner, 0);
    for (const auto& k : kinds) {
        const group_permission_scope* scope = group_scope_find(*entry, str(k.name));
        ASSERT_NE(scope, nullptr) << k.name;
        EXPECT_EQ(scope->kind, k.kind) << k.name;
        EXPECT_EQ(text(scope->accounts), k.accounts) << k.name;
    }
    // A permission without a row has no scope at all, unlike "intercom", whose scope exists but is
    // empty.
    EXPECT_EQ(group_scope_find(*entry, str("barge")), nullptr);

    const struct {
        const char* name;
        int target;
        bool granted;
    } towards[] = {
        {"blf", 2, true},     {"blf", 1, true},      {"blf", 6, false},  {"pickup", 4, true},
        {"pickup", 3, false},  // disabled at the rebuild
        {"page", 4, true},    {"page", 2, false},    {"cell", 7, true},  {"cell", 8, false},
        {"intercom", 2, false}, {"door", 5, false},  {"door", 4, true},  {"barge", 2, false},
    };
    for (const auto& c : towards) {
        EXPECT_EQ(group_permission_for(1, 1, c.target, str(c.name)), c.granted) << c.name << " " << c.target;
        // Dan is not a member of the group, so the same questions all have to fail for him.
        EXPECT_EQ(group_permission_for(1, 6, c.target, str(c.name)), false) << c.name << " " << c.target;
    }
    // Only the everyone form grants a permission without target; every scope
    // still makes the members holders.
    EXPECT_TRUE(group_permission(1, 1, str("app")));
    EXPECT_FALSE(group_permission(1, 1, str("web")));
    EXPECT_FALSE(group_permission(1, 1, str("ahrec")));
    EXPECT_EQ(text(group_permission_holders(1, str("web"))), "1 2");
    EXPECT_EQ(text(group_permission_holders(1, str("ahrec"))), "1 2");
    EXPECT_EQ(text(group_permission_holders(1, str("blf"))), "");   // kept only without target
    // Asks whether the scope reaches at least one account. "intercom" reaches none, and dan is no
    // member, so those two fail.
    EXPECT_TRUE(group_permission_for_anyone(1, 1, str("pickup")));
    EXPECT_TRUE(group_permission_for_anyone(1, 1, str("blf")));
    EXPECT_FALSE(group_permission_for_anyone(1, 1, str("intercom")));
    EXPECT_FALSE(group_permission_for_anyone(1, 6, str("pickup")));
}

TEST_F(groups_test, a_disabled_account_leaves_its_groups_and_an_enabled_one_comes_back) {
    int g = add_group(1, "team", "\"public\"");
    add_permission(g, "web", "\"public\"");
    add_permission(g, "blf", "\"members\"");
    group_cache_rebuild(1);
    std::string before = cache_picture();
    ASSERT_TRUE(group_has_member(1, g, 1)) << before;
    // The test calls no rebuild here: account_disable() has to update the cache itself, and the
    // rebuild below shows that the tables give the same picture.
    account_disable(1);
    std::string disabled = cache_picture();
    EXPECT_FALSE(group_has_member(1, g, 1)) << disabled;
    group_cache_rebuild(1);
    EXPECT_EQ(disabled, cache_picture());
    account_enable(1);
    EXPECT_TRUE(group_has_member(1, g, 1));
    EXPECT_EQ(before, cache_picture());
}

TEST_F(groups_test, everyone_means_the_tenants_accounts) {
    int g = add_group(1, "all", "\"public\"");
    add_permission(g, "barge", "\"public\"");
    users::rows.set(6, users::domain, str(), false, false);   // tenant not stored yet: derived from the alias
    group_cache_rebuild(1);
    EXPECT_TRUE(group_permission_for(1, 1, 1, str("barge")));
    EXPECT_TRUE(group_permission_for(1, 1, 6, str("barge")));
    EXPECT_FALSE(group_permission_for(1, 1, 8, str("barge")));   // an extension of tenant 2
    // 0 and 999 are not accounts, so even the everyone form has to look the target up among the
    // tenant's accounts instead of granting any id.
    EXPECT_FALSE(group_permission_for(1, 1, 0, str("barge")));
    EXPECT_FALSE(group_permission_for(1, 1, 999, str("barge")));
}

// Rows of one name become one scope, in row order. Two lists add up: alice and bob give 1 2. A
// later "except" row replaces the list, so alice, named before, is not kept and 2 4 5 6 7 remain.
// A later scope that is a plain number leaves "members" in place.
TEST_F(groups_test, later_rows_of_one_name) {
    int g = add_group(1, "team", "\"public\"");
    add_permission(g, "barge", "{\"specific\":[\"alice\"]}");
    add_permission(g, "barge", "{\"specific\":[\"bob\"]}");
    add_permission(g, "listen", "{\"specific\":[\"alice\"]}");
    add_permission(g, "listen", "{\"except\":[\"alice\"]}");
    add_permission(g, "teach", "\"members\"");
    add_permission(g, "teach", "7");
    group_cache_rebuild(1);
    const group_cache_entry* entry = group_cache_find(1, g);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(text(group_scope_find(*entry, str("barge"))->accounts), "1 2");
    EXPECT_EQ(group_scope_find(*entry, str("listen"))->kind, group_scope_all_but_listed);
    EXPECT_EQ(text(group_scope_find(*entry, str("listen"))->accounts), "2 4 5 6 7");
    EXPECT_EQ(group_scope_find(*entry, str("teach"))->kind, group_scope_members);
}

// The web permission has a second condition for extensions: of the values tried here, euse has to
// be empty, app, agent, hotel or class. The match is by case, so "APP" is refused like mailbox and
// hotdesk.
TEST_F(groups_test, web_and_the_extension_use) {
    int g = add_group(1, "all", "\"public\"");
    add_permission(g, "web", "\"public\"");
    group_cache_rebuild(1);
    const struct {
        const char* euse;
        bool web;
    } cases[] = {
        {"", true}, {"app", true}, {"agent", true}, {"hotel", true}, {"class", true},
        {"mailbox", false}, {"hotdesk", false}, {"APP", false},
    };
    for (const auto& c : cases) {
        // No rebuild follows, as the check has to see the current value in the extension row.
        extensions::rows.set(1, extensions::euse, str(c.euse), false, false);
        log_clear();
        EXPECT_EQ(group_permission(1, 1, str("web")), c.web) << c.euse;
        if (!c.web) {
            EXPECT_TRUE(logged("Extension alice of type " + std::string(c.euse) + " has no permission for web"))
                << c.euse;
        }
    }
    extensions::rows.set(1, extensions::euse, str(), false, false);
    log_clear();
    EXPECT_TRUE(group_permission(1, 1, str("web")));
    EXPECT_TRUE(logged("Extension alice as member of group all has permission web"));
    // The rule is about extensions only.
    users::rows.set(1, users::type, str("hunts"), false, false);
    extensions::rows.set(1, extensions::euse, str("mailbox"), false, false);
    EXPECT_TRUE(group_permission(1, 1, str("web")));
}

// A check asks the account's groups in turn, logs the answer of each and stops at the first grant.
// "first" has mwi only as "members", which does not count without a target, so it is logged as
// refusing; "second" grants, and "third" is not reached.
TEST_F(groups_test, checks_log_each_group_up_to_the_granting_one) {
    int a = add_group(1, "first", "{\"specific\":[\"alice\"]}");
    int b = add_group(1, "second", "{\"specific\":[\"alice\"]}");
    int c = add_group(1, "third", "{\"specific\":[\"alice\"]}");
    add_permission(a, "mwi", "\"members\"");
    add_permission(b, "mwi", "\"public\"");
    add_permission(c, "mwi", "\"public\"");
    // "first" has no row for this name, and is still logged as refusing before "second" grants.
    add_permission(b, "flag", "{\"specific\":[\"night\"]}");
    group_cache_rebuild(1);
    log_clear();
    EXPECT_TRUE(group_permission(1, 1, str("mwi")));
    EXPECT_TRUE(logged("Extension alice as member of group first has no permission mwi"));
    EXPECT_TRUE(logged("Extension alice as member of group second has permission mwi"));
    EXPECT_FALSE(logged("group third"));
    log_clear();
    EXPECT_TRUE(group_permission_for(1, 1, 5, str("flag")));
    EXPECT_TRUE(logged("Extension alice as member of group first has no permission flag for night"));
    EXPECT_TRUE(logged("Extension alice as member of group second has permission flag for night"));
    EXPECT_FALSE(logged("group third"));
    // Nothing is formatted when no log wants the level.
    log_set_level(log_general, str("8"));
    log_clear();
    EXPECT_TRUE(group_permission(1, 1, str("mwi")));
    EXPECT_TRUE(log_texts().empty());
}

// Targets are the union over the account's groups, filtered by account type if one is given. For
// pickup alice gets herself from "managers", whose only member she is, and dan from "everyone",
// hence 1 6. For acd with type acds, support (7) falls away as a hunt group and 4 remains.
TEST_F(groups_test, permission_targets) {
    int a = add_group(1, "managers", "{\"specific\":[\"alice\"]}");
    int b = add_group(1, "everyone", "{\"specific\":[\"alice\",\"bob\"]}");
    add_permission(a, "acd", "{\"specific\":[\"sales\",\"support\"]}");
    add_permission(b, "acd", "\"public\"");
    add_permission(a, "pickup", "\"members\"");
    add_permission(b, "pickup", "{\"specific\":[\"dan\"]}");
    group_cache_rebuild(1);
    EXPECT_EQ(text(group_permission_targets(1, 1, str("acd"), str("acds"))), "4");
    EXPECT_EQ(text(group_permission_targets(1, 1, str("acd"), str())), "1 2 4 5 6 7");
    EXPECT_EQ(text(group_permission_targets(1, 2, str("acd"), str("acds"))), "4");
    EXPECT_EQ(text(group_permission_targets(1, 1, str("pickup"), str())), "1 6");
    EXPECT_EQ(text(group_permission_targets(1, 1, str("pickup"), str("hunts"))), "");
    EXPECT_EQ(text(group_permission_targets(1, 1, str("barge"), str())), "");
}

// The group is tied to account 5, the service flag night, and is inactive while that is not set.
// The test does not rebuild after changing the state, so it has to be read at each query.
TEST_F(groups_test, service_flag_switches_a_group) {
    int g = add_group(1, "night shift", "{\"specific\":[\"bob\"]}", "night");
    add_permission(g, "mwi", "\"public\"");
    add_permission(g, "pickup", "\"public\"");
    group_cache_rebuild(1);
    // The flag is not set: the group grants nothing but keeps its members.
    EXPECT_FALSE(group_permission(1, 2, str("mwi")));
    EXPECT_FALSE(group_permission_for(1, 2, 1, str("pickup")));
    EXPECT_FALSE(group_permission_for_anyone(1, 2, str("pickup")));
    EXPECT_EQ(text(group_permission_targets(1, 2, str("pickup"), str())), "");
    // The member set is empty while the group is inactive, but the queries by account and by
    // holder below do not depend on the flag and still give the group and bob.
    EXPECT_EQ(text(group_member_set(1, g)), "");
    EXPECT_FALSE(group_has_member(1, g, 2));
    EXPECT_TRUE(group_is_inactive(1, g));
    EXPECT_EQ(text(group_account_groups(1, 2)), std::to_string(g));
    EXPECT_EQ(text(group_permission_holders(1, str("mwi"))), "2");
    // Set without a rebuild: it takes effect at once.
    flag_states()[5] = true;
    EXPECT_TRUE(group_permission(1, 2, str("mwi")));
    EXPECT_TRUE(group_permission_for(1, 2, 1, str("pickup")));
    EXPECT_EQ(text(group_member_set(1, g)), "2");
    EXPECT_TRUE(group_has_member(1, g, 2));
    // Without the feature layer no flag counts as set.
    service_flag_state_text.provide(nullptr);
    EXPECT_TRUE(group_is_inactive(1, g));
    // A flag naming no service flag: the group is active, and each test logs it.
    groups::rows.set(g, groups::flag, str("sales"), false, false);
    log_clear();
    EXPECT_FALSE(group_is_inactive(1, g));
    EXPECT_TRUE(logged("Flag sales for group night shift not found"));
    groups::rows.set(g, groups::flag, str("ghost"), false, false);
    log_clear();
    // Granted although the state provider is still withdrawn: a flag that is not found does not
    // make the group inactive.
    EXPECT_TRUE(group_permission(1, 2, str("mwi")));
    EXPECT_TRUE(logged("Flag ghost for group night shift not found"));
}

// The owner is stored as the text of an account id: "6" is dan, and "abc" gives 0, which means no
// owner.
TEST_F(groups_test, members_and_owner) {
    int g = add_group(1, "personal", "{\"specific\":[\"alice\"]}", "", "6");
    int h = add_group(1, "plain", "{\"specific\":[\"bob\"]}", "", "abc");
    group_cache_rebuild(1);
    EXPECT_EQ(group_cache_find(1, g)->owner, 6);
    EXPECT_EQ(group_cache_find(1, h)->owner, 0);
    EXPECT_TRUE(group_has_member_or_owner(1, g, 6));
    EXPECT_TRUE(group_has_member_or_owner(1, g, 1));
    EXPECT_FALSE(group_has_member_or_owner(1, g, 2));
    // Account 0 must not match the 0 that stands for no owner.
    EXPECT_FALSE(group_has_member_or_owner(1, h, 0));
    EXPECT_FALSE(group_has_member(1, g, 6));   // owners are not members
    EXPECT_EQ(text(group_account_groups(1, 6)), "");
    EXPECT_EQ(text(group_member_set(1, g)), "1");
    EXPECT_EQ(text(group_member_set(1, 999)), "");
    EXPECT_FALSE(group_has_member_or_owner(2, g, 6));   // not a group of tenant 2
    EXPECT_EQ(group_cache_find(1, 999), nullptr);
}

// A group counts as a default group if its members text is the quoted "public", and the tenant's
// last one cannot be deleted. The bare word public also makes every enabled extension a member but
// does not count, so "bare" can go.
TEST_F(groups_test, deleting_groups) {
    int standard = add_group(1, "default", "\"public\"");
    int bare = add_group(1, "bare", "public");
    int other = add_group(2, "theirs", "\"public\"");
    // The only web permission in tenant 1, so web is lost together with this group.
    int p = add_permission(bare, "web", "\"public\"");
    group_cache_rebuild(1);
    group_cache_rebuild(2);

    log_clear();
    group_delete(1, standard);   // the tenant's last default group
    EXPECT_TRUE(groups::rows.exists(standard));
    EXPECT_TRUE(logged("Can't delete the default group \"default\""));

    group_delete(1, other);   // another tenant's group
    EXPECT_TRUE(groups::rows.exists(other));
    group_delete(2, standard);
    EXPECT_TRUE(groups::rows.exists(standard));

    EXPECT_TRUE(group_permission(1, 1, str("web")));
    group_delete(1, bare);   // the bare word is no default group
    EXPECT_FALSE(groups::rows.exists(bare));
    EXPECT_FALSE(group_permissions::rows.exists(p));
    EXPECT_FALSE(file_exists("groups/" + std::to_string(bare) + ".xml"));
    // The test calls no rebuild after the deletion, so group_delete() has to bring the cache up to
    // date itself.
    EXPECT_FALSE(group_permission(1, 1, str("web")));   // rebuilt
    EXPECT_EQ(text(group_account_groups(1, 1)), std::to_string(standard));

    // Added without a rebuild, yet it counts as a second default group in the next call.
    int second = add_group(1, "default 2", "\"public\"");
    group_delete(1, standard);   // two default groups: either may go
    EXPECT_FALSE(groups::rows.exists(standard));
    group_delete(1, second);
    EXPECT_TRUE(groups::rows.exists(second));
}

TEST_F(groups_test, deleted_tenant_drops_its_cache) {
    int g = add_group(1, "all", "\"public\"");
    add_permission(g, "web", "\"public\"");
    group_cache_rebuild(1);
    EXPECT_TRUE(group_permission(1, 1, str("web")));
    domains::rows.delete_row(1);
    // The test removes only the tenant's own row. The rebuild then has to drop the tenant's
    // entries instead of computing them again from its groups.
    group_cache_rebuild(1);
    EXPECT_FALSE(group_permission(1, 1, str("web")));
    EXPECT_EQ(group_cache_find(1, g), nullptr);
    EXPECT_EQ(text(group_account_groups(1, 1)), "");
    EXPECT_EQ(text(group_permission_holders(1, str("web"))), "");
}

// The form of the old text decides the form of the new one. Quoted "public" or "except" gives the
// enabled extensions left out: of 1 2 6, members 1 6 leave bob. The other texts give the members
// themselves in id order, so 6 1 becomes alice, dan. Empty text and bare public are read as
// everyone by group_members_from_text(), yet written back as "specific".
TEST_F(groups_test, member_list_texts) {
    const struct {
        const char* old_text;
        const char* members;
        const char* result;
    } cases[] = {
        {"\"public\"", "1 6", "{\"except\":[\"bob\"]}"},
        {"\"public\"", "1 2 6", "{\"except\":[]}"},
        {"{\"except\":[\"dan\"]}", "2", "{\"except\":[\"alice\",\"dan\"]}"},
        {"{\"specific\":[\"alice\"]}", "6 1", "{\"specific\":[\"alice\",\"dan\"]}"},
        {"{\"specific\":[\"alice\"]}", "", "{\"specific\":[]}"},
        {"", "2", "{\"specific\":[\"bob\"]}"},
        {"public", "2", "{\"specific\":[\"bob\"]}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(group_members_to_text(1, str(c.old_text), int_set(str(c.members)))), c.result) << c.old_text;
}

// Account names go into the text as JSON strings, so a quote, a backslash and UTF-8 bytes have to
// survive. Python's parser reads the result back as an independent check, so the test needs
// python3 at that path.
TEST_F(groups_test, member_list_text_is_json) {
    user_alias::rows.set(1, user_alias::name, str("al\"i\\ce \xc3\xbc"), false, false);
    std::string out = s(group_members_to_text(1, str("{}"), int_set(str("1 2"))));
    // The quotes around EOF keep the shell from expanding backslashes or dollar signs in the text.
    std::string cmd = "/usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)[\"specific\"][0])' <<'EOF'\n" +
                      out + "\nEOF\n";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    // pclose() waits for the shell and returns its status, which is not 0 if Python could not
    // parse the text. The output has to be read before, as the stream is closed here.
    ASSERT_EQ(pclose(p), 0) << out;
    EXPECT_EQ(std::string(buf, n), "al\"i\\ce \xc3\xbc\n") << out;
}

// The two lists fix which names are asked without a target. The match is exact: "web" is in the
// first list, while "Web" and the empty name are in the second.
TEST_F(groups_test, names_without_target) {
    const char* without[] = {"adrbook", "ahrec", "app", "blockout", "emergency", "group", "mancdr",
                             "manchat", "mwi", "nolist", "privacy", "viewcdr", "viewcalls", "web"};
    const char* towards[] = {"acd", "barge", "listen", "teach", "mixin", "blf", "blockint", "cell", "cleanup",
                             "disturb", "door", "flag", "intercom", "manivr", "page", "pickup", "playrec",
                             "manrec", "redir", "viewcid", "Web", ""};
    for (const char* n : without) EXPECT_TRUE(permission_without_target(str(n))) << n;
    for (const char* n : towards) EXPECT_FALSE(permission_without_target(str(n))) << n;
}

}  // namespace

}  // namespace groups_test
