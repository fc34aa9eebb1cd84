// The call-queue resources over REST: agent login with its history, queue
// information, wallboards and queue status, queue call records with their
// pages and statistics, and the outbound call list.
#include "calls/call_records.h"
#include "config/columns/acds.h"
#include "config/columns/cdr.h"
#include "config/columns/cdri.h"
#include "config/columns/domains.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/gstatd.h"
#include "config/columns/login.h"
#include "config/columns/outbounds.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_login.h"
#include "features/queues/queue_statistics.h"
#include "rest/user_calls.h"
#include "sip/registration_contacts.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace queue_resources_test {

namespace {

// One tenant with three extensions whose rights differ: 100 is an agent of queue 500, 101 is no
// agent but holds the "acd" permission on 500 and so acts as its manager, and 102 is an agent of
// queue 501 only. Most tests send the same request as these three to show who is let in. Tests
// that need more change the queues through set_queue.
class queue_resources_test : public rest_test {
protected:
    int a = 0, agent = 0, manager = 0, other = 0, queue = 0, second = 0;
    void SetUp() override {
        rest_test::SetUp();
        acd_is_agent.provide(acd_lists_agent);
        // The login map and the call grants cleared in TearDown are kept outside the tables, so
        // they are emptied here by hand; logins left by one test would change the answers of the
        // next.
        acd_login_map_clear();
        a = tenant("a.test");
        agent = account(a, "100");
        manager = account(a, "101");
        other = account(a, "102");
        queue = account(a, "500", "acds");
        second = account(a, "501", "acds");
        set_queue(queue, "all_agents", "100");
        set_queue(queue, "display", "Sales");
        set_queue(second, "all_agents", "102");
        grant("101", "acd", "500");
    }
    void TearDown() override {
        acd_is_agent.provide(nullptr);
        acd_login_map_clear();
        user_call_grants().clear();
        rest_test::TearDown();
    }
    // Gives an extension a permission on a target by way of a new group: one row names the member,
    // a second one refers to the group by its row number and carries the permission with its
    // scope. The cache is rebuilt last, when both rows are complete. Members and scope use the
    // same JSON form, with extension numbers and not account ids.
    void grant(const char* member, const char* permission, const char* target) {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(a), false, false);
        groups::rows.set(g, groups::members, str("{\"specific\":[\"") + member + "\"]}", true, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str(permission), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str("{\"specific\":[\"") + target + "\"]}", true,
                                    false);
        group_cache_rebuild(a);
    }
    // Queue settings are stored in the row type_row finds for the account, not in the account's
    // own row. The column is looked up by its name, so a test can set any of them by text.
    void set_queue(int q, const char* column, const char* value) {
        acds::rows.set(type_row(q), column_named(acds::rows, str(column)), str(value), true, false);
    }
    // One queue visit, with its call record marked hidden when asked.
    int visit(int q, const char* day, int taker, int talk_ms, const char* reason = "", bool hidden = false,
              const char* missed = "", const char* idle = "") {
        // The serial runs on over all tests of the process, so no two visits share a call id. That
        // id is what ties the visit to its call record; with a repeated one, the hidden mark of
        // one call could be taken for another's.
        static int serial = 0;
        std::string cid = "c" + std::to_string(++serial);
        int v = cdri::rows.new_row(false);
        cdri::rows.set(v, cdri::cid, str(cid.c_str()), false);
        cdri::rows.set(v, cdri::u, str(q), false);
        cdri::rows.set(v, cdri::ds, str(day), false);
        // A taker of 0 stores an empty text, meaning that no agent took the call.
        cdri::rows.set(v, cdri::e, taker ? str(taker) : str(), false);
        cdri::rows.set(v, cdri::f, str(("<sip:" + cid + "@x>").c_str()), false);
        cdri::rows.set(v, cdri::s, str("1700000000.000000"), false);
        // The fixed 1500 and 2499 milliseconds lie on either side of a rounding step: in whole
        // seconds both become 2, the first rounded up and the second down. The expected sums in
        // the statistics test depend on these two values.
        cdri::rows.set(v, cdri::di, str("1500"), false);
        cdri::rows.set(v, cdri::dr, str("2499"), false);
        cdri::rows.set(v, cdri::dt, str(talk_ms), false);
        cdri::rows.set(v, cdri::dl, str(idle), false);
        cdri::rows.set(v, cdri::r, str(reason), false);
        cdri::rows.set(v, cdri::im, str(missed), false);
        int r = cdr::rows.new_row(false);
        cdr::rows.set(r, cdr::i, str(cid.c_str()), false);
        cdr::rows.set(r, cdr::d, str(a), false);
        cdr::rows.set(r, cdr::r, str("5"), false);
        // The hidden mark sits on the call record and not on the visit, so a list of visits has to
        // look up the record by the call id to leave one out.
        if (hidden) cdr::rows.set(r, cdr::n, str("true"), false);
        return v;
    }
    // Writes a history row directly, without going through a login request. The time is the same
    // for every row, so answers can be compared as text, and rows are told apart by day, queue and
    // reason.
    int login_row(int who, int q, const char* day, const char* reason, const char* initiator) {
        int row = login::rows.new_row(false);
        login::rows.set(row, login::e, str(who), false);
        login::rows.set(row, login::g, str(q), false);
        login::rows.set(row, login::t, str("1700000000.000001"), false);
        login::rows.set(row, login::d, str(day), false);
        login::rows.set(row, login::i, str(initiator), false);
        login::rows.set(row, login::a, str("true"), false);
        login::rows.set(row, login::r, str(reason), false);
        return row;
    }
    // Counts how often a text occurs. Tests pass a key that stands once in each entry, which makes
    // the result the number of entries.
    static int count_of(const std::string& body, const std::string& what) {
        int n = 0;
        for (size_t at = body.find(what); at != std::string::npos; at = body.find(what, at + 1)) n++;
        return n;
    }
};

