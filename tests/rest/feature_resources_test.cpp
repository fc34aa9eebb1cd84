// The call-feature accounts over REST: the tenant lists by type with their
// paging and live values, the service flags of the tenant and of a user, the
// park orbits a user may watch with the calls parked in them, and the
// tenant's star codes.
#include "calls/call_legs.h"
#include "tests/common/call_cells.h"
#include "calls/call_phases.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/columns/acds.h"
#include "config/columns/colines.h"
#include "config/columns/conferences.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/srvflags.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "features/queues/queue_login.h"
#include "features/service_flags.h"
#include "rest/account_raw_settings.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace feature_resources_test {

namespace {

// Each scheduled update appends its account, repeats included, so tests can check both which
// account was updated and how often. It outlives a single fixture, so SetUp empties it.
std::vector<int> lamp_updates;
usec_time pinned_now;
// Reads pinned_now at each call, so the instant has to be set before the first request that
// computes a duration.
usec_time pinned() { return pinned_now; }

class feature_resources_test : public rest_test {
protected:
    // a.test holds nearly all accounts under test; b.test is the second tenant, used to show that
    // neither its administrator nor its users reach into the first.
    int t = 0, b = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        b = tenant("b.test");
        // The call tables are shared between tests. A row left from an earlier test would show up
        // in the "calls" members if an account number came round again.
        cobjs.clear();
        legs.clear();
        lamp_updates.clear();
        acd_login_map_clear();
        // The default group lets everyone watch, pick up and switch flags: these tests give the rights one by one.
        for (int g : groups::rows.find_all(groups::domain, str(t))) group_permissions::rows.delete_rows(group_permissions::ref, str(g));
        // The rows above are deleted straight in the table, so the cached rights are rebuilt
        // afterwards; otherwise a test could still run with what the default group gave.
        group_cache_rebuild(t);
        service_flags_start();
        // Stands in for the real scheduling and just records the account it is handed. TearDown
        // withdraws it, so later fixtures do not write here.
        dialog_state_schedule_update.provide([](int account) { lamp_updates.push_back(account); });
    }
    // Hooks and clock outlive the fixture, so they are undone before the base class takes its own
    // part down. The clock is reset after each test although user_orbits alone pins it, which also
    // covers a test that stops early at a failed ASSERT.
    void TearDown() override {
        service_flag_state_text.provide(nullptr);
        dialog_state_schedule_update.provide(nullptr);
        call_phases_set_clock(nullptr);
        rest_test::TearDown();
    }
    // Hands over the length with the pointer, for text built at run time and for reply bodies; the
    // size is narrowed to int.
    static str t_(const std::string& text) { return str(text.data(), int(text.size())); }
    // Zero stands for a.test, because a default argument cannot name the member t. The tenant's
    // own administrator is "ann"; whichever other tenant is passed gets "bea". Each call goes
    // through admin() again, and the tests here call it at most once per tenant.
    void as_tenant_admin(int tenant_id = 0) {
        int which = tenant_id ? tenant_id : t;
        sign_in(session_level_tenant, admin(which == t ? "ann" : "bea", which, "Tq7#mZ2!vR9@kL4$"), which);
    }
    // The tenant is looked up from the account, so a user of b.test is signed in to b.test without
    // the caller saying so.
    void as_user(int account_id) { sign_in(session_level_user, account_id, account_domain_id(account_id)); }
    static void rename(int account_id, const char* name) {
        user_alias::rows.set(users::rows.get(account_id, users::alias).to_int(), user_alias::name, str(name), true, false);
    }
    // A group of the member giving the permission toward the target.
    void grant(int member, const char* permission, int target) {
        // The group is made first because the permission row below refers to it by number. Both
        // rows belong to tenant t, so member and target should be accounts of a.test.
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(t), false, false);
        groups::rows.set(g, groups::name, t_(std::string("g") + permission), false, false);
        // Members say who gets the right, the scope further down says toward whom. A member named
        // 100 gives {"specific":["100"]}. The name goes in unescaped, so it must hold no quote or
        // backslash.
        groups::rows.set(g, groups::members, t_("{\"specific\":[\"" + s(account_name(member)) + "\"]}"), true, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str(permission), false, false);
        group_permissions::rows.set(p, group_permissions::scope, t_("{\"specific\":[\"" + s(account_name(target)) + "\"]}"), true,
                              false);
        // Comes after both rows are complete, since the right is granted by their combination. A
        // request made before this could still be judged by the old groups.
        group_cache_rebuild(t);
    }
    // Makes a call in a.test that belongs to the account "with"; the row number is returned so
    // that legs can be hung on it. Without legs the call already counts in the tenant lists, while
    // the user's orbit list is built from its legs.
    int call_object(int with, const char* from, bool hidden = false) {
        int c = cobjs.new_row();
        cobjs.set(c, cobj_col::domain, t);
        cobjs.set(c, cobj_col::app_account, with);
        cobjs.set(c, cobj_col::from, str(from));
        if (hidden) cobjs.set(c, cobj_col::private_call, str("true"));
        return c;
    }
    // A call may get several legs, and user_orbits relies on that: its list shows one entry for
    // each leg that is still up.
    int leg(int call, const char* state) {
        int l = legs.new_row();
        legs.set(l, leg_col::call, call);
        legs.set(l, leg_col::state, str(state));
        return l;
    }
};

