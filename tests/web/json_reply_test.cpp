// The common JSON reply on a loopback connection, read by Python's HTTP and
// zlib code: the status line, Content-Length and, above 256 bytes to a client
// that accepts deflate, a zlib body.
#include "tests/common/peer.h"
#include "tests/web/web_test_util.h"
#include "util/deflate.h"
#include <cstdio>
#include <fstream>

namespace json_reply_test {

namespace {

// Sends replies over a loopback connection and checks them in two ways: through Python, which
// parses the head and inflates the body independently of the C++ code, and byte for byte against
// written-out heads. Each reply needs a connection from fresh_connection, with the request fields
// set before the send, because the reply depends on them. reply_of reads until the announced
// length is in, and python_reads turns those bytes into one line of fields separated by bars that
// a test can compare.
class json_reply_test : public web_connection_test {
protected:
    // A new client connection and its HTTP/1.1 request, nothing sent yet.
    http_request& fresh_connection() {
        // The old client is closed before the reset, and -1 records that none is open until
        // connect_client runs.
        if (client >= 0) close(client);
        client = -1;
        reset();
        connect_client();
        http_request& c = connection();
        c.version = str("HTTP/1.1");
        return c;
    }
    std::string reply_of(const std::string& coding, const std::string& body) {
        http_request& c = fresh_connection();
        c.content_coding = str(coding.c_str());
        c.send_json_ok(str(body.data(), int(body.size())));
        std::string got;
        // Reads only until the head is complete; the length in it then decides how much more to
        // wait for. Both loops are bounded, so a short reply comes back as it is and fails in the
        // caller.
        for (int i = 0; i < 200 && got.find("\r\n\r\n") == std::string::npos; i++) got += received(1);
        size_t at = got.find("Content-Length: ");
        if (at != std::string::npos) {
            // The total is the head, its four-byte blank line and the announced body: a head of
            // 170 bytes and a length of 300 give 474.
            size_t want = got.find("\r\n\r\n") + 4 + std::stoul(got.substr(at + 16));
            for (int i = 0; i < 200 && got.size() < want; i++) got += received(1);
        }
        return got;
    }
    // What Python makes of the reply: "<status line>|<Content-Length>|<coding>|<body>".
    std::string python_reads(const std::string& reply) {
        std::string python;
        EXPECT_TRUE(test_peer::program("python3", "python3", python));
        std::string file = dir + "/reply.bin";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before Python opens it. Binary mode keeps the deflated bytes unchanged.
        std::ofstream(file, std::ios::binary) << reply;
        // The script sits in double quotes for the shell, so it uses only single quotes itself.
        // The doubled backslashes reach Python as escapes, which it decodes. If the body length
        // differs from Content-Length, or the body does not inflate, the script stops before its
        // print; the result is then empty and the caller's check of the status line fails. The
        // print adds no newline, so the output ends with the body.
        std::string cmd = python +
                          " -c \"import sys,zlib\n"
                          "d=open(sys.argv[1],'rb').read()\n"
                          "h,b=d.split(b'\\r\\n\\r\\n',1)\n"
                          "lines=h.decode().split('\\r\\n')\n"
                          "f=dict(l.split(': ',1) for l in lines[1:])\n"
                          "n=int(f['Content-Length'])\n"
                          "assert len(b)==n\n"
                          "c=f.get('Content-Encoding','')\n"
                          "if c=='deflate': b=zlib.decompress(b)\n"
                          "print(lines[0]+'|'+str(n)+'|'+c+'|'+f['Content-Type']+'|'+b.decode(),end='')\" " +
                          file;
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
        return out;
    }
};

TEST_F(json_reply_test, deflated_above_256_bytes_to_a_deflate_client) {
    struct row {
        const char* coding;
        int size;
        bool deflated;
    };
    const row rows[] = {{"deflate", 300, true}, {"", 300, false}, {"deflate", 256, false}};
    for (const row& r : rows) {
        // The brackets and quotes take 4 characters, so size 300 means 296 letters and the JSON is
        // exactly as long as the row says.
        std::string body = "[\"" + std::string(size_t(r.size - 4), 'a') + "\"]";
        std::string read = python_reads(reply_of(r.coding, body));
        size_t sent = r.deflated ? 0 : body.size();
        std::string expect_start = "HTTP/1.1 200 Ok|";
        ASSERT_EQ(read.rfind(expect_start, 0), 0u) << read;
        std::string rest = read.substr(expect_start.size());
        std::string length = rest.substr(0, rest.find('|'));
        // The compressed size is not pinned, only that it is smaller than the body; a plain reply
        // must announce the exact size.
        if (r.deflated) { EXPECT_LT(std::stoul(length), body.size()); }
        else { EXPECT_EQ(std::stoul(length), sent); }
        // For the plain 300 byte row, rest starts with "300||application/json|", so the tail
        // begins with the bar that follows an empty coding.
        std::string tail = rest.substr(rest.find('|') + 1);
        EXPECT_EQ(tail, std::string(r.deflated ? "deflate" : "") + "|application/json|" + body) << r.size;
    }
}

TEST_F(json_reply_test, the_last_reply_body_keeps_the_json) {
    connect_client();
    http_request& c = connection();
    c.version = str("HTTP/1.1");
    c.send_json_ok(str("{\"a\":1}"));
    EXPECT_EQ(c.last_reply_body, str("{\"a\":1}"));
    c.send_reply(404, str("Not Found"), str(), str("x"));
    // The second reply went through send_reply with another body, "x", and must leave the JSON
    // stored by send_json_ok in place.
    EXPECT_EQ(c.last_reply_body, str("{\"a\":1}"));
}

TEST_F(json_reply_test, error_replies_by_id_carry_the_reason_and_no_content) {
    struct row {
        int status;
        const char* line;
    };
    const row rows[] = {{400, "HTTP/1.1 400 Bad Request"},
                        {403, "HTTP/1.1 403 Permission Denied"},
                        {404, "HTTP/1.1 404 Not Found"},
                        {500, "HTTP/1.1 500 Other"}};
    for (const row& r : rows) {
        http_request& c = fresh_connection();
        // The reply is addressed by the connection's id alone, so this also covers finding the
        // request from that id.
        http_request_error_reply_by_id(c.id, r.status);
        std::string got;
        for (int i = 0; i < 200 && got.find("\r\n\r\n") == std::string::npos; i++) got += received(1);
        EXPECT_EQ(got.substr(0, got.find("\r\n")), r.line);
        EXPECT_NE(got.find("\r\nContent-Length: 0\r\n"), std::string::npos) << got;
        EXPECT_EQ(got.find("Content-Type"), std::string::npos) << got;
    }
    // A connection that has gone gets nothing and nothing fails.
    http_request_error_reply_by_id(987654, 404);
    http_request_json_ok_by_id(987654, str("{}"));
}

// The whole head of a reply, line for line, for each variant of it: typed or
// not, CORS origin and cookies, a HEAD request, a deflated body, statuses of
// other widths.
TEST_F(json_reply_test, the_head_is_written_line_for_line) {
    struct row {
        int status;
        const char* reason;
        const char* type;
        const char* origin;
        const char* cookie;
        bool head_only;
        const char* coding;
        int body_size;
        const char* expected_head;   // "%d" stands for the Content-Length
    };
    // An empty type drops both Content-Type and the nosniff line, and an origin adds three CORS
    // lines ahead of the cookie. The HEAD row still announces its 12 bytes. Statuses 3 and 12345
    // with a six-digit length check that numbers are written at their real width, not as three
    // digits.
    const row rows[] = {
        {200, "Ok", "application/json", "", "", false, "", 7,
         "HTTP/1.1 200 Ok\r\nCache-Control: no-cache\r\nServer: PBX\r\nContent-Type: application/json\r\n"
         "X-Content-Type-Options: nosniff\r\nContent-Length: %d\r\n\r\n"},
        {404, "Not Found", "", "https://a.example", "session=k; Path=/", false, "", 0,
         "HTTP/1.1 404 Not Found\r\nCache-Control: no-cache\r\nServer: PBX\r\nContent-Length: %d\r\n"
         "Access-Control-Allow-Origin: https://a.example\r\nAccess-Control-Allow-Credentials: true\r\n"
         "Access-Control-Expose-Headers: Date\r\nSet-Cookie: session=k; Path=/\r\n\r\n"},
        {200, "Ok", "text/plain", "", "", true, "", 12,
         "HTTP/1.1 200 Ok\r\nCache-Control: no-cache\r\nServer: PBX\r\nContent-Type: text/plain\r\n"
         "X-Content-Type-Options: nosniff\r\nContent-Length: %d\r\n\r\n"},
        {200, "Ok", "application/json", "", "", false, "deflate", 1000,
         "HTTP/1.1 200 Ok\r\nCache-Control: no-cache\r\nServer: PBX\r\nContent-Encoding: deflate\r\n"
         "Content-Type: application/json\r\nX-Content-Type-Options: nosniff\r\nContent-Length: %d\r\n\r\n"},
        {3, "x", "", "", "", false, "", 0,
         "HTTP/1.1 3 x\r\nCache-Control: no-cache\r\nServer: PBX\r\nContent-Length: %d\r\n\r\n"},
        {12345, "Long", "", "", "", false, "", 123456,
         "HTTP/1.1 12345 Long\r\nCache-Control: no-cache\r\nServer: PBX\r\nContent-Length: %d\r\n\r\n"},
    };
    for (const row& r : rows) {
        http_request& c = fresh_connection();
        c.content_coding = str(r.coding);
        c.origin = str(r.origin);
        // An empty cookie text means no cookie at all, so nothing is pushed and no Set-Cookie line
        // is expected.
        if (*r.cookie) c.cookies.push_back(str(r.cookie));
        c.head_only = r.head_only;
        str body(std::string(size_t(r.body_size), 'b').c_str());
        // The expected body comes from zlib_compress, so the deflated row requires send_reply to
        // produce exactly the same bytes, and their count fills the length in the head.
        str sent = *r.coding ? zlib_compress(body) : body;
        c.send_reply(r.status, str(r.reason), str(r.type), body);
        char head[1024];
        // expected_head is used as the format, so each row needs exactly one %d and no other
        // percent sign.
        snprintf(head, sizeof head, r.expected_head, sent.length());
        std::string expected = head;
        // For HEAD the length stays in the expected head but no body bytes follow it.
        if (!r.head_only) expected += std::string(sent.data(), size_t(sent.length()));
        std::string got;
        for (int i = 0; i < 400 && got.size() < expected.size(); i++) got += received(1);
        EXPECT_EQ(got, expected) << r.status << " " << r.reason;
        // Sending uses up the cookies: the list must be empty afterwards, so a later reply on the
        // same request does not repeat them.
        EXPECT_TRUE(c.cookies.empty());
    }
}

}  // namespace

}  // namespace json_reply_test
