// The emergency locations of a tenant with their assignment to extensions and
// the location script's answers, and the report of live emergency calls for
// users whose groups grant "emergency".
#include "calls/call_records.h"
#include "tests/common/call_cells.h"
#include "config/columns/domains.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/locations.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/time_policy.h"
#include "core/timer.h"
#include "rest/emergency_calls.h"
#include "rest/emergency_locations.h"
#include "script/js_engine.h"
#include "storage/table.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>

namespace emergency_resources_test {

namespace {

// Sends requests to the location and emergency report endpoints, then compares each reply with the
// table rows behind it. The first fixture signs in as administrator of one tenant, keeps a second
// tenant for isolation checks, and installs hooks through which a test can supply its own location
// script. The second fixture builds on it with a group that grants "emergency" and with hand-made
// live calls, then signs in as a member of that group. Script text goes into the shared string
// before the JavaScript context is created, and the context is released before the hooks are
// withdrawn.
str eani_script;
// Looks at the string at the time of the call, so a test changes the script by assigning
// eani_script before js_init_global. Every other file name reads as empty.
str read_script(const str& name) { return name == "eani.js" ? eani_script : str(); }

class emergency_locations_test : public rest_test {
protected:
    // Row ids: t is e.test with extensions a (100) and b (101), and other is o.test, which must
    // stay out of reach of t's administrator.
    int t = 0, other = 0, a = 0, b = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("e.test");
        other = tenant("o.test");
        a = account(t, "100");
        b = account(t, "101");
        // The string outlives a single test, so a script left by an earlier one has to be dropped
        // here.
        eani_script = str();
        system_file_read.provide(read_script);
        script_http_exists.provide(http_request_exists);
        script_http_json_ok.provide(http_request_json_ok_by_id);
        script_http_error_reply.provide(http_request_error_reply_by_id);
        // Tests start as tenant administrator of e.test; those that need another level sign in
        // again.
        sign_in(session_level_tenant, 0, t);
    }
    void TearDown() override {
        // The context exists only if a test created one. It goes before the hooks are cleared, so
        // nothing scripted outlives the functions it was set up with.
        if (js_global_context) js_context_unref(js_global_context, "Global");
        system_file_read.provide(nullptr);
        script_http_exists.provide(nullptr);
        script_http_json_ok.provide(nullptr);
        script_http_error_reply.provide(nullptr);
        rest_test::TearDown();
    }
    // Writes the row directly, past the endpoint, so the location has no timestamp, holder or
    // default until a test gives it one.
    int location(int tenant_id, const char* name) {
        int row = locations::rows.new_row(false);
        locations::rows.set(row, locations::domain, str(tenant_id), false, false);
        // The fourth argument is false on writes that are followed by another and true on the one
        // that completes the row; the other multi-column rows here are built the same way.
        locations::rows.set(row, locations::name, str(name), true, false);
        return row;
    }
    static std::string n(int v) { return std::to_string(v); }
    // Creating a location answers just "true", without an id, so the new row is found as the
    // table's last. This holds only until another location is added.
    static int last_location() { return locations::rows.last(); }
};

TEST_F(emergency_locations_test, list_shows_holder_default_and_timestamp) {
    EXPECT_EQ(get("/rest/domain/e.test/locations").body, "[]");
    // An extension without a location of its own, in a tenant without a default, is still listed:
    // locid is the text "0", the other fields are empty strings and timestamp is the number 0.
    EXPECT_EQ(get("/rest/domain/e.test/location").body, "{\"extensions\":[{\"user\":\"100\",\"locid\":\"0\",\"locname\":\"\","
                                                     "\"comment\":\"\",\"street\":\"\",\"apartment\":\"\",\"city\":\"\","
                                                     "\"state\":\"\",\"country\":\"\",\"callback\":\"\",\"latitude\":\"\","
                                                     "\"longitude\":\"\",\"timestamp\":0},{\"user\":\"101\",\"locid\":\"0\","
                                                     "\"locname\":\"\",\"comment\":\"\",\"street\":\"\",\"apartment\":\"\","
                                                     "\"city\":\"\",\"state\":\"\",\"country\":\"\",\"callback\":\"\","
                                                     "\"latitude\":\"\",\"longitude\":\"\",\"timestamp\":0}],\"locations\":[]}");
    // One request does three things: it creates the row, assigns it to extension 100 and, through
    // "active", makes it the tenant default.
    rest_response r = post("/rest/domain/e.test/locations", R"({"name":"HQ","street":"Main 1","user":"100","active":"true"})");
    EXPECT_EQ(r.body, "true");
    int hq = last_location();
    // The stamp is taken from the row and not from the clock, so the later comparison with the
    // listing is exact.
    std::string stamp = s(locations::rows.get(hq, locations::timestamp));
    EXPECT_FALSE(stamp.empty());
    EXPECT_EQ(s(users::rows.get(a, users::location)), n(hq));
    EXPECT_EQ(s(domains::rows.get(t, domains::default_location)), n(hq));
    json_value list = json_value::from_text(str(get("/rest/domain/e.test/locations").body.c_str()));
    ASSERT_EQ(list.array_items().size(), 1u);
    const json_value& entry = list.array_items()[0];
    EXPECT_EQ(s(entry.get_string(str("id"))), n(hq));
    EXPECT_EQ(s(entry.get_string(str("user"))), "100");
    EXPECT_EQ(s(entry.get_string(str("street"))), "Main 1");
    EXPECT_TRUE(entry.get_bool(str("active"), false));
    EXPECT_EQ(entry.get_int64(str("timestamp")), std::stoll(stamp));

    // The steps build on each other, so their order matters: the second sends only a comment and
    // still expects no holder, because 100 and 101 both keep the location from before.
    struct step {
        const char* body;
        const char* user;     // the list's "user" after the step
        bool active;
    };
    // Shared by two extensions the location shows no holder; "active" absent
    // leaves the default, "false" clears it.
    const step steps[] = {{R"({"user":"101"})", "", true},
                          {R"({"comment":"c"})", "", true},
                          {R"({"active":"false"})", "", false},
                          {R"({"active":true})", "", true}};
    for (const step& st : steps) {
        // A planted "5" shows that the update writes a new stamp. Comparing two real stamps could
        // fail when both fall within the same second.
        locations::rows.set(hq, locations::timestamp, str("5"), true, false);
        EXPECT_EQ(post("/rest/domain/e.test/locations?id=" + n(hq), st.body).body, "true") << st.body;
        EXPECT_NE(s(locations::rows.get(hq, locations::timestamp)), "5") << st.body;
        json_value l = json_value::from_text(str(get("/rest/domain/e.test/locations").body.c_str()));
        EXPECT_EQ(s(l.array_items()[0].get_string(str("user"))), st.user) << st.body;
        // The fallback is the opposite of the expected value, so a listing that lacks "active"
        // fails in either direction.
        EXPECT_EQ(l.array_items()[0].get_bool(str("active"), !st.active), st.active) << st.body;
    }
    // Four posts with an id have changed the one row and added none.
    EXPECT_EQ(locations::rows.count(locations::domain, str(t)), 1);
}

TEST_F(emergency_locations_test, refusals_change_nothing) {
    int hq = location(t, "HQ");
    // A row that exists but belongs to o.test, which separates "not this tenant's" from "no such
    // row".
    int foreign = location(other, "Elsewhere");
    struct refusal {
        const char* method;
        std::string target;
        std::string body;
        int status;
    };
    // A body of the wrong shape, such as an array or a numeric name, gives 400. An id that is
    // absent, unknown or another tenant's gives 404, as does a method the path does not take.
    const refusal cases[] = {
        {"POST", "/rest/domain/e.test/locations", "[1]", 400},
        {"POST", "/rest/domain/e.test/locations", R"({"name":5})", 400},
        {"POST", "/rest/domain/e.test/locations?id=" + n(foreign), R"({"name":"x"})", 404},
        {"POST", "/rest/domain/e.test/locations?id=9999", R"({"name":"x"})", 404},
        {"DELETE", "/rest/domain/e.test/locations?id=" + n(foreign), "", 404},
        {"DELETE", "/rest/domain/e.test/locations", "", 404},
        {"PUT", "/rest/domain/e.test/locations", "{}", 404},
        {"POST", "/rest/domain/e.test/location", R"({"user":"999","loc":")" + n(hq) + "\"}", 404},
        {"POST", "/rest/domain/e.test/location", R"({"user":"100","loc":")" + n(foreign) + "\"}", 404},
        {"DELETE", "/rest/domain/e.test/location", "", 404},
    };
    for (const refusal& r : cases) {
        EXPECT_EQ(call(r.method, r.target, r.body).status, r.status) << r.method << " " << r.target << " " << r.body;
        // Checked after each case, so the failing request is named. A count of 1 also rules out a
        // row left behind by a creation that was refused for its body.
        EXPECT_EQ(locations::rows.count(locations::domain, str(t)), 1);
        EXPECT_EQ(s(locations::rows.get(foreign, locations::name)), "Elsewhere");
        EXPECT_EQ(s(users::rows.get(a, users::location)), "");
    }
    // Account 700 is of type "acds", not an extension, so it cannot be given a location even
    // though the account exists in the tenant.
    int room = account(t, "700", "acds");
    EXPECT_EQ(post("/rest/domain/e.test/location", R"({"user":"700","loc":"1"})").status, 404);
    EXPECT_EQ(s(users::rows.get(room, users::location)), "");
    // With the session moved to o.test the same paths give 403: here the session is refused, not
    // the target. The system resend is likewise closed to a tenant administrator.
    sign_in(session_level_tenant, 0, other);
    EXPECT_EQ(get("/rest/domain/e.test/locations").status, 403);
    EXPECT_EQ(get("/rest/domain/e.test/location").status, 403);
    EXPECT_EQ(get("/rest/system/location?sync=1").status, 403);
}