TEST_F(feature_resources_test, list_paging_and_order) {
    // Twelve hunt groups whose names sort "10" before "9".
    std::vector<int> hunt_ids;
    // "9" is created first but expected last, so the replies prove sorting by name as text and not
    // by creation or by number.
    for (const char* name : {"9", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "20"})
        hunt_ids.push_back(account(t, name, "hunts"));
    account(t, "777", "orbits");
    // Index 11 is the group "20". Being disabled it still counts among the twelve and still
    // appears on page 3, yet a lookup by its name finds nothing.
    users::rows.set(hunt_ids[11], users::disabled, str("true"), true, false);
    // Has to run before the sign-in below, which opens this list.
    EXPECT_EQ(get("/rest/domain/a.test/hunts").status, 403);
    as_tenant_admin();
    // Reduces a reply to one comparable string: an array becomes its names joined by blanks,
    // anything else becomes "#" and the raw body. So "#12" is the bare number 12, and "" is an
    // empty array.
    auto names = [&](const std::string& query) {
        rest_response r = get("/rest/domain/a.test/hunts" + query);
        EXPECT_EQ(r.status, 200) << query;
        json_value v = json_value::from_text(t_(r.body));
        if (v.type() != json_type_array) return "#" + r.body;
        std::string out;
        for (const json_value& item : v.array_items()) out += (out.empty() ? "" : " ") + s(item.get_string(str("name")));
        return out;
    };
    // Pages count from 1 over the sorted names: with size 5, page 2 skips 10 to 14 and gives 15 to
    // 19, and page 3 holds the remaining 20 and 9. Page 0 and page -3 give the first page, a page
    // past the end gives an empty array, and size -1 gives the whole list.
    struct row {
        const char* query;
        const char* names;
    } rows[] = {
        {"?size=0", "#12"},
        {"?size=0&account=10", "#12"},
        {"?size=00", ""},
        {"?size=abc", ""},
        {"?page=2&size=5", "15 16 17 18 19"},
        {"?page=3&size=5", "20 9"},
        {"?page=0&size=2", "10 11"},
        {"?page=-3&size=2", "10 11"},
        {"?page=9&size=5", ""},
        {"?size=-1", "10 11 12 13 14 15 16 17 18 19 20 9"},
        {"", "10 11 12 13 14 15 16 17 18 19 20 9"},
        {"?account=20", ""},   // disabled: listed, but not found by name
        {"?account=777", ""},  // another type
        {"?account=nobody", ""},
        {"?account=9&page=4&size=0x", "9"},
    };
    // Just the exact text "0" asks for the count: "00" and "abc" give an empty array instead. The
    // count comes before the name filter, so account=10 with size=0 still gives 12. Otherwise the
    // name filter comes before paging: account=9 is found despite page=4 and an unusable size.
    for (const row& r : rows) EXPECT_EQ(names(r.query), r.names) << r.query;
    // A type without accounts is an empty list and a count of 0, not an error.
    EXPECT_EQ(get("/rest/domain/a.test/conferences").body, "[]");
    EXPECT_EQ(get("/rest/domain/a.test/conferences?size=0").body, "0");
    // Emptied first so that the line looked for can come from nothing but the request that
    // follows.
    log_clear();
    EXPECT_EQ(post("/rest/domain/a.test/hunts", "{}").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for hunt groups: POST /rest/domain/a.test/hunts"));
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/acds").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for park orbits: DELETE /rest/domain/a.test/acds"));
    // The other administrator is refused here and counts 0 groups at home, so the twelve do not
    // leak across tenants.
    as_tenant_admin(b);
    EXPECT_EQ(get("/rest/domain/a.test/hunts").status, 403);
    EXPECT_EQ(get("/rest/domain/b.test/hunts?size=0").body, "0");
}

