// The HTTP client's texts (URLs, request texts, responses, header lists) and
// its queues: what a request record becomes on the wire and in the log, how
// responses are cut from received bytes, and how requests are queued, counted,
// refused and answered without a server.
#include "clients/webclient.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/loopback.h"
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace webclient_test {

namespace {

// Copies by length, not up to a NUL, so text with a zero byte compares whole. Its counterpart t()
// passes the length too, which the "a\0b" case of is_printable_text needs.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str t(const std::string& v) { return str(v.data(), int(v.size())); }

// The time the code under test sees once the fixture installs fake_clock. It stands still unless a
// test moves it, so no time-out can come due during serve().
usec_time fake_now;
usec_time fake_clock() { return fake_now; }

// Keeps just the last code for an arg, so a second answer would overwrite the first unseen; order
// shows repeats. Checks that no answer came use count(), because answers["x"] would insert a 0 for
// an absent key.
std::map<std::string, int> answers;   // arg -> code
std::vector<std::string> order;

// The callback handed to the requests. It writes one line per answer, such as "ctx /x 500" for an
// empty host, where nothing stands between the blank and the path.
void record(const str& arg, const str& host, const str& path, int code, const str&, const http_headers&) {
    answers[s(arg)] = code;
    order.push_back(s(arg) + " " + s(host) + s(path) + " " + std::to_string(code));
}

// Serves the client's sockets while anything is ready.
void serve(int rounds = 100) {
    // The poll set is built anew in each round, since serving one round may open, close or change
    // the sockets to watch. The wait is up to 100 ms of real time, and the first round with
    // nothing ready ends the loop, so rounds is an upper limit and not a fixed count.
    for (int i = 0; i < rounds; i++) {
        poll_set set;
        descriptor_table_poll_add(set, group_bit(service_group::webclient));
        if (set.wait(100) > 0) descriptor_table_serve(set, group_bit(service_group::webclient));
        else break;
    }
}

}  // namespace

// ---- texts ----

TEST(webclient_texts, split_http_url_table) {
    const struct {
        const char* url;
        const char* scheme;
        const char* host;
        const char* path;
    } rows[] = {
        {"https://example.com", "https", "example.com:443", "/"},
        {"http://example.com?x=1", "http", "example.com:80", "/?x=1"},
        {"HTTP://Example.com:8080/a/b?c", "http", "Example.com:8080", "/a/b?c"},
        {"HTTPS://h/x", "https", "h:443", "/x"},
        {"http://h:/p", "http", "h::80", "/p"},
        {"http://[::1]:81/p", "http", "[::1]:81", "/p"},
        {"http://h/a?b/c", "http", "h:80", "/a?b/c"},
        {"ftp://h/x", "unchanged", "", ""},
        {"example.com/x", "unchanged", "", ""},
        {"http:///p", "http", "", "/p"},
    };
    for (const auto& r : rows) {
        // The texts start with marker values to show what the call writes. With an unsupported
        // scheme, or none, the scheme keeps its old value while host and path are emptied, so a
        // caller can tell failure by the empty host.
        str scheme("unchanged"), host("stale"), path("stale");
        split_http_url(str(r.url), scheme, host, path);
        EXPECT_EQ(s(scheme), r.scheme) << r.url;
        EXPECT_EQ(s(host), r.host) << r.url;
        EXPECT_EQ(s(path), r.path) << r.url;
    }
}

TEST(webclient_texts, request_format_table) {
    const struct {
        const char* what;
        // Decides which port counts as the default and is left out of the Host line: the rows pair
        // 1 with 443 and 0 with 80. With 0, "h.test:8080" therefore keeps its port.
        int scheme_kind;
        const char* host;
        const char* method;
        const char* body;
        // When false, the body is left out of the log text alone. Content-Length still gives the
        // real size there, as in the PUT row with 3.
        bool log_body;
        // The third member of a header marks its value as sensitive. Authorization is masked in
        // the log even when the flag is false and whatever the case of its name, and a "Bearer"
        // prefix stays readable before the mask.
        std::vector<http_header> headers;
        const char* text;
        const char* log;
    } rows[] = {
        {"default port: host without it", 1, "h.test:443", "GET", "", true, {},
         "GET /p HTTP/1.1\r\nHost: h.test\r\nContent-Length: 0\r\n\r\n",
         "GET /p HTTP/1.1\r\nHost: h.test\r\nContent-Length: 0\r\n\r\n"},
        {"other port: the whole host text", 0, "h.test:8080", "GET", "", true, {},
         "GET /p HTTP/1.1\r\nHost: h.test:8080\r\nContent-Length: 0\r\n\r\n",
         "GET /p HTTP/1.1\r\nHost: h.test:8080\r\nContent-Length: 0\r\n\r\n"},
        {"no port at all differs too", 0, "h.test", "GET", "", true, {},
         "GET /p HTTP/1.1\r\nHost: h.test\r\nContent-Length: 0\r\n\r\n",
         "GET /p HTTP/1.1\r\nHost: h.test\r\nContent-Length: 0\r\n\r\n"},
        {"an IPv6 literal keeps its brackets", 0, "[::1]:80", "GET", "", true, {},
         "GET /p HTTP/1.1\r\nHost: [::1]\r\nContent-Length: 0\r\n\r\n",
         "GET /p HTTP/1.1\r\nHost: [::1]\r\nContent-Length: 0\r\n\r\n"},
        {"sensitive and Authorization values masked", 0, "h:80", "POST", "{\"a\":1}", true,
         {{str("Authorization"), str("Bearer tok"), true},
          {str("authorization"), str("secret"), false},
          {str("X-Key"), str("k v"), true},
          {str("Accept"), str("*/*"), false}},
         "POST /p HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer tok\r\nauthorization: secret\r\nX-Key: k v\r\n"
         "Accept: */*\r\nContent-Length: 7\r\n\r\n{\"a\":1}",
         "POST /p HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer ****************\r\n"
         "authorization: ****************\r\nX-Key: ****************\r\nAccept: */*\r\nContent-Length: 7\r\n\r\n"
         "{\"a\":1}"},
        {"body kept out of the log", 0, "h:80", "PUT", "xyz", false, {},
         "PUT /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyz",
         "PUT /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n"},
    };
    for (const auto& r : rows) {
        web_request q;
        q.scheme_kind = r.scheme_kind;
        q.host = str(r.host);
        q.path = str("/p");
        q.method = str(r.method);
        q.body = str(r.body);
        q.log_body = r.log_body;
        q.headers.items = r.headers;
        // One call fills both texts. The wire text has to carry the real header values, so masking
        // must touch the log text alone.
        str text, log;
        q.format(text, log);
        EXPECT_EQ(s(text), r.text) << r.what;
        EXPECT_EQ(s(log), r.log) << r.what;
    }
}

TEST(webclient_texts, request_with_a_body_file_announces_its_size) {
    scoped_work_dir dir;
    FILE* f = fopen("body.bin", "w");
    ASSERT_TRUE(f);
    fputs("0123456789", f);
    // Closing flushes the buffered ten bytes to disk. Before that the file could still measure 0,
    // and the announced length would be wrong.
    fclose(f);
    web_request q;
    q.host = str("h:80");
    q.path = str("/up");
    q.method = str("POST");
    q.body_file = str("body.bin");
    str text, log;
    q.format(text, log);
    // The text ends at the blank line: the file's size is announced as 10, but its bytes are not
    // part of the formatted text.
    EXPECT_EQ(s(text), "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n");
    // A file that cannot be found is no error for format(): the request is still written, with a
    // length of 0.
    q.body_file = str("missing.bin");
    q.format(text, log);
    EXPECT_EQ(s(text), "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n");
}

TEST(webclient_texts, parse_http_response_table) {
    const struct {
        const char* what;
        const char* method;
        // Holds the received bytes, often with the start of a following response behind them, such
        // as "NEXT", which must stay in the buffer.
        std::string input;
        // Whether the peer has ended the connection. This decides the rows without a length: the
        // body then runs to the end of the connection, so the same bytes are incomplete while it
        // is open and complete once closed. A body shorter than its Content-Length stays
        // incomplete even when closed.
        bool closed;
        bool complete;
        const char* header;
        const char* body;
        const char* rest;
    } rows[] = {
        {"content length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokNEXT", false, true,
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "ok", "NEXT"},
        {"LF LF ends the block", "GET", "HTTP/1.1 200 OK\nContent-Length: 1\n\nx", false, true,
         "HTTP/1.1 200 OK\nContent-Length: 1\n\n", "x", ""},
        {"the short form l", "GET", "HTTP/1.1 200 OK\r\nl: 3\r\n\r\nabcd", false, true,
         "HTTP/1.1 200 OK\r\nl: 3\r\n\r\n", "abc", "d"},
        {"length beyond the bytes", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", false, false, "", "", ""},
        {"length beyond the bytes, closed", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", true, false, "",
         "", ""},
        {"HEAD ends at the block", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nrest", false, true,
         "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", "", "rest"},
        {"204 ends at the block", "GET", "HTTP/1.1 204 No Content\r\nReplay-Nonce: n\r\n\r\nNEXT", false, true,
         "HTTP/1.1 204 No Content\r\nReplay-Nonce: n\r\n\r\n", "", "NEXT"},
        {"304 ends at the block", "GET", "HTTP/1.1 304 Not Modified\r\n\r\n", false, true,
         "HTTP/1.1 304 Not Modified\r\n\r\n", "", ""},
        {"no length: open", "GET", "HTTP/1.0 200 OK\r\n\r\nall of it", false, false, "", "", ""},
        {"no length: closed", "GET", "HTTP/1.0 200 OK\r\n\r\nall of it", true, true, "HTTP/1.0 200 OK\r\n\r\n",
         "all of it", ""},
        {"no header end, closed", "GET", "HTTP/1.0 200 OK\r\nX: y", true, true, "HTTP/1.0 200 OK\r\nX: y", "", ""},
        {"leading blank lines stay in the header", "GET", "\r\n\r\nHTTP/1.1 204 No\r\nl: 0\r\n\r\n", false, true,
         "\r\n\r\nHTTP/1.1 204 No\r\nl: 0\r\n\r\n", "", ""},
        {"chunked", "GET",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked ; x\r\n\r\n3\r\nabc\r\nA;ext\r\n0123456789\r\n0\r\n\r\nNEXT",
         false, true, "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked ; x\r\n\r\n", "abc0123456789", "NEXT"},
        {"chunk size not hexadecimal ends the body", "GET",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\n\r\n", false, true,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "ab", ""},
    };
    for (const auto& r : rows) {
        // The buffer is both input and output: a complete response is cut from its front and the
        // rest stays. The markers in header and body reveal writes made too early.
        str buffer = t(r.input), header("untouched"), body("untouched");
        bool complete = parse_http_response(str(r.method), buffer, r.closed, header, body);
        EXPECT_EQ(complete, r.complete) << r.what;
        // An incomplete response must leave the buffer whole, because the next call parses it
        // again from the start with more bytes added. The body must not be touched either.
        if (!r.complete) {
            EXPECT_EQ(s(buffer), r.input) << r.what;
            EXPECT_EQ(s(body), "untouched") << r.what;
            continue;
        }
        EXPECT_EQ(s(header), r.header) << r.what;
        EXPECT_EQ(s(body), r.body) << r.what;
        EXPECT_EQ(s(buffer), r.rest) << r.what;
    }
}

TEST(webclient_texts, a_chunked_response_in_pieces_is_complete_only_at_its_end) {
    std::string whole = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\nX";
    // The length of the response itself: everything but the final X, which lies behind the closing
    // blank line of the last chunk.
    size_t end = whole.size() - 1;
    // Tries each possible break in the received bytes, including those inside a chunk size, inside
    // a CRLF and between "0" and the blank line after it. None of these may be taken for the end.
    for (size_t cut = 1; cut < whole.size(); cut++) {
        str buffer = t(whole.substr(0, cut)), header, body;
        bool complete = parse_http_response(str("GET"), buffer, false, header, body);
        EXPECT_EQ(complete, cut >= end) << cut;
        if (complete) {
            EXPECT_EQ(s(body), "Wikipedia");
            EXPECT_EQ(s(buffer), whole.substr(end, cut - end));
        }
    }
}

TEST(webclient_texts, status_code_and_printable_text) {
    EXPECT_EQ(http_response_code(str("HTTP/1.1 404 Not Found\r\n\r\n")), 404);
    EXPECT_EQ(http_response_code(str("HTTP/1.1   301\r\n")), 301);
    // The code is looked for on the first line only; the 200 on the second line must not be taken,
    // so the result is 0.
    EXPECT_EQ(http_response_code(str("HTTP/1.1\r\n200 x\r\n")), 0);
    EXPECT_EQ(http_response_code(str("garbage")), 0);
    EXPECT_TRUE(is_printable_text(str()));
    EXPECT_TRUE(is_printable_text(str("a\tb\r\n~ ")));
    EXPECT_FALSE(is_printable_text(str("\x7f")));
    // The explicit length 3 matters: built from a plain literal, the string would end before the
    // zero byte and the text would be the printable "a".
    EXPECT_FALSE(is_printable_text(t(std::string("a\0b", 3))));
}

TEST(webclient_texts, header_list_parse_table) {
    const struct {
        const char* what;
        const char* text;
        // Leaves out the first line whatever it holds. Without it, a status line such as "HTTP/1.1
        // 200 OK: yes" would become a header, because it contains a colon.
        bool skip_first;
        std::vector<std::pair<std::string, std::string>> headers;
    } rows[] = {
        {"values trimmed, inner blank kept", "Content-Type: text/plain\r\nX-A:   a b \r\n", false,
         {{"Content-Type", "text/plain"}, {"X-A", "a b"}}},
        {"a folded line continues the header", "X-A: one\r\n\ttwo  \r\n", false, {{"X-A", "one two"}}},
        {"a continuation before any header is an ordinary line", " lead: x\r\nY: z\r\n", false,
         {{"lead", "x"}, {"Y", "z"}}},
        {"empty name and empty value", ":v\r\nN:\r\n", false, {{"", "v"}, {"N", ""}}},
        {"status line skipped", "HTTP/1.1 200 OK: yes\r\nA: b\r\n", true, {{"A", "b"}}},
        {"status line without colon adds nothing", "HTTP/1.1 200 OK\r\nA: b\r\n", false, {{"A", "b"}}},
        {"duplicates stay", "Set: 1\nSet: 2\n", false, {{"Set", "1"}, {"Set", "2"}}},
    };
    for (const auto& r : rows) {
        http_headers h;
        h.parse(str(r.text), r.skip_first);
        // Must stop the test on a mismatch, as the loop below indexes both lists by the same i.
        ASSERT_EQ(h.items.size(), r.headers.size()) << r.what;
        for (size_t i = 0; i < r.headers.size(); i++) {
            EXPECT_EQ(s(h.items[i].name), r.headers[i].first) << r.what;
            EXPECT_EQ(s(h.items[i].value), r.headers[i].second) << r.what;
            // Parsed headers never come out marked as sensitive here; the mark is set by whoever
            // adds a header, as with add() further down.
            EXPECT_FALSE(h.items[i].sensitive) << r.what;
        }
    }
    http_headers h = http_headers::from_text(str("Set: 1\r\nContent-TYPE: a\r\nSet: 2\r\n"));
    // Lookup ignores case and returns the first of several headers with the same name: "1", not
    // "2".
    EXPECT_EQ(s(h.value_of(str("set"))), "1");
    EXPECT_EQ(s(h.value_of(str("content-type"))), "a");
    EXPECT_EQ(s(h.value_of(str("none"))), "");
    // The text form keeps order, duplicates and the case of names, but ends each line with a bare
    // LF even though the input had CRLF.
    EXPECT_EQ(s(h.to_text()), "Set: 1\nContent-TYPE: a\nSet: 2\n");
    // Copying twice, with the addition between, shows that the sensitive mark travels with the
    // header. If a copy lost it, the value of such a header could appear in the log.
    http_headers copy = h;
    copy.add(str("Authorization"), str("x"), true);
    http_headers again = copy;
    EXPECT_TRUE(again.items.back().sensitive);
}

// ---- queues ----

namespace {

// Gives each queue test a listening loopback server, empty answer lists and a hand-moved clock.
// Nothing accepts by itself: the kernel completes connects up to the backlog, so to the client the
// server looks connected but silent until a test accepts.
class webclient_queue_test : public loaded_dir_test {
protected:
    int listen_fd = -1;
    int port = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        answers.clear();
        order.clear();
        // The time is set before the clock is installed, so the scheduler never reads a value left
        // by an earlier test.
        fake_now = usec_time::from_seconds(1000);
        scheduler_set_test_source(fake_clock);
        listen_fd = test_loopback::bound_socket("127.0.0.1", SOCK_STREAM, port);
        ASSERT_GE(listen_fd, 0);
        ASSERT_EQ(listen(listen_fd, 16), 0);
    }
    void TearDown() override {
        // The requests and idle clients go first, while the fake clock and the loaded directory
        // are still in place; only then are the clock, the socket and the base fixture taken down.
        webclient_reset_all();
        webclients_remove_idle();
        scheduler_set_test_source(nullptr);
        // TearDown also runs when an assertion ended SetUp early, and the descriptor may then
        // still be negative.
        if (listen_fd >= 0) close(listen_fd);
        loaded_dir_test::TearDown();
    }
    str host() const { return t("127.0.0.1:" + std::to_string(port)); }
    // Moves the clock by ms * 1000 microseconds and runs the timers that are due, without serving
    // any socket. Data or a close waiting on a connection is therefore not seen before the
    // time-outs have fired.
    void time_passes(int64_t ms) {
        fake_now = usec_time(fake_now.value() + uint64_t(ms) * 1000);
        control_timer_queue.run_due(scheduler_now());
    }
};

}  // namespace

TEST_F(webclient_queue_test, empty_host_is_answered_at_once_and_makes_no_connection) {
    webclient_request(0, str("ctx"), str("http"), str(), str("/x"), str("POST"), str("{}"), http_headers(), record, 10);
    // The answer arrives inside the call itself, before any serve(), and just once although 10
    // attempts were allowed.
    EXPECT_EQ(order, std::vector<std::string>{"ctx /x 500"});
    EXPECT_TRUE(test_log::logged("HTTP address is empty"));
    EXPECT_EQ(s(webclient_status_json()), "[]");
    webclient_upload_file(0, str("up"), str("http"), str(), str("/x"), str("POST"), http_headers(), record,
                          str("f"), 1);
    // An upload with an empty host is dropped without calling back, unlike the plain request
    // above.
    EXPECT_EQ(answers.count("up"), 0u);
    // An address that cannot be split is reported by the return value alone; the callback is not
    // called, so the caller must check the result.
    EXPECT_FALSE(webclient_get_url(0, str("ftp"), str("ftp://h/x"), record));
    EXPECT_TRUE(test_log::logged("HTTP client: Cannot resolve URL ftp://h/x"));
    EXPECT_EQ(answers.count("ftp"), 0u);
    // Nothing queued, and no host counted for what was never queued.
    EXPECT_EQ(s(web_requests_size()).find("{\"count\":0,\"counters\":["), 0u);
    EXPECT_EQ(s(web_requests_size()).find("\"\":"), std::string::npos);
}

TEST_F(webclient_queue_test, same_key_shares_a_connection_another_scheme_text_does_not) {
    // Nothing is served in this test, so all three requests stay queued and the numbers below are
    // exact.
    webclient_get(0, str("a"), str("https"), host(), str("/1"), record);
    webclient_get(0, str("b"), str("https"), host(), str("/2"), record);
    webclient_get(0, str("c"), str("http"), host(), str("/3"), record);
    str status = webclient_status_json();
    std::string text = s(status);
    EXPECT_NE(text.find("{\"name\":\"https:" + s(host()) + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("{\"name\":\"http:" + s(host()) + "\""), std::string::npos) << text;
    EXPECT_EQ(webclient_pending_count(), 3);
    // Only "b" waits behind another request; "a" and "c" are each the first on their own
    // connection.
    EXPECT_TRUE(test_log::logged("1 more requests pending to " + s(host())));
    EXPECT_EQ(s(web_requests_size()).find("{\"count\":3,"), 0u);
    // The counters go by host text without the scheme, so the two https requests and the http one
    // add up to 3.
    EXPECT_NE(s(web_requests_size()).find("{\"" + s(host()) + "\":3}"), std::string::npos);
    EXPECT_FALSE(webclient_all_idle());
    webclient_reset_all();
    EXPECT_TRUE(webclient_all_idle());
    // The counters survive the reset.
    EXPECT_EQ(s(web_requests_size()).find("{\"count\":0,"), 0u);
    EXPECT_NE(s(web_requests_size()).find("{\"" + s(host()) + "\":3}"), std::string::npos);
    // A reset discards queued requests without answering them: no callback runs.
    EXPECT_TRUE(answers.empty());
}

TEST_F(webclient_queue_test, the_bound_drops_the_third_request_and_still_counts_it) {
    ctrl_write_setting(setting_max_web_requests, str("2"));
    for (const char* a : {"1", "2", "3"}) webclient_get(0, str(a), str("http"), host(), str("/x"), record);
    EXPECT_EQ(webclient_pending_count(), 2);
    // The double slash is part of the logged text: a slash is put between the host and a path that
    // already starts with one.
    EXPECT_TRUE(test_log::logged("Too many webclient requests, dropping http://" + s(host()) + "//x"));
    EXPECT_EQ(s(web_requests_size()).find("{\"count\":2,"), 0u);
    // The count of waiting requests is 2 but the host's counter is 3, because a request is counted
    // even when the bound refuses it.
    EXPECT_NE(s(web_requests_size()).find("{\"" + s(host()) + "\":3}"), std::string::npos);
    // The queued entries carry rising serials and their own fields.
    std::string status = s(webclient_status_json());
    EXPECT_NE(status.find("{\"arg\":\"1\",\"host\":\"" + s(host()) + "\",\"resource\":\"/x\",\"method\":\"GET\","
                          "\"filename\":\"\",\"attempts\":1}"),
              std::string::npos)
        << status;
    webclient_reset_all();
    // The dropped request gets no callback; the log line is its only trace here.
    EXPECT_EQ(answers.count("3"), 0u);
    ctrl_write_setting(setting_max_web_requests, str("500"));
}

TEST_F(webclient_queue_test, a_request_keeps_its_own_timeouts) {
    int other_port = 0;
    // A second server gives the second request a connection of its own. On a shared one it would
    // queue behind the first, and the two time-outs could not be told apart.
    int other = test_loopback::bound_socket("127.0.0.1", SOCK_STREAM, other_port);
    ASSERT_GE(other, 0);
    ASSERT_EQ(listen(other, 4), 0);
    ASSERT_TRUE(webclient_get_url_timeouts(0, str("own"), str(("http://" + s(host()) + "/a").c_str()), record, 2000,
                                           2000));
    ASSERT_TRUE(webclient_get_url(0, str("client's"), t("http://127.0.0.1:" + std::to_string(other_port) + "/b"),
                                  record));
    serve(5);
    // Three seconds is past the 2000 ms of "own" but within the client's default, so just one of
    // the two requests may end.
    time_passes(3000);
    EXPECT_EQ(answers["own"], 408);
    EXPECT_EQ(answers.count("client's"), 0u);
    EXPECT_EQ(webclient_pending_count(), 1);
    // Brings the total to 16 seconds, beyond the client's default time-out as well.
    time_passes(13000);
    EXPECT_EQ(answers["client's"], 408);
    close(other);
}

TEST_F(webclient_queue_test, a_silent_server_ends_with_408_after_the_attempts_each_on_a_new_connection) {
    webclient_request(0, str("ctx"), str("http"), host(), str("/cdr"), str("POST"), str("{}"), http_headers(), record,
                      3);
    int connections = 0;
    for (int attempt = 1; attempt <= 3; attempt++) {
        serve(5);
        // Comes after serve() so that this attempt's connection is already waiting to be accepted.
        int fd = accept(listen_fd, nullptr, nullptr);
        if (fd >= 0) {
            connections++;
            // The client does not notice this close, as no socket is served before the time moves.
            // The attempt thus ends by time-out and not by a lost connection.
            close(fd);
        }
        EXPECT_TRUE(answers.empty()) << attempt;
        EXPECT_EQ(webclient_pending_count(), 1) << attempt;
        // Sixteen seconds ends one attempt. After the first two passes the request stays queued
        // for another try, and only the third produces the answer.
        time_passes(16000);
    }
    // Comparing the whole list proves a single answer for all three attempts.
    EXPECT_EQ(order, std::vector<std::string>{"ctx " + s(host()) + "/cdr 408"});
    EXPECT_EQ(connections, 3);
    EXPECT_EQ(webclient_pending_count(), 0);
    EXPECT_TRUE(test_log::logged_prefix("http:" + s(host()) + " ["));
}

TEST_F(webclient_queue_test, https_starts_tls_and_holds_the_request_until_the_handshake) {
    std::string url = "https://" + s(host()) + "/x?secret=1";
    ASSERT_TRUE(webclient_get_url_timeouts(0, str("k"), t(url), record, 1000, 1000));
    EXPECT_EQ(webclient_pending_count(), 1);
    // Lets the TCP connect finish; the rounds after accept() give the client its chance to send
    // the first TLS bytes.
    serve(3);
    int fd = accept(listen_fd, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    serve(3);
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // More than five bytes are needed because the byte at index 5 is read below.
    ASSERT_GT(n, 5);
    std::string wire(buffer, size_t(n));
    // A Client Hello, and nothing of the request in clear.
    EXPECT_EQ(wire[0], '\x16');
    EXPECT_EQ(wire[5], '\x01');
    EXPECT_EQ(wire.find("GET "), std::string::npos);
    EXPECT_EQ(wire.find("secret"), std::string::npos);
    // The 1000 ms given with the request show up as "1s", so its own read time-out is already in
    // force during the handshake.
    EXPECT_NE(s(webclient_status_json()).find("\"disconnect\":\"read_timeout (1s)\""), std::string::npos)
        << s(webclient_status_json());
    // The server never answers: the read time-out ends the request.
    time_passes(2000);
    EXPECT_EQ(answers["k"], 408);
    close(fd);
}

TEST_F(webclient_queue_test, a_refused_connect_answers_500) {
    int closed_port = 0;
    // Holding the port bound keeps other programs from listening on it while the test runs.
    int fd = test_loopback::bound_socket("127.0.0.1", SOCK_STREAM, closed_port);
    ASSERT_GE(fd, 0);   // bound, never listening: the connect is refused
    webclient_get(0, str("r"), str("http"), t("127.0.0.1:" + std::to_string(closed_port)), str("/"), record);
    serve(10);
    // The clock has not moved, so this 500 can come only from the refusal and not from a time-out,
    // which would give 408.
    EXPECT_EQ(answers["r"], 500);
    EXPECT_TRUE(test_log::logged_prefix("http:127.0.0.1:" + std::to_string(closed_port) + ": Connection refused on"));
    close(fd);
}

// A tenant's request never connects back into the system: the listening
// loopback server sees no connection, the request ends 500, and it shares no
// connection with the system's own request to the same host, which is served.
TEST_F(webclient_queue_test, a_tenants_request_connects_only_outside_the_system) {
    webclient_options outside;
    outside.reach = client_reach::outside;
    ASSERT_TRUE(webclient_request_full(0, str("tenant"), str("http"), host(), str("/rest/system/domains"), str("GET"),
                                       str(), http_headers(), record, outside));
    webclient_get(0, str("system"), str("http"), host(), str("/x"), record);
    // Taken before serving, while both requests are still queued. The " outside" suffix in the
    // name keeps the two apart although scheme and host are the same.
    std::string status = s(webclient_status_json());
    EXPECT_NE(status.find("{\"name\":\"http:" + s(host()) + " outside\""), std::string::npos) << status;
    EXPECT_NE(status.find("{\"name\":\"http:" + s(host()) + "\""), std::string::npos) << status;
    serve(10);
    EXPECT_EQ(answers["tenant"], 500);
    bool refused = false;
    // rfind with position 0 tests for a prefix. The text between the bracket and "]:" varies, so
    // the line is matched by its start and its message separately.
    for (const std::string& line : test_log::texts())
        refused = refused || (line.rfind("http:" + s(host()) + " outside [", 0) == 0 &&
                              line.find("]: 127.0.0.1 is not outside the system; not connected") != std::string::npos);
    EXPECT_TRUE(refused);
    // Exactly one connection waits at the server: the system's.
    int connections = 0;
    // Polling with a zero time-out ends the loop when no connection is waiting; accept() alone
    // could block there.
    for (pollfd p{listen_fd, POLLIN, 0}; poll(&p, 1, 0) > 0; p.revents = 0) {
        int fd = accept(listen_fd, nullptr, nullptr);
        if (fd < 0) break;
        connections++;
        close(fd);
    }
    EXPECT_EQ(connections, 1);
}

// The HTTP client's own check of the certificate name the session reports,
// with the rows of the session's check: both hold to one rule.
TEST(webclient_names, certificate_name_against_the_host) {
    // A wildcard stands for exactly one label: "*.carrier.test" takes "a.carrier.test" but neither
    // the bare domain nor "a.b.carrier.test". Case is ignored, and an empty name or host is
    // refused.
    struct row {
        const char* name;
        const char* host;
        bool accepted;
    } rows[] = {
        {"carrier.test", "carrier.test", true},
        {"carrier.test", "CARRIER.Test", true},
        {"*.carrier.test", "a.carrier.test", true},
        {"*.carrier.test", "carrier.test", false},
        {"*.carrier.test", "a.b.carrier.test", false},
        {"*.carrier.test", "xcarrier.test", false},
        {"carrier.test", "", false},
        {"", "carrier.test", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(webclient_certificate_name_accepted(str(r.name), str(r.host)), r.accepted) << r.name << " " << r.host;
}

}  // namespace webclient_test
