// The WebSocket handshake of the web ports: who may open a socket (a session
// by cookie or "sid", the call button while allow_wrtc_trunk is "true"), the
// tenant and account it is bound to (never another tenant's), the reply's
// accept value, extension and subprotocol lines, versions that get no reply,
// and frames sent in the handshake's own segment.
#include "config/settings_catalogue.h"
#include "rest/rest_auth.h"
#include "tests/rest/rest_test_util.h"
#include "web/connection_hooks.h"
#include "web/websocket.h"
#include <gtest/gtest.h>

namespace {

bool system_admin(http_request& c) { return rest_check_system_admin(c, str()); }

class websocket_upgrade_test : public rest_test {
protected:
    int tenant_a = 0, tenant_b = 0, ext_100 = 0, ext_b = 0;
    void SetUp() override {
        rest_test::SetUp();
        websocket_grants_tenant.provide(rest_check_tenant_admin);
        websocket_grants_account.provide(rest_check_user);
        websocket_grants_system_admin.provide(system_admin);
        websocket_receive.provide(websocket_connection_receive);
        tenant_a = tenant("a.test");
        tenant_b = tenant("b.test");
        ext_100 = account(tenant_a, "100");
        ext_b = account(tenant_b, "200");
    }
    void TearDown() override {
        websocket_grants_tenant.provide(nullptr);
        websocket_grants_account.provide(nullptr);
        websocket_grants_system_admin.provide(nullptr);
        websocket_receive.provide(nullptr);
        rest_test::TearDown();
    }
    static std::string handshake(const std::string& version = "13", const std::string& extra = "") {
        return "Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: " + version +
               "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" + extra;
    }
};

TEST_F(websocket_upgrade_test, session_cookie_gets_the_accept_value) {
    sign_in(session_level_user, ext_100, tenant_a);
    rest_reply r = call("GET", "/?domain=a.test&user=100", "", handshake());
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.reason, "WebSocket Protocol Handshake");
    EXPECT_NE(r.head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << r.head;
    EXPECT_EQ(r.head.find("Sec-WebSocket-Extensions"), std::string::npos);
    EXPECT_EQ(r.head.find("Sec-WebSocket-Protocol"), std::string::npos);
    ASSERT_NE(http_request_find(id), nullptr);
    EXPECT_EQ(connection().kind, connection_kind_websocket);
    EXPECT_EQ(connection().account_id, ext_100);
    EXPECT_EQ(connection().domain_id, tenant_a);
    EXPECT_TRUE(account_has_websocket(ext_100));
    EXPECT_EQ(account_websocket_ids(ext_100), std::set<int>{id});
    // The connection leaves the account's set when it goes.
    http_request::remove_http(id);
    EXPECT_FALSE(account_has_websocket(ext_100));
}

struct refusal_case {
    const char* name;
    bool session;
    const char* url;
    const char* version;
    const char* allow_wrtc_trunk;
    int status;   // 0: no reply at all
};

TEST_F(websocket_upgrade_test, who_may_open_by_table) {
    const refusal_case cases[] = {
        {"no session", false, "/?domain=a.test&user=100", "13", "false", 403},
        {"call button while allowed", false, "/usr_callbutton.htm?domain=a.test", "13", "true", 101},
        {"call button while not allowed", false, "/usr_callbutton.htm?domain=a.test", "13", "false", 403},
        {"version 12 gets no reply", true, "/?domain=a.test&user=100", "12", "false", 0},
        {"version 13", true, "/?domain=a.test&user=100", "13", "false", 101},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        settings_store_value(setting_allow_wrtc_trunk, str(c.allow_wrtc_trunk));
        if (c.session) sign_in(session_level_user, ext_100, tenant_a);
        else sign_out();
        rest_reply r = call("GET", c.url, "", handshake(c.version));
        EXPECT_EQ(r.status, c.status) << r.head;
        if (c.status == 403) EXPECT_NE(r.body.find("Session not found"), std::string::npos) << r.body;
        if (http_request* conn = http_request_find(id)) {
            if (c.status == 101) EXPECT_EQ(conn->kind, connection_kind_websocket);
            else EXPECT_NE(conn->kind, connection_kind_websocket);
        }
        // A fresh connection for the next case.
        close(client);
        client = -1;
        http_requests_clear();
        connect_client();
    }
    settings_store_value(setting_allow_wrtc_trunk, str("false"));
}

TEST_F(websocket_upgrade_test, sid_in_the_query_stands_for_the_cookie) {
    sign_in(session_level_user, ext_100, tenant_a);
    std::string key = cookie;
    sign_out();
    rest_reply r = call("GET", "/?sid=" + key + "&domain=a.test&user=100", "", handshake());
    EXPECT_EQ(r.status, 101) << r.head;
    EXPECT_EQ(connection().account_id, ext_100);
}

TEST_F(websocket_upgrade_test, another_tenant_named_is_not_bound) {
    sign_in(session_level_user, ext_100, tenant_a);
    rest_reply r = call("GET", "/?domain=b.test&user=200", "", handshake());
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(connection().domain_id, tenant_a);
    EXPECT_EQ(connection().account_id, ext_100);
    EXPECT_FALSE(account_has_websocket(ext_b));
}

TEST_F(websocket_upgrade_test, deflate_parameters_answered_bare_and_sip_chosen) {
    sign_in(session_level_user, ext_100, tenant_a);
    rest_reply r = call("GET", "/?domain=a.test&user=100", "",
                        handshake("13", "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits, x-other\r\n"
                                        "Sec-WebSocket-Protocol: chat, sip\r\n"));
    EXPECT_EQ(r.status, 101);
    EXPECT_NE(r.head.find("\r\nSec-WebSocket-Extensions: permessage-deflate\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("\r\nSec-WebSocket-Protocol: sip\r\n"), std::string::npos) << r.head;
    EXPECT_TRUE(websocket_carries_sip(id));
}

// A ping sent in the handshake's own segment is answered right after the 101.
TEST_F(websocket_upgrade_test, frames_in_the_handshake_segment) {
    sign_in(session_level_user, ext_100, tenant_a);
    std::string request = "GET /?domain=a.test&user=100 HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: session=" + cookie +
                          "\r\n" + handshake() + "\r\n";
    // A masked ping with the payload "hi".
    request += std::string("\x89\x82\x01\x02\x03\x04", 6);
    request += char('h' ^ 1);
    request += char('i' ^ 2);
    send_text(request);
    std::string out = received(10);
    size_t end = out.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, end).find("101"), 9u) << out;
    EXPECT_EQ(out.substr(end + 4), std::string("\x8a\x02hi", 4));
}

}  // namespace
