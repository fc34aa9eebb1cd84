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

// Input a stand-in protocol leaves where it is: a message begun, not ended.
void keep_input(tcp_connection&, usec_time) {}

bool admitted = false;
bool admit(const tcp_connection&) { return admitted; }

str filler(int bytes) { return str(std::string(size_t(bytes), 'x').data(), bytes); }

// What a connection nobody vouches for holds after a pass is bounded by its
// kind's entry: within the bound it stays, beyond it a protocol with a name
// closes the connection and one without refuses the input as over the limit;
// a connection vouched for, or whose message its protocol admitted at its
// head, keeps what the limit of every connection lets it and counts nothing
// against the connections nobody vouches for.
TEST_F(connection_protocols_test, a_stranger_holds_what_its_messages_need) {
    connection_protocol_register(connection_kind::ldap,
                                 {.name = "LDAP", .stranger_input_most = 100, .input = keep_input});
    connection_protocol_register(connection_kind::ftp, {.stranger_input_most = 100, .input = keep_input});
    connection_protocol_withdraw(connection_kind::http);
    connection_protocol_register(connection_kind::http,
                                 {.stranger_input_most = 100, .input_admitted = admit, .input = keep_input});
    struct row {
        const char* what;
        connection_kind kind;
        int bytes;
        bool vouched, admitted;
        bool closed, refused;
        int counted;
    } rows[] = {
        {"within the bound", connection_kind::ldap, 100, false, false, false, false, 100},
        {"beyond it, with a name", connection_kind::ldap, 101, false, false, true, false, 0},
        {"beyond it, without a name", connection_kind::ftp, 101, false, false, false, true, 0},
        {"vouched for", connection_kind::ldap, 5000, true, false, false, false, 0},
        {"admitted at its head", connection_kind::http, 5000, false, true, false, false, 0},
        {"not admitted", connection_kind::http, 5000, false, false, false, true, 0},
    };
    for (const row& r : rows) {
        log_clear();
        log_limit_clear();
        tcp_connection& c = web_port_connection();
        int id = c.id;
        c.kind = r.kind;
        c.authorised_noted = r.vouched;
        admitted = r.admitted;
        on_input(c, filler(r.bytes), scheduler_now());
        tcp_connection* left = tcp_connection_find(id);
        EXPECT_EQ(left == nullptr, r.closed) << r.what;
        EXPECT_EQ(tcp_connections_stranger_held(), r.counted) << r.what;
        bool line = logged("Connection " + std::to_string(id) + " from 127.0.0.1:40000 refused: it holds " +
                           std::to_string(r.bytes) + " bytes before a sign-in, more than its messages need (100)");
        EXPECT_EQ(line, r.closed || r.refused) << r.what;
        if (!left) continue;
        EXPECT_EQ(left->input_refused, r.refused) << r.what;
        EXPECT_EQ(left->input.empty(), r.refused) << r.what;
        tcp_connection_erase(id);
        EXPECT_EQ(tcp_connections_stranger_held(), 0) << r.what;
    }
}

// What all connections nobody vouches for hold together is bounded: past it
// the one holding the most is refused, the one whose message began last
// among equal ones: it drops its input at once and closes once its output is
// out (it may be another connection than the one read); a message taken
// whole, a connection vouched for or one that left the table counts no more.
TEST_F(connection_protocols_test, strangers_together_hold_a_budget) {
    connection_protocol_register(connection_kind::ldap, {.name = "LDAP", .input = keep_input});
    const int mib = 1 << 20;
    auto holding = [](int bytes, bool vouched = false) {
        tcp_connection& c = web_port_connection();
        c.kind = connection_kind::ldap;
        c.authorised_noted = vouched;
        int id = c.id;
        on_input(c, filler(bytes), scheduler_now());
        return id;
    };
    int a = holding(3 * mib);
    int b = holding(4 * mib);
    holding(3 * mib, true);
    EXPECT_EQ(tcp_connections_stranger_held(), 7 * mib);
    log_clear();
    auto refused = [](int id) {
        tcp_connection* k = tcp_connection_find(id);
        return k && k->input.empty() && k->input_refused && k->close_when_done && k->stranger_held == 0;
    };
    int c = holding(2 * mib);
    EXPECT_TRUE(refused(b));
    EXPECT_TRUE(logged("Connection " + std::to_string(b) +
                       " from 127.0.0.1:40000 refused: connections not signed in hold 9437184 bytes, more than 8388608"));
    EXPECT_EQ(tcp_connections_stranger_held(), 5 * mib);

    // Two of the most: the later goes.
    int d = holding(3 * mib);
    EXPECT_EQ(tcp_connections_stranger_held(), 8 * mib);
    tcp_connection_find(d)->request_began = usec_time(tcp_connection_find(a)->request_began.value() + 1);
    holding(1);
    EXPECT_TRUE(refused(d));
    EXPECT_FALSE(refused(a));
    EXPECT_EQ(tcp_connections_stranger_held(), 5 * mib + 1);

    // The rest of a message arrives and is taken: nothing held, nothing counted.
    tcp_connection& whole = *tcp_connection_find(c);
    whole.kind = connection_kind::http;
    on_input(whole, str("y"), scheduler_now());
    EXPECT_TRUE(whole.input.empty());
    EXPECT_EQ(tcp_connections_stranger_held(), 3 * mib + 1);
    tcp_connection_erase(a);
    EXPECT_EQ(tcp_connections_stranger_held(), 1);
    // Past it by the connection just read: that one goes at once.
    int e = holding(8 * mib);
    EXPECT_EQ(tcp_connection_find(e), nullptr);
    EXPECT_EQ(tcp_connections_stranger_held(), 1);
}

}  // namespace

}  // namespace connection_protocols_test
