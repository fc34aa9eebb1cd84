// The REST dispatcher: splitting and decoding of the path, the roots and the
// resolution of tenants and accounts, CORS preflight, the request log with its
// secrets masked, the request counts and the paths of a loop pass.
#include "config/account_create.h"
#include "config/columns/users.h"
#include "config/settings_catalogue.h"
#include "rest/rest_dispatch.h"
#include "rest/rest_statistics.h"
#include "tests/rest/rest_test_util.h"
#include "web/web_services.h"
#include <gtest/gtest.h>
#include <string>

namespace rest_dispatch_test {

namespace {

using test_log::logged;
using test_log::logged_prefix;

class rest_dispatch_test : public rest_test {
protected:
    // The status line and the body of the answer to a get-password POST to the path.
    std::string status_of(const std::string& path) {
        rest_response r = post(path, "{\"method\":\"get-password\",\"username\":\"nobody\"}");
        return "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + " " + r.body;
    }
    std::string last_detail_of(const std::string& prefix) {
        std::string found;
        for (const log_record& r : log_buffer_global().records)
            if (test_log::text(r.text).rfind(prefix, 0) == 0) found = test_log::text(r.attachment);
        return found;
    }
};

// Empty words (doubled and trailing slashes) do not count; a row applies from
// its least number of segments on.
TEST_F(rest_dispatch_test, routes_by_the_non_empty_words_of_the_path) {
    // A challenge's id changes with every answer: only its start is compared.
    const std::string challenge = "HTTP/1.1 200 Ok {\"id\":";
    const std::string denied = "HTTP/1.1 403 Permission Denied " + refused_permission,
                      missing = "HTTP/1.1 404 Not Found " + refused_not_found;
    struct case_row {
        const char* path;
        const std::string& start;
    } cases[] = {
        {"/rest/system/2nd", denied},
        {"/rest//system///2nd/", denied},
        {"/rest/system/login", challenge},
        {"//rest/system//login//", challenge},
        {"/rest/system/login/x", challenge},
        {"/rest/system/nothing", missing},
        {"/rest/system/2nd/more", denied},
        {"/rest/", missing},
        {"/rest/system", missing},
        {"/rest/domain/self/2nd", missing},   // no session: no tenant
        {"/rest/user/self/2nd", missing},     // no session: no account
        {"/rest/domain/self/stats/x", missing},
        {"/rest/a/b/c/d/e/f/g", missing},
    };
    for (const case_row& c : cases) {
        std::string got = status_of(c.path);
        if (&c.start == &challenge)
            EXPECT_EQ(got.substr(0, challenge.size()), challenge) << c.path;
        else
            EXPECT_EQ(got, c.start) << c.path;
    }
}

// Segments are split before they are decoded: "%2F" stays inside its
// segment, "+" stays a plus sign. A DELETE that reaches the image handler
// answers "true"; the dispatcher's own 404 logs no unsupported call.
TEST_F(rest_dispatch_test, segments_are_split_then_decoded) {
    int t = tenant("seg.test");
    account(t, "a+b");
    sign_in(session_level_root);
    struct row {
        const char* path;
        int status;
    } rows[] = {
        {"/rest//system///image/", 200},
        {"/rest/system/im%61ge", 200},
        {"/rest/domain/seg.test/account/a+b/image", 200},
        {"/rest/domain/seg.test/account/a%2Bb/image", 200},
        {"/rest/domain/seg.test/account/a%20b/image", 404},   // a blank: no such account
        {"/rest/domain/seg.test/account/a%2Fb/image", 404},   // one segment "a/b"
        {"/rest/domain/seg.test%2Fx/extensions", 404},
    };
    for (const row& r : rows) {
        log_clear();
        rest_response got = call("DELETE", r.path);
        EXPECT_EQ(got.status, r.status) << r.path;
        if (r.status == 200) { EXPECT_EQ(got.body, "true") << r.path; }
        EXPECT_FALSE(logged_prefix("REST: Unsupported call")) << r.path;
    }
}

// The roots: how the tenant and the account of a path are found, and which
// requests end in the dispatcher's 404 (no unsupported-call line).
TEST_F(rest_dispatch_test, roots_resolve_tenant_and_account) {
    int a = tenant("a.test"), b = tenant("b.test");
    int ext = account(a, "100");
    int off = account(a, "101");
    users::rows.set(off, users::disabled, str("true"), true, false);
    int other = account(b, "200");
    int hoot = account(a, "300", "hoots");
    int door = account(a, "400", "doors");
    int queue = account(a, "500", "acds");
    struct row {
        const char* path;
        int level;        // the session's, 4 for none
        int session_id;   // its account or admin row
        int session_tenant;
        const char* note; // the unsupported word, empty: none
        // A row that reaches its handler: the handler's answer.
        int status = 404;
        const char* body = nullptr;   // none: the refusal's answer
        const char* method = "GET";
    } rows[] = {
        {"/rest/", 4, 0, 0, ""},
        {"/rest/domain", 4, 0, 0, ""},
        {"/rest/nothing/a.test/x", 4, 0, 0, ""},
        {"/rest/domain/self/extensions_x", session_level_tenant, 0, a, ""},
        {"/rest/domain/self/check-sync", session_level_tenant, 0, a, "", 200, "true"},
        {"/rest/domain/self/log", 4, 0, 0, ""},
        {"/rest/domain/unknown.test/log", 4, 0, 0, ""},
        {"/rest/domain/unknown.test/account/x/image", 4, 0, 0, "", 403},
        {"/rest/domain/unknown.test/x/y/image", 4, 0, 0, "", 403},
        {"/rest/domain/unknown.test/x/y/images", 4, 0, 0, ""},
        {"/rest/domain/a.test/account/101/image", 4, 0, 0, ""},   // disabled
        {"/rest/domain/a.test/account/100/image", 4, 0, 0, "", 403},
        {"/rest/domain/a.test/account/100", 4, 0, 0, ""},
        {"/rest/domain/a.test/account/self/image", session_level_user, ext, a, "", 200, "true", "DELETE"},
        {"/rest/domain/a.test/account/self/image", session_level_tenant, 0, a, ""},
        // "self" is the session's account only inside its own tenant.
        {"/rest/domain/b.test/account/self/image", session_level_user, ext, a, ""},
        {"/rest/domain/b.test/account/self/image", session_level_user, other, b, "", 200, "true", "DELETE"},
        {"/rest/user/100@a.test/check-sync", 4, 0, 0, "", 403},
        {"/rest/user/100@a.test/message", 4, 0, 0, ""},
        {"/rest/user/100@a.test/message/x", session_level_user, ext, a, "mailbox message retrieval"},
        {"/rest/user/self/check-sync", session_level_user, ext, a, "", 200, "true"},
        {"/rest/user/300@a.test/dnd", 4, 0, 0, ""},
        {"/rest/user/300@a.test/message/x", session_level_tenant, 0, a, "mailbox message retrieval"},
        {"/rest/user/400@a.test/check-sync", 4, 0, 0, "", 403},
        {"/rest/user/400@a.test/dnd", 4, 0, 0, ""},
        {"/rest/user/500@a.test/stats", 4, 0, 0, ""},
        {"/rest/user/none@a.test/language", 4, 0, 0, ""},
        {"/rest/user/101@a.test/dnd", 4, 0, 0, ""},
        {"/rest/acd/100@a.test/wallboard", 4, 0, 0, ""},   // wrong type
        {"/rest/hunt/500@a.test/wave", 4, 0, 0, ""},
        {"/rest/page/300@a.test/wave", session_level_tenant, 0, a, "page node wave"},   // no message yet
        {"/rest/attendant/self/settings", 4, 0, 0, ""},
        {"/rest/account/nobody@a.test/alias", 4, 0, 0, ""},
    };
    for (const row& r : rows) {
        if (r.level == 4) sign_out();
        else sign_in(r.level, r.session_id, r.session_tenant);
        log_clear();
        rest_response reply = call(r.method, r.path);
        EXPECT_EQ(reply.status, r.status) << r.path;
        // The dispatcher's 404 and the handlers' refusals each say which.
        std::string refusal = *r.note          ? "{\"error\":\"unsupported\",\"field\":\"\"}"
                              : r.status == 403 ? "{\"error\":\"permission_denied\",\"field\":\"\"}"
                                                : "{\"error\":\"not_found\",\"field\":\"\"}";
        EXPECT_EQ(reply.body, r.body ? std::string(r.body) : refusal) << r.path;
        if (*r.note)
            EXPECT_TRUE(logged(std::string("REST: Unsupported call for ") + r.note + ": " + r.method + " " + r.path))
                << r.path;
        else
            EXPECT_FALSE(logged_prefix("REST: Unsupported call")) << r.path;
    }
    // An unknown account still reaches the recordings resource, which refuses
    // the caller itself instead of the dispatcher's 404.
    sign_out();
    EXPECT_EQ(get("/rest/user/none@a.test/recs").status, 403);
    // Any known account reaches its languages, which refuse the caller.
    EXPECT_EQ(get("/rest/user/500@a.test/language").status, 403);
    // A known account reaches its numbers resource, which refuses the caller.
    EXPECT_EQ(get("/rest/account/100@a.test/alias").status, 403);
    (void)hoot;
    (void)door;
    (void)queue;
}

// A handler that is built gets its request: the root resolution hands on
// the tenant, the account and the right values.
TEST_F(rest_dispatch_test, built_handlers_receive_their_rows) {
    int a = tenant("a.test");
    account(a, "100");
    sign_in(session_level_root);
    EXPECT_EQ(get("/rest/domain/a.test/extensions?size=0").body, "1");
    EXPECT_EQ(get("/rest/domain/A.TEST/extensions?size=0").body, "1");
    EXPECT_EQ(get("/rest/domain/a.test/extensions/more?size=0").body, "1");
    EXPECT_EQ(get("/rest/system/domains").status, 200);
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(get("/rest/domain/self/users").status, 200);
}

TEST_F(rest_dispatch_test, preflight) {
    // Without a session, and with a session that recorded no origin: 403.
    rest_response r = call("OPTIONS", "/rest/system/config");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.head, "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n");
    EXPECT_EQ(r.body, "{\"error\":\"no_session_origin\",\"field\":\"\"}");
    sign_in(session_level_admin, 1);
    EXPECT_EQ(call("OPTIONS", "/rest/system/config").status, 403);
    web_sessions()[web_session_store_key(str(cookie.c_str()))].origin = str("https://pbx.example");
    ctrl_write_setting(setting_session_timeout, str("1800"));
    r = call("OPTIONS", "/rest/system/config");
    EXPECT_EQ(r.head, "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: https://pbx.example\r\n"
                      "Access-Control-Allow-Methods: POST, PUT, DELETE, GET, OPTIONS\r\n"
                      "Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Allow-Credentials: true\r\n"
                      "Access-Control-Max-Age: 1800\r\nContent-Length: 0\r\n\r\n");
    // Neither is counted nor logged as a REST request.
    EXPECT_FALSE(logged_prefix("REST: OPTIONS"));
    EXPECT_TRUE(rest_count_top_lines().empty());
    EXPECT_EQ(s(rest_request_notes_take()), "");
}

TEST(rest_log_mask, names_and_queries) {
    struct row {
        const char* query;
        const char* shown;
    } rows[] = {
        {"", ""},
        {"a=1&b=2", "a=1&b=2"},
        {"hash=abc&x=1", "hash=********&x=1"},
        {"Password=abc", "Password=********"},
        {"my%5Fpin=1234", "my%5Fpin=********"},
        {"api_key=k&private=p&token=t&secret=s", "api_key=********&private=********&token=********&secret=********"},
        {"csv1=a&csvx=b", "csv1=********&csvx=b"},
        {"pass", "pass"},
        {"&&pass=1", "&&pass=********"},
    };
    for (const row& r : rows) EXPECT_EQ(s(rest_log_mask_query(str(r.query))), r.shown) << r.query;
}

TEST(rest_log_mask, bodies) {
    struct row {
        const char* body;
        const char* type;
        const char* shown;
    } rows[] = {
        {"", "application/json", ""},
        {"{\"method\":\"login\",\"password\":\"s3cret\"}", "application/json",
         "{\"method\":\"login\",\"password\":\"********\"}"},
        {"{\"admins\":[{\"name\":\"x\",\"password\":\"pw\"}],\"alias\":[\"a\"]}", "", 
         "{\"admins\":[{\"name\":\"x\",\"password\":\"********\"}],\"alias\":[\"a\"]}"},
        {" { \"PIN\" : 1234 , \"n\" : [1, true, null] } ", "", " { \"PIN\" : \"********\" , \"n\" : [1, true, null] } "},
        {"{\"csv\":\"type,alias,password\\nextensions,100,pw\"}", "", "{\"csv\":\"********\"}"},
        {"{\"secret\":{\"a\":[1,{\"b\":\"}\"}]},\"z\":2}", "", "{\"secret\":\"********\",\"z\":2}"},
        {"{\"x\\\"pass\":\"v\"}", "", "{\"x\\\"pass\":\"********\"}"},
        {"[\"a\",{\"web_pass\":\"w\"}]", "", "[\"a\",{\"web_pass\":\"********\"}]"},
        {"{\"password\":\"x\"", "", "(15 bytes)"},
        {"{\"a\":1}}", "", "(8 bytes)"},
        {"plain words", "text/plain", "(11 bytes)"},
        {"user=a&password=b", "application/x-www-form-urlencoded; charset=utf-8", "user=a&password=********"},
    };
    for (const row& r : rows) EXPECT_EQ(s(rest_log_mask_body(str(r.body), str(r.type))), r.shown) << r.body;
    // A deeply nested body is walked without recursion.
    std::string deep(100000, '[');
    EXPECT_EQ(s(rest_log_mask_body(str(deep.c_str()), str())), "(100000 bytes)");
}

TEST_F(rest_dispatch_test, request_log_line) {
    post("/rest/system/login?hash=abc&x=1", "{\"method\":\"login-password\",\"password\":\"pw1\",\"hash\":\"h\"}");
    EXPECT_TRUE(logged("REST: POST /rest/system/login?hash=********&x=1"));
    EXPECT_EQ(last_detail_of("REST: POST /rest/system/login"),
              "{\"method\":\"login-password\",\"password\":\"********\",\"hash\":\"********\"}");
    // 2047 bytes whole; 2048 and more cut to 2048 with "..." after the text.
    for (int size : {2047, 2048, 5000}) {
        log_clear();
        std::string body = "{\"a\":\"" + std::string(size_t(size - 8), 'x') + "\"}";
        ASSERT_EQ(int(body.size()), size);
        post("/rest/system/nothing", body);
        bool cut = size >= 2048;
        EXPECT_TRUE(logged(cut ? "REST: POST /rest/system/nothing..." : "REST: POST /rest/system/nothing")) << size;
        EXPECT_EQ(last_detail_of("REST: POST /rest/system/nothing"), cut ? body.substr(0, 2048) : body) << size;
    }
    // The line is written only when the level is on.
    log_set_level(log_webserver, str("7"));
    log_clear();
    post("/rest/system/nothing", "{}");
    EXPECT_FALSE(logged_prefix("REST: POST"));
}

TEST_F(rest_dispatch_test, paths_of_a_pass_and_counts) {
    EXPECT_EQ(s(rest_request_notes_take()), "");
    get("/rest/system/a");
    get("//rest/system/b");
    EXPECT_EQ(s(rest_request_notes_take()), "/rest/system/a\n//rest/system/b");
    EXPECT_EQ(s(rest_request_notes_take()), "");
    std::vector<str> lines = rest_count_top_lines();
    ASSERT_EQ(lines.size(), 2u);
    // The paths as received: "/rest/system/a" sorts after "//rest/system/b"
    // in byte order, and equal counts show the greater path first.
    EXPECT_EQ(s(lines[0]), "1: /rest/system/a");
    EXPECT_EQ(s(lines[1]), "1: //rest/system/b");
}

class rest_count_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        rest_counts_clear();
    }
    void TearDown() override {
        rest_counts_clear();
        loaded_dir_test::TearDown();
    }
    static std::string detail_of(const char* text) {
        for (const log_record& r : log_buffer_global().records)
            if (test_log::text(r.text) == text) return test_log::text(r.attachment);
        return "-";
    }
};

