#include "tests/web/web_test_util.h"
#include "crypto/tls.h"
#include "rest/form_signin.h"
#include "util/deflate.h"
#include "core/file.h"
#include "web/http_input.h"
#include "provisioning/ftp_server.h"
#include "web/request_dispatch.h"
#include "web/request_preamble.h"
#include "web/throttling.h"
#include <csignal>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>

namespace http_input_test {

using test_log::logged;

namespace {

// ---- framing verdicts ----

TEST(http_head_verdict, framing_and_limits) {
    std::string many_headers = "GET / HTTP/1.1\r\nHost: a\r\n";
    for (int i = 0; i < 99; i++) many_headers += "X-" + std::to_string(i) + ": v\r\n";
    std::string too_many = many_headers + "X-last: v\r\n";
    struct row {
        std::string head;
        int verdict;
        int64_t body;
    } rows[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 0, 0},
        {"GET / HTTP/1.0\r\n\r\n", 0, 0},
        {"GET / HTTP/1.1\nHost: a\n\n", 0, 0},
        {"HTTP/1.1 200 OK\r\n\r\n", 0, 0},   // a status line: the dispatcher drops it
        {"GET /\r\n\r\n", 400, 0},
        {"GET\r\n\r\n", 400, 0},
        {"GET / HTTP/2.0\r\n\r\n", 400, 0},
        {"GET / FOO/1.1\r\n\r\n", 400, 0},
        {"GET  / HTTP/1.1\r\n\r\n", 400, 0},
        {"GET / HTTP/1.1 x\r\n\r\n", 400, 0},
        {std::string("GET /\0 HTTP/1.1\r\n\r\n", 20), 400, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: a\x01" "b\r\n\r\n", 400, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: a\x7f" "b\r\n\r\n", 400, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: a\tb\r\n\r\n", 0, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: a\rb\r\n\r\n", 400, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: a\r\n folded\r\n\r\n", 400, 0},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n", 0, 5},
        {"POST / HTTP/1.1\r\nHost: a\r\ncontent-length:  7 \r\n\r\n", 0, 7},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 12a\r\n\r\n", 400, 0},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: +5\r\n\r\n", 400, 0},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400, 0},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length:\r\n\r\n", 400, 0},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5, 5\r\n\r\n", 400, 0},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999\r\n\r\n", 400, 0},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 0, 5},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400, 0},
        {"POST / HTTP/1.1\r\nHost: a\r\nl: 4\r\n\r\n", 0, 4},
        {"POST / HTTP/1.1\r\nHost: a\r\nL: 3\r\n\r\n", 0, 3},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Lengthx: 5\r\nContent-Lengt: 6\r\nll: 7\r\n\r\n", 0, 0},
        {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encodin: chunked\r\n\r\n", 0, 0},
        {"POST / HTTP/1.1\r\nHost: a\r\nl: 4\r\nContent-Length: 5\r\n\r\n", 400, 0},
        {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 400, 0},
        {"POST / HTTP/1.1\r\nHost: a\r\ntransfer-encoding: identity\r\n\r\n", 400, 0},
        {many_headers + "\r\n", 0, 0},
        {too_many + "\r\n", 431, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431, 0},
        // RFC 9112 5.1: no blank or tab between a field name and its colon.
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length : 47\r\n\r\n", 400, 0},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length\t: 47\r\n\r\n", 400, 0},
        {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400, 0},
        {"GET / HTTP/1.0\r\nX-Any  : v\r\n\r\n", 400, 0},
        // RFC 9112 3.2: an HTTP/1.1 request names its host exactly once.
        {"GET / HTTP/1.1\r\n\r\n", 400, 0},
        {"GET / HTTP/1.1\r\nX-Host: a\r\n\r\n", 400, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", 400, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400, 0},
        {"GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400, 0},
        {"GET / HTTP/1.1\r\nHost:\r\n\r\n", 0, 0},
        {"GET / HTTP/1.1\r\nhOsT: a\r\n\r\n", 0, 0},
    };
    for (const row& r : rows) {
        int64_t body = -1;
        EXPECT_EQ(http_head_verdict(str(r.head.data(), int(r.head.size())), body), r.verdict) << r.head.substr(0, 60);
        if (r.verdict == 0) { EXPECT_EQ(body, r.body) << r.head.substr(0, 60); }
    }
}

