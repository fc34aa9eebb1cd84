/*
 * Checks the formatter from argument slots to finished text. A format_arg_* call stores a value in
 * a slot and returns its number, and a format call reads the numbered slots, writes the text and
 * gives back the slots it was handed. Most tests therefore end by checking that
 * format_slots_in_use() is back to 0, since a slot left behind would also upset the counts of
 * later tests on the same thread. Expected texts come from a table, from printf or from
 * std::to_string, and further tests cover nesting, deep stacks, threads and very long output.
 */
#include "core/format.h"
#include "core/named_mutex.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace format_test {

namespace {

// Copies by length and not up to the first zero byte, so results with an embedded '\0' compare in
// full.
std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }

// One row of the conversion table. The result is already formatted when the row is built, so all
// format calls have run before the first comparison, and "what" names the row that failed.
struct format_case {
    const char* what;
    str got;
    const char* want;
};

TEST(format, conversions) {
    // 171 is 0xAB, so hex of these two bytes must read "01AB": two digits for each byte, including
    // the leading zero of the 1.
    const unsigned char two_bytes[] = {1, 171};
    const format_case cases[] = {
        {"zero fill", format_text("%05d", {format_arg_int(42)}), "00042"},
        {"blank fill", format_text("%5d", {format_arg_int(42)}), "   42"},
        {"never cut", format_text("%2d", {format_arg_int(12345)}), "12345"},
        {"zero fill after the sign", format_text("%05d", {format_arg_int(-42)}), "-0042"},
        {"blank fill before the sign", format_text("%5d", {format_arg_int(-42)}), "  -42"},
        {"unsigned", format_text("%d", {format_arg_uint(4000000000u)}), "4000000000"},
        {"u like d", format_text("%u", {format_arg_int(-7)}), "-7"},
        {"hex width", format_text("%04x", {format_arg_int(10)}), "000A"},
        {"hex zero", format_text("%x", {format_arg_int(0)}), "00"},
        {"hex 255", format_text("%X", {format_arg_int(255)}), "FF"},
        {"hex 256", format_text("%x", {format_arg_int(256)}), "0100"},
        {"hex -1", format_text("%x", {format_arg_int(-1)}), "FFFFFFFF"},
        {"hex of text", format_text("%x", {format_arg_str(str(two_bytes, 2))}), "01AB"},
        {"HEX of text", format_text("%X", {format_arg_str(str(two_bytes, 2))}), "01AB"},
        {"hex of a char", format_text("%x", {format_arg_char(char(-1))}), "FF"},
        {"hex of a 64-bit value", format_text("%x", {format_arg_uint64(0x1234567890ull)}), "1234567890"},
        {"char as number", format_text("%d", {format_arg_char(char(-56))}), "-56"},
        {"uchar as number", format_text("%d", {format_arg_uchar(200)}), "200"},
        {"char as byte", format_text("%s", {format_arg_char('A')}), "A"},
        {"bool s", format_text("%s", {format_arg_bool(true)}), "true"},
        {"bool m", format_text("%m", {format_arg_bool(false)}), "false"},
        {"bool j", format_text("%j", {format_arg_bool(true)}), "true"},
        {"bool r", format_text("%r", {format_arg_bool(false)}), "false"},
        {"json string", format_text("%j", {format_arg_str("a\"b")}), "\"a\\\"b\""},
        {"json list", format_text("%j", {format_arg_list_text("1,2")}), "[1,2]"},
        {"json list as s", format_text("%s", {format_arg_list_text("1,2")}), "1,2"},
        {"json number", format_text("%j", {format_arg_int(-3)}), "-3"},
        {"json int64", format_text("%j", {format_arg_int64(-5000000000)}), "-5000000000"},
        {"json of a C string", format_text("%j", {format_arg_cstr("x\n")}), "\"x\\n\""},
        {"xml", format_text("%m", {format_arg_str("<a&'\">")}), "&lt;a&amp;&apos;&quot;&gt;"},
        {"xml number", format_text("%m", {format_arg_uint(7)}), "7"},
        {"url", format_text("%r", {format_arg_str("a b/\xc3\xa9")}), "a%20b%2f%c3%a9"},
        {"percent", format_text("100%%", {}), "100%"},
        {"trailing percent dropped", format_text("100%", {}), "100"},
        {"unknown letter dropped", format_text("%ld", {format_arg_int(5)}), "d"},
        {"unknown letter takes nothing", format_text("a%qb%d", {format_arg_int(5)}), "ab5"},
        {"ends in the digits", format_text("x%05", {format_arg_int(5)}), "x"},
        {"missing argument", format_text("%d-%d-%d", {format_arg_int(1), format_arg_int(2)}), "1-2-"},
        {"extra argument", format_text("%d", {format_arg_int(1), format_arg_int(2)}), "1"},
        {"str zero fill", format_text("%04d", {format_arg_str("12")}), "0012"},
        {"str as d", format_text("%d", {format_arg_str("ab")}), "ab"},
        {"s ignores width", format_text("%08s|%5j", {format_arg_str("ab"), format_arg_str("c")}), "ab|\"c\""},
        {"long keeps 64 bits", format_text("%d", {format_arg_long(1L << 40)}), "1099511627776"},
        {"long negative", format_text("%d", {format_arg_long(-(1L << 40))}), "-1099511627776"},
        {"int64 min", format_text("%d", {format_arg_int64(INT64_MIN)}), "-9223372036854775808"},
        {"uint64 max", format_text("%d", {format_arg_uint64(UINT64_MAX)}), "18446744073709551615"},
        {"int min", format_text("%d", {format_arg_int(INT32_MIN)}), "-2147483648"},
        {"C string", format_text("<%s>", {format_arg_cstr("hello")}), "<hello>"},
        {"null C string", format_text("<%s>", {format_arg_cstr(nullptr)}), "<>"},
        {"null format", format_text(nullptr, {format_arg_int(1)}), ""},
        {"empty format", format_text("", {format_arg_int(1)}), ""},
        {"mixed", format_text("Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK%s",
                              {format_arg_str("192.168.1.20"), format_arg_int(5060), format_arg_str("776asdhds")}),
         "Via: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bK776asdhds"},
    };
    for (const format_case& c : cases) EXPECT_EQ(text(c.got), c.want) << c.what;
    // One check covers the whole table, including rows with surplus arguments, unknown letters and
    // a null or empty format: slots must be given back even when no conversion read them.
    EXPECT_EQ(format_slots_in_use(), 0);
}