TEST_F(feature_resources_test, list_entries_by_type) {
    int e100 = account(t, "100"), e101 = account(t, "101");
    account(b, "102");
    int page = account(t, "300", "hoots");
    hoots::rows.set(type_row(page), hoots::mode, str("live"), true, false);
    // Quote and backslash in the display name check that the reply escapes both.
    hoots::rows.set(type_row(page), hoots::display, str("Say \"hi\" \\ all"), true, false);
    int orbit = account(t, "700", "orbits");
    int queue = account(t, "500", "acds");
    // The leading and the doubled blank must not produce empty agents; 999 does not exist and 700
    // is the orbit.
    acds::rows.set(type_row(queue), acds::all_agents, str(" 100 999 101  100 700"), true, false);
    int hunt = account(t, "600", "hunts");
    hunts::rows.set(type_row(hunt), hunts::st1_ext, str("101 100"), true, false);
    // Stage lists are merged, with duplicates removed and names sorted as text: "101 100", "100
    // x"y" and "300" become 100, 101, 300, x"y. Unlike the queue's agents, names that are no
    // extension stay in. The 555 of the fourth stage is not part of the reply.
    hunts::rows.set(type_row(hunt), hunts::st2_ext, str("100 x\"y"), true, false);
    hunts::rows.set(type_row(hunt), hunts::st3_ext, str("300"), true, false);
    hunts::rows.set(type_row(hunt), hunts::st4_ext, str("555"), true, false);
    int room = account(t, "800", "conferences");
    conferences::rows.set(type_row(room), conferences::type, str("scheduled"), true, false);
    int line = account(t, "900", "colines");
    colines::rows.set(type_row(line), colines::trunk, str("T1"), true, false);
    int busy_line = account(t, "901", "colines");
    // Stored as an account number, but the reply shows the account's name, "101".
    colines::rows.set(type_row(busy_line), colines::user, str(e101), true, false);
    colines::rows.set(type_row(busy_line), colines::leg, str("17"), true, false);
    call_object(orbit, "<sip:a@x>");
    // Private calls are treated by type: the orbit lists callers and leaves this one out, while
    // the queue and the conference give bare numbers that include theirs, hence 1 and 2 below.
    call_object(orbit, "<sip:hidden@x>", true);
    call_object(orbit, "<sip:b@x>");
    call_object(queue, "<sip:c@x>", true);
    call_object(hunt, "<sip:d@x>");
    call_object(room, "<sip:e@x>");
    call_object(room, "<sip:f@x>", true);
    (void)e100;
    as_tenant_admin();
    // The word "paging" in the path lists the accounts of type hoots, and these entries carry the
    // account number as "id".
    EXPECT_EQ(get("/rest/domain/a.test/paging").body,
              "[{\"id\":" + std::to_string(page) + ",\"name\":\"300\",\"display\":\"Say \\\"hi\\\" \\\\ all\","
              "\"mode\":\"live\"}]");
    EXPECT_EQ(get("/rest/domain/a.test/orbits").body,
              "[{\"name\":\"700\",\"display\":\"\",\"calls\":[\"<sip:a@x>\",\"<sip:b@x>\"]}]");
    // Unknown and non-extension pieces left out, a repeated one kept; all logged in.
    EXPECT_EQ(get("/rest/domain/a.test/acds").body,
              "[{\"name\":\"500\",\"display\":\"\",\"agents\":[\"100\",\"101\",\"100\"],"
              "\"all_agents\":[\"100\",\"101\",\"100\"],\"calls\":1}]");
    EXPECT_EQ(get("/rest/domain/a.test/hunts").body,
              "[{\"name\":\"600\",\"display\":\"\",\"agents\":[\"100\",\"101\",\"300\",\"x\\\"y\"],\"calls\":1}]");
    EXPECT_EQ(get("/rest/domain/a.test/conferences").body,
              "[{\"name\":\"800\",\"display\":\"\",\"type\":\"scheduled\",\"calls\":2}]");
    EXPECT_EQ(get("/rest/domain/a.test/colines").body,
              "[{\"name\":\"900\",\"trunk\":\"T1\",\"type\":\"\",\"user\":\"\",\"display\":\"\",\"calls\":0},"
              "{\"name\":\"901\",\"trunk\":\"\",\"type\":\"\",\"user\":\"101\",\"display\":\"\",\"calls\":1}]");
    // Known types without accounts: each answers with an empty array rather than a 404.
    for (const char* word : {"callingcards", "attendants", "ivrnodes", "doors"})
        EXPECT_EQ(get(std::string("/rest/domain/a.test/") + word).body, "[]") << word;
}