TEST_F(emergency_locations_test, assignment_default_and_deletion) {
    int hq = location(t, "HQ");
    int branch = location(t, "Branch");
    // Extension 100 keeps an empty location cell, so the HQ it shows further down can only come
    // from this default.
    domains::rows.set(t, domains::default_location, str(hq), true, false);
    // PUT assigns just as POST does on this path, while on "locations" it is refused.
    EXPECT_EQ(call("PUT", "/rest/domain/e.test/location", R"({"user":"101","loc":")" + n(branch) + "\"}").body, "true");
    EXPECT_EQ(s(users::rows.get(b, users::location)), n(branch));
    json_value v = json_value::from_text(str(get("/rest/domain/e.test/location").body.c_str()));
    const json_items& ext = v.get_array(str("extensions")).array_items();
    ASSERT_EQ(ext.size(), 2u);
    EXPECT_EQ(s(ext[0].get_string(str("locname"))), "HQ");   // the tenant default
    EXPECT_EQ(s(ext[1].get_string(str("locname"))), "Branch");
    EXPECT_EQ(v.get_array(str("locations")).array_items().size(), 2u);
    // A location id without a row clears the assignment.
    EXPECT_EQ(post("/rest/domain/e.test/location", R"({"user":"101","loc":"9999"})").body, "true");
    EXPECT_EQ(s(users::rows.get(b, users::location)), "");
    // Deleting clears the holders and the default naming it.
    users::rows.set(a, users::location, str(hq), true, false);
    // By now both the cell of extension 100 and the tenant default name this row, so the empty
    // values checked afterwards are the work of the deletion.
    EXPECT_EQ(call("DELETE", "/rest/domain/e.test/locations?id=" + n(hq)).body, "true");
    EXPECT_FALSE(locations::rows.exists(hq));
    EXPECT_EQ(s(users::rows.get(a, users::location)), "");
    EXPECT_EQ(s(domains::rows.get(t, domains::default_location)), "");
}

