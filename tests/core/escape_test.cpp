#include "core/escape.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace escape_test {

namespace {

std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }
str make(const std::string& s) { return str(s.data(), int(s.size())); }

std::string to_hex(const std::string& s) {
    static const char d[] = "0123456789abcdef";
    std::string r;
    for (unsigned char c : s) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

// Runs a Python script over an input file and returns what it prints.
std::string run_python(const std::string& script, const std::string& input) {
    char in_path[] = "/tmp/quilm_escape_inXXXXXX";
    char py_path[] = "/tmp/quilm_escape_pyXXXXXX";
    int fd = mkstemp(in_path);
    if (fd < 0) return "mkstemp failed";
    if (write(fd, input.data(), input.size()) != ssize_t(input.size())) return "write failed";
    close(fd);
    fd = mkstemp(py_path);
    if (fd < 0) return "mkstemp failed";
    if (write(fd, script.data(), script.size()) != ssize_t(script.size())) return "write failed";
    close(fd);
    std::string cmd = std::string("/usr/bin/python3 ") + py_path + " < " + in_path;
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        pclose(p);
    }
    unlink(in_path);
    unlink(py_path);
    return out;
}

// Random texts rich in the bytes that matter: quotes, controls, ASCII and
// both well-formed and broken UTF-8.
std::vector<std::string> sample_texts(int count, bool ascii_controls) {
    std::mt19937 rng(1234);
    const char* pieces[] = {"\"", "\\", "'", "&", "<", ">", "a", "Z", "0", " ", "%", "+", "=", "~", "/",
                            "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xe9", "\xc3", "\xed\xa0\x80",
                            "\xc0\x80", "\xf4\x90\x80\x80", "\x7f", "\x01", "\x0b", "\n", "\t", "\r", "\x1f"};
    int usable = ascii_controls ? 30 : 23;
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) {
        std::string s;
        int len = int(rng() % 12);
        for (int k = 0; k < len; k++) s += pieces[rng() % usable];
        out.push_back(s);
    }
    return out;
}

struct escape_case {
    std::string in;
    std::string want;
};

TEST(escape, json_utf8_cases) {
    const escape_case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {"\x01", "\\u0001"},
        {"\x0b", "\\u000B"},
        {"\x1f", "\\u001F"},
        {"\x7f", "\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xe9", "\\u00E9"},                                        // not UTF-8: all of it in ASCII
        {"\xc3\xa9\xe9\n", "\\u00C3\\u00A9\\u00E9\\n"},
        {"a\xc3", "a\\u00C3"},                                      // cut off by the end
        {"\xc0\x80", "\\u00C0\\u0080"},                             // overlong
        {"\xed\xa0\x80", "\\u00ED\\u00A0\\u0080"},                  // surrogate
        {"\xf4\x90\x80\x80", "\\u00F4\\u0090\\u0080\\u0080"},       // above U+10FFFF
    };
    for (const escape_case& c : cases) EXPECT_EQ(text(json_escape_utf8(make(c.in))), c.want) << to_hex(c.in);
}

// The escapes byte by byte, as a reader of the rule writes them.
std::string json_by_byte(const std::string& in, bool ascii_only) {
    std::string o;
    for (unsigned char b : in) {
        const char* e = b == '"' ? "\\\"" : b == '\\' ? "\\\\" : b == '\b' ? "\\b" : b == '\f' ? "\\f"
                      : b == '\n' ? "\\n" : b == '\r' ? "\\r" : b == '\t' ? "\\t" : nullptr;
        if (e) {
            o += e;
        } else if (b < 0x20 || (ascii_only && b > 0x7E)) {
            char u[8];
            snprintf(u, sizeof u, "\\u%04X", b);
            o += u;
        } else {
            o += char(b);
        }
    }
    return o;
}