TEST_F(feature_resources_test, tenant_service_flags) {
    int night = account(t, "night", "srvflags");
    int row = type_row(night);
    srvflags::rows.set(row, srvflags::mode, str("clock"), true, false);
    srvflags::rows.set(row, srvflags::last, str("false"), true, false);
    // Its clock says false all day.
    for (const char* day : {"sun", "mon", "tue", "wed", "thu", "fri", "sat"})
        srvflags::rows.set(row, column_named(srvflags::rows, str(day)), str("0:00-24:00"), true, false);
    // A disabled flag can be neither switched nor fetched by name, but the tenant's list and count
    // still include it.
    int off = account(t, "off", "srvflags");
    users::rows.set(off, users::disabled, str("true"), true, false);
    account(t, "100");
    as_tenant_admin();
    auto post_state = [&](const char* name, const std::string& body) {
        return post(std::string("/rest/domain/a.test/srvflags?name=") + name, body).body;
    };
    // Stored as sent; the dependants follow at once.
    EXPECT_EQ(post_state("night", "{\"state\":\"true\"}"), "true");
    EXPECT_EQ(s(srvflags::rows.get(row, srvflags::state)), "true");
    // Exactly one update, for the flag itself, already there when the reply has arrived.
    EXPECT_EQ(lamp_updates, std::vector<int>{night});
    // "curr" is the stored cell, while "state" is the evaluated boolean: the stored "true" wins
    // over a clock that says false. "references" comes with the query by name and is absent from
    // the list.
    EXPECT_EQ(get("/rest/domain/a.test/srvflags?name=night").body,
              "{\"name\":\"night\",\"display\":\"\",\"mode\":\"clock\",\"curr\":\"true\",\"last\":\"false\","
              "\"state\":true,\"references\":[]}");
    // The rows run in order on one stored cell, so "stored" carries over. The state must be a JSON
    // string: a bare true, a broken object, an array or a missing member is refused. An empty
    // string is accepted and clears the cell, which hands the flag back to its clock, and "maybe"
    // is stored as sent but evaluates to false.
    struct row_case {
        const char* flag;
        const char* body;
        const char* reply;
        const char* stored;
        const char* state;
    } rows[] = {
        {"night", "{\"state\":true}", "false", "true", "true"},
        {"night", "{\"state\":\"false\"", "false", "true", "true"},
        {"night", "[\"state\"]", "false", "true", "true"},
        {"night", "{}", "false", "true", "true"},
        {"night", "{\"state\":\"\"}", "true", "", "false"},
        {"night", "{\"state\":\"maybe\"}", "true", "maybe", "false"},
        {"off", "{\"state\":\"true\"}", "false", "maybe", "false"},
        {"100", "{\"state\":\"true\"}", "false", "maybe", "false"},
        {"", "{\"state\":\"true\"}", "false", "maybe", "false"},
    };
    for (const row_case& r : rows) {
        EXPECT_EQ(post_state(r.flag, r.body), r.reply) << r.flag << " " << r.body;
        // Checked on night whichever flag was addressed, so the last three rows also prove that a
        // refused post leaves it at "maybe".
        EXPECT_EQ(s(srvflags::rows.get(row, srvflags::state)), r.stored) << r.body;
        EXPECT_EQ(s(service_flag_state(night)), r.state) << r.body;
    }
    // A clock flag without a state follows its schedules: none says true.
    srvflags::rows.set(row, srvflags::state, str(), true, false);
    srvflags::rows.set(row, srvflags::last, str("true"), true, false);
    // All seven days are emptied; one left over would make the result depend on the weekday the
    // test runs.
    for (const char* day : {"sun", "mon", "tue", "wed", "thu", "fri", "sat"}) srvflags::rows.set(row, column_named(srvflags::rows, str(day)), str(), true, false);
    EXPECT_EQ(s(service_flag_state(night)), "true");
    // The tenant list shows the disabled flag; one name gives 404 when it is none.
    EXPECT_EQ(get("/rest/domain/a.test/srvflags").body,
              "[{\"name\":\"night\",\"display\":\"\",\"mode\":\"clock\",\"curr\":\"\",\"last\":\"true\","
              "\"state\":true},{\"name\":\"off\",\"display\":\"\",\"mode\":\"manual\",\"curr\":\"false\",\"last\":\"\","
              "\"state\":false}]");
    // An empty name means no filter and gives the list, not a 404.
    EXPECT_EQ(get("/rest/domain/a.test/srvflags?name=").body.substr(0, 2), "[{");
    EXPECT_EQ(get("/rest/domain/a.test/srvflags?size=0").body, "2");
    // An extension, a disabled flag and an unknown name get the same status and body, so the reply
    // does not tell them apart.
    for (const char* name : {"100", "off", "none"}) {
        rest_response r = get(std::string("/rest/domain/a.test/srvflags?name=") + name);
        EXPECT_EQ(r.status, 404) << name;
        EXPECT_EQ(r.body, refused_not_found) << name;
    }
    log_clear();
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/srvflags?name=night").status, 404);
    // The logged path ends before the query, though the request carried ?name=night.
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for service flags: DELETE /rest/domain/a.test/srvflags"));
    as_tenant_admin(b);
    EXPECT_EQ(post_state("night", "{\"state\":\"false\"}"), refused_permission);
    // Still the empty cell set further up, so the refused post wrote nothing.
    EXPECT_EQ(s(srvflags::rows.get(row, srvflags::state)), "");
}