TEST(format, fixed_count_entries) {
    str out("old");
    // The output is replaced, not extended: "old" must be gone afterwards.
    str_format_0(out, "plain");
    EXPECT_EQ(text(out), "plain");
    str_format_3(out, "%s=%d%s", format_arg_str("k"), format_arg_int(1), format_arg_cstr(";"));
    EXPECT_EQ(text(out), "k=1;");
    // C++ leaves the order in which function arguments are evaluated open, so the slots may be
    // taken in any order here. The digits still come out in order because each slot number is
    // passed at its own position.
    str_format_32(out, "%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d",
                  format_arg_int(0), format_arg_int(1), format_arg_int(2), format_arg_int(3), format_arg_int(4),
                  format_arg_int(5), format_arg_int(6), format_arg_int(7), format_arg_int(8), format_arg_int(9),
                  format_arg_int(0), format_arg_int(1), format_arg_int(2), format_arg_int(3), format_arg_int(4),
                  format_arg_int(5), format_arg_int(6), format_arg_int(7), format_arg_int(8), format_arg_int(9),
                  format_arg_int(0), format_arg_int(1), format_arg_int(2), format_arg_int(3), format_arg_int(4),
                  format_arg_int(5), format_arg_int(6), format_arg_int(7), format_arg_int(8), format_arg_int(9),
                  format_arg_int(0), format_arg_int(1));
    EXPECT_EQ(text(out), "01234567890123456789012345678901");
    EXPECT_EQ(format_slots_in_use(), 0);
}

// The output may be one of the arguments: the argument is a copy, so it is safe.
TEST(format, output_is_an_argument) {
    str s("a rather long text that lives in a pool node");
    // The new text is longer than the old and uses it twice, so writing into s must not disturb
    // either argument.
    str_format_2(s, "[%s|%s]", format_arg_str(s), format_arg_str(s));
    EXPECT_EQ(text(s), "[a rather long text that lives in a pool node|a rather long text that lives in a pool node]");
}

