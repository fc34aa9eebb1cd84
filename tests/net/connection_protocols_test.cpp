// The table of protocols on the connections of the shared ports, with
// stand-in entries: a marker is looked for before any recogniser, blanks and
// line ends before the first byte tell nothing, a protocol that cannot tell
// yet keeps the connection waiting, and first bytes no protocol takes end it;
// the kind told is the one whose input runs, counted as its entry says; a
// kind has one entry, and what the table does differently by kind follows
// the kind's entry, whatever the kind.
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
        connection_protocol_register(connection_kind::web, {.told_by_first_bytes = true});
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
    connection_protocol_withdraw(connection_kind::csta);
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

// A kind's entry is registered once: a second one is refused with a line and
// the first stays, until it is withdrawn.
TEST_F(connection_protocols_test, a_second_entry_for_a_kind_is_refused) {
    log_clear();
    EXPECT_FALSE(connection_protocol_register(connection_kind::csta, {.name = "other", .input = take_input}));
    EXPECT_TRUE(logged("Connection kind " + std::to_string(int(connection_kind::csta)) +
                       " has its protocol already: the second registration is refused"));
    EXPECT_STREQ(connection_protocol_of(connection_kind::csta).name, "CSTA");
    EXPECT_EQ(connection_protocol_of(connection_kind::csta).recognise, &framed);
    // An empty entry is an entry too.
    EXPECT_FALSE(connection_protocol_register(connection_kind::web, {}));
    EXPECT_TRUE(connection_protocol_of(connection_kind::web).told_by_first_bytes);
    connection_protocol_withdraw(connection_kind::csta);
    EXPECT_EQ(connection_protocol_of(connection_kind::csta).name, nullptr);
    EXPECT_TRUE(connection_protocol_register(connection_kind::csta, {.name = "other"}));
    EXPECT_STREQ(connection_protocol_of(connection_kind::csta).name, "other");
}

// The table asks the kind's entry, not the kind: any kind whose entry says so
// is told by its first bytes, drops input once it is to close, has its
// output wait for the pre-poll hook, or is ended by timers of its own; a kind
// without the field is not.
TEST_F(connection_protocols_test, what_differs_by_kind_is_the_entry_s) {
    connection_protocol_register(connection_kind::ftp, {.told_by_first_bytes = true});
    connection_protocol_register(connection_kind::ldap, {.input_dropped_when_closing = true, .own_timers = true,
                                                         .input = take_input});
    connection_protocol_register(connection_kind::sip, {.sends_deferred = true, .input = take_input});

    tcp_connection& told = web_port_connection();
    told.kind = connection_kind::ftp;
    on_input(told, str("QLB!frames"), scheduler_now());
    EXPECT_EQ(told.kind, connection_kind::tunnel);
    tcp_connection& kept = web_port_connection();
    kept.kind = connection_kind::sip;
    on_input(kept, str("QLB!sip"), scheduler_now());
    EXPECT_EQ(kept.kind, connection_kind::sip);
    EXPECT_EQ(inputs, (std::vector<std::string>{"frames", "QLB!sip"}));

    tcp_connection& closing = web_port_connection();
    closing.kind = connection_kind::ldap;
    closing.close_when_done = 1;
    on_input(closing, str("more"), scheduler_now());
    EXPECT_TRUE(closing.input.empty());
    kept.close_when_done = 1;
    on_input(kept, str("more"), scheduler_now());
    EXPECT_EQ(inputs.back(), "more");

    closing.remove_after(1000, true);
    EXPECT_FALSE(closing.idle_timer.is_armed());
    kept.remove_after(1000, true);
    EXPECT_TRUE(kept.idle_timer.is_armed());

    EXPECT_TRUE(kept.send(str("deferred")));
    EXPECT_TRUE(kept.send_deferred);
    EXPECT_TRUE(closing.send(str("at once")));
    EXPECT_FALSE(closing.send_deferred);
}

}  // namespace

}  // namespace connection_protocols_test