TEST_F(feature_resources_test, user_service_flags) {
    int night = account(t, "night", "srvflags");
    int day = account(t, "day", "srvflags");
    int off = account(t, "off", "srvflags");
    users::rows.set(off, users::disabled, str("true"), true, false);
    int foreign = account(b, "theirs", "srvflags");
    int e100 = account(t, "100"), e101 = account(t, "101");
    grant(e100, "flag", night);
    // 101 gets the same right as 100, so that its refusal below can come from the hotel setting
    // alone.
    grant(e101, "flag", night);
    extensions::rows.set(type_row(e101), extensions::euse, str("hotel"), true, false);
    srvflags::rows.set(type_row(day), srvflags::state, str("true"), true, false);
    as_user(e100);
    // All enabled flags of the tenant are listed, sorted by name; "change" tells which of them
    // this user may switch. The disabled flag and the one of b.test are missing.
    EXPECT_EQ(get("/rest/user/self/srvflags").body,
              "[{\"name\":\"day\",\"display\":\"\",\"mode\":\"manual\",\"change\":false,\"state\":true},"
              "{\"name\":\"night\",\"display\":\"\",\"mode\":\"manual\",\"change\":true,\"state\":false}]");
    // The count leaves out the disabled flag, where the tenant's count would include it.
    EXPECT_EQ(get("/rest/user/self/srvflags?size=0").body, "2");
    EXPECT_EQ(post("/rest/user/self/srvflags?name=night", "{\"state\":\"true\"}").body, "true");
    EXPECT_EQ(s(srvflags::rows.get(type_row(night), srvflags::state)), "true");
    // A missing right and a flag of another tenant are both answered with the body "false", so the
    // stored cells are read back to show that nothing changed.
    EXPECT_EQ(post("/rest/user/self/srvflags?name=day", "{\"state\":\"false\"}").body, "false");
    EXPECT_EQ(post("/rest/user/self/srvflags?name=theirs", "{\"state\":\"true\"}").body, "false");
    EXPECT_EQ(s(srvflags::rows.get(type_row(day), srvflags::state)), "true");
    EXPECT_EQ(s(srvflags::rows.get(type_row(foreign), srvflags::state)), "false");
    EXPECT_EQ(get("/rest/user/101@a.test/srvflags").status, 403);
    // A hotel room may switch nothing, whatever its groups give it.
    as_user(e101);
    // Searches for a fragment running from the name to "change", which ties the false to night and
    // not to day.
    EXPECT_NE(get("/rest/user/self/srvflags").body.find("\"name\":\"night\",\"display\":\"\",\"mode\":\"manual\","
                                                        "\"change\":false"),
              std::string::npos);
    EXPECT_EQ(post("/rest/user/self/srvflags?name=night", "{\"state\":\"false\"}").body, "false");
    // Still the value user 100 stored above.
    EXPECT_EQ(s(srvflags::rows.get(type_row(night), srvflags::state)), "true");
    log_clear();
    EXPECT_EQ(call("PUT", "/rest/user/self/srvflags", "{}").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for service flags: PUT /rest/user/self/srvflags"));
}

TEST_F(feature_resources_test, raw_settings_of_a_flag_follow_its_state) {
    int night = account(t, "night", "srvflags");
    // Written straight to the table, so that the first post below sends the value already stored.
    srvflags::rows.set(type_row(night), srvflags::state, str("false"), true, false);
    as_tenant_admin();
    // An unchanged state logs nothing but still sets the dependants.
    EXPECT_EQ(post("/rest/domain/a.test/user_settings/night", "{\"state\":\"false\"}").body, "{}");
    EXPECT_EQ(lamp_updates, std::vector<int>{night});
    // A post without a state leaves the dependants alone: the count stays at 1 and moves to 2 with
    // the next state sent.
    EXPECT_EQ(post("/rest/domain/a.test/user_settings/night", "{\"display\":\"Night\"}").body, "{}");
    EXPECT_EQ(lamp_updates.size(), 1u);
    EXPECT_EQ(post("/rest/domain/a.test/user_settings/night", "{\"state\":\"true\"}").body, "{}");
    EXPECT_EQ(lamp_updates.size(), 2u);
    EXPECT_EQ(s(service_flag_state(night)), "true");
}

TEST_F(feature_resources_test, user_orbits) {
    int e100 = account(t, "100"), e102 = account(t, "102"), e103 = account(t, "103");
    // Owner of the second call, deleted before the request to show what an owner that no longer
    // exists looks like.
    int parker = account(t, "104");
    int o700 = account(t, "700", "orbits"), o701 = account(t, "701", "orbits"), o702 = account(t, "702", "orbits");
    // Opens orbit 701 to user 102 by the orbit's own setting, without any group permission; 700 is
    // opened by the pickup right instead.
    account_set_setting(o701, str("groups"), str("102"));
    users::rows.set(o702, users::disabled, str("true"), true, false);
    grant(e102, "pickup", o700);
    // The right is there, so what keeps 702 and its connected call out of the list is that the
    // orbit is disabled.
    grant(e102, "pickup", o702);
    pinned_now = usec_time::from_seconds(2000000000);
    call_phases_set_clock(pinned);
    int c1 = call_object(o700, "<sip:100@a.test>");
    cobjs.set(c1, cobj_col::app_cell3, str("\"Ann\" <sip:100@a.test>"));
    cobjs.set(c1, cobj_col::to, str("<sip:700@a.test>"));
    cobjs.set(c1, cobj_col::handling_account, e100);
    // Durations are rounded to the nearest second: 2000000000 - 1999999989.6 is 10.4 and shows as
    // 10, while the 10.5 of the next call shows as 11.
    set_cell_text(cobjs, c1, cobj_col::accounting_start, str("1999999989.600000"));   // 10.4 s ago
    leg(c1, "connected");
    // A terminated leg adds no entry, so this call appears once; the next one has a held and a
    // connected leg and appears twice.
    leg(c1, "terminated");
    int c2 = call_object(o700, "<sip:9@x>");
    set_cell_text(cobjs, c2, cobj_col::accounting_start, str("1999999989.500000"));   // 10.5 s ago
    cobjs.set(c2, cobj_col::handling_account, parker);
    leg(c2, "onhold");
    leg(c2, "connected");
    int hidden = call_object(o700, "<sip:hidden@x>", true);
    // A connected leg, so the call's absence is due to its private mark and not to its state.
    leg(hidden, "connected");
    int ended = call_object(o700, "<sip:ended@x>");
    leg(ended, "terminated");
    int elsewhere = call_object(o702, "<sip:z@x>");
    leg(elsewhere, "connected");
    // Done after the call was given this owner: the number left in the call no longer leads to a
    // name, and "owner" comes out empty.
    users::rows.delete_row(parker);
    as_user(e102);
    std::string c2_entry = "{\"callerid\":\"\",\"from\":\"<sip:9@x>\",\"to\":\"\",\"duration\":11,\"owner\":\"\"}";
    EXPECT_EQ(get("/rest/user/self/orbits").body,
              "[{\"name\":\"700\",\"display\":\"\",\"calls\":[{\"callerid\":\"\\\"Ann\\\" <sip:100@a.test>\","
              "\"from\":\"<sip:100@a.test>\",\"to\":\"<sip:700@a.test>\",\"duration\":10,\"owner\":\"100\"}," +
                  c2_entry + "," + c2_entry + "]},{\"name\":\"701\",\"display\":\"\",\"calls\":[]}]");
    // No right to any orbit gives an empty list, not a refusal.
    as_user(e103);
    EXPECT_EQ(get("/rest/user/self/orbits").body, "[]");
    EXPECT_EQ(get("/rest/user/102@a.test/orbits").status, 403);
    log_clear();
    EXPECT_EQ(post("/rest/user/self/orbits", "{}").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for park orbits: POST /rest/user/self/orbits"));
}

TEST_F(feature_resources_test, star_codes) {
    int e100 = account(t, "100"), e101 = account(t, "101"), e200 = account(b, "200");
    domains::rows.set(t, domains::code_echo, str("*5\"6\\"), true, false);
    // An emptied code must still appear, as an empty string, and not drop out of the object.
    domains::rows.set(t, domains::code_cfr, str(), true, false);
    as_user(e100);
    rest_response r = get("/rest/user/self/starcodes");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(json_value::from_text(t_(r.body)).type() == json_type_object) << r.body;
    // The reply is compared as whole text, so this order is part of what is tested; a new or moved
    // member has to be entered here in its place.
    const char* const order[] = {
        "code_park", "code_retrieve", "code_pickup", "code_connect", "code_return", "code_redial", "code_cfr",
        "code_cfaa", "code_cfae", "code_cfad", "code_cfat", "code_cfbe", "code_cfbd", "code_cfne", "code_cfnd",
        "code_bcide", "code_bcidd", "code_banoe", "code_banod", "code_dnde", "code_dndd", "code_dndt",
        "code_roomcleaned", "code_agent_login", "code_agent_logout", "code_agent_toggle", "code_agent_jump_in",
        "code_agent_jump_out", "code_agent_jump_toggle", "code_play_recs", "code_clrvm", "code_intercom", "code_govm",
        "code_rec", "code_transfer", "code_conf", "code_trace", "code_vme", "code_vmd", "code_barge", "code_listen",
        "code_teach", "code_mixin", "code_white", "code_black", "code_dnc", "code_cat", "code_page", "code_seize",
        "code_unseize", "code_readvm", "code_callcell", "code_wakeup", "code_credit", "code_cleanup", "code_c1",
        "code_c2", "code_c3", "code_cm", "code_sa", "record_start", "record_end", "park_call", "end_call", "code_ob",
        "code_echo"};
    ASSERT_EQ(std::size(order), 66u);
    // Each member in its place, with the cell as stored.
    std::string expected = "{";
    for (const char* column : order) {
        if (expected.size() > 1) expected += ',';
        // Values are read from the table by column name, so the default codes need not be repeated
        // here.
        std::string value = s(domains::rows.get(t, column_named(domains::rows, str(column))));
        std::string escaped;
        for (char ch : value) {
            if (ch == '"' || ch == '\\') escaped += '\\';
            escaped += ch;
        }
        expected += "\"" + std::string(column) + "\":\"" + escaped + "\"";
    }
    expected += "}";
    EXPECT_EQ(r.body, expected);
    // The commas on both sides pin the empty code between two neighbours; the closing brace in the
    // next check pins code_echo as the last member.
    EXPECT_NE(r.body.find(",\"code_cfr\":\"\","), std::string::npos);
    EXPECT_NE(r.body.find("\"code_echo\":\"*5\\\"6\\\\\"}"), std::string::npos);
    EXPECT_NE(r.body.find("\"code_park\":\"*85\""), std::string::npos);
    as_user(e101);
    // The codes belong to the tenant: another user of a.test gets the same text, a user of b.test
    // a different one.
    EXPECT_EQ(get("/rest/user/self/starcodes").body, r.body);
    as_user(e200);
    std::string theirs = get("/rest/user/self/starcodes").body;
    EXPECT_NE(theirs, r.body);
    EXPECT_EQ(theirs.find("*5\\\"6"), std::string::npos);
    // Asked while signed in as the user of b.test.
    EXPECT_EQ(get("/rest/user/100@a.test/starcodes").status, 403);
    log_clear();
    EXPECT_EQ(post("/rest/user/self/starcodes", "{}").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for star codes: POST /rest/user/self/starcodes"));
}

}  // namespace

}  // namespace feature_resources_test