// A script takes part by defining system.location. The request waits for resolve or reject, and a
// timer bounds the wait.
TEST_F(emergency_locations_test, the_script_answers_or_the_wait_ends_in_504) {
    struct answer {
        const char* script;
        int status;
        const char* body;
    };
    // In order: resolve's object becomes the reply, with "add" as the operation of a post without
    // an id; reject's number becomes the status; a request that is kept but never answered runs
    // into the timeout; and with no handler defined the reply is an immediate "true".
    const answer cases[] = {
        {"system.location = function (r) { r.resolve({seen: r.operation}); };", 200, "{\"seen\":\"add\"}"},
        {"system.location = function (r) { r.reject(409); };", 409, "{\"error\":\"refused\",\"field\":\"\"}"},
        {"system.location = function (r) { kept = r; };", 504, "{\"error\":\"script_timeout\",\"field\":\"\"}"},
        {"var nothing = 1;", 200, "true"},
    };
    for (const answer& c : cases) {
        // Each case needs a fresh context. Otherwise a handler from the case before would still be
        // defined, and the last one, which expects none, would wait as well.
        if (js_global_context) js_context_unref(js_global_context, "Global");
        eani_script = str(c.script);
        js_init_global();
        rest_response r = post("/rest/domain/e.test/locations", R"({"name":"L"})");
        // Status 0 means no reply has been written yet. One second short of the wait there must
        // still be none, and past it the 504 arrives.
        if (c.status == 504) {
            EXPECT_EQ(r.status, 0) << c.script;
            run_timers(location_hook_wait_seconds - 1);
            EXPECT_EQ(read_reply().status, 0) << c.script;
            run_timers(location_hook_wait_seconds + 1);
            r = read_reply();
        }
        EXPECT_EQ(r.status, c.status) << c.script;
        EXPECT_EQ(r.body, c.body) << c.script;
    }
    // All four posts left a row, so a script that refuses or never answers does not undo the saved
    // location.
    EXPECT_EQ(locations::rows.count(locations::domain, str(t)), 4);
}

