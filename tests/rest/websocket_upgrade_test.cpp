// The WebSocket handshake of the web ports: who may open a socket (a session
// by cookie or "sid", the call button while allow_wrtc_trunk is "true"), the
// tenant and account it is bound to (never another tenant's), the reply's
// accept value, extension and subprotocol lines, versions that get no reply,
// and frames sent in the handshake's own segment.
#include "config/account_delete.h"
#include "config/settings_catalogue.h"
#include "rest/rest_auth.h"
#include "tests/rest/rest_test_util.h"
#include "sip/registrations.h"
#include "util/json.h"
#include "web/web_session.h"
#include "web/websocket.h"
#include <gtest/gtest.h>

namespace websocket_upgrade_test {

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
        tenant_a = tenant("a.test");
        tenant_b = tenant("b.test");
        ext_100 = account(tenant_a, "100");
        ext_b = account(tenant_b, "200");
    }
    void TearDown() override {
        websocket_grants_tenant.provide(nullptr);
        websocket_grants_account.provide(nullptr);
        websocket_grants_system_admin.provide(nullptr);
        rest_test::TearDown();
    }
    static std::string handshake(const std::string& version = "13", const std::string& extra = "") {
        return "Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: " + version +
               "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" + extra;
    }
};

TEST_F(websocket_upgrade_test, session_cookie_gets_the_accept_value) {
    sign_in(session_level_user, ext_100, tenant_a);
    rest_response r = call("GET", "/?domain=a.test&user=100", "", handshake());
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.reason, "WebSocket Protocol Handshake");
    EXPECT_NE(r.head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << r.head;
    EXPECT_EQ(r.head.find("Sec-WebSocket-Extensions"), std::string::npos);
    EXPECT_EQ(r.head.find("Sec-WebSocket-Protocol"), std::string::npos);
    ASSERT_NE(tcp_connection_find(id), nullptr);
    EXPECT_EQ(connection().tcp.kind, connection_kind::websocket);
    EXPECT_EQ(connection().tcp.account_id, ext_100);
    EXPECT_EQ(connection().tcp.domain_id, tenant_a);
    EXPECT_TRUE(account_has_websocket(ext_100));
    EXPECT_EQ(account_websocket_ids(ext_100), std::set<int>{id});
    // The connection leaves the account's set when it goes.
    tcp_connection::remove(id);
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
        rest_response r = call("GET", c.url, "", handshake(c.version));
        EXPECT_EQ(r.status, c.status) << r.head;
        if (c.status == 403) {
            EXPECT_NE(r.body.find("Session not found"), std::string::npos) << r.body;
        }
        if (http_request* conn = http_request_find(id)) {
            if (c.status == 101) {
                EXPECT_EQ(conn->tcp.kind, connection_kind::websocket);
            } else {
                EXPECT_NE(conn->tcp.kind, connection_kind::websocket);
            }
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
    rest_response r = call("GET", "/?sid=" + key + "&domain=a.test&user=100", "", handshake());
    EXPECT_EQ(r.status, 101) << r.head;
    EXPECT_EQ(connection().tcp.account_id, ext_100);
}

TEST_F(websocket_upgrade_test, another_tenant_named_is_not_bound) {
    sign_in(session_level_user, ext_100, tenant_a);
    rest_response r = call("GET", "/?domain=b.test&user=200", "", handshake());
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(connection().tcp.domain_id, tenant_a);
    EXPECT_EQ(connection().tcp.account_id, ext_100);
    EXPECT_FALSE(account_has_websocket(ext_b));
}

TEST_F(websocket_upgrade_test, deflate_parameters_answered_bare_and_sip_chosen) {
    sign_in(session_level_user, ext_100, tenant_a);
    rest_response r = call("GET", "/?domain=a.test&user=100", "",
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

// The server's frames in what the client read: (opcode, payload) pairs.
std::vector<std::pair<int, std::string>> frames_of(const std::string& bytes) {
    std::vector<std::pair<int, std::string>> out;
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        size_t len = uint8_t(bytes[at + 1]) & 0x7f, head = 2;
        if (len == 126) {
            len = (size_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
            head = 4;
        }
        if (at + head + len > bytes.size()) break;
        out.emplace_back(bytes[at] & 0x0f, bytes.substr(at + head, len));
        at += head + len;
    }
    return out;
}

std::string masked(int first_byte, const std::string& payload) {
    std::string f(1, char(first_byte));
    f += char(0x80 | payload.size());
    f += std::string("\x01\x02\x03\x04", 4);
    for (size_t i = 0; i < payload.size(); i++) f += char(payload[i] ^ (i % 4 + 1));
    return f;
}

uint64_t clock_us = 0;
usec_time test_clock() { return usec_time(clock_us); }

std::vector<std::string> commands_seen;
void command_probe(http_request& c, const json_value& command) {
    commands_seen.push_back(s(command.get_string(str("value"))) + "@" + std::to_string(c.id));
}

class websocket_connection_test : public websocket_upgrade_test {
protected:
    // The socket of 100, upgraded, with the handshake read off.
    void open_socket(const std::string& extra = "") {
        sign_in(session_level_user, ext_100, tenant_a);
        rest_response r = call("GET", "/?domain=a.test&user=100", "", handshake("13", extra));
        ASSERT_EQ(r.status, 101);
    }
};

// The account's texts reach its sockets; an account without one gets
// nothing and the answer says so.
TEST_F(websocket_connection_test, broadcast_to_the_account) {
    open_socket();
    EXPECT_TRUE(account_websocket_broadcast(ext_100, str("{\"action\":\"mute\"}"), nullptr));
    EXPECT_FALSE(account_websocket_broadcast(ext_b, str("{}"), nullptr));
    auto frames = frames_of(received());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, 1);
    EXPECT_EQ(frames[0].second, "{\"action\":\"mute\"}");
}

// Without the subprotocol "sip" a text is a JSON command for the handler of
// its action; an action nobody serves is logged and dropped. A ping gets its
// pong, and the refresh timer pings every 10 seconds.
TEST_F(websocket_connection_test, commands_pings_and_refresh) {
    commands_seen.clear();
    websocket_command_register(str("probe"), command_probe);
    open_socket();
    log_clear();
    send_text(masked(0x81, "{\"action\":\"probe\",\"value\":\"v1\"}") + masked(0x81, "{\"action\":\"nobody\"}") +
              masked(0x89, "p"));
    auto frames = frames_of(received());
    ASSERT_EQ(commands_seen.size(), 1u);
    EXPECT_EQ(commands_seen[0], "v1@" + std::to_string(id));
    EXPECT_TRUE(test_log::logged_prefix("Websocket: unknown command nobody"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], std::make_pair(10, std::string("p")));
    // On a clock of the test's own: the refresh re-arms from the time it runs.
    clock_us = scheduler_now().v;
    scheduler_set_test_source(test_clock);
    clock_us += 10500000;
    control_timer_queue.run_due(test_clock());
    frames = frames_of(received());
    scheduler_set_test_source(nullptr);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], std::make_pair(9, std::string()));
}

