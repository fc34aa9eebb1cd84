/*
 * Feeds SIP texts to sip_message::from_text and compares the fields it fills with literal
 * expectations. A text becomes a str through raw or crlf, the parser splits it into start line,
 * headers and body, and s turns each result back into something comparable. Headers that have a
 * field of their own land there, the others go to the headers list in the order received, so
 * several checks count that list to see where a line went. The body depends on Content-Length and,
 * where a test passes one, on the transport. The tests share no state and can run in any order.
 */
#include "core/str.h"
#include "sip/message.h"
#include "sip_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace parser_test {

namespace {

using sip_test::crlf;
using sip_test::s;

// Passes the length explicitly, so NUL bytes inside the text reach the parser instead of ending
// it. The length is narrowed to int, which limits a text to 2147483647 bytes.
str raw(const std::string& text) { return str(text.data(), int(text.size())); }

// The first word alone decides the kind of message, compared with regard to case: "SIP/2.0" makes
// a response, while "sip/2.0 200 OK" is a request with method "sip/2.0" and URI "200".
TEST(sip_parser, start_lines) {
    struct {
        const char* text;
        bool request;
        // The first word of the line whatever the kind, so a response has "SIP/2.0" here.
        const char* method;
        // Empty for a response. Only blanks separate words, not tabs: "sip:a@b\tSIP/2.0" stays one
        // URI.
        const char* uri;
        // 0 for a request or a missing number. A number too large for an int saturates: 4294967301
        // is 2^32 + 5 and would wrap to 5 in 32 bits, but has to give 2147483647.
        int status;
        // Blanks around the phrase are dropped and those inside it are kept, as in "Busy   Here".
        const char* reason;
    } cases[] = {
        {"SIP/2.0 200 OK\r\n\r\n", false, "SIP/2.0", "", 200, "OK"},
        {"sip/2.0 200 OK\r\n\r\n", true, "sip/2.0", "200", 0, ""},
        {"SIP/2.0 486  Busy   Here \r\n\r\n", false, "SIP/2.0", "", 486, "Busy   Here"},
        {"SIP/2.0 100 \r\n\r\n", false, "SIP/2.0", "", 100, ""},
        {"SIP/2.0 100\r\n\r\n", false, "SIP/2.0", "", 100, ""},
        {"SIP/2.0 4294967301 big\r\n\r\n", false, "SIP/2.0", "", 2147483647, "big"},
        {"SIP/2.0\r\n\r\n", false, "SIP/2.0", "", 0, ""},
        {"INVITE\r\n\r\n", true, "INVITE", "", 0, ""},
        {"  INVITE   sip:a@b   SIP/2.0  \r\n\r\n", true, "INVITE", "sip:a@b", 0, ""},
        {"\r\nINVITE sip:a@b SIP/2.0\r\n\r\n", true, "", "", 0, ""},
        // words longer than sixteen bytes, and words that end the line
        {"OPTIONS sip:service@127.0.0.1:5060 SIP/2.0\r\n\r\n", true, "OPTIONS", "sip:service@127.0.0.1:5060", 0, ""},
        {"X-VERY-LONG-METHOD-NAME sip:a-rather-long-user@pbx.example.com\r\n\r\n", true,
         "X-VERY-LONG-METHOD-NAME", "sip:a-rather-long-user@pbx.example.com", 0, ""},
        {"INVITE sip:a@b\tSIP/2.0\r\n\r\n", true, "INVITE", "sip:a@b\tSIP/2.0", 0, ""},
        {"SIP/2.0 180 Ringing for a long while now\r\n\r\n", false, "SIP/2.0", "", 180, "Ringing for a long while now"},
    };
    for (const auto& c : cases) {
        sip_message m = sip_message::from_text(str(c.text));
        EXPECT_EQ(m.is_request, c.request) << c.text;
        EXPECT_EQ(s(m.method), c.method) << c.text;
        EXPECT_EQ(s(m.request_uri.to_text()), c.uri) << c.text;
        EXPECT_EQ(m.status, c.status) << c.text;
        EXPECT_EQ(s(m.reason), c.reason) << c.text;
    }
    // A text without any byte is not a request, unlike the row above with an empty start line,
    // which is a request with an empty method.
    sip_message empty = sip_message::from_text(str());
    EXPECT_FALSE(empty.is_request);
    EXPECT_EQ(empty.status, 0);
    // A leading line end leaves the start line empty: the real one is read as a header.
    sip_message lead = sip_message::from_text(str("\r\nINVITE sip:a@b SIP/2.0\r\n\r\n"));
    ASSERT_EQ(lead.headers.size(), 1u);
    // The name ends at the first colon, which here is the one inside the URI.
    EXPECT_EQ(s(lead.headers[0].name), "INVITE sip");
}

// CR, LF, LF CR and CR LF each end one line. Were the LF CR after "branch=3" taken as two ends,
// the empty line between them would end the headers, and everything from Subject on would be lost.
TEST(sip_parser, line_ends_folding_and_compact_names) {
    sip_message m = sip_message::from_text(raw("INVITE sip:a@b SIP/2.0\r"
                                               "Via: SIP/2.0/UDP h1;branch=1, SIP/2.0/UDP h2;branch=2\n"
                                               "v: SIP/2.0/UDP h3;branch=3\n\r"
                                               "Subject: first\r\n"
                                               "   second\r\n"
                                               " \t \r\n"
                                               "\tthird\r\n"
                                               "m: <sip:x@1>\r\n"
                                               "Contact: <sip:y@2>, <sip:z@3>\r\n"
                                               "f: <sip:from@b>;tag=f1\r\n"
                                               "t: <sip:to@b>\r\n"
                                               "i: id-1\r\n"
                                               "CSeq: 1 INVITE\r\n"
                                               "CSeq: 2 BYE\r\n"
                                               "k: timer\r\n"
                                               "NoColon\r\n"
                                               "Empty:\r\n"
                                               "X-Colons::: v\r\n"
                                               "\r\n"));
    // A comma list on one line counts as separate entries: two from the Via line, one from its
    // compact form "v". Contact below adds up the same way, one from "m" and two from the list.
    ASSERT_EQ(m.via.size(), 3u);
    EXPECT_EQ(s(m.via[2]), "SIP/2.0/UDP h3;branch=3");
    ASSERT_EQ(m.contact.size(), 3u);
    EXPECT_EQ(s(m.contact[0].uri.to_text()), "sip:x@1");
    EXPECT_EQ(s(m.from.tag), "f1");
    EXPECT_EQ(s(m.to.uri.to_text()), "sip:to@b");
    EXPECT_EQ(s(m.call_id), "id-1");
    // CSeq holds a single value, so the last of repeated lines wins, for the number and the method
    // alike.
    EXPECT_EQ(m.cseq, 2u);
    EXPECT_EQ(s(m.cseq_method), "BYE");
    // Each folded line is joined with one blank whatever its indent. The line of blanks only adds
    // nothing and does not end the headers.
    EXPECT_EQ(s(m.get_header(str("Subject"), str("s"))), "first second third");
    EXPECT_EQ(s(m.get_header(str("Supported"), str("k"))), "timer");
    // Subject, k, NoColon, Empty and X-Colons, in this order; the indexes below rely on it. A line
    // without a colon is kept as a name with an empty value.
    ASSERT_EQ(m.headers.size(), 5u);
    EXPECT_EQ(s(m.headers[2].name), "NoColon");
    EXPECT_EQ(s(m.headers[2].value), "");
    EXPECT_EQ(s(m.headers[3].name), "Empty");
    // All colons that follow the name are skipped, not just the first.
    EXPECT_EQ(s(m.headers[4].value), "v");
}

// The headers with fields of their own are known in any case and in their
// compact forms; a name that differs in one byte, or in its length, is another header.
TEST(sip_parser, header_names_with_fields) {
    const char* known[] = {"to", "TO", "tO", "via", "VIA", "from", "FROM", "cseq", "CSeq", "path", "PATH", "route",
                           "Route", "call-id", "CALL-ID", "Call-Id", "contact", "Contact", "expires", "EXPIRES",
                           "content-type", "Content-Type", "record-route", "Record-Route", "history-info",
                           "History-Info", "max-forwards", "Max-Forwards", "content-length", "Content-Length",
                           "f", "T", "i", "C", "l", "M", "V"};
    // Near misses: one byte changed, two letters swapped, a letter missing or added, and "_" in
    // place of "-". Names such as "Allow", "s" or "k" are ordinary headers without a field of
    // their own.
    const char* other[] = {"tx", "t0", "vib", "v-a", "fro", "fron", "cseqq", "paths", "routf", "rout-", "rute",
                           "call_id", "call-ie", "cell-id", "contacs", "xontact", "expirez", "expi-es",
                           "content-typx", "content_type", "xontent-type", "record-ruote", "history-infx",
                           "max-forwardz", "max_forwards", "content-lengtx", "xontent-length", "content-lenght",
                           "content-lengths", "contentxlength", "s", "k", "e", "x", "Allow", "Subject", "Require"};
    for (int is_known = 0; is_known < 2; is_known++) {
        // Both arrays must keep the same number of entries, now 37 each. With different sizes the
        // conditional would turn them into pointers, and the loop would not compile.
        for (const char* name : is_known ? known : other) {
            // The value is the same for every name, even where it makes no sense, because only the
            // place where the header ends up is checked.
            std::string text = std::string("OPTIONS sip:a@b SIP/2.0\r\n") + name + ": <sip:x@y>;tag=t\r\n\r\n";
            sip_message m = sip_message::from_text(raw(text));
            EXPECT_EQ(m.headers.size(), is_known ? 0u : 1u) << name;
            // Setting a header on a message built in code has to sort names just as parsing does.
            sip_message built;
            built.apply_header(str(name), str("<sip:x@y>;tag=t"));
            EXPECT_EQ(built.headers.size(), is_known ? 0u : 1u) << name;
        }
    }
}

// The last length given wins ("l: 9" and then 2 gives "he"), a length beyond the text is cut to
// what came, and a negative or unreadable one means no body. An explicit 0 also overrides the rule
// that a datagram's rest is its body.
TEST(sip_parser, bodies_by_content_length) {
    const std::string head = "MESSAGE sip:a@b SIP/2.0\r\nContent-Type: text/plain\r\n";
    struct {
        std::string text;
        sip_transport transport;
        // Not the same as having a body: a Content-Length of 5 with nothing after the headers
        // still makes one part, with empty content, while a datagram without a length and without
        // a rest makes none.
        int parts;
        const char* body;
    } cases[] = {
        {head + "\r\nhello", sip_transport_none, 0, ""},                  // no Content-Length: no body
        {head + "\r\nhello", sip_transport_tcp, 0, ""},
        {head + "\r\nhello", sip_transport_udp, 1, "hello"},              // a datagram's rest is its body
        {head + "\r\n", sip_transport_udp, 0, ""},
        {head + "Content-Length: 0\r\n\r\nhello", sip_transport_udp, 0, ""},
        {head + "Content-Length: 3\r\n\r\nhello", sip_transport_none, 1, "hel"},
        {head + "l: 9\r\nContent-Length: 2\r\n\r\nhello", sip_transport_none, 1, "he"},
        {head + "Content-Length: 99999\r\n\r\nhello", sip_transport_none, 1, "hello"},
        {head + "Content-Length: 99999999999999999999\r\n\r\nhello", sip_transport_udp, 1, "hello"},
        {head + "Content-Length: -5\r\n\r\nhello", sip_transport_udp, 0, ""},
        {head + "Content-Length: -99999999999999999999\r\n\r\nhello", sip_transport_none, 0, ""},
        {head + "Content-Length: abc\r\n\r\nhello", sip_transport_none, 0, ""},
        {head + "Content-Length: 5\r\n", sip_transport_none, 1, ""},       // no blank line at all
        {head + "Content-Length: 5\r\n\r\n", sip_transport_none, 1, ""},
    };
    for (const auto& c : cases) {
        sip_message m = sip_message::from_text(raw(c.text), c.transport);
        // Ends the test on a mismatch, since the part is indexed below.
        ASSERT_EQ(int(m.body_parts.size()), c.parts) << c.text;
        EXPECT_EQ(s(m.raw_body), c.body) << c.text;
        if (c.parts == 1) {
            EXPECT_EQ(s(m.body_parts[0].content_type), "text/plain");
            ASSERT_EQ(m.body_parts[0].contents.size(), 1u);
            EXPECT_EQ(s(m.body_parts[0].contents[0]), c.body);
        }
    }
}

TEST(sip_parser, sdp_body) {
    // The 61 counts the body with two-byte line ends: 5 + 25 + 5 + 19 + 7. Any change to the SDP
    // lines needs a new number, or the body is cut short.
    sip_message m = sip_message::from_text(crlf("INVITE sip:a@b SIP/2.0\n"
                                                "Content-Type: Application/SDP; x=1\n"
                                                "Content-Length: 61\n"
                                                "\n"
                                                "v=0\no=- 1 2 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n"));
    ASSERT_EQ(m.body_parts.size(), 1u);
    // The part's type is in lower case and without parameters; the message's own content_type,
    // checked last, stays as received.
    EXPECT_EQ(s(m.body_parts[0].content_type), "application/sdp");
    ASSERT_EQ(m.body_parts[0].sdps.size(), 1u);
    // A part that is SDP is held parsed in sdps and not as text in contents as well.
    EXPECT_TRUE(m.body_parts[0].contents.empty());
    EXPECT_EQ(s(m.body_parts[0].sdps[0].origin_address), "10.0.0.1");
    EXPECT_EQ(s(m.content_type), "Application/SDP; x=1");
}

TEST(sip_parser, multipart_body) {
    // The text before the first delimiter and after the closing one belongs to no part, so three
    // parts remain.
    std::string body = "preamble\r\n"
                       "--b1\r\n"
                       "Content-Type: application/sdp\r\n"
                       "Content-ID: <x@y>\r\n"
                       "\r\n"
                       "v=0\r\nc=IN IP4 10.0.0.1\r\n"
                       "\r\n--b1\r\n"
                       "content-type: application/pidf+xml\r\n"
                       "\r\n"
                       "<presence/>\r\n"
                       "--b1\r\n"
                       "\r\n"
                       "untyped\r\n"
                       "--b1--\r\n"
                       "epilogue";
    // The boundary is quoted here but not in the delimiter lines, so the quotes must come off
    // before the search. The length is computed, so the body can be edited freely.
    std::string text = "MESSAGE sip:a@b SIP/2.0\r\nContent-Type: multipart/mixed;boundary=\"b1\"\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body;
    sip_message m = sip_message::from_text(raw(text));
    ASSERT_EQ(m.body_parts.size(), 3u);
    EXPECT_EQ(s(m.body_parts[0].content_type), "application/sdp");
    ASSERT_EQ(m.body_parts[0].sdps.size(), 1u);
    EXPECT_EQ(s(m.body_parts[0].sdps[0].connection_address), "10.0.0.1");
    EXPECT_TRUE(m.body_parts[0].content_id.empty());
    // Part header names are matched without regard to case.
    EXPECT_EQ(s(m.body_parts[1].content_type), "application/pidf+xml");
    ASSERT_EQ(m.body_parts[1].contents.size(), 1u);
    // The CR LF before a delimiter belongs to the delimiter, not to the content.
    EXPECT_EQ(s(m.body_parts[1].contents[0]), "<presence/>");
    // A part that starts with its blank line has no headers: its type stays empty, with no default
    // filled in, and its text goes to contents.
    EXPECT_EQ(s(m.body_parts[2].content_type), "");
    EXPECT_EQ(s(m.body_parts[2].contents[0]), "untyped");
    EXPECT_TRUE(m.rare().boundary.empty());

    // Without a boundary parameter no part can be cut. A text/plain message with the same length
    // and no blank line does get one, see bodies_by_content_length.
    sip_message none = sip_message::from_text(raw("MESSAGE sip:a@b SIP/2.0\r\nContent-Type: multipart/mixed\r\n"
                                                  "Content-Length: 5\r\n"));
    EXPECT_TRUE(none.body_parts.empty());
}

TEST(sip_parser, hostile_texts_stay_in_bounds) {
    // NUL bytes, a "%" at the very end of fields, headers without values.
    const char nul_text[] = "INVITE sip:a%00b@h%4 SIP/2.0\r\nTo: <sip:x%>\r\nX-\0Null: a\0b\r\n:\r\n:value\r\nY:\r\n\r\n";
    // Takes the size from the array, less the literal's final NUL. Built from the pointer alone,
    // the string would end at the NUL in "X-\0Null".
    std::string nul(nul_text, sizeof(nul_text) - 1);
    sip_message m = sip_message::from_text(raw(nul));
    // The escape %00 is decoded to a real NUL, so the user has three bytes. Incomplete escapes,
    // "%4" and a lone "%", stay as written.
    EXPECT_EQ(s(m.request_uri.user), std::string("a\0b", 3));
    EXPECT_EQ(s(m.request_uri.host), "h%4");
    EXPECT_EQ(s(m.to.uri.host), "x%");
    EXPECT_EQ(s(m.to.uri.scheme), "sip");
    // Only X-\0Null and Y remain: To has its own field, and the two lines that start with a colon
    // have no name and are dropped.
    ASSERT_EQ(m.headers.size(), 2u);
    EXPECT_EQ(s(m.headers[0].name), std::string("X-\0Null", 7));
    EXPECT_EQ(s(m.headers[0].value), std::string("a\0b", 3));

    // A very long line and thousands of headers.
    std::string big = "OPTIONS sip:" + std::string(100000, 'u') + "@h SIP/2.0\r\n";
    for (int i = 0; i < 5000; i++) big += "X-H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
    // This value and the user above are longer than 65535 bytes, so a length kept in 16 bits would
    // show: 70000 would become 4464.
    big += "Via: SIP/2.0/UDP " + std::string(70000, 'v') + "\r\n\r\n";
    sip_message b = sip_message::from_text(raw(big));
    EXPECT_EQ(b.request_uri.user.length(), 100000);
    EXPECT_EQ(b.headers.size(), 5000u);
    EXPECT_EQ(s(b.headers[4999].value), "v4999");
    ASSERT_EQ(b.via.size(), 1u);
    // The 12 is the length of "SIP/2.0/UDP " with its blank.
    EXPECT_EQ(b.via[0].length(), 70000 + 12);

    // Truncated at every length: each prefix parses without reading past its end.
    std::string full = "INVITE sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=1\r\nFrom: \"A\\\"\" <sip:a@b>;tag=1\r\n"
                       "Content-Type: multipart/mixed;boundary=x\r\nContent-Length: 40\r\n\r\n"
                       "--x\r\nContent-Type: text/plain\r\n\r\nhi\r\n--x--\r\n";
    // Runs from the empty text to the whole one. The body has 44 bytes but its header claims 40,
    // so even the full text is cut, right after the "--x" of the closing delimiter, and shorter
    // prefixes hold less than was claimed.
    for (size_t n = 0; n <= full.size(); n++) {
        std::string cut = full.substr(0, n);
        sip_message p = sip_message::from_text(raw(cut), sip_transport_udp);
        // The claimed length must never make the body longer than the text that came.
        EXPECT_LE(p.raw_body.length(), int(n));
    }
}

TEST(sip_parser, received_text_is_shared_not_copied) {
    str text = crlf("INVITE sip:someone-with-a-long-name@pbx.example.com SIP/2.0\n"
                    "Call-ID: a-call-id-long-enough-to-need-a-buffer@host\n\n");
    sip_message m = sip_message::from_text(text);
    EXPECT_EQ(s(m.call_id), "a-call-id-long-enough-to-need-a-buffer@host");
    // Together with the next check this places the start of the value inside the buffer of
    // raw_text, which a copy would not satisfy. Keep the Call-ID long, as its own text demands.
    EXPECT_GE(m.call_id.data(), m.raw_text.data());
    EXPECT_LT(m.call_id.data(), m.raw_text.data() + m.raw_text.length());
    // A text that is a slice of a bigger buffer is handled as well.
    str big = crlf("padding padding padding padding\nINVITE sip:x@y SIP/2.0\nCall-ID: another-long-call-id-value-here\n\n");
    // Skips the padding line: 31 characters and its CR LF. Offsets in the parser have to count
    // from the start of the slice, not of the buffer.
    sip_message n = sip_message::from_text(big.substr(33));
    EXPECT_EQ(s(n.method), "INVITE");
    EXPECT_EQ(s(n.call_id), "another-long-call-id-value-here");
}

}  // namespace

}  // namespace parser_test