TEST_F(emergency_locations_test, system_resend_needs_sync) {
    // Replaces the tenant session from SetUp, for which this path answers 403.
    sign_in(session_level_admin, 0);
    EXPECT_EQ(get("/rest/system/location?sync=1").body, "true");
    EXPECT_EQ(get("/rest/system/location").status, 404);
    // An empty sync counts as none, so the parameter needs a value and not just its name.
    EXPECT_EQ(get("/rest/system/location?sync=").status, 404);
    EXPECT_EQ(post("/rest/system/location?sync=1", "{}").status, 404);
}

// Reuses the tenants and extensions of the location fixture and adds what the report reads: a
// group permission, and call and leg records filled in by hand.
class emergency_report_test : public emergency_locations_test {
protected:
    // Extension 102 is in the group that grants the report; 103 belongs to the same tenant but not
    // to the group.
    int watcher = 0, outsider = 0;
    void SetUp() override {
        emergency_locations_test::SetUp();
        watcher = account(t, "102");
        outsider = account(t, "103");
        // Groups the tenant already has are removed along with their permissions, so that "desk"
        // alone decides who may read the report.
        for (int g : groups::rows.find_all(groups::domain, str(t))) {
            group_permissions::rows.delete_rows(group_permissions::ref, str(g));
            groups::rows.delete_row(g);
        }
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(t), false, false);
        groups::rows.set(g, groups::name, str("desk"), false, false);
        groups::rows.set(g, groups::members, str("{\"specific\":[\"102\"]}"), true, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str("emergency"), false, false);
        // The scope is stored as JSON text, so the quotation marks are part of the value.
        group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
        // The group rows were written straight to the tables, so the cache has to be rebuilt
        // before the permission can take effect.
        group_cache_rebuild(t);
        cobjs.clear();
        legs.clear();
        sign_in(session_level_user, watcher, t);
    }
    void TearDown() override {
        cobjs.clear();
        legs.clear();
        emergency_locations_test::TearDown();
    }
    // Builds a call with one leg. An empty priority makes an ordinary call, caller 0 means no
    // account behind the leg, and location_row 0 leaves the location cell unset.
    int call_object(int tenant_id, const char* id, const char* priority, int caller, int location_row) {
        int c = cobjs.new_row();
        cobjs.set(c, cobj_col::domain, tenant_id);
        cobjs.set(c, cobj_col::call_id, str(id));
        cobjs.set(c, cobj_col::priority, str(priority));
        cobjs.set(c, cobj_col::from, str("\"Ann\" <sip:100@e.test>"));
        cobjs.set(c, cobj_col::to, str("<sip:911@e.test>"));
        // The fraction .25 has an exact binary form, so the test can compare the reported start
        // for equality.
        set_cell_text(cobjs, c, cobj_col::start_time, str("1700000000.25"));
        if (location_row) cobjs.set(c, cobj_col::emergency_location, location_row);
        int leg = legs.new_row();
        legs.set(leg, leg_col::call, c);
        legs.set(leg, leg_col::account, caller);
        legs.set(leg, leg_col::user_agent, str("baresip"));
        // The leading and doubled spaces are deliberate: splitting must give two names and no
        // empty ones.
        legs.set(leg, leg_col::recording_modes, str(" a.wav  b.wav "));
        // Call and leg refer to each other, so this link can be set only once the leg row exists.
        cobjs.set(c, cobj_col::primary_leg, leg);
        return c;
    }
};