// ---- agent login ----

TEST_F(queue_resources_test, agent_login_rights) {
    const std::string path = "/rest/domain/a.test/account/100/acd_login";
    // The number in who is the extension and is turned into an account id in the loop. The manager
    // may switch the agent for queue 500 but gets 403 without a group, where the request is not
    // limited to the managed queue. A login value that is no boolean, or a body that is no JSON,
    // is answered with 200 and "false" rather than an error.
    struct login_case {
        int level, who;
        const char* query;
        const char* body;
        int status;
        const char* answer;
    } cases[] = {
        {session_level_user, 100, "?group=500", "{\"login\":false}", 200, "true"},
        {session_level_user, 100, "?group=500", "{\"login\":\"yes\"}", 200, "false"},
        {session_level_user, 100, "", "not json", 200, "false"},
        {session_level_user, 101, "?group=500", "{\"login\":true}", 200, "true"},
        {session_level_user, 101, "", "{\"login\":false}", 403, ""},
        {session_level_user, 102, "?group=500", "{\"login\":false}", 403, ""},
        {session_level_tenant, 0, "", "{\"login\":true}", 200, "true"},
        {session_level_none, 0, "", "{\"login\":true}", 403, ""},
    };
    for (const login_case& c : cases) {
        if (c.level == session_level_none) sign_out();
        else sign_in(c.level, c.who == 0 ? 0 : (c.who == 100 ? agent : c.who == 101 ? manager : other), a);
        rest_response r = post(path + c.query, c.body);
        EXPECT_EQ(r.status, c.status) << c.who << c.query << c.body;
        // Refused cases leave their answer empty in the table, because the body is then compared
        // with the common refusal text.
        EXPECT_EQ(r.body, c.status == 403 ? refused_permission : c.answer) << c.who << c.query << c.body;
    }
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(call("DELETE", path).status, 404);
    EXPECT_EQ(call("PUT", path + "?group=500", "{\"login\":false}").body, "true");
    // The state itself is asked here, since a "true" in the answer alone would not show that the
    // PUT took effect. The last accepted POST of the table had logged the agent in, so there is a
    // login to take away.
    EXPECT_FALSE(acd_agent_logged_in(agent, queue));
}

TEST_F(queue_resources_test, agent_login_state_and_history) {
    // Two rows belong to queue 500, where the account is an agent, and one to queue 501, where it
    // is not. The user is therefore shown two of them and the administrator three.
    login_row(agent, queue, "01032024", "login", "");
    login_row(agent, second, "01032024", "logout", "admin");
    login_row(agent, queue, "02032024", "dndon", "user:101");
    sign_in(session_level_user, agent, a);
    // "self" stands for the tenant and the account of the session, so the same path would give
    // another user another answer.
    const std::string path = "/rest/domain/self/account/self/acd_login";
    // The answer depends on the group: with a queue the account serves it has both flags, with one
    // it doesn't serve loggedin is left out, and with no group the agent flag is left out.
    EXPECT_EQ(get(path + "?group=500").body, "{\"account\":\"100\",\"name\":\"100\",\"agent\":true,\"loggedin\":true}");
    EXPECT_EQ(get(path + "?group=501").body, "{\"account\":\"100\",\"name\":\"100\",\"agent\":false}");
    EXPECT_EQ(get(path).body, "{\"account\":\"100\",\"name\":\"100\",\"loggedin\":true}");
    // Not privileged: the rows of a queue it is no agent of are left out.
    std::string own = get(path + "?info=times").body;
    // The closing quote is part of the search, so the name of the list, "times", is not counted as
    // an entry.
    EXPECT_EQ(count_of(own, "\"time\""), 2) << own;
    // Without a day the entries come without an initiator, although the dndon row has one; the
    // request for a single day below does show it.
    EXPECT_EQ(count_of(own, "initiator"), 0) << own;
    EXPECT_EQ(get(path + "?info=times&day=02032024").body,
              "{\"account\":\"100\",\"name\":\"100\",\"loggedin\":true,\"times\":[{\"time\":\"1700000000.000001\","
              "\"active\":\"true\",\"acd\":\"500\",\"reason\":\"dndon\",\"initiator\":\"user:101\"}]}");
    sign_in(session_level_tenant, 0, a);
    std::string all = get("/rest/domain/a.test/account/100/acd_login?info=times").body;
    EXPECT_EQ(count_of(all, "\"time\""), 3) << all;
    EXPECT_NE(all.find("\"acd\":\"501\",\"reason\":\"logout\""), std::string::npos) << all;
    // 500 is a queue and not an extension, which gives an empty object instead of an error.
    EXPECT_EQ(get("/rest/domain/a.test/account/500/acd_login").body, "{}");
}

