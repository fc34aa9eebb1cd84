#include "core/str.h"
#include "sip/char_classes.h"
#include <gtest/gtest.h>
#include <string>

namespace char_classes_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

TEST(char_classes, escape_by_class) {
    struct {
        const char* text;
        const char_set* cls;
        const char* expected;
    } cases[] = {
        {"a b", &user_chars, "a%20b"},
        {"50%", &user_chars, "50%25"},
        {"caf\xC3\xA9", &user_chars, "caf%C3%A9"},
        {"a;b", &user_chars, "a;b"},
        {"a;b", &param_chars, "a%3Bb"},
        {"ab{x-pre-trans}c d", &user_chars, "ab{x-pre-trans}c%20d"},
        {"{x-pre-contact-adr}", &user_chars, "{x-pre-contact-adr}"},
        {"{x-pre-trans", &user_chars, "{x-pre-trans"},
        {"{x-pre-a} {x-pre-b}", &param_chars, "{x-pre-a}%20{x-pre-b}"},
        {"{y}", &user_chars, "%7By%7D"},
        {"", &user_chars, ""},
        {"\x01\x7f\xff", &header_chars, "%01%7F%FF"},
        {"a?b&c", &header_chars, "a?b%26c"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(uri_escape(str(c.text), *c.cls)), c.expected) << c.text;
}

TEST(char_classes, unescape) {
    struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"%41%4a", "AJ"},
        {"100%", "100%"},
        {"a%4", "a%4"},
        {"%", "%"},
        {"%zz", std::string(1, '\0')},
        {"%4G", "@"},
        {"", ""},
        {"plain", "plain"},
        {"%25%32%35", "%25"},
        {"x%00y", std::string("x\0y", 3)},
    };
    for (const auto& c : cases) {
        str v(c.text.data(), int(c.text.size()));
        uri_unescape(v);
        EXPECT_EQ(s(v), c.expected) << c.text;
    }
}

TEST(char_classes, escape_then_unescape_gives_the_bytes_back) {
    std::string all;
    for (int b = 0; b < 256; b++) all += char(b);
    for (const char_set* cls : {&user_chars, &param_chars, &header_chars}) {
        str e = uri_escape(str(all.data(), int(all.size())), *cls);
        uri_unescape(e);
        EXPECT_EQ(s(e), all);
    }
}

TEST(char_classes, members) {
    EXPECT_TRUE(is_token_char('%'));
    EXPECT_TRUE(is_token_char('`'));
    EXPECT_FALSE(is_token_char('"'));
    EXPECT_FALSE(is_token_char(':'));
    EXPECT_FALSE(is_token_char(0x80));
    for (const char_set* cls : {&user_chars, &param_chars, &header_chars}) {
        EXPECT_FALSE(cls->contains('%'));
        EXPECT_FALSE(cls->contains(' '));
        EXPECT_FALSE(cls->contains(0x1f));
        EXPECT_FALSE(cls->contains(0xc3));
    }
    for (int b = 0; b < 256; b++) EXPECT_EQ(token_byte[b], token_chars.contains(b)) << b;
    char_set c = char_class_from_text(str("ab"));
    EXPECT_TRUE(c.contains('a'));
    EXPECT_FALSE(c.contains('c'));
    EXPECT_EQ(hex_pair_value('f', 'F'), 0xff);
    EXPECT_EQ(hex_pair_value('4', 'G'), 0x40);
}

TEST(char_classes, address_parts) {
    struct {
        const char* text;
        const char* host;
        const char* port;
    } cases[] = {
        {"[2001:db8::1]:5070", "2001:db8::1", "5070"},
        {"pbx.example.com", "pbx.example.com", ""},
        {"10.0.0.1:5060", "10.0.0.1", "5060"},
        {" host : 80 ", "host", "80"},
        {"[::1]", "::1", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(address_host_part(str(c.text))), c.host) << c.text;
        EXPECT_EQ(s(address_port_part(str(c.text))), c.port) << c.text;
    }
}

}  // namespace

}  // namespace char_classes_test