TEST_F(emergency_report_test, lists_the_tenants_emergency_calls) {
    EXPECT_EQ(get("/rest/user/self/emergency").body, "[]");
    int hq = location(t, "HQ");
    locations::rows.set(hq, locations::street, str("Main 1"), true, false);
    // Of the three calls only c1 qualifies: c2 has no priority and c3 belongs to the other tenant.
    int c1 = call_object(t, "c1", "911", a, hq);
    call_object(t, "c2", "", a, 0);
    call_object(other, "c3", "911", 0, 0);
    json_value v = json_value::from_text(str(get("/rest/user/self/emergency").body.c_str()));
    ASSERT_EQ(v.array_items().size(), 1u);
    const json_value& r = v.array_items()[0];
    EXPECT_EQ(r.get_int(str("sequence")), c1);
    // This number comes from the leg's account, while from-number and from-name are taken from the
    // From header; they agree here because the call was built that way.
    EXPECT_EQ(s(r.get_string(str("user-number"))), "100");
    EXPECT_TRUE(r.has_string(str("user-position")));
    EXPECT_EQ(s(r.get_string(str("from-number"))), "100");
    EXPECT_EQ(s(r.get_string(str("from-name"))), "Ann");
    EXPECT_EQ(s(r.get_string(str("to-number"))), "911");
    EXPECT_EQ(r.get_number(str("start")), 1700000000.25);
    // A call that has not been connected leaves the field out and does not report zero.
    EXPECT_FALSE(r.has_number(str("connect")));
    EXPECT_EQ(s(r.get_string(str("location-street"))), "Main 1");
    const json_items& leg_list = r.get_array(str("legs")).array_items();
    ASSERT_EQ(leg_list.size(), 1u);
    EXPECT_EQ(s(leg_list[0].get_string(str("user-agent"))), "baresip");
    EXPECT_EQ(s(json_value::to_text(leg_list[0].get_array(str("recording")))), "[\"a.wav\",\"b.wav\"]");
    EXPECT_EQ(s(leg_list[0].get_object(str("extension")).get_string(str("number"))), "100");
}

// Asking by id gives a single object instead of a list, and it works for a call without a
// priority, which the list would leave out.
TEST_F(emergency_report_test, single_call_outside_caller_and_refusals) {
    int c2 = call_object(t, "c2", "", 0, 0);
    set_cell_text(cobjs, c2, cobj_col::connect_time, str("1700000001.5"));
    legs.set(cobjs.get(c2, cobj_col::primary_leg), leg_col::recording_modes, str());
    std::string body = get("/rest/user/self/emergency?id=c2").body;
    json_value r = json_value::from_text(str(body.c_str()));
    EXPECT_EQ(r.get_int(str("sequence")), c2);
    EXPECT_EQ(r.get_number(str("connect")), 1700000001.5);
    // The raw text is searched, so a field that is present but empty fails too. The "location-"
    // prefix covers the whole group of location fields at once.
    EXPECT_EQ(body.find("\"user-number\""), std::string::npos);
    EXPECT_EQ(body.find("\"user-room\""), std::string::npos);
    EXPECT_EQ(body.find("\"location-"), std::string::npos);
    EXPECT_NE(body.find("\"recording\":[]"), std::string::npos);
    // An extension that is not one (a queue) gives no position.
    int queue = account(t, "700", "acds");
    // Only the leg's account changes, and user-number follows it to 700 although the From header
    // still says 100.
    legs.set(cobjs.get(c2, cobj_col::primary_leg), leg_col::account, queue);
    body = get("/rest/user/self/emergency?id=c2").body;
    EXPECT_NE(body.find("\"user-number\":\"700\""), std::string::npos);
    EXPECT_EQ(body.find("\"user-position\""), std::string::npos);
    call_object(other, "c9", "911", 0, 0);
    // Another tenant's call looks like one that does not exist: 404, not 403.
    EXPECT_EQ(get("/rest/user/self/emergency?id=c9").status, 404);
    EXPECT_EQ(post("/rest/user/self/emergency", "{}").status, 404);
    EXPECT_EQ(call("DELETE", "/rest/user/self/emergency").status, 404);
    sign_in(session_level_user, outsider, t);
    EXPECT_EQ(get("/rest/user/self/emergency").status, 403);
    // Naming the watcher in the path does not lend the outsider the watcher's permission.
    EXPECT_EQ(get("/rest/user/102@e.test/emergency").status, 403);
}

}  // namespace

}  // namespace emergency_resources_test