// glibc's printf is the reference for decimal text with width and zero fill.
TEST(format, decimal_matches_printf) {
    // The smallest int is written as a subtraction because 2147483648 alone does not fit an int.
    const long long values[] = {0, 1, -1, 9, -9, 42, -42, 99999, -100000, 2147483647, -2147483647 - 1,
                                123456789012LL, -987654321098LL, INT64_MAX, INT64_MIN};
    for (long long v : values) {
        // Widths run 0, 3, 6 up to 21. INT64_MIN takes 20 characters, so the last width still pads
        // the longest value by one.
        for (int width = 0; width <= 22; width += 3) {
            for (int zero = 0; zero < 2; zero++) {
                char f[16], want[64];
                // Builds the format under test: width 6 gives "%06d" with zero fill and "%6d"
                // without. printf itself gets the width through '*' and needs "lld" for the 64-bit
                // value.
                snprintf(f, sizeof(f), zero ? "%%0%dd" : "%%%dd", width);
                snprintf(want, sizeof(want), zero ? "%0*lld" : "%*lld", width, v);
                str got = format_text(f, {format_arg_int64(v)});
                EXPECT_EQ(text(got), want) << f << " of " << v;
                // The int argument is tried only for values that fit, as the cast would otherwise
                // change the number and the expected text would no longer apply.
                if (v >= INT32_MIN && v <= INT32_MAX) {
                    got = format_text(f, {format_arg_int(int(v))});
                    EXPECT_EQ(text(got), want) << f << " of int " << v;
                }
            }
        }
    }
}

// Hex is printf's %X padded to whole bytes.
TEST(format, hex_matches_printf_by_bytes) {
    const unsigned values[] = {0, 1, 15, 16, 255, 256, 4095, 65535, 65536, 0xABCDEF, 0x1000000, 0xFFFFFFFF};
    for (unsigned v : values) {
        char want[32];
        int n = snprintf(want, sizeof(want), "%X", v);
        // An odd digit count gets one leading zero: 256 is "100" in printf and "0100" here, and 0
        // becomes "00".
        std::string w = (n % 2 ? "0" : "") + std::string(want);
        EXPECT_EQ(text(format_text("%x", {format_arg_uint(v)})), w) << v;
        // The cast turns 0xFFFFFFFF into -1, which must print the same eight digits as the
        // unsigned value.
        EXPECT_EQ(text(format_text("%X", {format_arg_int(int(v))})), w) << v;
    }
}

TEST(format, slot_numbers_out_of_range_print_nothing) {
    str out;
    // Only the last entry is a slot that was really taken. The other two must print as empty and
    // must also be passed over when the slots are released.
    const int bad[] = {-1, 100000, format_arg_int(7)};
    format_slots(out, "<%d|%d|%d>", 3, bad);
    EXPECT_EQ(text(out), "<||7>");
    EXPECT_EQ(format_slots_in_use(), 0);
}

TEST(format, str_format_entry) {
    // The length 8 is given explicitly so that the format keeps its '\0' and ends in a lone '%'.
    // That last '%' is kept in the output here, while format_text drops it in the "100%" row.
    str fmt("a\0b %s %", 8);
    std::vector<int> numbers = {format_arg_str("x")};
    str out;
    format_slots_str(out, fmt, numbers);
    EXPECT_EQ(text(out), std::string("a\0b x %", 7));
    EXPECT_EQ(format_slots_in_use(), 0);

    // Releases exactly the slots it names, even when more were taken before.
    int outer = format_arg_str("outer");
    numbers = {format_arg_int(1), format_arg_int(2)};
    format_slots_str(out, str("%d%d%d"), numbers);
    EXPECT_EQ(text(out), "12");
    EXPECT_EQ(format_slots_in_use(), 1);
    str_format_1(out, "%s", outer);
    EXPECT_EQ(text(out), "outer");
    EXPECT_EQ(format_slots_in_use(), 0);
}

// format_convert appends to the output and does not release the slot, which is why one slot can
// serve both calls: -5 gives "-005" at width 4 with zero fill, then "FFFFFFFB" in hex. The closing
// str_format_1 with an empty format prints nothing and exists only to give the slot back.
TEST(format, convert_appends_one_argument) {
    str out("n=");
    int slot = format_arg_int(-5);
    format_convert('d', 4, true, slot, out);
    format_convert('x', 0, false, slot, out);
    EXPECT_EQ(text(out), "n=-005FFFFFFFB");
    str_format_1(out, "", slot);
    EXPECT_EQ(format_slots_in_use(), 0);
}