TEST_F(rest_count_test, report_every_ten_thousand) {
    for (int i = 0; i < 9999; i++) rest_count_request(str("/rest/system/x"));
    EXPECT_FALSE(logged_prefix("Top "));
    rest_count_request(str("/rest/system/x"));
    EXPECT_EQ(detail_of("Top 1 REST out of 10000 requests"), "10000: /rest/system/x");
    EXPECT_TRUE(rest_count_top_lines().empty());
}

TEST_F(rest_count_test, report_at_a_thousand_paths) {
    for (int i = 0; i < 999; i++) rest_count_request(str(("/rest/p" + std::to_string(i)).c_str()));
    EXPECT_FALSE(logged_prefix("Top "));
    rest_count_request(str("/rest/last"));
    EXPECT_TRUE(logged("Top 10 REST out of 1000 requests"));
    EXPECT_TRUE(rest_count_top_lines().empty());
}

TEST_F(rest_count_test, ten_highest_with_ties) {
    for (int n = 1; n <= 12; n++)
        for (int i = 0; i < n; i++) rest_count_request(str(("/rest/c" + std::to_string(100 + n)).c_str()));
    std::vector<str> lines = rest_count_top_lines();
    ASSERT_EQ(lines.size(), 10u);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(s(lines[size_t(i)]), std::to_string(12 - i) + ": /rest/c" + std::to_string(112 - i));
    rest_counts_clear();
    rest_count_request(str("/rest/a"));
    rest_count_request(str("/rest/b"));
    lines = rest_count_top_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(s(lines[0]), "1: /rest/b");
}

