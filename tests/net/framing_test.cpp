#include "net/framing.h"
#include "core/str.h"
#include "net_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace framing_test {

using net_test::text;

namespace {

str bytes(const std::string& s) { return str(s.data(), int(s.size())); }

TEST(framing, header_block_end_and_parts) {
    struct {
        std::string in;
        int end;
        std::string header, body;
    } cases[] = {
        {"A: 1\r\n\r\nbody", 8, "A: 1\r\n\r\n", "body"},
        {"A: 1\n\nbody", 6, "A: 1\n\n", "body"},
        {"A: 1\r\rbody", 6, "A: 1\r\r", "body"},
        {"\r\n\r\nA: 1\r\n\r\n", 12, "A: 1\r\n\r\n", ""},
        {std::string("\0\t \r\nA\r\n\r\nX", 11), 10, "A\r\n\r\n", "X"},
        {"A: 1\r\nB: 2\r\n", 0, "", ""},
        {"", 0, "", ""},
        {"\r\n\r\n", 0, "", ""},
        // the kinds of line end mixed: the first blank line of any kind ends the block
        {"A: 1\rB: 2\nC: 3\r\n\nD", 17, "A: 1\rB: 2\nC: 3\r\n\n", "D"},
        {"A: 1\r\nB\r\n\rC\r\n\r\nD", 15, "A: 1\r\nB\r\n\rC\r\n\r\n", "D"},   // CR LF CR then a letter
        {"A\n\rB\r\rE", 6, "A\n\rB\r\r", "E"},
        {"A\r\nB\r\n\r", 0, "", ""},
        {"A\r", 0, "", ""},
    };
    for (const auto& c : cases) {
        str in = bytes(c.in);
        EXPECT_EQ(header_block_end(in), c.end) << c.in;
        EXPECT_EQ(text(message_header_part(in)), c.header) << c.in;
        EXPECT_EQ(text(message_body_after_blank_line(in)), c.body) << c.in;
    }
}

TEST(framing, complete_messages) {
    struct {
        std::string in;
        std::string sip, http, expect;
    } cases[] = {
        // leading keep-alive line ends are skipped
        {"\r\n\r\nSIP/2.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloNEXT", "SIP/2.0 200 OK\r\nContent-Length: 5\r\n\r\nhello",
         "SIP/2.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", ""},
        // no length: the header block alone; a body belongs to the next call
        {"OPTIONS x SIP/2.0\nVia: v\n\nrest", "OPTIONS x SIP/2.0\nVia: v\n\n", "OPTIONS x SIP/2.0\nVia: v\n\n", ""},
        {"M\r\rxyz", "M\r\r", "M\r\r", ""},
        // the compact form counts for SIP only
        {"M\r\nl: 3\r\n\r\nabcdef", "M\r\nl: 3\r\n\r\nabc", "M\r\nl: 3\r\n\r\n", ""},
        // names ignore case, values are trimmed, folded lines belong to the header
        {"M\r\ncontent-LENGTH:\r\n  4 \r\n\r\nabcdX", "M\r\ncontent-LENGTH:\r\n  4 \r\n\r\nabcd",
         "M\r\ncontent-LENGTH:\r\n  4 \r\n\r\nabcd", ""},
        // incomplete: no end of the header block, or part of the body
        {"M\r\nContent-Length: 10\r\n", "", "", ""},
        {"M\r\nContent-Length: 10\r\n\r\n12345", "", "", ""},
        // non-numeric and negative lengths count as 0, the header block stays whole
        {"M\r\nContent-Length: x\r\n\r\nab", "M\r\nContent-Length: x\r\n\r\n", "M\r\nContent-Length: x\r\n\r\n", ""},
        {"M\r\nContent-Length: -20\r\n\r\nab", "M\r\nContent-Length: -20\r\n\r\n", "M\r\nContent-Length: -20\r\n\r\n", ""},
        // a length beyond any buffer waits, without overflow
        {"M\r\nContent-Length: 99999999999\r\n\r\nab", "", "", ""},
        {"M\r\nContent-Length: 9223372036854775807\r\n\r\nab", "", "", ""},
        {"M\r\nContent-Length: 99999999999999999999\r\n\r\nab", "", "", ""},
        // lines of other names that start with its letter, before and after it
        {"M\r\nCall-ID: 7\r\nContent-Lengt: 9\r\nContent-Length : 2\r\nCSeq: 1\r\n\r\nabc",
         "M\r\nCall-ID: 7\r\nContent-Lengt: 9\r\nContent-Length : 2\r\nCSeq: 1\r\n\r\nab",
         "M\r\nCall-ID: 7\r\nContent-Lengt: 9\r\nContent-Length : 2\r\nCSeq: 1\r\n\r\nab", ""},
        {"M\r\nContent-Lengthy: 3\r\nC\r\n\r\nabc", "M\r\nContent-Lengthy: 3\r\nC\r\n\r\n",
         "M\r\nContent-Lengthy: 3\r\nC\r\n\r\n", ""},
        // the first byte of a line tells whether it may name the length: leading colons are
        // passed over, a ")" (a tab once bit 5 is set) starts no name, a blank folds the line
        {"M\r\n::Content-Length: 2\r\n\r\nabc", "M\r\n::Content-Length: 2\r\n\r\nab", "M\r\n::Content-Length: 2\r\n\r\nab",
         ""},
        {"M\r\n:l: 1\r\n\r\nab", "M\r\n:l: 1\r\n\r\na", "M\r\n:l: 1\r\n\r\n", ""},
        {"M\r\n)Content-Length: 2\r\n\r\nabc", "M\r\n)Content-Length: 2\r\n\r\n", "M\r\n)Content-Length: 2\r\n\r\n", ""},
        {"M\r\nLength: 2\r\nl:1\r\n\r\nabc", "M\r\nLength: 2\r\nl:1\r\n\r\na", "M\r\nLength: 2\r\nl:1\r\n\r\n", ""},
        {"POST /x HTTP/1.1\r\nExpect:  100-continue \r\nContent-Length: 4\r\n\r\n", "", "", "100-continue"},
        // bytes next to the capitals, and a capital with its high bit set, are no letters of the name
        {"M\r\nContent_Length: 3\r\nContent-Lengt@: 2\r\nContent-Lengt\xc8: 1\r\nCONTENT-LENGTH: 0\r\n\r\nabc",
         "M\r\nContent_Length: 3\r\nContent-Lengt@: 2\r\nContent-Lengt\xc8: 1\r\nCONTENT-LENGTH: 0\r\n\r\n",
         "M\r\nContent_Length: 3\r\nContent-Lengt@: 2\r\nContent-Lengt\xc8: 1\r\nCONTENT-LENGTH: 0\r\n\r\n", ""},
        {"M\r\n[ONTENT-LENGTH: 3\r\ncontent-lengtH\t: 2\r\n\r\nabc", "M\r\n[ONTENT-LENGTH: 3\r\ncontent-lengtH\t: 2\r\n\r\nab",
         "M\r\n[ONTENT-LENGTH: 3\r\ncontent-lengtH\t: 2\r\n\r\nab", ""},
    };
    for (const auto& c : cases) {
        str in = bytes(c.in);
        EXPECT_EQ(text(complete_message(in)), c.sip) << c.in;
        int start = -1, stop = -1;
        EXPECT_EQ(complete_message_bounds(in, start, stop), !c.sip.empty()) << c.in;
        if (!c.sip.empty()) { EXPECT_EQ(text(in.substr(start, stop - start)), c.sip) << c.in; }
        str expect;
        EXPECT_EQ(text(complete_http_message(in, expect)), c.http) << c.in;
        EXPECT_EQ(text(expect), c.expect) << c.in;
    }
    str expect("stale");
    EXPECT_TRUE(complete_http_message(str("GET / HTTP/1.1\r\n"), expect).empty());
    EXPECT_EQ(text(expect), "stale");   // untouched while the header block is incomplete
}

// The body length as the generic header reader of str finds it: the first line
// naming the header, its value trimmed and read as a number.
str reference_complete(const str& buffer, bool compact) {
    static const str trim_set(" \t\r\n");
    int start = leading_blank_bytes(buffer);
    str header = message_header_part(buffer);
    if (header.empty()) return str();
    str value = compact ? header.header_value_alt(str("Content-Length"), str("l"), ':', trim_set)
                        : header.header_value(str("Content-Length"), ':', trim_set);
    int64_t length = value.to_long();
    if (length < 0) length = 0;
    if (length > int64_t(buffer.length() - start - header.length())) return str();
    return buffer.substr(start, header.length() + int(length));
}

// Header blocks put together from pieces that stress line ends, folding,
// colons, case, signs and digits; the length read must agree with str's reader.
// The message's bounds and the HTTP framing agree with the header reader.
void expect_framing_agrees(const std::string& message) {
    str in = bytes(message);
    str sip = reference_complete(in, true);
    int start = -1, stop = -1;
    bool found = complete_message_bounds(in, start, stop);
    EXPECT_EQ(found, !sip.empty()) << message;
    if (found) { EXPECT_EQ(text(in.substr(start, stop - start)), text(sip)) << message; }
    str expect;
    EXPECT_EQ(text(complete_http_message(in, expect)), text(reference_complete(in, false))) << message;
}

TEST(framing, length_agrees_with_header_reader) {
    const char* pieces[] = {"Content-Length", "content-length", "CONTENT-LENGTH", "l", "L", "Content-Lengthx", "m",
                            ":", "::", " ", "\t", "\r", "\n", "\r\n", "\r\n ", "\r\n\t", "\n\r", "0", "7",
                            "12", "+3", "-4", "+-5", "99999999999999999999", "x", "Via: a", ";", "1x",
                            "Call-ID", "CSeq", "Content-Len", "cONTENT-lENGTH"};
    constexpr int count = int(sizeof pieces / sizeof pieces[0]);
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % 1000003u);
    };
    for (int round = 0; round < 20000; round++) {
        std::string message = next() % 3 == 0 ? "\r\n" : "";
        message += "M x SIP/2.0\r\n";
        int n = 1 + next() % 14;
        for (int i = 0; i < n; i++) message += pieces[next() % count];
        message += next() % 2 ? "\r\n\r\n" : "\n\n";
        message += std::string(size_t(next() % 20), 'b');
        EXPECT_EQ(text(complete_message(bytes(message))), text(reference_complete(bytes(message), true))) << message;
        expect_framing_agrees(message);
    }
}