// Where the caller reads chunked bodies, one Transfer-Encoding "chunked" in
// an HTTP/1.1 request without a length is taken; a length beside it, a list,
// another coding, a second such header or HTTP/1.0 is broken framing.
TEST(http_head_verdict, a_chunked_body_where_the_caller_reads_one) {
    struct row {
        const char* head;
        int verdict;
        bool chunked;
    } rows[] = {
        {"PUT / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 0, true},
        {"PUT / HTTP/1.1\r\nHost: a\r\ntransfer-encoding:  Chunked \r\n\r\n", 0, true},
        {"PUT / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n", 0, false},
        {"PUT / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 400, false},
        {"PUT / HTTP/1.1\r\nHost: a\r\nl: 0\r\nTransfer-Encoding: chunked\r\n\r\n", 400, false},
        {"PUT / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 400, false},
        {"PUT / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: identity\r\n\r\n", 400, false},
        {"PUT / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
         false},
        {"PUT / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400, false},
    };
    for (const row& r : rows) {
        int64_t body = -1;
        bool chunked = !r.chunked;
        EXPECT_EQ(http_head_verdict(str(r.head), body, &chunked), r.verdict) << r.head;
        if (r.verdict == 0) { EXPECT_EQ(chunked, r.chunked) << r.head; }
    }
}

// ---- through a connection ----

class http_input_test : public web_connection_test {
protected:
    void SetUp() override {
        web_connection_test::SetUp();
        builtin_files()[str("robots.txt")] = str("User-agent: *\nDisallow: /\n");
        builtin_files()[str("css/a.css")] = str(std::string(3000, 'c').c_str());
        builtin_files()[str("welcome.htm")] = str("<html>welcome</html>");
    }
    static int count_of(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
        return n;
    }
};

TEST_F(http_input_test, leading_line_ends_are_skipped_and_the_request_answered) {
    connect_client();
    send_text("\r\nGET /robots.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got = received();
    EXPECT_EQ(got.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("Disallow: /"), std::string::npos);
    EXPECT_EQ(connection().tcp.kind, connection_kind::http);
    EXPECT_TRUE(connection().tcp.input.empty());
}

TEST_F(http_input_test, protocol_detection) {
    struct row {
        std::string bytes;
        connection_kind kind;
        bool closed;
    } rows[] = {
        {"QLB!GET / HTTP/1.1\r\n\r\n", connection_kind::tunnel, false},
        {std::string("\0\0\0\x40" "0001<csta/>", 15), connection_kind::csta, false},
        {"a lower-case start", connection_kind::web, true},
        {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc", 9), connection_kind::web, true},
        {std::string("\x16\x03\x01\x02\x00\x01\x00\x01", 8), connection_kind::web, false},
        {"\r\n\r\n", connection_kind::web, false},
    };
    // A relay may sign in by the secret: the tunnel waits for its first frame.
    ctrl_write_setting(setting_tunnel_relay_secret, str("relay-secret"));
    for (const row& r : rows) {
        reset();
        if (client >= 0) close(client);
        connect_client();
        send_text(r.bytes);
        pass();
        tcp_connection* c = tcp_connection_find(id);
        EXPECT_EQ(c == nullptr, r.closed) << r.bytes;
        if (c) { EXPECT_EQ(c->kind, r.kind) << r.bytes; }
    }
    ctrl_write_setting(setting_tunnel_relay_secret, str());
}

TEST_F(http_input_test, pipelined_requests_are_answered_in_order) {
    connect_client();
    send_text("GET /robots.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /missing.png HTTP/1.1\r\nHost: x\r\n\r\nHEAD /css/a.css HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got = received();
    size_t first = got.find("200 Ok"), second = got.find("404 Not Found"), third = got.find("200 Ok", first + 1);
    ASSERT_NE(first, std::string::npos) << got;
    ASSERT_NE(second, std::string::npos) << got;
    ASSERT_NE(third, std::string::npos) << got;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // HEAD: the Content-Length of the file, no body after the header.
    EXPECT_NE(got.find("Content-Length: 3000\r\n", third), std::string::npos);
    EXPECT_EQ(got.find("ccc", third), std::string::npos);
}

TEST_F(http_input_test, a_body_split_over_reads_is_dispatched_once_complete) {
    connect_client();
    send_text("POST /robots.txt HTTP/1.1\r\nHost: x\r\nl: 10\r\n\r\n01234");
    EXPECT_EQ(received(2), "");
    send_text("56789");
    EXPECT_EQ(received().rfind("HTTP/1.1 200 Ok", 0), 0u);
}

TEST_F(http_input_test, continue_is_sent_once_with_the_request_version) {
    connect_client();
    send_text("POST /robots.txt HTTP/1.0\r\nExpect: 100-Continue; x=1\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(received(2), "HTTP/1.0 100 Continue\r\n\r\n");
    send_text("ab");
    EXPECT_EQ(received(2), "");
    send_text("cd");
    std::string got = received();
    EXPECT_EQ(got.rfind("HTTP/1.0 200 Ok", 0), 0u) << got;
    EXPECT_EQ(count_of(got, "100 Continue"), 0);
}

// Too large a body is refused at once, without "100 Continue", and the
// connection closes once the page is out.
TEST_F(http_input_test, an_oversized_body_gets_413_at_once_and_closes) {
    ctrl_write_setting(setting_max_tcp_length, str("1000"));
    connect_client();
    send_text("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 1048577\r\n\r\n");
    std::string got = received();
    EXPECT_EQ(got.rfind("HTTP/1.1 413 Request entity too large\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("<h1>The request was too long</h1>"), std::string::npos);
    EXPECT_EQ(got.find("100 Continue"), std::string::npos);
    EXPECT_TRUE(client_sees_close());
}

// A page's refusal by the request reader says why in its text: the limit
// passed and what admits more.
TEST_F(http_input_test, refusals_of_pages_say_why) {
    ctrl_write_setting(setting_max_tcp_length, str("1000"));
    struct row {
        std::string request;
        const char* status;
        const char* text;
    } rows[] = {
        {"POST /reg_index.htm HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(http_anonymous_body_limit + 1) +
             "\r\n\r\n",
         "HTTP/1.1 413 Request entity too large\r\n",
         "Before a sign-in a request may hold a head of 65536 bytes and a body of 65536 bytes; a larger body needs "
         "the Basic credentials of the system administrator, an administrator or a provisioned device. Sign in, "
         "then send it again."},
        {"POST /reg_index.htm HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n",
         "HTTP/1.1 413 Request entity too large\r\n",
         "A request may hold at most 1048576 bytes: the larger of the setting max_tcp_length and 1048576."},
        {"GET /reg_index.htm HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n",
         "Its request line or a header line does not follow HTTP/1.1 (RFC 9112): a control byte, a folded line, a "
         "blank before a colon, a Host missing or repeated, a Transfer-Encoding, or a Content-Length that is not "
         "one number."},
        {"GET /reg_index.htm HTTP/1.1\r\n" + std::string(70000, 'a') + ": b\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n",
         "The head of a request may hold at most 65536 bytes in 100 lines."},
    };
    for (const row& r : rows) {
        connect_client();
        send_text(r.request);
        std::string got = received();
        EXPECT_EQ(got.rfind(r.status, 0), 0u) << got;
        EXPECT_NE(got.find("<b>" + std::string(r.text) + "</b>"), std::string::npos) << got;
        EXPECT_TRUE(client_sees_close());
        close(client);
        client = -1;
    }
}

// The request reader's refusals of a REST target say why as the REST
// interface's refusals do, in JSON; a page's are the error page.
TEST_F(http_input_test, refusals_of_rest_targets_answer_json) {
    ctrl_write_setting(setting_max_tcp_length, str("1000"));
    struct row {
        std::string request;
        const char* status;
        const char* body;   // the body's end
    } rows[] = {
        {"POST /rest/domain/a.test/config HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n",
         "HTTP/1.1 413 Request entity too large\r\n", "\r\n\r\n{\"error\":\"too_large\",\"field\":\"\"}"},
        {"POST /rest/system/config?x=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 12x\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n", "\r\n\r\n{\"error\":\"malformed_request\",\"field\":\"\"}"},
        {"GET /rest/system/config HTTP/1.1\r\n" + std::string(70000, 'a') + ": b\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n",
         "\r\n\r\n{\"error\":\"header_too_large\",\"field\":\"\"}"},
        {"POST /restful HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n",
         "HTTP/1.1 413 Request entity too large\r\n", "</html>\r\n"},
    };
    for (const row& r : rows) {
        connect_client();
        send_text(r.request);
        std::string got = received();
        EXPECT_EQ(got.rfind(r.status, 0), 0u) << got;
        std::string end(r.body);
        EXPECT_TRUE(got.size() >= end.size() && got.compare(got.size() - end.size(), end.size(), end) == 0) << got;
        if (end[0] == '\r') { EXPECT_NE(got.find("Content-Type: application/json\r\n"), std::string::npos) << got; }
        EXPECT_TRUE(client_sees_close());
        close(client);
        client = -1;
    }
}

// A caller that has not signed in sends small bodies only: past
// http_anonymous_body_limit without credentials it gets 413 at the head;
// with credentials (for the handler to check) its body is admitted while the
// bodies held stay within http_body_bytes_limit, else 503 at the head, and
// what an admitted body held comes back when its connection goes.
TEST_F(http_input_test, bodies_of_callers_not_signed_in_are_bounded) {
    auto head = [](int64_t length, const char* extra) {
        return "POST /robots.txt HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n" + std::string(extra) +
               "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    connect_client();
    send_text(head(http_anonymous_body_limit + 1, ""));
    std::string got = received();
    EXPECT_EQ(got.rfind("HTTP/1.1 413 Request entity too large\r\n", 0), 0u) << got;
    EXPECT_EQ(got.find("100 Continue"), std::string::npos);
    EXPECT_TRUE(client_sees_close());

    close(client);
    connect_client();
    send_text(head(http_anonymous_body_limit, ""));
    EXPECT_EQ(received(2), "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_EQ(http_body_bytes_held(), 0);

    // Made-up credentials buy no share of the pool: 413 at the head.
    ctrl_write_setting(setting_pw_user, str("root"));
    ctrl_write_setting(setting_pw_pass, str("5ebe2294ecd0e0f08eab7690d2a6ee69"));   // MD5 of "secret"
    close(client);
    connect_client();
    send_text(head(http_anonymous_body_limit + 1, "Authorization: Basic eDp5\r\n"));
    got = received();
    EXPECT_EQ(got.rfind("HTTP/1.1 413 Request entity too large\r\n", 0), 0u) << got;
    EXPECT_EQ(http_body_bytes_held(), 0);

    // Two bodies of half the total each would be within each connection's own limit.
    ctrl_write_setting(setting_max_tcp_length, str(http_body_bytes_limit));
    close(client);
    connect_client();
    const int64_t half = http_body_bytes_limit / 2 + 1;
    send_text(head(half, "Authorization: Basic cm9vdDpzZWNyZXQ=\r\n"));
    EXPECT_EQ(received(2), "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_EQ(http_body_bytes_held(), half);
    const int held_id = id;
    const int held_client = client;
    client = -1;
    connect_client();
    send_text(head(half, "Authorization: Basic cm9vdDpzZWNyZXQ=\r\n"));
    got = received();
    EXPECT_EQ(got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << got;
    EXPECT_TRUE(client_sees_close());
    EXPECT_TRUE(test_log::logged_prefix("Request body of " + std::to_string(half) + " bytes from 127.0.0.1:"));
    EXPECT_EQ(http_body_bytes_held(), half);

    tcp_connection::remove(held_id);
    close(held_client);
    run_timers(1);
    EXPECT_EQ(tcp_connection_find(held_id), nullptr);
    EXPECT_EQ(http_body_bytes_held(), 0);
    close(client);
    connect_client();
    send_text(head(half, "Authorization: Basic cm9vdDpzZWNyZXQ=\r\n"));
    EXPECT_EQ(received(2), "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_EQ(http_body_bytes_held(), half);
    tcp_connection::remove(id);
    run_timers(1);
    EXPECT_EQ(http_body_bytes_held(), 0);
}

// The limit is the larger of 1 MiB and max_tcp_length.
TEST_F(http_input_test, body_limit_follows_the_setting) {
    connect_client();
    struct row {
        const char* setting;
        int64_t limit;
    } rows[] = {{"1000", 1048576}, {"2000000", 2000000}, {"16777216", 16777216}};
    for (const row& r : rows) {
        ctrl_write_setting(setting_max_tcp_length, str(r.setting));
        EXPECT_EQ(http_body_limit(connection()), r.limit) << r.setting;
    }
}

TEST_F(http_input_test, broken_framing_gets_400_and_close) {
    const char* cases[] = {
        "GET /\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
        "GET / HTTP/1.1\r\nHost: x\r\nX: \x01\r\n\r\n",
    };
    for (const char* text : cases) {
        reset();
        if (client >= 0) close(client);
        connect_client();
        send_text(text);
        std::string got = received();
        EXPECT_EQ(got.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << text << " -> " << got;
        EXPECT_TRUE(client_sees_close()) << text;
    }
}

TEST_F(http_input_test, an_overlong_head_gets_431_and_close) {
    connect_client();
    send_text("GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(66000, 'a'));
    std::string got = received(20);
    EXPECT_EQ(got.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << got.substr(0, 80);
    EXPECT_TRUE(client_sees_close());
}

// A head must be complete 10 s after its first byte, however it trickles.
TEST_F(http_input_test, a_slow_head_gets_408) {
    connect_client();
    send_text("GET / HT");
    pass();
    run_timers(6);
    send_text("T");
    pass();
    EXPECT_NE(tcp_connection_find(id), nullptr);
    run_timers(10.5);
    std::string got = received();
    EXPECT_EQ(got.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << got;
    EXPECT_TRUE(client_sees_close());
}

// The protocols that read their own input and a relay before its sign-in are
// held to the same deadline: a CSTA frame, an LDAP message or an FTP command
// line begun and not ended 10 s after its first byte, or a relay that sent
// no first frame, closes the connection; a whole line ends the deadline.
TEST_F(http_input_test, a_message_of_the_other_protocols_that_never_ends_ends_the_connection) {
    struct row {
        connection_kind listener;
        std::string whole, cut;
        const char* name;
    } rows[] = {
        {connection_kind::web, "", std::string("\0\0\0\x40" "0001<?xml", 13), "CSTA"},
        {connection_kind::ldap, "", std::string("\x30\x82\x01\x00\x02\x01", 6), "LDAP"},
        {connection_kind::ftp, "USER phone\r\n", "PA", "FTP"},
        {connection_kind::web, "", "QLB!", "Tunnel"},
    };
    // A relay may sign in by the secret: the tunnel waits for its first frame.
    ctrl_write_setting(setting_tunnel_relay_secret, str("relay-secret"));
    for (const row& r : rows) {
        reset();
        log_clear();
        log_limit_clear();   // each row's client is 127.0.0.1, whose line of a row would hold back the next
        if (client >= 0) close(client);
        connect_client(r.listener);
        if (!r.whole.empty()) {
            send_text(r.whole);
            received();
            run_timers(10.5);
            ASSERT_NE(tcp_connection_find(id), nullptr) << r.name;
        }
        send_text(r.cut);
        pass();
        run_timers(6);
        ASSERT_NE(tcp_connection_find(id), nullptr) << r.name;
        run_timers(10.5);
        EXPECT_TRUE(client_sees_close()) << r.name;
        EXPECT_EQ(tcp_connection_find(id), nullptr) << r.name;
        EXPECT_TRUE(test_log::logged_prefix(std::string(r.name) + " message from 127.0.0.1:")) << r.name;
    }
    ctrl_write_setting(setting_tunnel_relay_secret, str());
}

// A client that has not signed in holds what the messages of its protocol
// need, on each kind of the shared ports as the areas register them: an LDAP
// message, an FTP command line or a relay's first frame past its kind's bound
// closes the connection with a line; blank lines before any request meet 413;
// a message within the bound stays, counted among what all such connections
// hold; a body that credentials at its head admitted holds past the bound and
// is not counted.
TEST_F(http_input_test, a_client_not_signed_in_holds_what_its_messages_need) {
    const std::string ldap_opening("\x30\x84\x7f\xff\xff\xff", 6);
    const std::string relay_opening("QLB!\x08\xff\xff\xff", 8);
    enum outcome { kept, closed, refused };
    struct row {
        const char* what;
        connection_kind listener;
        std::string bytes;
        int most;
        outcome end;
    } rows[] = {
        {"an LDAP message past 64 KiB", connection_kind::ldap, ldap_opening + std::string(65536, 'x'), 65536, closed},
        {"an LDAP message begun", connection_kind::ldap, ldap_opening + std::string(60000, 'x'), 65536, kept},
        {"an FTP command line past 4 KiB", connection_kind::ftp, "USER " + std::string(4096, 'a'), 4096, closed},
        {"a relay's first frame past 4 KiB", connection_kind::web, relay_opening + std::string(4096, 's'), 4096, closed},
        {"blank lines past 64 KiB", connection_kind::web, std::string(66000, '\n'), 65536, refused},
        {"a small body begun", connection_kind::web,
         "POST /robots.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n\r\n" + std::string(65535, 'b'), 0, kept},
    };
    ctrl_write_setting(setting_tunnel_relay_secret, str("relay-secret"));
    for (const row& r : rows) {
        reset();
        log_clear();
        log_limit_clear();
        if (client >= 0) close(client);
        connect_client(r.listener);
        send_text(r.bytes);
        std::string got = received(10);
        std::string line;
        for (const std::string& t : test_log::texts())
            if (t.rfind("Connection " + std::to_string(id) + " from 127.0.0.1:", 0) == 0) line = t;
        std::string need = "before a sign-in, more than its messages need (" + std::to_string(r.most) + ")";
        EXPECT_EQ(!line.empty() && line.find(need) != std::string::npos, r.end != kept) << r.what << ": " << line;
        tcp_connection* c = tcp_connection_find(id);
        if (r.end == kept) {
            ASSERT_NE(c, nullptr) << r.what;
            EXPECT_EQ(c->stranger_held, int(r.bytes.size())) << r.what;
            EXPECT_EQ(tcp_connections_stranger_held(), int(r.bytes.size())) << r.what;
        } else if (r.end == refused) {
            EXPECT_EQ(got.rfind("HTTP/1.1 413 Request entity too large\r\n", 0), 0u) << r.what << ": " << got;
        } else {
            EXPECT_TRUE(client_sees_close()) << r.what;
            EXPECT_EQ(tcp_connection_find(id), nullptr) << r.what;
        }
    }
    ctrl_write_setting(setting_tunnel_relay_secret, str());

    reset();
    ctrl_write_setting(setting_pw_user, str("root"));
    ctrl_write_setting(setting_pw_pass, str("5ebe2294ecd0e0f08eab7690d2a6ee69"));   // MD5 of "secret"
    if (client >= 0) close(client);
    connect_client();
    send_text("POST /robots.txt HTTP/1.1\r\nHost: x\r\nAuthorization: Basic cm9vdDpzZWNyZXQ=\r\n"
              "Content-Length: 300000\r\n\r\n" + std::string(200000, 'b'));
    received(10);
    ASSERT_NE(tcp_connection_find(id), nullptr);
    EXPECT_GT(tcp_connection_find(id)->input.length(), http_stranger_input_most);
    EXPECT_EQ(tcp_connections_stranger_held(), 0);
}

// A body must bring 1 KiB per 10 s.
TEST_F(http_input_test, a_slow_body_gets_408) {
    connect_client();
    send_text("POST /robots.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(1500, 'b'));
    pass();
    run_timers(10.5);
    EXPECT_NE(tcp_connection_find(id), nullptr);   // 1500 bytes came in the first period
    send_text(std::string(100, 'b'));
    pass();
    run_timers(21);
    std::string got = received();
    EXPECT_EQ(got.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << got;
}

// A throttled connection answers nothing until it resumes; then its replies
// leave in order.
TEST_F(http_input_test, a_throttled_connection_dispatches_nothing_until_resumed) {
    connect_client();
    slowdown(connection(), 5);
    send_text("GET /robots.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /missing.png HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(received(3), "");
    EXPECT_EQ(connection().replies, 0u);
    run_timers(5.5);
    std::string got = received();
    size_t ok = got.find("200 Ok"), missing = got.find("404 Not Found");
    ASSERT_NE(ok, std::string::npos) << got;
    ASSERT_NE(missing, std::string::npos) << got;
    EXPECT_LT(ok, missing);
}

// The redirect of a missing page leaves after a second.
TEST_F(http_input_test, a_missing_page_is_redirected_after_a_second) {
    connect_client();
    send_text("GET /missing.htm HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(received(2), "");
    run_timers(1.1);
    std::string got = received();
    EXPECT_EQ(got.rfind("HTTP/1.1 302 Moved Temporarily\r\nLocation: /welcome.htm\r\n", 0), 0u) << got;
}

// A REST handler that answers later, as the tenant backup's job and a
// script's reply do: it keeps the connection's id and sends nothing now.
int owed_connection = 0;
void answer_later(http_request& c, const str&, const str&, const str&, const str&, const str&, const str&) {
    owed_connection = c.id;
}

// That later reply reaches a client that asked to close after its request
// (Connection: close, HTTP/1.0): the connection closes once the reply is
// out, not before; a request sent behind it waits for it.
TEST_F(http_input_test, a_later_reply_reaches_a_client_that_asked_to_close) {
    const char* cases[] = {"GET /rest/later HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                           "GET /rest/later HTTP/1.0\r\n\r\n"};
    rest_dispatch.provide(answer_later);
    for (const char* text : cases) {
        reset();
        if (client >= 0) close(client);
        connect_client();
        owed_connection = 0;
        send_text(text);
        EXPECT_EQ(received(2), "") << text;
        ASSERT_NE(owed_connection, 0) << text;
        EXPECT_FALSE(client_sees_close()) << text;
        http_request_reply_by_id(owed_connection, 200, str("Ok"), str("text/plain"), str("later"));
        std::string got = received();
        EXPECT_NE(got.find(" 200 Ok\r\n"), std::string::npos) << text << got;
        EXPECT_NE(got.find("later"), std::string::npos) << text << got;
        EXPECT_TRUE(client_sees_close()) << text;
    }
    rest_dispatch.provide(nullptr);
}

// The route that takes its bodies into a file, for root's Basic credentials
// (the interface that registers such a route judges the caller), and what
// its handler found.
int64_t spooled_limit(http_request& c, const str& method, const str& target, const str& head) {
    return method == "PUT" && target.starts_with("/rest/spooled") &&
                   c.headers.value(head, "Authorization") == "Basic cm9vdDpzZWNyZXQ="
               ? 8 << 20
               : 0;
}
std::string spooled_body, spooled_file;
// The bodies in their folder, going to their files or left there.
size_t spool_files() {
    std::vector<dir_entry> list;
    list_directory(list, str(http_body_spool_folder));
    return list.size();
}
void take_spooled(http_request& c, const str&, const str&, const str&, const str&, const str& body, const str&) {
    spooled_file = s(c.body_file);
    spooled_body = c.body_file.empty() ? s(body) : s(load_file(c.body_file));
    EXPECT_EQ(c.body_file_size, int64_t(spooled_body.size()));
    c.send_reply(200, str("Ok"), str("text/plain"), str("taken"));
}

// A body of such a route goes to a file as it arrives, from a system
// administrator (Basic credentials or a session) only: the connection never
// holds it whole, the handler reads it from the file, and the file goes once
// the request is answered. Anyone else keeps the route's own limit, a body
// past the route's limit for a file is refused at its head, and a body cut
// off by the client leaves no file.
TEST_F(http_input_test, bodies_of_a_route_that_takes_files_go_to_a_file) {
    http_route_spooled_body_limit.provide(spooled_limit);
    rest_dispatch.provide(take_spooled);
    const std::string root = "Authorization: Basic cm9vdDpzZWNyZXQ=\r\n";
    auto head = [](int64_t length, const std::string& extra) {
        return "PUT /rest/spooled/a?x=1 HTTP/1.1\r\nHost: x\r\n" + extra +
               "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    std::string body(3 << 20, 'b');
    for (size_t i = 0; i < body.size(); i += 4093) body[i] = char('a' + i % 26);
    connect_client();
    send_text(head(int64_t(body.size()), root));
    int64_t held = 0;
    for (size_t at = 0; at < body.size(); at += 65536) {
        send_text(body.substr(at, 65536));
        pass(50);
        if (tcp_connection* c = tcp_connection_find(id)) held = std::max<int64_t>(held, c->input.length());
    }
    // What the socket still holds comes in over more passes.
    for (int i = 0; i < 1000 && spooled_file.empty() && tcp_connection_find(id); i++) {
        pass(50);
        if (tcp_connection* c = tcp_connection_find(id)) held = std::max<int64_t>(held, c->input.length());
    }
    std::string got = received();
    EXPECT_EQ(got.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << got.substr(0, 400);
    EXPECT_EQ(spooled_body.size(), body.size());
    EXPECT_TRUE(spooled_body == body);
    EXPECT_EQ(spooled_file.rfind(std::string(http_body_spool_folder) + "/", 0), 0u) << spooled_file;
    EXPECT_LE(held, 1 << 20) << "the input held the body";
    EXPECT_FALSE(path_exists(str(spooled_file.c_str()))) << "the file goes with the request";

    // Without credentials, the route's own limit, at the head.
    close(client);
    connect_client();
    send_text(head(int64_t(body.size()), ""));
    got = received();
    EXPECT_EQ(got.rfind("HTTP/1.1 413 ", 0), 0u) << got.substr(0, 200);
    // Past the limit of the route's file.
    close(client);
    connect_client();
    send_text(head(int64_t(9) << 20, root));
    got = received();
    EXPECT_EQ(got.rfind("HTTP/1.1 413 ", 0), 0u) << got.substr(0, 200);
    EXPECT_NE(got.find("{\"error\":\"too_large\",\"field\":\"\"}"), std::string::npos) << got;
    // Cut off by the client: the file goes with the connection.
    close(client);
    connect_client();
    send_text(head(int64_t(body.size()), root) + body.substr(0, 100000));
    pass(50);
    pass(50);
    EXPECT_EQ(spool_files(), 1u) << "the body going to its file";
    close(client);
    client = -1;
    for (int i = 0; i < 10 && tcp_connection_find(id); i++) pass(50);
    run_timers(1);
    EXPECT_EQ(spool_files(), 0u);
    // A body its file cannot hold (the limit of a file's size stands for a
    // full disk): 507 with the REST body the route's callers read, though
    // the input holds no head by then, and no file left.
    connect_client();
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 1 << 20;
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    send_text(head(int64_t(body.size()), root));
    got.clear();
    for (size_t at = 0; at < body.size() && got.empty(); at += 65536) {
        // The server closes once it refused: what is still sent may find no one.
        if (send(client, body.data() + at, 65536, MSG_NOSIGNAL) <= 0) break;
        pass(50);
        got = received(1);
    }
    if (got.empty()) got = received();
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(got.rfind("HTTP/1.1 507 ", 0), 0u) << got.substr(0, 200);
    EXPECT_NE(got.find("{\"error\":\"not_stored\""), std::string::npos) << got;
    close(client);
    client = -1;
    for (int i = 0; i < 10 && tcp_connection_find(id); i++) pass(50);
    EXPECT_EQ(spool_files(), 0u);
    rest_dispatch.provide(nullptr);
    http_route_spooled_body_limit.provide(nullptr);
}

// A chunked body (Transfer-Encoding: chunked, what curl sends from a pipe)
// of such a route goes to the file as well, in whatever pieces it arrives:
// chunk sizes in either case with extensions, a trailer, a request behind
// it on the connection. Where no file takes it (another route, a caller the
// route does not take) it is answered 411, a chunk that is not one 400, a
// body past the route's limit 413 at the chunk that passes it; none leaves a
// file.
TEST_F(http_input_test, chunked_bodies_of_a_route_that_takes_files_go_to_a_file) {
    http_route_spooled_body_limit.provide(spooled_limit);
    rest_dispatch.provide(take_spooled);
    const std::string root = "Authorization: Basic cm9vdDpzZWNyZXQ=\r\n";
    auto head = [](const char* target, const std::string& extra) {
        return std::string("PUT ") + target + " HTTP/1.1\r\nHost: x\r\n" + extra +
               "Transfer-Encoding: chunked\r\n\r\n";
    };
    std::string body(1 << 20, 'c');
    for (size_t i = 0; i < body.size(); i += 997) body[i] = char('a' + i % 26);
    std::string wire;
    char line[64];
    size_t sizes[] = {1, 4095, 65536, 300000};
    for (size_t at = 0, k = 0; at < body.size(); k++) {
        size_t n = std::min(sizes[k % 4], body.size() - at);
        snprintf(line, sizeof line, k % 2 ? "%zX;name=value\r\n" : "%zx\r\n", n);
        wire += line + body.substr(at, n) + "\r\n";
        at += n;
    }
    wire += "0\r\nX-Trailer: t\r\n\r\nGET /robots.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    connect_client();
    send_text(head("/rest/spooled/a", root));
    for (size_t at = 0; at < wire.size(); at += 7777) {
        send_text(wire.substr(at, 7777));
        pass(50);
    }
    for (int i = 0; i < 1000 && spooled_file.empty() && tcp_connection_find(id); i++) pass(50);
    std::string got = received();
    EXPECT_EQ(got.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << got.substr(0, 400);
    EXPECT_NE(got.find("taken"), std::string::npos) << got.substr(0, 400);
    EXPECT_NE(got.find("Disallow: /"), std::string::npos) << "the request behind it: " << got.substr(0, 600);
    EXPECT_EQ(spooled_body.size(), body.size());
    EXPECT_TRUE(spooled_body == body);
    EXPECT_EQ(spooled_file.rfind(std::string(http_body_spool_folder) + "/", 0), 0u) << spooled_file;
    EXPECT_EQ(spool_files(), 0u) << "the file goes with the request";

    struct refusal {
        const char* target;
        std::string extra, body, status, code;
    } refusals[] = {
        {"/rest/other", root, "5\r\nhello\r\n0\r\n\r\n", "411 ", "length_required"},
        {"/rest/spooled/a", "", "5\r\nhello\r\n0\r\n\r\n", "411 ", "length_required"},
        {"/rest/spooled/a", root, "5\r\nhello\r\nzz\r\n", "400 ", "malformed_request"},
        {"/rest/spooled/a", root, "5\r\nhelloXY0\r\n\r\n", "400 ", "malformed_request"},
        {"/rest/spooled/a", root, "5" + std::string(5000, ' ') + "\r\nhello", "400 ", "malformed_request"},
        {"/rest/spooled/a", root, "10\r\n0123456789abcdef\r\n800000\r\n", "413 ", "too_large"},
    };
    for (const refusal& r : refusals) {
        spooled_file.clear();
        close(client);
        connect_client();
        send_text(head(r.target, r.extra) + r.body);
        got = received();
        EXPECT_EQ(got.rfind("HTTP/1.1 " + r.status, 0), 0u) << r.target << " " << r.body.substr(0, 40) << ": "
                                                             << got.substr(0, 200);
        EXPECT_NE(got.find("{\"error\":\"" + r.code + "\""), std::string::npos) << got;
        EXPECT_TRUE(spooled_file.empty()) << "no handler took it";
        EXPECT_TRUE(client_sees_close());
        for (int i = 0; i < 10 && tcp_connection_find(id); i++) pass(50);
        EXPECT_EQ(spool_files(), 0u) << r.body.substr(0, 40);
    }
    rest_dispatch.provide(nullptr);
    http_route_spooled_body_limit.provide(nullptr);
}

// Without web files (no program data file was read) a page answers 503 with
// the error page, with or without a session, and never a redirect: the start
// page a redirect names is not there either.
TEST_F(http_input_test, without_web_files_pages_answer_503_and_never_redirect) {
    // A page that is not open to visitors is the login form's, as the daemon has it.
    login_form_stage.provide(login_form_sign_in);
    str none_key = web_session_new_key(), root_key = web_session_new_key();
    struct row {
        const char* path;
        const str* session;
    } rows[] = {
        {"/welcome.htm", nullptr}, {"/", nullptr},           {"/missing.htm", nullptr},     {"/robots.txt", nullptr},
        {"/img/a.png", nullptr},   {"/welcome.htm", &none_key}, {"/index.htm", &none_key}, {"/css/a.css", &none_key},
        {"/index.htm", &root_key},
    };
    for (const row& r : rows) {
        reset();
        builtin_files().clear();
        if (client >= 0) close(client);
        connect_client();
        web_session none, root;
        root.level = session_level_root;
        connection().start_session(none, none_key);
        connection().start_session(root, root_key);
        connection().session_id.clear();
        std::string cookie = r.session ? "Cookie: session=" + s(*r.session) + "\r\n" : "";
        send_text(std::string("GET ") + r.path + " HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n");
        std::string got = received(2);
        run_timers(1.1);   // a redirect would leave a second late
        got += received();
        EXPECT_EQ(got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << r.path << ": " << got.substr(0, 80);
        EXPECT_NE(got.find("The web pages are not available"), std::string::npos) << r.path;
        EXPECT_EQ(got.find("Location:"), std::string::npos) << r.path;
    }
    login_form_stage.provide(nullptr);
}

// The site's root goes to the start page; a start page that is not there
// while other web files are is not sent back to itself.
TEST_F(http_input_test, the_start_page_is_redirected_to_only_from_elsewhere) {
    struct row {
        const char* path;
        bool start_page;
        const char* status_line;
    } rows[] = {
        {"/", true, "HTTP/1.1 302 Moved Temporarily\r\nLocation: /welcome.htm\r\n"},
        {"/", false, "HTTP/1.1 302 Moved Temporarily\r\nLocation: /welcome.htm\r\n"},
        {"/welcome.htm", false, "HTTP/1.1 404 Not Found\r\n"},
        {"/welcome.htm", true, "HTTP/1.1 200 Ok\r\n"},
    };
    for (const row& r : rows) {
        reset();
        if (client >= 0) close(client);
        if (r.start_page) builtin_files()[str("welcome.htm")] = str("<html>welcome</html>");
        else builtin_files().erase(str("welcome.htm"));
        connect_client();
        send_text(std::string("GET ") + r.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::string got = received(2);
        run_timers(1.1);   // a redirect leaves a second late
        got += received();
        EXPECT_EQ(got.rfind(r.status_line, 0), 0u) << r.path << " " << r.start_page << ": " << got.substr(0, 80);
        if (std::string(r.status_line).find("302") == std::string::npos) {
            EXPECT_EQ(got.find("Location:"), std::string::npos) << r.path;
        }
    }
}

// A reply that the rate limit holds keeps the later replies behind it.
TEST_F(http_input_test, replies_keep_request_order_under_the_rate_limit) {
    ctrl_write_setting(setting_rest_rate_limit, str("300"));
    connect_client();
    http_request& c = connection();
    c.version = str("HTTP/1.1");
    c.rate_limit_key = str("/rest/x");
    c.send_reply(200, str("Ok"), str("text/plain"), str("first"));
    c.send_reply(200, str("Ok"), str("text/plain"), str("second"));
    c.send_bare_reply(200, str("Ok"), str("text/plain"), str("third"));
    std::string got = received(2);
    EXPECT_NE(got.find("first"), std::string::npos);
    EXPECT_EQ(got.find("second"), std::string::npos);
    EXPECT_EQ(got.find("third"), std::string::npos);
    EXPECT_EQ(delayed_reply_count(), 1);
    run_timers(0.4);
    got = received(2);
    size_t second = got.find("second"), third = got.find("third");
    ASSERT_NE(second, std::string::npos) << got;
    ASSERT_NE(third, std::string::npos) << got;
    EXPECT_LT(second, third);
}

TEST_F(http_input_test, connection_close_and_old_protocols_close_after_the_reply) {
    const char* cases[] = {"GET /robots.txt HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, Close\r\n\r\n",
                           "GET /robots.txt HTTP/1.0\r\n\r\n"};
    for (const char* text : cases) {
        reset();
        if (client >= 0) close(client);
        connect_client();
        send_text(text);
        EXPECT_NE(received().find("200 Ok"), std::string::npos) << text;
        EXPECT_TRUE(client_sees_close()) << text;
    }
}

TEST_F(http_input_test, deflate_when_accepted) {
    connect_client();
    send_text("GET /robots.txt HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip, deflate\r\n\r\n");
    std::string got = received();
    size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(got.find("Content-Encoding: deflate\r\n"), std::string::npos) << got;
    inflater inf;
    std::string body = got.substr(end + 4);
    EXPECT_EQ(s(inf.inflate(str(body.data(), int(body.size())))), "User-agent: *\nDisallow: /\n");
    // Neither a coding the server does not make nor no Accept-Encoding at
    // all keeps the deflate of the request before.
    for (const char* next : {"GET /robots.txt HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n",
                             "GET /robots.txt HTTP/1.1\r\nHost: x\r\nAccept-Encoding: deflate\r\n\r\n",
                             "GET /robots.txt HTTP/1.1\r\nHost: x\r\n\r\n"}) {
        send_text(next);
        got = received();
        bool deflated = std::string(next).find("deflate") != std::string::npos;
        EXPECT_EQ(got.find("Content-Encoding") != std::string::npos, deflated) << next;
        if (!deflated) { EXPECT_NE(got.find("Disallow: /"), std::string::npos); }
    }
}

void throw_at_once(http_request&, const request_view&) { throw std::runtime_error("handler failed"); }

void reply_then_throw(http_request& c, const request_view&) {
    c.send_error_page(404, str("Not Found"), str("x"), str());
    throw std::runtime_error("handler failed late");
}

// A handler exception with nothing sent is answered 500; after a reply nothing more goes.
TEST_F(http_input_test, a_failing_handler_gets_500_only_when_nothing_was_sent) {
    connect_client();
    http_request& c = connection();
    c.version = str("HTTP/1.1");
    request_view v = request_view_of(str("GET /x HTTP/1.1\r\n\r\n"));
    dispatch_guarded(c, v, throw_at_once);
    std::string got = received(2);
    EXPECT_EQ(got.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << got;
    dispatch_guarded(c, v, reply_then_throw);
    got = received(2);
    EXPECT_EQ(got.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << got;
    EXPECT_EQ(got.find("500"), std::string::npos);
    EXPECT_TRUE(logged("Request handler threw exception"));
}

// TLS bytes are never read as plain: plain HTTP to a TLS port gets no HTTP
// reply, and the connection ends.
TEST_F(http_input_test, plain_text_on_a_tls_port_is_never_served) {
    ASSERT_TRUE(listen_port_open(0, str(), connection_kind::web, true, "HTTPS"));
    listen_port_entry& e = listen_ports().back();
    client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(e.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    pollfd p{e.listener.descriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    accept_pending_connection(e);
    for (int b = 0; b < tcp_connection_buckets; b++)
        for (const auto& [key, c] : tcp_connection_bucket(b)) id = c.id;
    ASSERT_NE(connection().tcp.tls_session, nullptr);
    send_text("GET /robots.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got = received();
    EXPECT_EQ(got.find("HTTP/1.1"), std::string::npos) << got;
    EXPECT_EQ(got.find("Disallow"), std::string::npos);
    // Read as a TLS record, the text announces 0x202F bytes; once they are
    // there the record is refused and the connection ends.
    send_text(std::string(8300, 'x'));
    got = received();
    EXPECT_EQ(got.find("HTTP/1.1"), std::string::npos) << got;
    EXPECT_TRUE(client_sees_close());
}

}  // namespace

}  // namespace http_input_test
