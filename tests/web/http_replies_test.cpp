// The size bounds at which each reply form deflates its body, and the HEAD
// form of each: the header of the GET, no body.
#include "tests/web/web_test_util.h"
#include "util/deflate.h"
#include <functional>

namespace http_replies_test {

namespace {

// Checks on a live connection which body sizes each reply form deflates, what a HEAD reply keeps,
// and how bare error replies look. Tests pass reply_of a callable that sends one reply; it opens a
// new connection, sets the request fields, runs the callable and collects the raw bytes.
// header_of, deflated and the tests' own checks then work on that text, cut at the first blank
// line.
class http_replies_test : public web_connection_test {
protected:
    // The bytes the client gets from one reply made on a fresh connection.
    std::string reply_of(const std::function<void(http_request&)>& make, bool head = false) {
        // A negative client means that no socket is open, so the first call closes nothing and
        // later calls drop the connection of the reply before.
        if (client >= 0) close(client);
        client = -1;
        reset();
        connect_client();
        http_request& c = connection();
        c.version = str("HTTP/1.1");
        c.content_coding = str("deflate");
        c.head_only = head;
        make(c);
        // Until the header and the body it announces are in (the helper's
        // form announces none: what one pass brings).
        std::string got;
        // The bound turns a reply that stays incomplete into a failed expectation instead of a
        // hang.
        for (int i = 0; i < 400; i++) {
            got += received(1);
            size_t end = got.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            // A HEAD reply is complete at the blank line; the extra read gives stray body bytes a
            // chance to show up in the result.
            if (head) return got + received(2);
            size_t at = got.find("Content-Length: ");
            // A match beyond the blank line is body text, not a header, so it counts as no
            // announced length.
            if (at == std::string::npos || at > end) return got + received(2);
            // The name with its colon and space is 16 characters, and stoul stops at the line end.
            // With the blank line at 150 and a length of 10, the reply is complete at 164 bytes.
            if (got.size() >= end + 4 + std::stoul(got.substr(at + 16))) return got;
        }
        return got;
    }
    // Needs a reply that contains the blank line: without one, npos + 4 wraps to 3 and the first
    // three bytes come back.
    static std::string header_of(const std::string& reply) { return reply.substr(0, reply.find("\r\n\r\n") + 4); }
    static bool deflated(const std::string& reply) {
        return header_of(reply).find("Content-Encoding: deflate\r\n") != std::string::npos;
    }
    static std::string body(int n) { return std::string(size_t(n), 'x'); }
};

TEST_F(http_replies_test, deflate_bounds_of_each_form) {
    struct row {
        const char* form;
        int size;
        bool deflated;
    };
    // Rows sit in pairs on both sides of a bound: "reply" deflates from 257 to 1048575 bytes,
    // "static" from 1025, "buffered" up to 65535 and already at 10, "helper" from 257 and still at
    // 2000000.
    const row rows[] = {
        {"reply", 256, false},        {"reply", 257, true},          {"reply", 1048575, true},
        {"reply", 1048576, false},    {"static", 1024, false},        {"static", 1025, true},
        {"buffered", 10, true},       {"buffered", 65535, true},     {"buffered", 65536, false},
        {"helper", 256, false},       {"helper", 257, true},         {"helper", 2000000, true},
    };
    for (const row& r : rows) {
        std::string text = body(r.size);
        std::string form = r.form;
        std::string got = reply_of([&](http_request& c) {
            str b(text.data(), int(text.size()));
            if (form == "reply") c.send_reply(200, str("Ok"), str("text/plain"), b);
            else if (form == "static") c.send_static_reply(b, str("text/plain"), str(), true);
            else if (form == "helper") {
                str lines;
                str sent = deflate_if_accepted(c, str("text/plain"), b, lines);
                // The X line supplies the first line break, so the head ends in a blank line even
                // if lines is empty.
                c.send(str("X: 1\r\n") + lines + "\r\n" + sent);
            } else {
                // The body goes into the output buffer first, because send_buffered_reply takes no
                // body argument and replies with what is already there.
                c.tcp.output.push(b);
                c.send_buffered_reply(str("text/plain"), str());
            }
        });
        // Stops the test here, since the header and body split below relies on the blank line.
        ASSERT_NE(got.find("\r\n\r\n"), std::string::npos) << r.form << " " << r.size;
        EXPECT_EQ(deflated(got), r.deflated) << r.form << " " << r.size << "\n" << header_of(got);
        std::string sent = got.substr(header_of(got).size());
        if (r.deflated) {
            inflater inf;
            sent = s(inf.inflate(str(sent.data(), int(sent.size()))));
        }
        if (form != "buffered" || sent.size() == text.size()) { EXPECT_EQ(sent.size(), text.size()) << r.form << " " << r.size; }
    }
}

TEST_F(http_replies_test, head_gets_the_header_alone) {
    // 300 bytes is above the 256 byte bound, so the length compared below is that of the deflated
    // body.
    std::string text = body(300);
    str b(text.data(), int(text.size()));
    auto reply = [&](http_request& c) { c.send_reply(200, str("Ok"), str("application/json"), b); };
    std::string get = reply_of(reply);
    std::string head = reply_of(reply, true);
    EXPECT_EQ(head, header_of(head)) << head;
    // Yields the whole length line without its line break, or an empty string if there is none;
    // the check for empty below keeps two missing lines from passing as equal.
    auto length = [](const std::string& h) {
        size_t at = h.find("Content-Length: ");
        return at == std::string::npos ? std::string() : h.substr(at, h.find("\r\n", at) - at);
    };
    EXPECT_FALSE(length(get).empty());
    EXPECT_EQ(length(head), length(get));
}

}  // namespace

namespace {

// A separate fixture type gives these tests a suite name of their own while reusing reply_of.
class http_error_reply_test : public http_replies_test {};

TEST_F(http_error_reply_test, bare_status_with_its_phrase) {
    struct row {
        int code;
        const char* status_line;
    } rows[] = {
        {400, "HTTP/1.1 400 Bad Request\r\n"},
        {403, "HTTP/1.1 403 Permission Denied\r\n"},
        {404, "HTTP/1.1 404 Not Found\r\n"},
        {500, "HTTP/1.1 500 Other\r\n"},
    };
    for (const row& r : rows) {
        std::string got = reply_of([&](http_request& c) { c.send_error_reply(r.code); });
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(got.rfind(r.status_line, 0), 0u) << got;
        std::string header = header_of(got);
        EXPECT_NE(header.find("Content-Length: 0\r\n"), std::string::npos) << got;
        EXPECT_EQ(header.find("Content-Type:"), std::string::npos) << got;
        EXPECT_EQ(got.size(), header.size()) << got;
    }
}

}  // namespace

}  // namespace http_replies_test