int two() { return 2; }

TEST(rest_api_counters, only_the_registries_that_hold_something) {
    EXPECT_EQ(s(api_statistics_json()), "{}");
    rest_async_sip_packet_count.provide(two);
    EXPECT_EQ(s(api_statistics_json()), "{\"async_sip_packets\":2}");
    notify_app_cobj_cache_count.provide(two);
    EXPECT_EQ(s(api_statistics_json()), "{\"async_sip_packets\":2,\"notify_app_cobj_cache\":2}");
    rest_async_sip_packet_count.provide(nullptr);
    notify_app_cobj_cache_count.provide(nullptr);
}

// The queue report e-mail is answered "true" for anybody; only a tenant
// administrator's request sends the report, over the days asked.
TEST_F(rest_dispatch_test, queue_report_email) {
    int a = tenant("a.test");
    account(a, "500", "acds");
    account(a, "600", "hunts");
    struct row {
        const char* path;
        bool admin;
        const char* sent;   // the report line, empty for none
    } rows[] = {
        {"/rest/acd/500@a.test/email/boss@x.test", false, ""},
        {"/rest/acd/500@a.test/email", true, ""},
        {"/rest/acd/500@a.test/email/boss@x.test", true, "boss@x.test"},
        {"/rest/acd/500@a.test/email/boss@x.test/0", true, "boss@x.test"},
        {"/rest/hunt/600@a.test/email/h@x.test/61", true, "h@x.test"},
    };
    for (const row& r : rows) {
        if (r.admin) sign_in(session_level_tenant, 0, a);
        else sign_out();
        log_clear();
        rest_response reply = get(r.path);
        EXPECT_EQ(reply.status, 200) << r.path;
        EXPECT_EQ(reply.body, "true") << r.path;
        bool sent = logged_prefix("Sending queue email to ");
        EXPECT_EQ(sent, *r.sent != 0) << r.path;
        if (*r.sent) { EXPECT_TRUE(logged_prefix(std::string("Sending queue email to  <") + r.sent + ">")) << r.path; }
    }
}

// A request made inside the system (no HTTP version, replies kept): "self"
// names no tenant, a system resource passes a level-0 session's checks.
TEST_F(rest_dispatch_test, internal_requests) {
    tenant("a.test");
    http_request* c = http_request_create();
    c->internal_request = true;
    web_session root;
    root.level = session_level_root;
    c->start_session(root, web_session_new_key());
    c->head = str("GET /rest HTTP/1.1\r\n\r\n");
    rest_dispatch_request(*c, str("GET"), str("/rest/domain/self/extensions"), str(), str(), str(), str());
    EXPECT_EQ(s(c->last_reply_body), "");
    rest_dispatch_request(*c, str("GET"), str("/rest/system/domains"), str(), str(), str(), str());
    EXPECT_NE(s(c->last_reply_body).find("\"name\":\"a.test\""), std::string::npos);
}

}  // namespace

}  // namespace rest_dispatch_test