// The history records on whose behalf a login changed: "user:101" for the manager, "admin" for the
// administrator, and an empty text when agents switch themselves. The newest row is read after
// each request, so the requests and their checks have to stay in this order.
TEST_F(queue_resources_test, agent_login_initiators) {
    sign_in(session_level_user, manager, a);
    EXPECT_EQ(post("/rest/domain/self/account/100/acd_login?group=500", "{\"login\":false}").body, "true");
    EXPECT_FALSE(acd_agent_logged_in(agent, queue));
    int last = login::rows.last();
    // Stops the test if no history row was written, before the row number is used for reading.
    ASSERT_GT(last, 0);
    EXPECT_EQ(s(login::rows.get(last, login::i)), "user:101");
    EXPECT_EQ(s(login::rows.get(last, login::r)), "logout");
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(post("/rest/domain/a.test/account/100/acd_login?group=500", "{\"login\":true}").body, "true");
    EXPECT_TRUE(acd_agent_logged_in(agent, queue));
    EXPECT_EQ(s(login::rows.get(login::rows.last(), login::i)), "admin");
    sign_in(session_level_user, agent, a);
    EXPECT_EQ(post("/rest/domain/self/account/self/acd_login", "{\"login\":false}").body, "true");
    // The request named no group, so the check asks for a login in any queue and not just in 500.
    EXPECT_FALSE(acd_agent_logged_in_any(agent));
    EXPECT_EQ(s(login::rows.get(login::rows.last(), login::i)), "");
}

// ---- queue information ----

TEST_F(queue_resources_test, acdinfo_modes) {
    // The two settings are answered differently: the wallboard text goes out as the JSON it is,
    // while the other is put into a string, so its quotes arrive escaped.
    domains::rows.set(a, domains::wallboard, str("{\"layout\":1}"), true, false);
    domains::rows.set(a, domains::wuc, str("[\"a\"]"), true, false);
    set_queue(queue, "default_wuc", "a");
    gstatd::rows.set(gstatd::rows.new_row(false), gstatd::day, str("01032024"), false);
    // Finds the row made on the line before, so no other row may be added to this table in
    // between.
    int g = gstatd::rows.last();
    gstatd::rows.set(g, gstatd::group, str(queue), false);
    gstatd::rows.set(g, gstatd::content, str("{\"calls\":4}"), false);
    // What a caller with no part in the queue gets depends on the mode: 102 may list the agents of
    // 500, but its calls and statistics come back as an empty object, with status 200. An unknown
    // queue and a day without a record also give empty answers, and a missing record stays "{}"
    // even when the exposition format is asked for.
    struct info_case {
        int who;
        const char* query;
        const char* answer;   // "*" a prefix
    } cases[] = {
        {100, "info=groups", "[{\"display\":\"Sales\",\"name\":\"500\",\"short\":\"\"}]"},
        {101, "info=groups", "[{\"display\":\"Sales\",\"name\":\"500\",\"short\":\"\"}]"},
        {102, "info=groups", "[{\"display\":\"\",\"name\":\"501\",\"short\":\"\"}]"},
        {100, "info=wallboard", "{\"layout\":1}"},
        {100, "info=wuc", "{\"wuc\":\"[\\\"a\\\"]\"}"},
        {100, "info=wuc&group=500", "{\"wuc\":\"[\\\"a\\\"]\",\"default\":\"a\",\"require\":\"\"}"},
        {102, "info=agents&group=500",
         "{\"agents\":[{\"account\":\"100\",\"login\":true,\"name\":\"100\"}],\"managers\":[\"101\"]}"},
        {100, "info=agents&group=999", "{\"agents\":[],\"managers\":[]}"},
        {100, "info=wait&group=500", "{\"waittime\":0,\"waiting\":0}"},
        {100, "info=wait&group=nothing", "{\"waittime\":0,\"waiting\":0}"},
        {102, "info=calls&group=500", "{}"},
        {100, "info=stats&group=500&date=01032024", "{\"calls\":4}"},
        {102, "info=stats&group=500&date=01032024", "{}"},
        {100, "info=stats&group=500&date=02032024", "{}"},
        {100, "info=stats&group=500&date=02032024&format=exposition-format", "{}"},
        {100, "info=stats&group=500&date=01032024&format=exposition-format", "*# HELP calls Total number of calls\n"},
        {100, "info=stats&group=500&agent=100&date=01032024", "{\"stat\":{},\"dnd\":false}"},
        {101, "info=stats&group=500&agent=100&date=01032024", "{\"stat\":{},\"dnd\":false}"},
    };
    for (const info_case& c : cases) {
        sign_in(session_level_user, c.who == 100 ? agent : c.who == 101 ? manager : other, a);
        rest_response r = get("/rest/user/self/acdinfo?" + std::string(c.query));
        EXPECT_EQ(r.status, 200) << c.query;
        if (c.answer[0] == '*') {
            // The answer without its leading "*" must stand at the start of the body; the rest of
            // the metrics text is not compared.
            EXPECT_EQ(r.body.rfind(c.answer + 1, 0), 0u) << c.query << r.body;
        } else {
            EXPECT_EQ(r.body, c.answer) << c.who << " " << c.query;
        }
    }
    sign_in(session_level_user, agent, a);
    EXPECT_EQ(call("POST", "/rest/user/self/acdinfo?info=groups").status, 404);
    sign_in(session_level_user, other, a);
    // Here the path names another user's account, which is refused outright instead of being
    // answered empty.
    EXPECT_EQ(get("/rest/user/100@a.test/acdinfo?info=groups").status, 403);
}