// Formats recursively inside an argument list, so inner calls can take and release slots while
// arguments of the outer call are pending. Depth 0 ends it with "leaf"; depth 1 gives
// "(1:leaf:...)".
str inner_text(int depth) {
    if (depth == 0) return str("leaf");
    str out;
    str_format_3(out, "(%d:%s:%s)", format_arg_int(depth), format_arg_str(inner_text(depth - 1)),
                 format_arg_str("a value long enough to live in a pool node"));
    return out;
}

TEST(format, nested_formatting_keeps_outer_arguments) {
    str out;
    // inner_text(2) runs complete format calls while this argument list is being built; they must
    // release their own slots only, or "outer-first" or 99 would be lost.
    str_format_3(out, "%s/%s/%d", format_arg_str("outer-first"), format_arg_str(inner_text(2)), format_arg_int(99));
    EXPECT_EQ(text(out),
              "outer-first/(2:(1:leaf:a value long enough to live in a pool node):a value long enough to live in a "
              "pool node)/99");
    EXPECT_EQ(format_slots_in_use(), 0);
}

// More pending arguments than the first block of slots: every one keeps its value.
TEST(format, deep_argument_stacks_never_overwrite) {
    // The counts 255, 256 and 257 step across a boundary one at a time; the larger ones need far
    // more slots at once.
    for (int count : {255, 256, 257, 300, 1000, 5000}) {
        std::vector<int> slots;
        std::string fmt, want;
        for (int i = 0; i < count; i++) {
            // Odd positions hold numbers and even ones strings, so the text starts
            // "value-number-0,1,value-number-2,". A slot overwritten by a neighbour would show as
            // a wrong value or a wrong kind.
            if (i % 2) slots.push_back(format_arg_int(i));
            else slots.push_back(format_arg_str(str(("value-number-" + std::to_string(i)).c_str())));
            fmt += i % 2 ? "%d," : "%s,";
            want += i % 2 ? std::to_string(i) + "," : "value-number-" + std::to_string(i) + ",";
        }
        EXPECT_EQ(format_slots_in_use(), count);
        str out;
        format_slots(out, fmt.c_str(), count, slots.data());
        EXPECT_EQ(text(out), want) << count;
        EXPECT_EQ(format_slots_in_use(), 0);
    }
}

TEST(format, each_thread_has_its_own_slots) {
    // Reports through a flag that the main thread reads after join, and stops at the first failed
    // round.
    auto work = [](int id, bool* ok) {
        *ok = true;
        for (int i = 0; i < 2000 && *ok; i++) {
            // Held across the whole format_text call below, then printed last. The final count of
            // 0 can only hold if slots taken by the other thread are not counted here.
            int held = format_arg_int(id);
            str s = format_text("%d-%s-%d", {format_arg_int(id), format_arg_str(inner_text(1)), format_arg_int(i)});
            std::string want = std::to_string(id) + "-(1:leaf:a value long enough to live in a pool node)-" +
                               std::to_string(i);
            str h;
            str_format_1(h, "%d", held);
            *ok = text(s) == want && text(h) == std::to_string(id) && format_slots_in_use() == 0;
        }
    };
    // The pool is shared: its lock works only once a second thread is expected.
    bool was = named_mutex_disabled;
    // Must be set before the threads start and restored after both have joined, because the flag
    // is global and other tests run with its earlier value.
    named_mutex_disabled = false;
    bool ok1 = false, ok2 = false;
    std::thread t1(work, 1, &ok1), t2(work, 2, &ok2);
    t1.join();
    t2.join();
    named_mutex_disabled = was;
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

TEST(format, long_output_and_bounded_width) {
    std::string big(5000, 'q');
    str out = format_text("[%s][%s]", {format_arg_str(str(big.c_str())), format_arg_cstr(big.c_str())});
    EXPECT_EQ(text(out), "[" + big + "][" + big + "]");
    // A stray huge width is bounded instead of asking for gigabytes of fill.
    out = format_text("%99999999999d", {format_arg_int(1)});
    // The width is cut to 65536, so the text is 65535 fill characters followed by the digit at
    // index 65535.
    EXPECT_EQ(out.length(), 65536);
    EXPECT_EQ(out.at(65535), '1');
}

}  // namespace

}  // namespace format_test