// Every byte value alone and at every place of plain texts of up to three
// eight-byte words (the plain runs are taken a word at a time), in both forms.
TEST(escape, json_every_byte_at_every_place) {
    const std::string filler = "abcdefghijklmnopqrstuvwx";
    for (int b = 0; b < 256; b++) {
        for (size_t len = 1; len <= filler.size(); len++) {
            for (size_t at = 0; at < len; at++) {
                std::string in = filler.substr(0, len);
                in[at] = char(b);
                EXPECT_EQ(text(json_escape_ascii(make(in))), json_by_byte(in, true)) << to_hex(in);
                // A lone byte from 0x80 is no UTF-8: the whole text takes the ASCII form.
                EXPECT_EQ(text(json_escape_utf8(make(in))), json_by_byte(in, b >= 0x80)) << to_hex(in);
            }
        }
    }
}

// Long texts where sequences, escapes and broken bytes straddle the words.
TEST(escape, json_long_mixed_texts) {
    struct {
        std::string in;
        bool well_formed;
    } cases[] = {
        {"0123456\xc3\xa9\"89abcdef\xe2\x82\xac\n", true},
        {"sip:100@pbx.example.com;user=phone", true},
        {"{\"from\":\"sip:100@pbx.example.com\",\"to\":\"\xf0\x9f\x98\x80\"}\r\n", true},
        {"abcdefg\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\x7f\x7f\x1f", true},
        {"abcdefghijklmnop\xc3", false},
        {"abcdefghijklmno\xc3\xa9\xed\xa0\x80\\", false},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xe9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(json_escape_utf8(make(c.in))), json_by_byte(c.in, !c.well_formed)) << to_hex(c.in);
        EXPECT_EQ(text(json_escape_ascii(make(c.in))), json_by_byte(c.in, true)) << to_hex(c.in);
    }
}

TEST(escape, json_ascii_writes_no_invalid_escape) {
    // JSON has no \v: a vertical tab is written as \u000B so strict readers accept it.
    EXPECT_EQ(text(json_escape_ascii(make("\x0b\"\\\x7f\xff"))), "\\u000B\\\"\\\\\\u007F\\u00FF");
}

// Python's json module reads back every escaped text: the UTF-8 form gives the
// text itself, the ASCII form the text read as Latin-1.
TEST(escape, json_round_trip_through_python) {
    std::vector<std::string> texts = sample_texts(400, true);
    std::string input;
    for (const std::string& t : texts) input += to_hex(t) + " " + to_hex(text(json_escape_utf8(make(t)))) + "\n";
    const char* script = R"(
import json, sys
bad = 0
for line in sys.stdin:
    a, b = line.split(' ')
    orig = bytes.fromhex(a); body = bytes.fromhex(b.strip())
    try:
        want = orig.decode('utf-8')
    except UnicodeDecodeError:
        want = orig.decode('latin-1')
        if any(c < 0x20 or c > 0x7e for c in body): bad += 1; print('not ascii', a)
    if json.loads(b'"' + body + b'"') != want: bad += 1; print('differs', a)
print('bad', bad)
)";
    EXPECT_EQ(run_python(script, input), "bad 0\n");
}