TEST_F(queue_resources_test, acdinfo_live_picture) {
    // Puts a call into the queue by writing the cells of a call object directly, with no real call
    // behind it. The handling account is set only for an answered call, so the waiting ones leave
    // that cell untouched.
    auto queue_call = [&](const char* state, const char* entered, const char* color, int answering) {
        int call = cobjs.new_row();
        cobjs.set(call, cobj_col::app_account, queue);
        cobjs.set(call, cobj_col::app_phase, str(state));
        cobjs.set(call, cobj_col::app_cell7, str(entered));
        cobjs.set(call, cobj_col::app_cell8, str(color));
        cobjs.set(call, cobj_col::from, str("\"Ann\" <sip:0301234@a.test>"));
        cobjs.set(call, cobj_col::call_id, str("id-") + str(call));
        if (answering) cobjs.set(call, cobj_col::handling_account, answering);
        return call;
    };
    // The calls are made in another order than the one expected. Three are still waiting and give
    // the queue length of 3; the two connected ones are not counted. The list opens with the
    // connected call of the later start time, and the waiting ones follow by their time of entry:
    // 1700000001 before 1700000005. The two that entered at the same moment keep the order in
    // which they were made, ringing before next.
    int late = queue_call("waiting", "1700000005.000000", "", 0);
    int early = queue_call("ringing", "1700000001.000000", "red", 0);
    int same = queue_call("next", "1700000001.000000", "", 0);
    queue_call("connected", "1700000000.000000", "", agent);
    queue_call("connected", "1700000000.500000", "blue", agent);
    sign_in(session_level_user, agent, a);
    std::string all = get("/rest/user/self/acdinfo?info=calls&group=500&number=10").body;
    EXPECT_EQ(all.rfind("{\"queue-length\":3,\"queue-content\":[{\"state\":\"connected\",\"start\":1700000000.500000,"
                        "\"name\":\"Ann\"",
                        0),
              0u)
        << all;
    size_t e = all.find("\"state\":\"ringing\""), s2 = all.find("\"state\":\"next\""), l = all.find("\"state\":\"waiting\"");
    EXPECT_LT(e, s2) << all;
    EXPECT_LT(s2, l) << all;
    // Logged in without a registration: the login flag, not reachable.
    EXPECT_NE(all.find("\"agents-active\":[\"100\"],\"agents-idle\":[],\"agents-dnd\":[],\"agents-logged-in\":[],"
                       "\"agents-logged-out\":[\"100\"],\"agents-login-flag\":[\"100\"]}"),
              std::string::npos)
        << all;
    // The number limits the listed calls only: with 0 the list is empty while the length stays 3.
    std::string none = get("/rest/user/self/acdinfo?info=calls&group=500&number=0").body;
    EXPECT_EQ(none.rfind("{\"queue-length\":3,\"queue-content\":[],", 0), 0u) << none;
    std::string two = get("/rest/user/self/acdinfo?info=calls&group=500&number=2").body;
    // The color key is written for calls without a color too, so it can serve to count the
    // entries.
    EXPECT_EQ(count_of(two, "\"color\""), 2) << two;
    (void)late, (void)early, (void)same;
    // A manager shown one agent's statistics may see the agent's call.
    sign_in(session_level_user, manager, a);
    std::string stat = get("/rest/user/self/acdinfo?info=stats&group=500&agent=100").body;
    EXPECT_NE(stat.find("\"name\":\"Ann\",\"number\":\"0301234\",\"callid\":\"id-"), std::string::npos) << stat;
    // Showing the call to the manager leaves a grant for it behind. There is one, although the
    // agent has two connected calls.
    EXPECT_EQ(user_call_grants()[manager].size(), 1u);
}

// A missing or unknown mode gets 503, and so do modes that need a queue when no group is given. An
// unknown queue is a different matter: with group=999 the agents mode above answers 200 with empty
// lists.
TEST_F(queue_resources_test, acdinfo_without_script_is_unavailable) {
    sign_in(session_level_user, agent, a);
    for (const char* query : {"info=other", "info=agents", "info=calls", "info=stats", ""}) {
        rest_response r = get("/rest/user/self/acdinfo?" + std::string(query));
        EXPECT_EQ(r.status, 503) << query;
        EXPECT_EQ(r.reason, "Service Unavailable") << query;
    }
}

