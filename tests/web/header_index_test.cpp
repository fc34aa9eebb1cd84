#include "web/header_index.h"
#include <gtest/gtest.h>
#include <string>

namespace header_index_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

const str blanks(" \t\r\n");

// The index answers exactly what a search of the head's text answers, for
// well-formed heads and for the odd ones alike.
TEST(header_index, answers_as_the_text_search) {
    const char* heads[] = {
        ("POST /rest/system/login HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Type: application/json\r\n"
         "Content-Length: 12\r\nUser-Agent: a rather long user agent text\r\n\r\n"),
        "GET / HTTP/1.1\nHost: a\nCookie: session=abc; x=y\n\n",
        "GET / HTTP/1.1\r\nhost:b\r\nHOST: c\r\n\r\n",                  // the first line of the name wins
        "GET / HTTP/1.1\r\n  Host  :   spaced value  \r\n\r\n",
        "GET / HTTP/1.1\r\n::Host: leading colons\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: a:b:c\r\nNoColon\r\nEmpty:\r\n\r\n",
        "GET /x:y HTTP/1.1\r\nHost: q\r\n\r\n",                          // a colon in the request line
        "GET / HTTP/1.1\r\nOrigin: http://x\r\n folded part\r\n\r\n",    // a continuation line
        "GET / HTTP/1.1\r\nHost: a\rCookie: b\r\n\r\n",                  // a bare CR
        "GET / HTTP/1.1\n\rHost: a\n\n",                                 // LF CR
        "GET / HTTP/1.1\r\nHost: a\r\n\r\nCookie: after the blank line\r\n",
        "GET / HTTP/1.1\r\nHost: no blank line at the end",
        "GET / HTTP/1.1\r\nc: text/plain\r\nContent-Type: text/html\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Type: text/html\r\nc: text/plain\r\n\r\n",
        "GET / HTTP/1.1\r\nX-Tab:\tvalue\t\r\n\r\n",
        "Host: short",
        "",
    };
    const char* names[] = {"Host", "host", "Cookie", "Origin", "Content-Type", "Content-Length", "User-Agent",
                           "Empty", "NoColon", "X-Tab", "GET /x", "Missing", ""};
    for (const char* h : heads) {
        str head(h);
        header_index index;
        for (int round = 0; round < 2; round++)
            for (const char* name : names)
                EXPECT_EQ(s(index.value(head, name)), s(head.header_value(str(name), ':', blanks)))
                    << "head " << h << " name " << name;
        EXPECT_EQ(s(index.value_alt(head, "Content-Type", "c")),
                  s(head.header_value_alt(str("Content-Type"), str("c"), ':', blanks)))
            << h;
    }
}

// Heads built from the bytes that matter to line and name finding, in every
// odd arrangement: the index still answers as the text search.
TEST(header_index, odd_heads_answer_as_the_text_search) {
    const char alphabet[] = {'H', 'h', ':', ' ', '\t', '\r', '\n', 'v'};
    const char* names[] = {"H", "h", "Hh", "v", "HH"};
    uint32_t seed = 12345;
    for (int round = 0; round < 3000; round++) {
        std::string text;
        int length = int(seed % 40);
        for (int i = 0; i < length; i++) {
            seed = seed * 1103515245u + 12345u;
            text += alphabet[(seed >> 16) % sizeof alphabet];
        }
        seed = seed * 1103515245u + 12345u;
        // Long enough to live in a pool node, as received heads do.
        str head(("GET / HTTP/1.1\r\n" + text).c_str());
        header_index index;
        for (const char* name : names)
            EXPECT_EQ(s(index.value(head, name)), s(head.header_value(str(name), ':', blanks)))
                << "head [" << text << "] name " << name;
    }
}

// One index serves one head after another: a new head is never answered
// from the lines of the one before, also when it has the same length.
TEST(header_index, follows_the_head) {
    header_index index;
    str first("GET / HTTP/1.1\r\nHost: first.example.org\r\n\r\n");
    str second("GET / HTTP/1.1\r\nHost: other.example.org\r\n\r\n");
    ASSERT_EQ(first.length(), second.length());
    EXPECT_EQ(s(index.value(first, "Host")), "first.example.org");
    EXPECT_EQ(s(index.value(second, "Host")), "other.example.org");
    // A part of a larger text, as a request's head is of the received bytes.
    str received("GET / HTTP/1.1\r\nHost: part\r\n\r\nbody bytes");
    str head = received.left(received.find(str("\r\n\r\n")) + 4);
    EXPECT_EQ(s(index.value(head, "Host")), "part");
    str again = received.left(head.length());
    EXPECT_EQ(s(index.value(again, "Host")), "part");
    EXPECT_EQ(s(index.value(str("Host: x"), "Host")), "x");
    EXPECT_EQ(s(index.value(str("Host: y"), "Host")), "y");
}

}  // namespace

}  // namespace header_index_test
