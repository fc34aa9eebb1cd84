// Money amounts: the parse table, normalised writing, exact arithmetic and
// comparisons across decimals, and the refusal of amounts and results that do
// not fit 64 bits (more digits, more than 18 decimals) instead of wrapping.
#include "calls/money_amount.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <string>

namespace money_amount_test {

namespace {

using money_test = loaded_dir_test;

// Checks money_amount, a 64-bit mantissa with a count of decimals, by turning text into amounts
// with m and back with t. Amounts are kept normalised, so 1.50 becomes mantissa 15 with one
// decimal and equals 1.5. The checked methods report a result that does not fit by returning
// false, while parse and the operators log it and return a fallback, which is why the overflow
// test clears the log before it looks for a line.
money_amount m(const char* text) { return money_amount::parse(str(text)); }
std::string t(const money_amount& a) { return test_log::text(a.to_text()); }

// Zeros at the end of the fraction are dropped, but those of a whole number stay: "0.10" is 1 with
// one decimal, "100" remains 100. Text without digits gives 0, and a second point ends the number.
TEST_F(money_test, parse_table) {
    struct row {
        const char* text;
        int64_t mantissa;
        uint32_t decimals;
        const char* written;
    } rows[] = {
        {"12.34", 1234, 2, "12.34"}, {"1.50", 15, 1, "1.5"},   {"2.00", 2, 0, "2"},     {"2", 2, 0, "2"},
        {".5", 5, 1, "0.5"},         {"5.", 5, 0, "5"},        {"-1.50", -15, 1, "-1.5"}, {"-0.05", -5, 2, "-0.05"},
        {"", 0, 0, "0"},             {".", 0, 0, "0"},         {"+3.1", 31, 1, "3.1"},  {"1.5 ", 105, 2, "1.05"},
        {"1.2.3", 12, 1, "1.2"},     {"0.10", 1, 1, "0.1"},    {"100", 100, 0, "100"},  {"0.005", 5, 3, "0.005"},
        {" \t7", 7, 0, "7"},         {"abc", 0, 0, "0"},       {"9223372036854775807", INT64_MAX, 0, "9223372036854775807"},
        {"0.000000000000000001", 1, 18, "0.000000000000000001"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        money_amount a = m(r.text);
        EXPECT_EQ(a.mantissa, r.mantissa);
        EXPECT_EQ(a.decimals, r.decimals);
        EXPECT_EQ(t(a), r.written);
        // What to_text writes must parse to the same amount, also where the input was written
        // differently.
        money_amount back = m(t(a).c_str());
        EXPECT_TRUE(back == a);
    }
}

TEST_F(money_test, arithmetic_and_comparisons) {
    EXPECT_EQ(t(m("0.1") + m("0.25")), "0.35");
    money_amount zero = m("1.25") - m("1.25");
    // A zero result loses its decimals too, so it is written "0" and not "0.00".
    EXPECT_EQ(zero.mantissa, 0);
    EXPECT_EQ(zero.decimals, 0u);
    EXPECT_EQ(t(zero), "0");
    EXPECT_EQ(t(m("0.3") * 3), "0.9");
    EXPECT_EQ(t(m("0.5") * 2), "1");
    EXPECT_EQ(t(m("0.5") * -3), "-1.5");
    EXPECT_EQ(t(m("0.10") - m("0.25")), "-0.15");
    EXPECT_EQ(m("-0.15").mantissa, -15);
    EXPECT_EQ(t(m("1") - m("2.5")), "-1.5");
    EXPECT_EQ(t(m("10.00") - m("0.25")), "9.75");
    EXPECT_EQ(t(m("10") - m("0.5") - m("0.5")), "9");
    EXPECT_TRUE(m("0.1") < m("0.25"));
    EXPECT_TRUE(m("1.50") == m("1.5"));
    EXPECT_TRUE(m("2") >= m("1.999"));
    EXPECT_TRUE(m("0.5") <= m("0.50"));
    EXPECT_TRUE(m("0.26") > m("0.25"));
    EXPECT_FALSE(m("0.25") > m("0.25"));
    EXPECT_TRUE(m("-1") < money_amount(0));
    EXPECT_TRUE(money_amount(7) == m("7.0"));
    EXPECT_DOUBLE_EQ(m("123.45").to_double(), 123.45);
    EXPECT_EQ(m("0.0000000001").to_double(), 0.0);   // 10 decimals
    // Comparisons stay exact where aligning would not fit 64 bits.
    EXPECT_TRUE(m("9223372036854775807") > m("0.000000000000000001"));
    EXPECT_TRUE(m("-9223372036854775807") < m("-0.5"));
}

TEST_F(money_test, overflow_is_refused_not_wrapped) {
    struct row {
        const char* text;
    } too_large[] = {{"9223372036854775808"}, {"99999999999999999999.5"}, {"0.1234567890123456789"},
                     {"92233720368547758.08"}};
    for (const row& r : too_large) {
        SCOPED_TRACE(r.text);
        // Starts at 5 so that a refused parse can be seen to leave its output untouched.
        money_amount out(5);
        EXPECT_FALSE(money_amount::parse_checked(str(r.text), out));
        EXPECT_EQ(out.mantissa, 5);
        log_clear();
        // The unchecked parse turns the same text into 0 and logs it.
        EXPECT_EQ(t(m(r.text)), "0");
        EXPECT_TRUE(test_log::logged(std::string("Money amount overflow (") + r.text + ")"));
    }
    money_amount big = m("9223372036854775807");
    money_amount out;
    EXPECT_FALSE(big.add_checked(money_amount(1), out));
    // The result would be -9223372036854775809, one below the smallest 64-bit value.
    EXPECT_FALSE(m("-9223372036854775807").subtract_checked(money_amount(2), out));
    EXPECT_FALSE(big.multiply_checked(2, out));
    EXPECT_FALSE(m("9.5").add_checked(m("0.000000000000000001"), out));   // alignment does not fit
    log_clear();
    EXPECT_EQ(t(big + money_amount(1)), "9223372036854775807");   // refused: the left operand
    EXPECT_TRUE(test_log::logged("Money amount overflow (9223372036854775807 + 1)"));
    EXPECT_EQ(t(big * 3), "9223372036854775807");
    EXPECT_TRUE(test_log::logged("Money amount overflow (9223372036854775807 * 3)"));
    // The largest value itself is still accepted; the refusal starts one above it.
    EXPECT_TRUE(m("9223372036854775806").add_checked(money_amount(1), out));
    EXPECT_EQ(t(out), "9223372036854775807");
}

}  // namespace

}  // namespace money_amount_test