// ---- wallboards and queue status ----

TEST_F(queue_resources_test, wallboard_lists_and_status) {
    // Extension 100 is also an agent of this disabled queue. The list of wallboards still names
    // it, but asking for its status gives 404, the same as for a queue the user has no part in.
    int disabled = account(a, "502", "acds");
    set_queue(disabled, "all_agents", "100");
    set_queue(disabled, "display", "Off");
    users::rows.set(disabled, users::disabled, str("true"), true, false);
    // In who, 0 means the tenant's administrator. Only the start of an answer is given, as in the
    // queue status that goes on with the current time. An empty prefix matches any body, so the
    // refused cases check just the status.
    struct wallboard_case {
        int who;
        const char* path;
        int status;
        const char* prefix;
    } cases[] = {
        {100, "/rest/user/self/wallboard", 200,
         "[{\"display\":\"Sales\",\"name\":\"500\"},{\"display\":\"Off\",\"name\":\"502\"}]"},
        {102, "/rest/user/self/wallboard", 200, "[{\"display\":\"\",\"name\":\"501\"}]"},
        {101, "/rest/user/self/wallboard", 200, "[{\"display\":\"Sales\",\"name\":\"500\"}]"},
        {100, "/rest/user/self/wallboard/500,500,999", 200, "{\"acds\":{\"500\":"},
        {100, "/rest/user/self/wallboard/501", 404, ""},
        {100, "/rest/user/self/wallboard/502", 404, ""},
        {102, "/rest/user/100@a.test/wallboard", 403, ""},
        {0, "/rest/acd/500@a.test/wallboard", 200, "{\"acds\":{\"500\":"},
        {100, "/rest/acd/500@a.test/wallboard", 403, ""},
        {100, "/rest/user/self/acdcalls?acd=500", 200, "{\"name\":\"500\",\"now\":\""},
        {101, "/rest/user/self/acdcalls?acd=500", 200, "{\"name\":\"500\",\"now\":\""},
        {102, "/rest/user/self/acdcalls?acd=500", 403, ""},
        {100, "/rest/user/self/acdcalls", 403, ""},
    };
    for (const wallboard_case& c : cases) {
        if (c.who == 0) sign_in(session_level_tenant, 0, a);
        else sign_in(session_level_user, c.who == 100 ? agent : c.who == 101 ? manager : other, a);
        rest_response r = get(c.path);
        EXPECT_EQ(r.status, c.status) << c.who << c.path;
        EXPECT_EQ(r.body.rfind(c.prefix, 0), 0u) << c.who << c.path << " " << r.body;
    }
    sign_in(session_level_user, agent, a);
    // A queue named twice in the path is answered once.
    EXPECT_EQ(count_of(get("/rest/user/self/wallboard/500,500").body, "\"500\":"), 1);
    EXPECT_EQ(call("POST", "/rest/user/self/acdcalls?acd=500").status, 404);
    sign_in(session_level_user, other, a);
    // The same POST is a 404 for an agent of the queue and a 403 for others, which shows that the
    // right to the queue is checked before the method.
    EXPECT_EQ(call("POST", "/rest/user/self/acdcalls?acd=500").status, 403);
}

// ---- queue call records ----

