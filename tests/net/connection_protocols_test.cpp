// The table of protocols on the connections of the shared ports, with
// stand-in entries: a marker is looked for before any recogniser, blanks and
// line ends before the first byte tell nothing, a protocol that cannot tell
// yet keeps the connection waiting, and first bytes no protocol takes end it;
// the kind told is the one whose input runs, counted as its entry says.
#include "core/str.h"
#include "net/access_list.h"
#include "net/connection_input.h"
#include "net/connection_protocols.h"
#include "net/loop_pass.h"
#include "net/tcp_connection.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace connection_protocols_test {

using test_log::logged;

namespace {

// Upper-case first bytes are "HTTP"'s; "CSTA" wants nine bytes, two NULs
// first and '<' at the ninth.
first_bytes upper_case(const unsigned char* b, int) {
    return b[0] >= 'A' && b[0] <= 'Z' ? first_bytes::theirs : first_bytes::not_theirs;
}

first_bytes framed(const unsigned char* b, int n) {
    if (n < 9) return first_bytes::too_few;
    return b[0] == 0 && b[1] == 0 && b[8] == '<' ? first_bytes::theirs : first_bytes::not_theirs;
}

std::vector<std::string> inputs;
std::map<std::string, int> counted;

void take_input(tcp_connection& c, usec_time) {
    inputs.push_back(std::string(c.input.data(), size_t(c.input.length())));
    c.input.clear();
}

void count_event(const char* name) { counted[name]++; }

class connection_protocols_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        tcp_connections_clear();
        connection_protocols_clear();
        access_list_reset();
        inputs.clear();
        counted.clear();
        resource_event_count.provide(count_event);
        connection_protocol http;
        http.recognise = upper_case;
        http.input = take_input;
        connection_protocol_register(connection_kind::http, http);
        connection_protocol csta;
        csta.name = "CSTA";
        csta.scope = "TCP CSTA";
        csta.counter = "csta";
        csta.recognise = framed;
        csta.input = take_input;
        connection_protocol_register(connection_kind::csta, csta);
        connection_protocol tunnel;
        tunnel.name = "Tunnel";
        tunnel.marker = "QLB!";
        tunnel.counter_tcp = "tunnel_plain";
        tunnel.counter_tls = "tunnel_tls";
        tunnel.input = take_input;
        connection_protocol_register(connection_kind::tunnel, tunnel);
    }
    void TearDown() override {
        tcp_connections_clear();
        connection_protocols_clear();
        resource_event_count.provide(nullptr);
        loaded_dir_test::TearDown();
    }
    // A connection of a web port without a socket of its own: what it is
    // sent is kept.
    static tcp_connection& web_port_connection() {
        tcp_connection* c = tcp_connection_create();
        c->socket.set_capture(ip_port(ip_adr_from_text(str("127.0.0.1")), 40000));
        return *c;
    }
};

TEST_F(connection_protocols_test, first_bytes_tell_the_kind) {
    struct row {
        const char* what;
        std::string bytes;
        first_bytes verdict;
        connection_kind kind;
        int marker;
    } rows[] = {
        {"a request line", "GET / HTTP/1.1\r\n", first_bytes::theirs, connection_kind::http, 0},
        {"line ends before it", "\r\n\t GET /", first_bytes::theirs, connection_kind::http, 0},
        {"the marker before any recogniser", "QLB!GET /", first_bytes::theirs, connection_kind::tunnel, 4},
        {"part of the marker is no marker", "QLB", first_bytes::theirs, connection_kind::http, 0},
        {"a frame", std::string("\0\0\0\x40" "0001<x/>", 12), first_bytes::theirs, connection_kind::csta, 0},
        {"eight bytes of a frame", std::string("\0\0\0\x40" "0001", 8), first_bytes::too_few, connection_kind::web, 0},
        {"blanks only", "\r\n \t", first_bytes::too_few, connection_kind::web, 0},
        {"nothing", "", first_bytes::too_few, connection_kind::web, 0},
        {"lower case, short", "abc", first_bytes::too_few, connection_kind::web, 0},
        {"lower case, nine bytes", "abcdefghi", first_bytes::not_theirs, connection_kind::web, 0},
        {"a TLS hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc", 9), first_bytes::not_theirs,
         connection_kind::web, 0},
    };
    for (const row& r : rows) {
        connection_kind kind = connection_kind::web;
        int marker = -1;
        EXPECT_EQ(connection_recognise(str(r.bytes.data(), int(r.bytes.size())), kind, marker), r.verdict) << r.what;
        EXPECT_EQ(kind, r.kind) << r.what;
        EXPECT_EQ(marker, r.marker) << r.what;
    }
    // Without the framed protocol nobody waits for a ninth byte.
    connection_protocol_register(connection_kind::csta, connection_protocol());
    connection_kind kind = connection_kind::web;
    int marker = 0;
    EXPECT_EQ(connection_recognise(str("abc"), kind, marker), first_bytes::not_theirs);
}

// Told by its first bytes, the connection takes the kind, loses the marker
// and hands the rest to the protocol's input, counted as its entry says.
TEST_F(connection_protocols_test, the_protocol_told_takes_the_input) {
    tcp_connection& tunnel = web_port_connection();
    on_input(tunnel, str("QLB!frames"), scheduler_now());
    EXPECT_EQ(tunnel.kind, connection_kind::tunnel);
    tcp_connection& csta = web_port_connection();
    on_input(csta, str("\0\0\0\x10" "0001<x/>", 12), scheduler_now());
    EXPECT_EQ(csta.kind, connection_kind::csta);
    EXPECT_EQ(inputs, (std::vector<std::string>{"frames", std::string("\0\0\0\x10" "0001<x/>", 12)}));
    EXPECT_EQ(counted, (std::map<std::string, int>{{"csta", 1}, {"tunnel_plain", 1}}));
}

// First bytes that no protocol takes close the connection; bytes that may
// still become one leave it waiting, to the deadline of its first message.
TEST_F(connection_protocols_test, an_unknown_protocol_is_refused) {
    tcp_connection& waiting = web_port_connection();
    int waiting_id = waiting.id;
    on_input(waiting, str("abc"), scheduler_now());
    ASSERT_NE(tcp_connection_find(waiting_id), nullptr);
    EXPECT_EQ(waiting.kind, connection_kind::web);
    EXPECT_EQ(waiting.request_phase, message_phase_head);
    on_input(waiting, str("defghi"), scheduler_now());
    EXPECT_EQ(tcp_connection_find(waiting_id), nullptr);
    EXPECT_TRUE(logged("Unknown protocol from 127.0.0.1:40000"));
    EXPECT_TRUE(inputs.empty());
}

// A protocol with a name has no answer of its own for a message cut short:
// its deadline closes the connection with a line that names it.
TEST_F(connection_protocols_test, a_named_protocol_s_deadline_closes_the_connection) {
    tcp_connection& c = web_port_connection();
    int id = c.id;
    c.kind = connection_kind::csta;
    stream_message_deadline(c, true);
    EXPECT_EQ(c.request_phase, message_phase_head);
    connection_deadline_fired(id);
    EXPECT_EQ(tcp_connection_find(id), nullptr);
    EXPECT_TRUE(logged("CSTA message from 127.0.0.1:40000 not complete in time"));
}

}  // namespace

}  // namespace connection_protocols_test
