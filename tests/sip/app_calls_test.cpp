// Calls parked for a mobile app: an INVITE to an "fcm:" key parks the message
// and posts one wake-up naming the call port; a CANCEL of a parked call posts
// the cancel notice and ends the entry; after expiry, or for other requests,
// nothing is posted. Beside them the other ways of the transport keys: the
// tunnels, the stream connections and what each admits.
#include "clients/webclient.h"
#include "config/columns/fcmregs.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "sip/app_calls.h"
#include "sip/pending_packets.h"
#include "sip/stream_connections.h"
#include "sip/printer.h"
#include "sip/transmit.h"
#include "storage/table.h"
#include "util/json.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/stream_connections.h"
#include <gtest/gtest.h>

namespace app_calls_test {

namespace {

using test_log::text;

sip_packet_lines request(const char* start) {
    sip_packet_lines lines;
    lines.items.push_back({line_start, str(start)});
    lines.items.push_back({line_header, str("Call-ID: c1\r\n")});
    return lines;
}

// The innermost message of the one queued wake-up.
json_value posted_message() {
    std::vector<web_request> queued = webclient_pending_requests();
    EXPECT_EQ(queued.size(), 1u);
    if (queued.empty()) return json_value();
    json_value outer = json_value::from_text(queued[0].body);
    json_value data = json_value::from_text(outer.get_string(str("message")));
    return json_value::from_text(data.get_object(str("data")).get_string(str("message")));
}

class app_calls_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        webclient_reset_all();
        pending_app_calls_clear();
        ctrl_write_setting(setting_push_url, str("http://127.0.0.1:9/relay"));
        row = fcmregs::rows.new_row(false);
        fcmregs::rows.set(row, fcmregs::token, str("tok"), false, false);
        fcmregs::rows.set(row, fcmregs::user, str("12"), false, false);
    }
    void TearDown() override {
        pending_app_calls_clear();
        webclient_reset_all();
        ctrl_write_setting(setting_push_url, str(""));
        loaded_dir_test::TearDown();
    }
    int row = 0;
};

TEST_F(app_calls_test, invite_parks_and_wakes) {
    push_call_send(1, 42, request("INVITE sip:103@x SIP/2.0\r\n"), str("fcm:tok"), str("c1"), str("100"), str("Ann"));
    pending_app_call* call = pending_app_call_find(42);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->account, 12);
    EXPECT_EQ(text(call->call_id), "c1");
    EXPECT_EQ(call->invite_parts.items.size(), 2u);
    EXPECT_TRUE(call->erase_timer.is_armed());
    json_value m = posted_message();
    EXPECT_EQ(text(m.get_string(str("id"))), "42");
    EXPECT_EQ(m.object_members().size(), 1u);
    EXPECT_EQ(text(webclient_pending_requests()[0].arg).rfind(std::to_string(row) + "/1:", 0), 0u);
}

TEST_F(app_calls_test, cancel_before_and_after_expiry) {
    struct cancel_case {
        const char* name;
        bool expired;
        bool posted;
    } cases[] = {{"before expiry", false, true}, {"after expiry", true, false}};
    for (const cancel_case& c : cases) {
        SCOPED_TRACE(c.name);
        push_call_send(1, 42, request("INVITE sip:103@x SIP/2.0\r\n"), str("fcm:tok"), str("c1"), str("100"),
                       str("Ann"));
        if (c.expired) pending_app_call_expire(42);
        webclient_reset_all();
        push_call_send(1, 42, request("CANCEL sip:103@x SIP/2.0\r\n"), str("fcm:tok"), str("c1"), str("100"),
                       str("Ann"));
        EXPECT_EQ(pending_app_call_find(42), nullptr);
        if (!c.posted) {
            EXPECT_EQ(webclient_pending_count(), 0);
            continue;
        }
        json_value m = posted_message();
        EXPECT_EQ(text(m.get_string(str("id"))), "42");
        EXPECT_EQ(text(m.get_string(str("action"))), "cancel");
        json_value outer = json_value::from_text(webclient_pending_requests()[0].body);
        EXPECT_EQ(text(outer.get_string(str("number"))), "");
        EXPECT_EQ(text(outer.get_string(str("name"))), "");
    }
}

TEST_F(app_calls_test, other_requests_and_empty_tokens) {
    push_call_send(1, 7, request("OPTIONS sip:103@x SIP/2.0\r\n"), str("fcm:tok"), str("c1"), str("1"), str("n"));
    push_call_send(1, 7, sip_packet_lines(), str("fcm:tok"), str("c1"), str("1"), str("n"));
    EXPECT_EQ(webclient_pending_count(), 0);
    EXPECT_EQ(pending_app_call_find(7), nullptr);
    // An empty token parks the call but wakes nobody.
    push_call_send(1, 8, request("INVITE sip:103@x SIP/2.0\r\n"), str("fcm:"), str("c2"), str("1"), str("n"));
    EXPECT_NE(pending_app_call_find(8), nullptr);
    EXPECT_EQ(webclient_pending_count(), 0);
}