TEST_F(queue_resources_test, user_acdcdr_paging) {
    int ids[7];
    // Of the four missed ids only the two extensions may appear in the answer; the queue's own id
    // and the unknown 9999 have to be dropped.
    std::string missed = std::to_string(agent) + " " + std::to_string(manager) + " " + std::to_string(queue) + " 9999";
    // The fifth visit, at position 4, is hidden. That leaves six visible ones on this day and,
    // with the visit of the next day, seven in all.
    for (int i = 0; i < 7; i++) ids[i] = visit(queue, "20240301", agent, 1000, "", i == 4, missed.c_str());
    visit(queue, "20240302", 0, 0);
    visit(second, "20240301", 0, 0);
    // Makes 100 an agent of the second queue through another of its columns; without that the
    // request for 501 would be refused.
    set_queue(second, "pool3", "100");
    // Pages are cut before hidden visits are left out. Newest first with a size of 2, page 2
    // covers the positions 4 and 3 and shows only 3, and page 3 goes on with 2 and 1. A page below
    // 1 counts as the first, and a size of 0 or one that is no number lists everything. The pair
    // of largest integers checks that their product, too big for 32 bits, gives an empty list.
    struct page_case {
        const char* query;
        const char* answer;   // the count, or the ids' positions newest first ("6 5 3")
    } cases[] = {
        {"acd=500", "7"},
        {"acd=500&day=20240301", "6"},
        {"acd=500&day=01032024", "0"},
        {"acd=500&day=20240301&page=1&size=2", "6 5"},
        {"acd=500&day=20240301&page=2&size=2", "3"},
        {"acd=500&day=20240301&page=3&size=2", "2 1"},
        {"acd=500&day=20240301&page=0&size=2", "6 5"},
        {"acd=500&day=20240301&page=-3&size=2", "6 5"},
        {"acd=500&day=20240301&page=1&size=0", "6 5 3 2 1 0"},
        {"acd=500&day=20240301&page=x&size=x", "6 5 3 2 1 0"},
        {"acd=500&day=20240301&page=2147483647&size=2147483647", ""},
        {"acd=501&page=1", "-"},
    };
    sign_in(session_level_user, agent, a);
    for (const page_case& c : cases) {
        rest_response r = get("/rest/user/self/acdcdr?" + std::string(c.query));
        ASSERT_EQ(r.status, 200) << c.query;
        std::string answer = c.answer;
        // The mark "-" stands for exactly one entry of the second queue, whose visit has no
        // position in ids.
        if (answer == "-") {
            EXPECT_EQ(count_of(r.body, "{\"id\":"), 1) << r.body;
            continue;
        }
        // Without a page the answer is a bare count and not a list, so it is compared as it
        // stands.
        if (r.body[0] != '[') {
            EXPECT_EQ(r.body, answer) << c.query;
            continue;
        }
        std::string expected;
        // Positions are single digits with a space between them, hence the step of 2. With more
        // than ten visits this reading would no longer work.
        for (size_t i = 0; i < answer.size(); i += 2)
            expected += (expected.empty() ? "" : " ") + s(cdri::rows.get(ids[answer[i] - '0'], cdri::cid));
        std::string got;
        for (size_t at = r.body.find("{\"id\":\""); at != std::string::npos; at = r.body.find("{\"id\":\"", at + 1)) {
            // 7 is the length of the searched text, so the id runs from there to the next quote.
            size_t end = r.body.find('"', at + 7);
            got += (got.empty() ? "" : " ") + r.body.substr(at + 7, end - at - 7);
        }
        EXPECT_EQ(got, expected) << c.query;
    }
    std::string one = get("/rest/user/self/acdcdr?acd=500&day=20240301&page=1&size=1").body;
    EXPECT_NE(one.find("\"extension\":\"100\",\"from\":"), std::string::npos) << one;
    EXPECT_NE(one.find("\"ivr\":\"1500\",\"ring\":\"2499\",\"talk\":\"1000\""), std::string::npos) << one;
    EXPECT_NE(one.find("\"rating\":\"5\",\"abandoned\":\"\",\"available\":\"\",\"missed\":[\"100\",\"101\"]}"),
              std::string::npos)
        << one;
    EXPECT_EQ(call("POST", "/rest/user/self/acdcdr?acd=500").status, 404);
    sign_in(session_level_user, other, a);
    EXPECT_EQ(get("/rest/user/self/acdcdr?acd=500").status, 403);
    EXPECT_EQ(get("/rest/user/self/acdcdr").status, 403);
}

TEST_F(queue_resources_test, queue_cdr_pages) {
    // Every fifth visit is hidden, starting with the first, which leaves 20 of the 25.
    for (int i = 0; i < 25; i++) visit(queue, "20240301", agent, 1000 * i, "", i % 5 == 0);
    sign_in(session_level_tenant, 0, a);
    // Unlike in the user's list above, hidden visits are left out before the pages are cut: page 2
    // with a size of 10 is full, where cutting first would leave 8. The limits differ as well,
    // because a size of 0 or below, or a page of 0, lists nothing here.
    struct cdr_case {
        const char* query;
        int listed;
    } cases[] = {
        {"", 20}, {"?page=2&size=10", 10}, {"?page=3&size=10", 0}, {"?size=0", 0},
        {"?size=-4", 0}, {"?page=0&size=5", 0}, {"?size=2000", 20},
        {"?page=2147483647&size=2147483647", 0},
    };
    for (const cdr_case& c : cases) {
        rest_response r = get("/rest/acd/500@a.test/cdr" + std::string(c.query));
        EXPECT_EQ(r.status, 200) << c.query;
        EXPECT_EQ(count_of(r.body, "{\"start\":"), c.listed) << c.query;
    }
    // The newest visit has a talk time of 24 * 1000 ms, shown as 24 seconds. The times here are
    // rounded to whole seconds, while the user's list passes on the milliseconds.
    std::string first = get("/rest/acd/500@a.test/cdr?size=1").body;
    EXPECT_EQ(first.rfind("[{\"start\":1700000000.000000,\"from\":\"<sip:", 0), 0u) << first;
    EXPECT_NE(first.find("\"agent\":\"100\",\"rating\":\"5\",\"abandoned\":\"\",\"available\":\"\",\"duration\":"
                         "{\"ivr\":2,\"ring\":2,\"talk\":24,\"hold\":0}}]"),
              std::string::npos)
        << first;
    EXPECT_EQ(call("DELETE", "/rest/acd/500@a.test/cdr").status, 404);
    sign_in(session_level_user, other, a);
    EXPECT_EQ(get("/rest/acd/500@a.test/cdr").status, 403);
}

