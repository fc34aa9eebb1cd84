/*
 * Checks the hex, big-endian, base64, base64url, base32 and leading-blank helpers, mostly with
 * tables of input and expected output walked by one loop per test. Two small converters carry
 * bytes between std::string and str with explicit lengths, so zero bytes survive. The last base64
 * test writes random inputs as hex lines to a temporary directory, has Python encode them, and
 * compares the two results field by field. It relies on the output lines coming back in the order
 * of the inputs.
 */
#include "util/encoding.h"
#include "core/str.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace encoding_test {

namespace {

// Takes the length from the str rather than from a terminator, so a result such as 00 ff 10
// compares in full.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str b(const std::string& v) { return str(v.data(), int(v.size())); }

TEST(hex, encode_and_decode_cases) {
    struct encode_case {
        // A std::string and not a char pointer, because one row begins with a zero byte and would
        // otherwise look empty.
        std::string bytes;
        bool upper;
        const char* text;
    } encodes[] = {
        {"", false, ""},
        {"\xab\x01", false, "ab01"},
        {"\xab\x01", true, "AB01"},
        {std::string("\x00\xff\x10", 3), false, "00ff10"},
        {"foobar", true, "666F6F626172"},   // RFC 4648 section 10, base16
    };
    // The expected text is streamed into the message so that a failure names its row.
    for (const auto& c : encodes) EXPECT_EQ(s(hex_encode(b(c.bytes), c.upper)), c.text) << c.text;

    struct decode_case {
        const char* text;
        std::string bytes;
    } decodes[] = {
        {"", ""},
        {"ab01", "\xab\x01"},
        {"Ab0F", "\xab\x0f"},
        {"AB0", "\xab"},          // odd last character ignored
        {"ABz", "\xab"},          // even when it is no digit
        {"zz01", ""},             // one bad pair empties everything
        {"01zz", ""},
        {"0 12", ""},
        {"666F6F626172", "foobar"},
    };
    // Decoding goes pair by pair. In "0 12" the pairs are "0 " and "12", so the blank spoils the
    // first pair and the result is empty; blanks are not skipped here as they are in the base64
    // decoders.
    for (const auto& c : decodes) EXPECT_EQ(s(hex_decode(str(c.text))), c.bytes) << c.text;
}

// "1a" is 1*16 + 10 = 26. One bad character makes the whole result 0, so "1g" does not give 1.
// Only the low 32 bits are kept: the nine digits of "100000001" give 1, and "ffffffff" comes out
// as -1 because the result is signed.
TEST(hex, hex_to_int_and_abbrev) {
    struct int_case {
        const char* text;
        int value;
    } ints[] = {{"1a", 26}, {"1A", 26}, {"1g", 0}, {"", 0}, {"7fffffff", 2147483647},
                {"ffffffff", -1}, {"100000001", 1}, {" 1", 0}};
    for (const auto& c : ints) EXPECT_EQ(hex_to_int(str(c.text)), c.value) << c.text;

    // Eight bytes is where shortening starts: the first four, two dots and the last four, in upper
    // case. Seven bytes are still written in full.
    EXPECT_EQ(s(hex_abbrev(str("\x01\x02\x03\x04\x05\x06\x07\x08", 8))), "01020304..05060708");
    EXPECT_EQ(s(hex_abbrev(str("\x01\x02\x03\x04\x05\x06\x07", 7))), "01020304050607");
    // Of twelve bytes the middle four, 02 to 05, are left out.
    EXPECT_EQ(s(hex_abbrev(str("\xab\xcd\xef\x01\x02\x03\x04\x05\x06\x07\x08\x09", 12))), "ABCDEF01..06070809");
    EXPECT_EQ(s(hex_abbrev(str())), "");
}

TEST(bytes, big_endian_conversions) {
    EXPECT_EQ(bytes_to_uint_be(str()), 0u);
    EXPECT_EQ(bytes_to_uint_be(str("\x01", 1)), 1u);
    EXPECT_EQ(bytes_to_uint_be(str("\x01\x02", 2)), 0x0102u);
    EXPECT_EQ(bytes_to_uint_be(str("\xff\xff\xff\xff", 4)), 0xFFFFFFFFu);
    // With more than four bytes the leading ones are shifted out: 01 is lost and 02030405 remains.
    EXPECT_EQ(bytes_to_uint_be(str("\x01\x02\x03\x04\x05", 5)), 0x02030405u);

    // The low n bytes are written, highest first, so n = 3 drops the leading 01 of 0x01020304. The
    // all-zero row builds its string with a count, since a literal would end at its first zero
    // byte.
    struct case_ {
        uint32_t value;
        int n;
        std::string bytes;
    } cases[] = {
        {0x01020304u, 3, "\x02\x03\x04"},
        {0x01020304u, 4, "\x01\x02\x03\x04"},
        {0x01020304u, 2, "\x03\x04"},
        {0x01020304u, 0, ""},
        {0x00000000u, 2, std::string(2, '\0')},
    };
    for (const auto& c : cases) EXPECT_EQ(s(uint_to_bytes_be(c.value, c.n)), c.bytes) << c.n;

    // The second argument counts hex digits, two to a byte: 8 gives four bytes, 16 gives all
    // eight, and 4 gives only the low two, 07 08.
    EXPECT_EQ(s(ulong_to_bytes_be(0x01020304u, 8)), "\x01\x02\x03\x04");
    EXPECT_EQ(s(ulong_to_bytes_be(0x0102030405060708ull, 16)), "\x01\x02\x03\x04\x05\x06\x07\x08");
    EXPECT_EQ(s(ulong_to_bytes_be(0x0102030405060708ull, 4)), "\x07\x08");
    EXPECT_EQ(s(ulong_to_bytes_be(7, 0)), "");
    // Round trip through the reader.
    EXPECT_EQ(bytes_to_uint_be(uint_to_bytes_be(0xDEADBEEFu, 4)), 0xDEADBEEFu);
}

// RFC 4648 section 10.
struct rfc_vector {
    // Plain text without zero bytes, so the pointer alone is enough to build both the str and the
    // expected string.
    const char* data;
    const char* base64;
    const char* base32;
} const rfc_vectors[] = {
    {"", "", ""},
    {"f", "Zg==", "MY======"},
    {"fo", "Zm8=", "MZXQ===="},
    {"foo", "Zm9v", "MZXW6==="},
    {"foob", "Zm9vYg==", "MZXW6YQ="},
    {"fooba", "Zm9vYmE=", "MZXW6YTB"},
    {"foobar", "Zm9vYmFy", "MZXW6YTBOI======"},
};

TEST(base64, rfc4648_vectors) {
    for (const auto& v : rfc_vectors) {
        str data(v.data);
        // 18 groups are 72 characters to a line. The longest vector makes two groups, so no line
        // break can appear here.
        EXPECT_EQ(s(base64_encode(data, 18)), v.base64) << v.data;
        EXPECT_EQ(s(base64_decode(str(v.base64))), v.data) << v.data;
        // The padded URL form can be held against the plain base64 column because none of these
        // vectors produces a "+" or "/".
        EXPECT_EQ(s(base64url_encode(data, 18, true)), v.base64) << v.data;
        std::string unpadded(v.base64);
        // Cuts the padding: in "Zg==" the last other character is at 1, so erasing starts at 2.
        // When there is no such character, npos + 1 wraps to 0 and the erase is still valid.
        unpadded.erase(unpadded.find_last_not_of('=') + 1);
        EXPECT_EQ(s(base64url_encode(data, 18, false)), unpadded) << v.data;
        EXPECT_EQ(s(base64url_decode(b(unpadded))), v.data) << v.data;
        EXPECT_EQ(s(base64url_decode(str(v.base64))), v.data) << v.data;
        EXPECT_EQ(s(base32_decode(str(v.base32))), v.data) << v.data;
    }
}

TEST(base64, url_alphabet) {
    // The bits 11111011 11111111 10111111 regroup as 62, 63, 62, 63, which are the two characters
    // in which the alphabets differ.
    str bytes("\xfb\xff\xbf", 3);   // every 6-bit value 62 or 63
    EXPECT_EQ(s(base64_encode(bytes, 18)), "+/+/");
    EXPECT_EQ(s(base64url_encode(bytes, 18, false)), "-_-_");
    EXPECT_EQ(s(base64_decode(str("+/+/"))), s(bytes));
    EXPECT_EQ(s(base64url_decode(str("-_-_"))), s(bytes));
    // Each decoder skips the other's two characters.
    EXPECT_EQ(s(base64_decode(str("-_YWJj"))), "abc");
    EXPECT_EQ(s(base64url_decode(str("+/YWJj"))), "abc");
}

TEST(base64, line_breaks) {
    std::string in57(57, 'x');
    std::string enc = s(base64_encode(b(in57), 18));
    // An ASSERT, because substr(72, 2) below would throw on a shorter text. 57 bytes are 19
    // groups: 72 characters, CR LF, then 4 more.
    ASSERT_EQ(enc.size(), 72u + 2 + 4);
    EXPECT_EQ(enc.substr(72, 2), "\r\n");
    EXPECT_EQ(enc.find("\r\n", 74), std::string::npos);

    struct case_ {
        int bytes;
        // Groups per line. A break is put only between groups, so a full last line has none after
        // it. Zero gives a single break before the first group, and -1 gives none.
        int groups;
        const char* layout;   // 'g' a group of four characters, '|' CR LF
    } cases[] = {
        {54, 18, "gggggggggggggggggg"},   // exactly one full line: no trailing break
        {6, 1, "g|g"},
        {9, 2, "gg|g"},
        {9, 0, "|ggg"},
        {9, -1, "ggg"},
        {0, 0, ""},
        {48, 16, "gggggggggggggggg"},
        {49, 16, "gggggggggggggggg|g"},
        {9, 2147483647, "ggg"},
    };
    for (const auto& c : cases) {
        std::string e = s(base64_encode(b(std::string(size_t(c.bytes), 'y')), c.groups));
        std::string layout;
        // The steps are 2 for a break and 4 for a group, so the loop header has no increment. A
        // break inside a group would be swallowed as part of a 'g' and upset the layout string.
        for (size_t i = 0; i < e.size();) {
            if (e[i] == '\r') {
                EXPECT_EQ(e[i + 1], '\n');
                layout += '|';
                i += 2;
            } else {
                layout += 'g';
                i += 4;
            }
        }
        EXPECT_EQ(layout, c.layout) << c.bytes << "/" << c.groups;
        // Breaks never change what decodes.
        EXPECT_EQ(s(base64_decode(b(e))), std::string(size_t(c.bytes), 'y'));
    }
    // A SHA-512 digest (64 bytes, 88 characters) breaks after character 72.
    std::string d = s(base64_encode(b(std::string(64, '\x5a')), 18));
    // 64 bytes make 22 groups, that is 88 characters, plus one CR LF.
    EXPECT_EQ(d.size(), 90u);
    EXPECT_EQ(d.substr(72, 2), "\r\n");
}

// Characters outside the alphabet are skipped, and bits left over at the end are dropped: "YQ"
// carries 12 bits, of which 8 become "a". The plain decoder stops at the first "=", so "=YWJj"
// gives nothing.
TEST(base64, lenient_decoding) {
    struct case_ {
        const char* text;
        bool url;
        const char* bytes;
    } cases[] = {
        {"YW Jj", false, "abc"},
        {"YQ==YWJj", false, "a"},      // "=" ends the text
        {"YQ", true, "a"},
        {"YQ==", true, "a"},           // the URL form skips "="
        {"YWJj==YWJj", true, "abcabc"},
        {"YW\r\nJj", false, "abc"},
        {"Y", false, ""},              // six bits make no byte
        {"*&^%", false, ""},
        {"=YWJj", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(c.url ? base64url_decode(str(c.text)) : base64_decode(str(c.text))), c.bytes) << c.text;
}

// In "74" the values 31 and 28 give the bits 11111 11100; the first eight make ff and the last two
// are dropped. The digits 0, 1, 8 and 9 are not in the alphabet and are skipped.
TEST(base32, lenient_decoding) {
    struct case_ {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"74", "\xff"},
        {"74======", "\xff"},
        {"ab", ""},                    // lower case is skipped
        {"MZXW 6YTB\r\nOI", "foobar"},
        {"JBSWY3DPEHPK3PXP", "Hello!\xde\xad\xbe\xef"},
        {"1890", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(s(base32_decode(str(c.text))), c.bytes) << c.text;
}

TEST(text, leading_blanks) {
    EXPECT_EQ(str_leading_blanks(str()), 0);
    EXPECT_EQ(str_leading_blanks(str("abc")), 0);
    // Length 6 takes the text up to the x. The zero byte counts as a blank, which makes five; a
    // vertical tab, tested below, does not.
    EXPECT_EQ(str_leading_blanks(str(" \t\r\n\0x ", 6)), 5);
    EXPECT_EQ(str_leading_blanks(str("   ")), 3);
    EXPECT_EQ(str_leading_blanks(str("\v x")), 0);
}

// Python's base64 module as the outside reference, on random data of many
// lengths (the partial final groups and the line breaks included).
TEST(base64, matches_python_on_random_data) {
    // The fixed seed makes each run test the same bytes.
    std::mt19937 rng(4648);
    std::vector<std::string> inputs;
    // Lengths 0 to 69 meet every remainder of 3 and of 5, the group sizes of base64 and base32,
    // and pass the 57 bytes that fill one line of 19 groups.
    for (int n = 0; n < 70; n++) {
        std::string d(size_t(n), '\0');
        for (auto& c : d) c = char(rng());
        inputs.push_back(d);
    }
    for (int n : {255, 1000, 4099}) {
        std::string d(size_t(n), '\0');
        for (auto& c : d) c = char(rng());
        inputs.push_back(d);
    }
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir_template[] = "/tmp/encoding_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    {
        // The inner block closes the file, which flushes it before Python opens it. Hex keeps each
        // input on one line whatever bytes it holds.
        std::ofstream in(dir + "/in.txt");
        for (const auto& d : inputs) in << s(hex_encode(b(d), false)) << "\n";
    }
    // Newlines in the MIME form are turned into "#", which is not in the base64 alphabet, so that
    // all four fields fit on one line and can be split at blanks.
    std::string script =
        "import base64,sys\n"
        "for line in open(sys.argv[1]):\n"
        "    d = bytes.fromhex(line.strip())\n"
        "    print(base64.b64encode(d).decode(), base64.urlsafe_b64encode(d).decode().rstrip('='),\n"
        "          base64.b32encode(d).decode(), base64.encodebytes(d).decode().replace('\\n','#'))\n";
    {
        std::ofstream py(dir + "/check.py");
        py << script;
    }
    std::string cmd = "/usr/bin/python3 " + dir + "/check.py " + dir + "/in.txt";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
    ASSERT_EQ(pclose(p), 0);
    std::istringstream lines(out);
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line)) {
        // Stops before an extra output line could index past the inputs.
        ASSERT_LT(i, inputs.size());
        const std::string& d = inputs[i++];
        std::istringstream fields(line);
        std::string std64, url64, b32, mime;
        fields >> std64 >> url64 >> b32 >> mime;
        if (d.empty()) std64 = url64 = b32 = mime = "";
        EXPECT_EQ(s(base64_encode(b(d), -1)), std64) << d.size();
        EXPECT_EQ(s(base64url_encode(b(d), -1, false)), url64) << d.size();
        EXPECT_EQ(s(base64_decode(b(std64))), d) << d.size();
        EXPECT_EQ(s(base64url_decode(b(url64))), d) << d.size();
        EXPECT_EQ(s(base32_decode(b(b32))), d) << d.size();
        // encodebytes breaks after 76 characters (19 groups) with LF only and ends with one.
        std::string ours = s(base64_encode(b(d), 19));
        std::string theirs;
        for (char c : mime) theirs += c == '#' ? std::string("\r\n") : std::string(1, c);
        // Drops the break that encodebytes puts at the very end, as base64_encode writes none
        // there. The size check keeps the subtraction from wrapping for the empty input.
        if (theirs.size() >= 2) theirs.resize(theirs.size() - 2);
        EXPECT_EQ(ours, theirs) << d.size();
    }
    // Without this, output that stopped early would pass with the remaining inputs unchecked.
    EXPECT_EQ(i, inputs.size());
    // The files go first, since rmdir removes only an empty directory.
    std::remove((dir + "/in.txt").c_str());
    std::remove((dir + "/check.py").c_str());
    rmdir(dir.c_str());
}

}  // namespace

}  // namespace encoding_test