// The ways a key names: "fcm" and "rest" keys are always alive; a tunnel key
// with too few fields takes nothing.
bool tunnel_udp_called = false;
ip_port tunnel_peer;
bool fake_tunnel_udp(int, const ip_port& destination, const str&) {
    tunnel_udp_called = true;
    tunnel_peer = destination;
    return true;
}

TEST_F(app_calls_test, tunnel_and_push_keys) {
    EXPECT_TRUE(sip_connection_alive(str("fcm:tok")));
    EXPECT_TRUE(sip_connection_alive(str("rest:3")));
    tunnel_udp_send.provide(fake_tunnel_udp);
    sip_packet_lines lines = request("OPTIONS sip:x SIP/2.0\r\n");
    ip_port peer(ip_adr_from_text(str("127.0.0.9")), 5070);
    struct key_case {
        const char* key;
        bool called;
    } cases[] = {{"tud:5:7f000001", false}, {"tud:5:7f000001:5060", true}};
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.key);
        tunnel_udp_called = false;
        sip_send_by_key(1, -1, str(c.key), peer, lines, str());
        EXPECT_EQ(tunnel_udp_called, c.called);
        if (c.called) {
            EXPECT_EQ(text(tunnel_peer.to_text()), "127.0.0.9:5070");
        }
    }
    tunnel_udp_send.provide(nullptr);
}

// The connections of the stream keys: 4 is gone, 5 speaks HTTP, 6 SIP.
std::vector<int> written;
ip_port remote_of(int id) { return ip_port(ip_adr_from_text(str("127.0.0.9")), 40000 + id); }
void write_stream(int id, const ip_port&, const str& data) {
    if (!data.empty()) written.push_back(id);
}

// A peer the system sends to is admitted for exactly its address and port,
// on the TCP list for connections, also where the connection speaks HTTP and
// takes no SIP; a closed connection takes and admits nothing.
TEST_F(app_calls_test, stream_keys_send_and_admit) {
    tunnel_server_send.provide(write_stream);
    stream_test::open(5, ip_port(), remote_of(5), connection_kind::http);
    stream_test::open(6, ip_port(), remote_of(6));
    struct key_case {
        const char* key;
        int id;
        bool sent, admitted, alive;
    } cases[] = {{"tcp:4", 4, false, false, false}, {"tls:5", 5, false, true, true}, {"tcp:6", 6, true, true, true}};
    sip_packet_lines lines = request("OPTIONS sip:x SIP/2.0\r\n");
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.key);
        access_list_reset();
        written.clear();
        send_sip_lines_on_key(1, -1, str(c.key), lines, str("OPTIONS"), true, str("c1"), str(), str());
        EXPECT_EQ(!written.empty(), c.sent);
        ip_port peer = remote_of(c.id), other_port = peer;
        other_port.port++;
        EXPECT_EQ(access_list_state(peer, access_list_id::sip_tcp), c.admitted ? 1 : 0);
        EXPECT_EQ(access_list_state(other_port, access_list_id::sip_tcp), 0);
        EXPECT_EQ(access_list_state(peer, access_list_id::sip_udp), 0);
        EXPECT_EQ(sip_connection_alive(str(c.key)), c.alive);
    }
    access_list_reset();
    stream_test::clear();
    tunnel_server_send.provide(nullptr);
}

// The UDP ways admit the destination itself (address and port) on the SIP UDP
// list; the client connections and the push and REST ways admit nothing.
TEST_F(app_calls_test, udp_ways_admit_exactly_the_destination) {
    struct way_case {
        const char* key;
        const char* transport;
        bool admitted;
    } cases[] = {{"udp:0", "", true},  {"trunk:5060", "", true}, {"tud:1:7f000001:5060", "", true},
                 {"", "udp", true},    {"", "tcp", false},       {"ctcp:1", "", false},
                 {"fcm:tok", "", false}, {"rest:2", "", false}};
    ip_port destination(ip_adr_from_text(str("127.0.0.8")), 5062), other_port = destination;
    other_port.port++;
    for (const way_case& c : cases) {
        SCOPED_TRACE(c.key);
        access_list_reset();
        admit_call_peer(str(c.key), destination, str(c.transport));
        EXPECT_EQ(access_list_state(destination, access_list_id::sip_udp), c.admitted ? 1 : 0);
        EXPECT_EQ(access_list_state(other_port, access_list_id::sip_udp), 0);
    }
    access_list_reset();
}

}  // namespace

}  // namespace app_calls_test