TEST_F(queue_resources_test, queue_stat_days_and_idle) {
    set_queue(queue, "all_agents", "100 101");
    visit(queue, "20240301", agent, 60000, "", false, "", "75000");
    std::string missed = std::to_string(other);
    // 2024 is a leap year, so two days counted back from 1 March take in 29 February but not the
    // visit of the 28th.
    visit(queue, "20240229", agent, 30000, "", false, missed.c_str(), "30000");
    visit(queue, "20240228", agent, 30000);
    // A visit that ended for a reason is counted under that reason and not as a call of the agent,
    // even with a taker. A reason the statistics don't know goes to "other".
    visit(queue, "20240301", agent, 0, "rw");
    visit(queue, "20240301", 0, 0, "hr");
    visit(queue, "20240301", 0, 0, "strange");
    visit(queue, "20240301", agent, 5000, "", true);
    sign_in(session_level_tenant, 0, a);
    // Times are added up first and rounded after: three visits have 4500 ms of ivr, shown as 5,
    // where rounding each would give 6. The idle duration is an average, (75 + 30) / 2 = 52.5,
    // shown as 53. With idle=60 the pause of 75 seconds is left out, so one call with 30 remains.
    // days=0 works like a single day, a negative number selects nothing, and without a date all
    // visits count.
    struct stat_case {
        const char* query;
        const char* agent100;
        const char* reasons;
    } cases[] = {
        {"?date=20240301&days=2&idle=60",
         "{\"agent\":\"100\",\"calls\":2,\"missed\":0,\"ivr\":3,\"ring\":5,\"talk\":90,\"hold\":0,"
         "\"idle\":{\"calls\":1,\"duration\":30}}",
         "\"redirect_waiting\":1,\"redirect_ringing\":0,\"redirect_anonymous\":0,\"hangup_waiting\":0,"
         "\"hangup_ringing\":1,\"user_interaction\":0,\"admin_interaction\":0,\"max_calls\":0,\"soap\":0,\"other\":1}"},
        {"?date=20240301&days=2",
         "{\"agent\":\"100\",\"calls\":2,\"missed\":0,\"ivr\":3,\"ring\":5,\"talk\":90,\"hold\":0,"
         "\"idle\":{\"calls\":2,\"duration\":53}}",
         "\"other\":1}"},
        {"?date=20240301&days=0",
         "{\"agent\":\"100\",\"calls\":1,\"missed\":0,\"ivr\":2,\"ring\":2,\"talk\":60,\"hold\":0,"
         "\"idle\":{\"calls\":1,\"duration\":75}}",
         "\"other\":1}"},
        {"",
         "{\"agent\":\"100\",\"calls\":3,\"missed\":0,\"ivr\":5,\"ring\":7,\"talk\":120,\"hold\":0,", "\"other\":1}"},
        {"?date=20240301&days=-1",
         "{\"agent\":\"100\",\"calls\":0,\"missed\":0,\"ivr\":0,\"ring\":0,\"talk\":0,\"hold\":0,"
         "\"idle\":{\"calls\":0,\"duration\":0}}",
         "\"redirect_waiting\":0,"},
        {"?date=20240301&days=2147483647", "{\"agent\":\"100\",\"calls\":3,", "\"other\":1}"},
    };
    for (const stat_case& c : cases) {
        std::string body = get("/rest/acd/500@a.test/stat" + std::string(c.query)).body;
        EXPECT_EQ(body.rfind("{\"agents\":[" + std::string(c.agent100), 0), 0u) << c.query << " " << body;
        EXPECT_NE(body.find(c.reasons), std::string::npos) << c.query << " " << body;
    }
    std::string two = get("/rest/acd/500@a.test/stat?date=20240301&days=2").body;
    // A configured agent without records, and a missed agent who is none.
    EXPECT_NE(two.find("{\"agent\":\"101\",\"calls\":0,\"missed\":0,"), std::string::npos) << two;
    // 102 is not set up as an agent of this queue; it is listed only because a visit names it as
    // having missed the call.
    EXPECT_NE(two.find("{\"agent\":\"102\",\"calls\":0,\"missed\":1,"), std::string::npos) << two;
    EXPECT_EQ(call("POST", "/rest/acd/500@a.test/stat").status, 404);
}

// ---- outbound list ----