// A peer's bytes in a log line: printable text stays as it is (a backslash
// too); anything else shows every byte that is no printable character as an
// escape, and its backslashes doubled, so that the escapes cannot be forged.
TEST(escape, printable_line_cases) {
    const escape_case cases[] = {
        {"", ""},
        {"GET /index.htm", "GET /index.htm"},
        {"a\\b \"quoted\"", "a\\b \"quoted\""},                           // printable: as it is
        {"M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x98\x80", "M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"JSON: Expect comma but got \xff", "JSON: Expect comma but got \\u00FF"},
        {"cfg\xff\xfe.xml", "cfg\\u00FF\\u00FE.xml"},
        {"line\r\nforged [0] line\t", "line\\r\\nforged [0] line\\t"},
        {"\x1b[31mred", "\\u001B[31mred"},                                // a terminal's escape
        {"\x7f", "\\u007F"},
        {std::string("\0x", 2), "\\u0000x"},
        {"a\\b\x01", "a\\\\b\\u0001"},                                      // escaped: backslash doubled
        {"M\xc3\xbcller\x01", "M\xc3\xbcller\\u0001"},                     // UTF-8 kept beside an escape
        {"\xc2\x85next", "\\u00C2\\u0085next"},                           // U+0085, a C1 control
        {"\xc2\xa0", "\xc2\xa0"},                                          // U+00A0 is printable
        {"a\xc3", "a\\u00C3"},                                              // cut off by the end
        {"\xc0\x80", "\\u00C0\\u0080"},                                    // overlong
        {"\xed\xa0\x80", "\\u00ED\\u00A0\\u0080"},                         // surrogate
        {"\xf4\x90\x80\x80", "\\u00F4\\u0090\\u0080\\u0080"},             // above U+10FFFF
    };
    for (const escape_case& c : cases) {
        str in = make(c.in);
        EXPECT_EQ(text(printable_line(in)), c.want) << to_hex(text(in));
        EXPECT_EQ(is_printable_line(in), text(printable_line(in)) == text(in)) << to_hex(text(in));
    }
}

// Every byte value alone at every place of plain texts of up to three
// eight-byte words (their runs are passed a word at a time): a control
// byte, DEL and every byte from 0x80 (alone no UTF-8) make the text one to
// escape, and only that byte is escaped.
TEST(escape, printable_line_every_byte_at_every_place) {
    for (int length = 1; length <= 24; length++) {
        for (int at = 0; at < length; at++) {
            for (int b = 0; b < 256; b++) {
                std::string in(size_t(length), 'a');
                in[size_t(at)] = char(b);
                bool plain = b >= 0x20 && b < 0x7F;
                ASSERT_EQ(is_printable_line(make(in)), plain) << length << " " << at << " " << b;
                if (plain) continue;
                char e[8];
                snprintf(e, sizeof e, "\\u%04X", b);
                std::string want = in.substr(0, size_t(at)) +
                                   (b == '\t' ? "\\t" : b == '\n' ? "\\n" : b == '\r' ? "\\r" : e) +
                                   in.substr(size_t(at) + 1);
                ASSERT_EQ(text(printable_line(make(in))), want) << length << " " << at << " " << b;
            }
        }
    }
}

// Whatever the bytes, the shown text is printable, and it is the bytes again
// when its escapes are read back.
TEST(escape, printable_line_reads_back) {
    for (const std::string& t : sample_texts(2000, true)) {
        str shown = printable_line(make(t));
        EXPECT_TRUE(is_printable_line(shown)) << to_hex(t);
        if (is_printable_line(make(t))) continue;
        std::string back, s = text(shown);
        for (size_t i = 0; i < s.size(); i++) {
            if (s[i] != '\\') {
                back += s[i];
            } else if (s[i + 1] == 'u') {
                back += char(std::stoi(s.substr(i + 2, 4), nullptr, 16));
                i += 5;
            } else {
                char e = s[++i];
                back += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
            }
        }
        EXPECT_EQ(to_hex(back), to_hex(t));
    }
}

// A long text in a line is cut after a whole character or escape, with room
// for the note that says how many bytes of the shown text were left out.
// A text, the bytes it may take, and what it becomes.
struct bounded_case {
    std::string in;
    int most;
    std::string want;
};

TEST(escape, printable_line_within_cases) {
    const bounded_case cases[] = {
        {"short", 64, "short"},
        {std::string(64, 'a'), 64, std::string(64, 'a')},                           // just fits
        {std::string(100, 'a'), 64, std::string(44, 'a') + " ... [56 bytes cut]"},
        {std::string(20, '\x99'), 64, [] {                                           // 120 shown bytes
             std::string e;
             for (int i = 0; i < 7; i++) e += "\\u0099";
             return e + " ... [78 bytes cut]";
         }()},
        {[] {                                                                        // 30 euro signs
             std::string t;
             for (int i = 0; i < 30; i++) t += "\xe2\x82\xac";
             return t;
         }(), 64, [] {
             std::string t;
             for (int i = 0; i < 15; i++) t += "\xe2\x82\xac";
             return t + " ... [45 bytes cut]";
         }()},
        // 21 of the 40 backslashes fit, each doubled
        {"ab" + std::string(40, '\\') + "\x01", 64, "ab" + std::string(42, '\\') + " ... [44 bytes cut]"},
        {std::string(43, 'a') + "\xe2\x82\xac" + std::string(60, 'b'), 64,            // the sign does not fit whole
         std::string(43, 'a') + " ... [63 bytes cut]"},
        {std::string(43, 'a') + "\x01" + std::string(60, 'b'), 64,                    // nor its escape
         std::string(43, 'a') + " ... [66 bytes cut]"},
    };
    for (const bounded_case& c : cases) {
        std::string got = text(printable_line_within(make(c.in), c.most));
        EXPECT_EQ(got, c.want) << to_hex(c.in);
        EXPECT_LE(got.size(), size_t(c.most)) << to_hex(c.in);
    }
}

// Whatever the bytes and the bound, the cut text fits, begins with whole
// characters and escapes of printable_line's text, and counts what it left out.
TEST(escape, printable_line_within_cuts_cleanly) {
    std::mt19937 rng(99);
    const char* pieces[] = {"a", "\\", " ", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xe9", "\xc3",
                            "\x01", "\n", "\x7f", "\x99", "\xc2\x85"};
    const std::string note_head = " ... [", note_tail = " bytes cut]";
    for (int round = 0; round < 3000; round++) {
        std::string raw;
        int pieces_used = round % 2 ? 13 : 6;   // every other text is printable as it is
        for (int k = int(rng() % 90); k > 0; k--) raw += pieces[rng() % pieces_used];
        int most = 64 + int(rng() % 80);
        std::string full = text(printable_line(make(raw)));
        std::string got = text(printable_line_within(make(raw), most));
        if (full.size() <= size_t(most)) {
            ASSERT_EQ(got, full) << to_hex(raw);
            continue;
        }
        ASSERT_LE(got.size(), size_t(most)) << to_hex(raw);
        size_t at = got.rfind(note_head);
        ASSERT_NE(at, std::string::npos) << got;
        std::string kept = got.substr(0, at);
        ASSERT_EQ(got.substr(at), note_head + std::to_string(full.size() - kept.size()) + note_tail);
        ASSERT_EQ(full.compare(0, kept.size(), kept), 0) << to_hex(raw);
        // The places between whole characters and escapes of the full text.
        bool escaping = full != raw;
        std::vector<size_t> ends{0};
        for (size_t i = 0; i < full.size();) {
            unsigned char b = static_cast<unsigned char>(full[i]);
            if (escaping && b == '\\') i += full[i + 1] == 'u' ? 6 : 2;
            else i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            ends.push_back(i);
        }
        ASSERT_TRUE(std::find(ends.begin(), ends.end(), kept.size()) != ends.end()) << to_hex(raw) << " " << kept;
        // Nothing that would still have fit was left out.
        size_t next = *std::upper_bound(ends.begin(), ends.end(), kept.size());
        ASSERT_GT(next + note_head.size() + std::to_string(full.size()).size() + note_tail.size(), size_t(most));
    }
}

// What a line quotes of a peer's text: its start in whole characters, then
// how many bytes more there were.
TEST(escape, quote_within_cases) {
    const bounded_case cases[] = {
        {"", 4, ""},
        {"abcd", 4, "abcd"},
        {"abcdefghij", 4, "abcd ... (6 bytes more)"},
        {"a\xc3\xa9z", 2, "a ... (3 bytes more)"},                       // not in the middle of the e
        {"ab\xf0\x9f\x98\x80", 4, "ab ... (4 bytes more)"},
        {"ab\xf0\x9f\x98\x80z", 6, "ab\xf0\x9f\x98\x80 ... (1 bytes more)"},
        {"\xff\xff\xff\xff\xff\xff", 4, "\xff\xff\xff\xff ... (2 bytes more)"},   // bytes of no character
        {"a\xe2\x82z\xe2\x82\xac", 2, "a\xe2 ... (5 bytes more)"},             // a broken sequence is bytes
    };
    for (const bounded_case& c : cases) EXPECT_EQ(text(quote_within(make(c.in), c.most)), c.want) << to_hex(c.in);
}

TEST(escape, xml_cases) {
    const escape_case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a'b", "a&apos;b"},
        {"<a href=\"x\">&</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
        {"&amp;", "&amp;amp;"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const escape_case& c : cases) EXPECT_EQ(text(xml_escape(make(c.in))), c.want) << c.in;
}

// Python's XML parser (expat) reads every escaped text back unchanged, in an
// attribute and as element text.
TEST(escape, xml_round_trip_through_python) {
    std::vector<std::string> texts = sample_texts(300, false);
    std::string input;
    for (std::string t : texts) {
        // Only well-formed UTF-8 can appear in an XML document at all.
        str e = json_escape_utf8(make(t));
        if (text(e).find("\\u00") != std::string::npos) continue;
        std::string esc = text(xml_escape(make(t)));
        input += to_hex(t) + " " + to_hex("<r a=\"" + esc + "\" b='" + esc + "'>" + esc + "</r>") + "\n";
    }
    const char* script = R"(
import sys, xml.etree.ElementTree as ET
bad = 0
for line in sys.stdin:
    a, b = line.split(' ')
    want = bytes.fromhex(a).decode('utf-8')
    r = ET.fromstring(bytes.fromhex(b.strip()))
    if r.get('a') != want or r.get('b') != want or (r.text or '') != want: bad += 1; print('differs', a)
print('bad', bad)
)";
    EXPECT_EQ(run_python(script, input), "bad 0\n");
}

TEST(escape, url_encode_cases) {
    const escape_case cases[] = {
        {"", ""},
        {"AZaz09_.-", "AZaz09_.-"},
        {"a b/c?d=e&f", "a%20b%2fc%3fd%3de%26f"},
        {"~+%", "%7e%2b%25"},
        {std::string("\0\xff", 2), "%00%ff"},
        {"\xc3\xa9", "%c3%a9"},
    };
    for (const escape_case& c : cases) EXPECT_EQ(text(url_encode(make(c.in))), c.want) << c.in;
}

// Python's urllib decodes every encoded text back to its bytes.
TEST(escape, url_encode_round_trip_through_python) {
    std::vector<std::string> texts = sample_texts(300, true);
    std::string input;
    for (const std::string& t : texts) input += to_hex(t) + " " + text(url_encode(make(t))) + "\n";
    const char* script = R"(
import sys, urllib.parse, re
bad = 0
for line in sys.stdin:
    a, b = line.rstrip('\n').split(' ')
    if urllib.parse.unquote_to_bytes(b) != bytes.fromhex(a) or not re.fullmatch(r'([A-Za-z0-9_.-]|%[0-9a-f]{2})*', b):
        bad += 1; print('differs', a, b)
print('bad', bad)
)";
    EXPECT_EQ(run_python(script, input), "bad 0\n");
}

TEST(escape, url_decode_form_cases) {
    struct {
        const char* in;
        bool keep_plus;
        const char* want;
    } cases[] = {
        {"", false, ""},
        {"a%20b+c", false, "a b c"},
        {"a%20b+c", true, "a b+c"},
        {"x=1&y=2", false, "x:1\ny:2"},
        {"%41%62%2B%26%3D", false, "Ab+&="},   // decoded bytes are not read again
        {"%zz%4", false, "%zz%4"},
        {"100%", false, "100%"},
        {"%c3%A9", false, "\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(url_decode_form(str(c.in), c.keep_plus)), c.want) << c.in;
    // Long texts take the other buffer path.
    std::string long_in, long_want;
    for (int i = 0; i < 50; i++) {
        long_in += "%41+";
        long_want += "A ";
    }
    EXPECT_EQ(text(url_decode_form(make(long_in), false)), long_want);
    std::string enc = text(url_encode(make("a b&c=d+e\xff")));
    EXPECT_EQ(text(url_decode_form(make(enc), false)), "a b&c=d+e\xff");
}

}  // namespace

}  // namespace escape_test
