#include "tests/web/web_test_util.h"
#include "integrations/ldap/ldap_server.h"
#include "integrations/csta/csta_connection.h"
#include "provisioning/ftp_server.h"
#include "sip/sip_stream.h"
#include "sip/tunnel_server.h"
#include "core/int_set.h"
#include "web/http_input.h"

namespace http_connections_test {

using test_log::logged;

namespace {

class connection_table_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        connection_protocols_clear();
        sip_stream_protocol_register();
        ldap_protocol_register();
        csta_protocol_register();
        web_connection_protocols_register();
        ftp_protocols_register();
        tunnel_protocol_register();
        http_requests_clear();
    }
    void TearDown() override {
        http_requests_clear();
        loaded_dir_test::TearDown();
    }
};

// Ids count up from 1; bucket id & 255 and key id >> 8, so id 257 lands in
// bucket 1 under key 1; after -1 comes 1, never 0.
TEST_F(connection_table_test, ids_buckets_and_the_counter) {
    for (int i = 1; i <= 257; i++) {
        http_request* c = http_request_create();
        ASSERT_EQ(c->id, i);
    }
    EXPECT_EQ(tcp_connection_count(), 257);
    ASSERT_EQ(tcp_connection_bucket(1).count(1), 1u);
    EXPECT_EQ(tcp_connection_bucket(1).at(1).id, 257);
    EXPECT_TRUE(tcp_connection_nonempty_buckets().contains(1));
    tcp_connection_set_next_id(-1);
    EXPECT_EQ(http_request_create()->id, -1);
    EXPECT_EQ(tcp_connection_bucket(255).count(-1), 1u);
    // 1 is still in use: the wrapped counter goes on to the next free id.
    EXPECT_EQ(http_request_create()->id, 258);
    tcp_connection_erase(258);
    tcp_connection_erase(2);
    tcp_connection_set_next_id(2);
    EXPECT_EQ(http_request_create()->id, 2);
}

// An unknown id gives a shared inert object outside the table, emptied each time.
TEST_F(connection_table_test, unknown_ids_give_an_inert_object) {
    http_request& a = http_request_by_id(77);
    EXPECT_EQ(a.id, 0);
    a.tcp.input = str("left over");
    a.send(str("goes nowhere"));
    a.tcp.remove_after(5000, true);
    EXPECT_FALSE(a.tcp.idle_timer.is_armed());
    http_request& b = http_request_by_id(0);
    EXPECT_EQ(&a, &b);
    EXPECT_TRUE(b.tcp.input.empty());
    EXPECT_FALSE(http_request_exists(77));
    EXPECT_FALSE(http_request_exists(0));
    EXPECT_EQ(tcp_connection_count(), 0);
    tcp_connection_erase(77);   // nothing happens
    tcp_connection::remove(77);
}

// The idle timeout starts at 60000 ms and only grows, unless forced; a
// WebSocket connection gets no idle timer at all.
TEST_F(connection_table_test, idle_timeout_rules) {
    struct row {
        int32_t start_ms;
        int32_t ms;
        bool force;
        connection_kind kind;
        int32_t expect_ms;
        bool armed;
    } rows[] = {
        {60000, 0, false, connection_kind::http, 60000, true},
        {60000, 8000, false, connection_kind::sip, 60000, true},
        {120000, 60000, false, connection_kind::http, 120000, true},
        {120000, 5000, true, connection_kind::http, 5000, true},
        {60000, 600000, false, connection_kind::http, 600000, true},
        {60000, 5000, true, connection_kind::websocket, 60000, false},
    };
    for (const row& r : rows) {
        http_request* c = http_request_create();
        c->tcp.kind = r.kind;
        c->tcp.idle_timeout_ms = r.start_ms;
        c->tcp.remove_after(r.ms, r.force);
        EXPECT_EQ(c->tcp.idle_timeout_ms, r.expect_ms) << r.ms;
        EXPECT_EQ(c->tcp.idle_timer.is_armed(), r.armed) << r.ms;
        if (r.armed) {
            EXPECT_EQ(c->tcp.idle_timer.seconds_until_due(scheduler_now()), r.expect_ms / 1000);
        }
    }
    http_request* c = http_request_create();
    EXPECT_EQ(c->tcp.idle_timeout_ms, 60000);
    c->tcp.remove_after_seconds(60);
    EXPECT_EQ(c->tcp.idle_timer.seconds_until_due(scheduler_now()), 60);
}