TEST_F(queue_resources_test, outbound_filters_and_posts) {
    auto entry = [&](const char* number, const char* status, const char* pos = "") {
        int row = outbounds::rows.new_row(false);
        outbounds::rows.set(row, outbounds::user, str(queue), false);
        outbounds::rows.set(row, outbounds::number, str(number), false);
        outbounds::rows.set(row, outbounds::status, str(status), false);
        outbounds::rows.set(row, outbounds::pos, str(pos), false);
        return row;
    };
    int pending = entry("111", "");
    int trying = entry("222", "Trying");
    int ok = entry("333", "Ok");
    int error = entry("444", "Error");
    // The entry with a position is the callback. The filters leave it out, which is why "all"
    // counts 4 and not 5; it is reached by its id alone.
    int callback = entry("555", "", "1700000000");
    int foreign = outbounds::rows.new_row(false);
    outbounds::rows.set(foreign, outbounds::user, str(second), false);
    sign_in(session_level_tenant, 0, a);
    auto ids = [&](const std::string& body) {
        // 6 is the length of the searched text. The id is a number without quotes and ends at the
        // next comma.
        std::string got;
        for (size_t at = body.find("{\"id\":"); at != std::string::npos; at = body.find("{\"id\":", at + 1))
            got += (got.empty() ? "" : " ") + body.substr(at + 6, body.find(',', at) - at - 6);
        return got;
    };
    auto n = [](int id) { return std::to_string(id); };
    // Without a page the answer is a count, with one a list, and a list without a size is empty.
    // With no filter only open entries are taken, pending and trying. An id overrides the paging,
    // so page=3 still finds the entry, but an id from another queue gives an empty list.
    struct filter_case {
        std::string query, answer;
    } cases[] = {
        {"", "2"},
        {"?filter=all", "4"},
        {"?filter=done", "2"},
        {"?filter=all&page=1&size=10", n(pending) + " " + n(trying) + " " + n(ok) + " " + n(error)},
        {"?page=1&size=10", n(pending) + " " + n(trying)},
        {"?filter=done&page=1&size=2", n(ok) + " " + n(error)},
        {"?filter=ok&page=1&size=2", n(ok)},
        {"?filter=error&page=1", ""},
        {"?filter=error&page=1&size=5", n(error)},
        {"?filter=number&number=222&page=1&size=5", n(trying)},
        {"?filter=all&page=2&size=3", n(error)},
        {"?filter=all&page=1&size=-1", ""},
        {"?filter=all&page=2147483647&size=2147483647", ""},
        {"?id=" + n(callback) + "&page=3", n(callback)},
        {"?id=" + n(foreign) + "&page=1", ""},
        {"?id=" + n(callback), n(callback)},
    };
    for (const filter_case& c : cases) {
        rest_response r = get("/rest/acd/500@a.test/outbound" + c.query);
        EXPECT_EQ(r.status, 200) << c.query;
        if (r.body[0] == '[') {
            EXPECT_EQ(ids(r.body), c.answer) << c.query << " " << r.body;
        } else {
            EXPECT_EQ(r.body, c.answer) << c.query;
        }
    }
    EXPECT_EQ(get("/rest/acd/500@a.test/outbound?id=" + n(ok)).body,
              "[{\"id\":" + n(ok) + ",\"number\":\"333\",\"name\":\"\",\"status\":\"Ok\"}]");
    // Posts: a new entry, a change, refusals.
    rest_response made = post("/rest/acd/500@a.test/outbound", "{\"number\":\"(030) 123-45\",\"name\":\"Bo\",\"attempts\":3}");
    ASSERT_EQ(made.status, 200);
    int row = std::stoi(made.body);
    EXPECT_EQ(s(outbounds::rows.get(row, outbounds::number)), "03012345");
    EXPECT_EQ(s(outbounds::rows.get(row, outbounds::user)), n(queue));
    EXPECT_EQ(s(outbounds::rows.get(row, outbounds::atts)), "");
    EXPECT_EQ(post("/rest/acd/500@a.test/outbound?id=" + n(row), "{\"attempts\":\"2\",\"note\":\"x\"}").body, n(row));
    EXPECT_EQ(s(outbounds::rows.get(row, outbounds::atts)), "2");
    // Taken before the refused posts, to show afterwards that none of them left a row behind.
    uint64_t rows_before = outbounds::rows.all_ids().size();
    EXPECT_EQ(post("/rest/acd/500@a.test/outbound", "{\"number\":5}").status, 404);
    EXPECT_EQ(post("/rest/acd/500@a.test/outbound", "{\"number\":\"\"}").status, 404);
    EXPECT_EQ(post("/rest/acd/500@a.test/outbound", "[1]").status, 400);
    // The id exists but belongs to the other queue, so it is treated as not found; the check of
    // the name below makes sure that nothing was written before the refusal.
    EXPECT_EQ(post("/rest/acd/500@a.test/outbound?id=" + n(foreign), "{\"name\":\"x\"}").status, 404);
    EXPECT_EQ(outbounds::rows.all_ids().size(), rows_before);
    EXPECT_EQ(s(outbounds::rows.get(foreign, outbounds::name)), "");
    EXPECT_EQ(call("DELETE", "/rest/acd/500@a.test/outbound?id=" + n(foreign)).status, 404);
    EXPECT_EQ(call("DELETE", "/rest/acd/500@a.test/outbound?id=" + n(row)).body, "true");
    EXPECT_FALSE(outbounds::rows.exists(row));
    // Agents read only.
    sign_in(session_level_user, agent, a);
    // The count is 4 again, because the entry posted above was deleted before.
    EXPECT_EQ(get("/rest/acd/500@a.test/outbound?filter=all").body, "4");
    // Agents of the queue may read the list, so their attempt to write is a 404 for the method and
    // not the 403 that others get even for reading.
    EXPECT_EQ(post("/rest/acd/500@a.test/outbound", "{\"number\":\"1\"}").status, 404);
    EXPECT_EQ(call("DELETE", "/rest/acd/500@a.test/outbound?id=" + n(pending)).status, 404);
    sign_in(session_level_user, other, a);
    EXPECT_EQ(get("/rest/acd/500@a.test/outbound").status, 403);
}

}  // namespace

}  // namespace queue_resources_test