// A masked client frame of any length.
std::string masked_frame(int first_byte, const std::string& payload) {
    std::string f(1, char(first_byte));
    size_t n = payload.size();
    if (n < 126) {
        f += char(0x80 | n);
    } else if (n < 65536) {
        f += char(0x80 | 126);
        f += char(n >> 8);
        f += char(n & 255);
    } else {
        f += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) f += char((uint64_t(n) >> shift) & 255);
    }
    f += std::string("\x01\x02\x03\x04", 4);
    for (size_t i = 0; i < n; i++) f += char(payload[i] ^ (i % 4 + 1));
    return f;
}

// A socket nobody signed in on (the call button's) takes messages of
// websocket_stranger_message_limit at most, a larger one is refused with
// 1009 at its frame's head; a signed-in user's socket takes it.
TEST_F(websocket_connection_test, a_socket_nobody_signed_in_on_takes_small_messages) {
    commands_seen.clear();
    websocket_command_register(str("probe"), command_probe);
    const std::string big =
        "{\"action\":\"probe\",\"value\":\"" + std::string(websocket_stranger_message_limit, 'v') + "\"}";
    open_socket();
    send_text(masked_frame(0x81, big));
    received(10);
    ASSERT_EQ(commands_seen.size(), 1u);

    close(client);
    client = -1;
    http_requests_clear();
    connect_client();
    sign_out();
    settings_store_value(setting_allow_wrtc_trunk, str("true"));
    rest_response r = call("GET", "/usr_callbutton.htm?domain=a.test", "", handshake());
    settings_store_value(setting_allow_wrtc_trunk, str("false"));
    ASSERT_EQ(r.status, 101);
    send_text(masked_frame(0x81, "{\"action\":\"probe\",\"value\":\"small\"}") + masked_frame(0x81, big));
    auto frames = frames_of(received(10));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), std::make_pair(8, std::string("\x03\xf1", 2)));
    ASSERT_EQ(commands_seen.size(), 2u);
    EXPECT_EQ(commands_seen[1], "small@" + std::to_string(id));
}

// A client's close is answered with a close, and the connection goes.
TEST_F(websocket_connection_test, close_is_answered) {
    open_socket();
    send_text(masked(0x88, std::string("\x03\xe8", 2)));
    auto frames = frames_of(received());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], std::make_pair(8, std::string("\x03\xe8", 2)));
    EXPECT_TRUE(client_sees_close());
    EXPECT_EQ(tcp_connection_find(id), nullptr);
}

// An account removed while its socket is open loses the feed at once: the
// socket gets a close, its session is gone.
TEST_F(websocket_connection_test, a_removed_account_loses_its_feed) {
    web_session_watch_removals();
    open_socket();
    std::string key = cookie;
    account_delete(ext_100);
    auto frames = frames_of(received());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, 8);
    EXPECT_EQ(web_session_find(str(key.data(), int(key.size()))), nullptr);
}

// The registration made over the socket goes with it; one of another
// connection stays.
TEST_F(websocket_connection_test, registration_goes_with_its_socket) {
    open_socket("Sec-WebSocket-Protocol: sip\r\n");
    sip_registration& here = registration_get(str("reg-here"));
    here.connection_key = str("tcp:") + str(id);
    sip_registration& other = registration_get(str("reg-other"));
    other.connection_key = str("tcp:999");
    websocket_session_of(id).phone_registration_key = str("reg-here");
    tcp_connection::remove(id);
    EXPECT_EQ(registration_find(str("reg-here")), nullptr);
    EXPECT_NE(registration_find(str("reg-other")), nullptr);
    remove_registration_quiet(str("reg-other"));
}

}  // namespace

}  // namespace websocket_upgrade_test