usec_time idle_test_now;
usec_time idle_test_clock() { return idle_test_now; }

// A connection ends its idle time after the last request moved the end,
// however often that was; a forced time moves the end later or sooner.
TEST_F(connection_table_test, idle_end_follows_the_last_restart) {
    const uint64_t start = 5000000000000ull, second = 1000000u;
    idle_test_now = usec_time(start);
    scheduler_set_test_source(idle_test_clock);
    int ids[3];
    for (int& id : ids) {
        http_request* c = http_request_create();
        id = c->id;
        c->tcp.remove_after(60000, true);
    }
    for (int i = 1; i <= 5; i++) {
        idle_test_now = usec_time(start + uint64_t(i) * 10 * second);
        tcp_connection_find(ids[0])->restart_idle_timer();
    }
    tcp_connection_find(ids[1])->remove_after(20000, true);   // at 50 s: ends at 70 s
    tcp_connection_find(ids[2])->remove_after(5000, true);    // at 50 s: ends at 55 s
    struct step {
        uint64_t at;
        bool lives[3];
    } steps[] = {
        {55 * second, {true, true, true}},   // an end is passed only strictly after it
        {55 * second + 1, {true, true, false}},
        {60 * second + 1, {true, true, false}},   // the first end: both others moved later
        {70 * second + 1, {true, false, false}},
        {110 * second, {true, false, false}},     // 50 s + 60 s: the last restart's end
        {110 * second + 1, {false, false, false}},
    };
    for (const step& st : steps) {
        idle_test_now = usec_time(start + st.at);
        control_timer_queue.run_due(idle_test_now);
        for (int i = 0; i < 3; i++) EXPECT_EQ(http_request_exists(ids[i]), st.lives[i]) << st.at << " " << i;
    }
    scheduler_set_test_source(nullptr);
}

// The last live connection going clears the WebSocket maps, with a line each;
// while others live, only its own entries go.
TEST_F(connection_table_test, websocket_maps_are_cleaned_with_their_connections) {
    http_request* a = http_request_create();
    http_request* b = http_request_create();
    a->tcp.kind = connection_kind::websocket;
    a->tcp.account_id = 5;
    websocket_user_map()[5] = {a->id, b->id};
    websocket_admin_set() = {a->id, b->id};
    int a_id = a->id, b_id = b->id;
    tcp_connection_erase(a_id);
    EXPECT_EQ(websocket_user_map()[5], std::set<int>{b_id});
    EXPECT_EQ(websocket_admin_set(), std::set<int>{b_id});
    EXPECT_FALSE(logged("Cleaning websocket user map up"));
    tcp_connection_erase(b_id);
    EXPECT_TRUE(websocket_user_map().empty());
    EXPECT_TRUE(websocket_admin_set().empty());
    EXPECT_TRUE(logged("Cleaning websocket user map up"));
    EXPECT_TRUE(logged("Cleaning websocket admin map up"));
}

// Removing a connection names its protocol in the log; a web port's
// connection whose first bytes told none names no protocol.
TEST_F(connection_table_test, removal_lines_by_kind) {
    struct row {
        connection_kind kind;
        const char* line;
    } rows[] = {{connection_kind::http, "Delete HTTP connection %d from 0.0.0.0:0"},
                {connection_kind::web, "Delete connection %d from 0.0.0.0:0"},
                {connection_kind::tunnel, "Delete tunnel connection %d from 0.0.0.0:0"},
                {connection_kind::sip, "Delete SIP connection %d from 0.0.0.0:0"},
                {connection_kind::websocket, "Delete websocket connection %d from 0.0.0.0:0"},
                {connection_kind::ftp_data, "Delete FTP DATA connection %d from 0.0.0.0:0"},
                {connection_kind::csta, "Delete CSTA connection %d from 0.0.0.0:0"}};
    for (const row& r : rows) {
        http_request* c = http_request_create();
        c->tcp.kind = r.kind;
        int id = c->id;
        tcp_connection::remove(id);
        EXPECT_FALSE(http_request_exists(id));
        char expected[128];
        snprintf(expected, sizeof expected, r.line, id);
        EXPECT_TRUE(logged(expected)) << expected;
    }
}

