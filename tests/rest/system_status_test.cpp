// The system status over REST: the snapshot's members and their JSON types,
// the outbound HTTP queues shown or cleared, and who may see any of it.
#include "rest/system_status.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>

namespace system_status_test {

namespace {

// Tests the status resource through requests alone and needs no setup beyond the base fixture. One
// group of tests covers callers and methods, another parses the snapshot and checks the type of
// its members, and the last covers the query parameters that replace the snapshot. Most figures
// depend on the machine, so types and formats are compared instead of values.
class system_status_test : public rest_test {};

TEST_F(system_status_test, only_system_administrators) {
    int t = tenant("a.test");
    struct who {
        int level;
        int tenant;
        int status;
    };
    // A tenant administrator is refused just like a caller without a login, since the figures
    // cover the whole system.
    const who cases[] = {{session_level_none, 0, 403}, {session_level_user, 0, 403},
                         {session_level_tenant, t, 403}, {session_level_admin, 0, 200}};
    for (const who& w : cases) {
        // Ends the previous case's session, so each level is tested on its own and the first case
        // really has no login.
        sign_out();
        if (w.level != session_level_none) sign_in(w.level, w.level == session_level_user ? account(t, "1") : 0, w.tenant);
        rest_response r = get("/rest/system/status");
        EXPECT_EQ(r.status, w.status) << w.level;
        if (w.status == 403) {
            EXPECT_EQ(r.body, refused_permission);
        }
    }
}

TEST_F(system_status_test, other_methods_are_unsupported) {
    sign_in(session_level_admin, 0);
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        // The caller has full rights here, so the refusal is about the method: 404 with the text
        // for unsupported requests, not the one for missing permission.
        rest_response r = call(method, "/rest/system/status", "{}");
        EXPECT_EQ(r.status, 404) << method;
        EXPECT_EQ(r.body, refused_unsupported);
    }
}

TEST_F(system_status_test, members_are_strings_or_numbers) {
    tenant("b.test");
    sign_in(session_level_admin, 0);
    rest_response r = get("/rest/system/status");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.head.find("application/json"), std::string::npos);
    bool whole = false;
    // The flag tells whether the entire body was valid JSON. The test stops if it was not, because
    // the member checks below would then only add noise.
    json_value v = json_value::from_text(str(r.body.data(), int(r.body.size())), whole);
    ASSERT_TRUE(whole) << r.body;
    // The members are grouped by JSON type, because a client that reads a number breaks when it is
    // sent as a string, and the other way round.
    for (const char* name : {"version", "build_date", "cwd", "mac", "fsstat", "http_client", "memstat", "memstat2"})
        EXPECT_TRUE(v.has_string(str(name))) << name;
    for (const char* name : {"obj_cdrs", "trunk_cdrs", "ext_cdr", "ivr_cdr", "total_calls", "total_attempts",
                             "total_duration", "current_calls", "current_legs", "sip_transmit", "sip_receive",
                             "email_sent", "email_rejected", "email_alert", "uptime", "http_sessions",
                             "http_requests", "domains", "users"})
        EXPECT_TRUE(v.has_number(str(name))) << name;
    for (const char* name : {"dns_servers", "pbx_server_ip", "pbx_server_ip6"}) EXPECT_TRUE(v.has_array(str(name))) << name;
    // Exactly one tenant was created in this test, so this figure can be compared by value.
    EXPECT_EQ(v.get_int(str("domains")), 1);
    EXPECT_EQ(v.get_int(str("email_alert")), 0);
    std::string version = s(v.get_string(str("version")));
    // The platform suffix is exactly ten characters long, counting the leading blank and the
    // brackets.
    EXPECT_EQ(version.substr(version.size() - 10), " (Linux64)");
    // Strings of digits, not numbers; the HTTP client's figures are JSON text in a string.
    for (const char* name : {"memstat", "memstat2"}) {
        std::string text = s(v.get_string(str(name)));
        // Checked first, because an empty text would also pass the search for characters other
        // than digits.
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
    }
    // This member has to be parsed a second time: in the snapshot it is a string whose content is
    // itself JSON.
    json_value inner = json_value::from_text(v.get_string(str("http_client")), whole);
    EXPECT_TRUE(whole);
    EXPECT_TRUE(inner.has_number(str("count")));
    std::string fs = s(v.get_string(str("fsstat")));
    // Stops the test on an empty text, since reading its last character would be undefined.
    ASSERT_FALSE(fs.empty());
    EXPECT_EQ(fs.back(), '%');
    // Every address of the machine's IPv4 list is a dotted quad; none has brackets.
    for (const json_value& item : v.get_array(str("pbx_server_ip")).array_items())
        EXPECT_EQ(s(item.text_value()).find_first_not_of("0123456789."), std::string::npos);
    // A machine without IPv6 addresses has an empty list here, and the loop then passes without a
    // check.
    for (const json_value& item : v.get_array(str("pbx_server_ip6")).array_items())
        EXPECT_EQ(s(item.text_value()).find('['), std::string::npos);
}

TEST_F(system_status_test, webclient_detail_wins_over_reset) {
    sign_in(session_level_admin, 0);
    struct query_case {
        const char* query;
        bool array;
    };
    // The first case sends both parameters and must get the detail array, so a request for details
    // never ends up as a mere reset. A reset alone answers true, and an unknown detail value falls
    // back to the normal snapshot object.
    const query_case cases[] = {{"?detail=webclient&reset=webclient", true},
                                {"?detail=webclient", true},
                                {"?reset=webclient", false},
                                {"?detail=other", false}};
    for (const query_case& q : cases) {
        rest_response r = get(std::string("/rest/system/status") + q.query);
        ASSERT_EQ(r.status, 200) << q.query;
        if (q.array) {
            EXPECT_EQ(r.body.front(), '[') << q.query;
        } else if (std::string(q.query) == "?reset=webclient") {
            EXPECT_EQ(r.body, "true");
        } else {
            EXPECT_EQ(r.body.front(), '{');
        }
    }
}

}  // namespace

}  // namespace system_status_test