// Each byte that may follow a line's CR LF (the next header, a fold, the
// empty line in its forms, the end of the buffer), next to a length line.
TEST(framing, bytes_after_a_line_end_agree_with_header_reader) {
    const char* after[] = {"Via: a\r\n", " 3\r\n", "\t3\r\n", "\r\n", "\n", "\r", "\n\r", "\r\r", "", "l: 2\r\n"};
    const char* lines[] = {"Content-Length: 1", "Content-Length:", "Call-ID: c", "l: 4"};
    for (const char* line : lines)
        for (const char* a : after)
            for (const char* b : after) {
                expect_framing_agrees(std::string("M x SIP/2.0\r\n") + line + "\r\n" + a + b + "\r\nbody");
            }
}

// The framing looks at the bytes in blocks of sixteen and sixty-four: every
// kind of line end, the length header next to the empty line, a fold and the
// control bytes next to CR and LF, shifted a byte at a time across those
// blocks' edges (a CR ending one block and its LF starting the next, a text
// ending on a CR), in texts shorter and longer than a block.
TEST(framing, line_ends_across_block_edges_agree_with_header_reader) {
    const char* tails[] = {
        "\r\nContent-Length: 3\r\n\r\nabcd",
        "\r\nl: 2\r\n\r\nab",
        "\r\nContent-Length: 2\n\nab",
        "\r\nContent-Length: 2\r\rab",
        "\r\nX: a\r\n b\r\n\tContent-Length: 4\r\n\r\nabcd",
        "\r\nContent-Length:\r\n 2\r\n\r\nab",
        "\r\nA: 1\n\rB: 2\r\n\r\n",
        "\r\nA: 1\r\n\r",
        "\r\nContent-Length: 1\r\n\r",
        "\r",
        "\r\n",
        "\n\r\n\r\n",
        "\r\nA:\tb\x0b\x0c\x08\x0e\x0f\r\nContent-Length: 1\r\n\r\nz",
        "\r\nContact: c\r\nContent-Type: t\r\nContent-Lengthy: 9\r\nContent-Length: 2\r\n\r\nxy",
    };
    for (const char* tail : tails)
        for (int pad = 0; pad < 140; pad++) expect_framing_agrees("M" + std::string(size_t(pad), 'x') + tail);
}

TEST(framing, two_messages_in_one_buffer) {
    str buffer = bytes("\r\nA\r\nContent-Length: 2\r\n\r\nxyB\r\n\r\nC");
    str first = complete_message(buffer);
    EXPECT_EQ(text(first), "A\r\nContent-Length: 2\r\n\r\nxy");
    buffer = buffer.substr(leading_blank_bytes(buffer) + first.length());
    EXPECT_EQ(text(complete_message(buffer)), "B\r\n\r\n");
}

}  // namespace

}  // namespace framing_test