class http_connections_test : public web_connection_test {};

// A connection marked to close with nothing left to send goes in the next
// pass, though its peer sends nothing; while throttled it stays.
TEST_F(http_connections_test, marked_connections_close_once_not_throttled) {
    connect_client();
    http_request& c = connection();
    c.tcp.close_when_done = 1;
    c.tcp.throttled = 1;
    pass();
    ASSERT_NE(tcp_connection_find(id), nullptr);
    c.tcp.throttled = 0;
    pass();
    EXPECT_EQ(tcp_connection_find(id), nullptr);
    EXPECT_EQ(tcp_connection_count(), 0);
}

// Bytes from the peer count as one handled item; a peer that closes is
// removed in the same pass.
TEST_F(http_connections_test, input_counts_and_a_closing_peer_is_removed) {
    connect_client();
    send_text("GET /");
    EXPECT_EQ(pass(), 1);
    ASSERT_NE(tcp_connection_find(id), nullptr);
    close(client);
    client = -1;
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(tcp_connection_find(id), nullptr);
}

// A peer that half-closes right after its request still gets the reply, then
// the connection closes.
TEST_F(http_connections_test, half_close_keeps_the_reply) {
    connect_client();
    connection().tcp.throttled = 1;   // the reply is made but held back
    connection().send(str("HTTP/1.1 200 Ok\r\nContent-Length: 2\r\n\r\nok"));
    shutdown(client, SHUT_WR);
    connection().tcp.throttled = 0;
    pass();
    std::string got = received();
    EXPECT_EQ(got, "HTTP/1.1 200 Ok\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_TRUE(client_sees_close());
    EXPECT_EQ(tcp_connection_find(id), nullptr);
}

// The replies of a loop turn go out together before the next poll (each sent
// at once woke the client again): after the pass that served the request the
// reply is queued, the pre-poll hook sends it, and nothing is left for write
// interest to carry.
TEST_F(http_connections_test, a_turns_replies_go_out_before_the_next_poll) {
    connect_client();
    send_text("GET /no-such-page.txt HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(pass(), 1);
    ASSERT_NE(tcp_connection_find(id), nullptr);
    pollfd p{client, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 50), 0);
    EXPECT_TRUE(connection().tcp.socket.has_pending_output());
    tcp_connections_send_deferred();
    EXPECT_FALSE(connection().tcp.socket.has_pending_output());
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    char buffer[4096];
    ssize_t n = read(client, buffer, sizeof buffer);
    ASSERT_GT(n, 9);
    EXPECT_EQ(std::string(buffer, 9), "HTTP/1.1 ");
}

// A connection removed in the turn that answered still sends the answer
// before its socket closes.
TEST_F(http_connections_test, a_connection_removed_in_its_turn_sends_its_answer_first) {
    connect_client();
    connection().tcp.kind = connection_kind::http;
    connection().send(str("HTTP/1.1 200 Ok\r\nContent-Length: 2\r\n\r\nok"));
    pollfd p{client, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 50), 0);
    tcp_connection::remove(id);
    EXPECT_EQ(tcp_connection_find(id), nullptr);
    std::string got;
    char buffer[4096];
    while (poll(&p, 1, 1000) == 1) {
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    EXPECT_EQ(got, "HTTP/1.1 200 Ok\r\nContent-Length: 2\r\n\r\nok");
}

}  // namespace

}  // namespace http_connections_test
