// The query-argument family of the REST handlers beyond the single name:
// four to six names, and two or three names with their found flags.
#include "rest/rest_query.h"
#include <gtest/gtest.h>
#include <string>

namespace rest_query_test {

namespace {

// Copies by length, so a zero byte inside a value would still count in the comparison.
std::string t(const str& v) { return std::string(v.data(), size_t(v.length())); }

TEST(query_args, four_to_six_names) {
    // The name "a" comes twice and the later value replaces the first: "x%2By+z" gives "x+y+z", as
    // %2B is decoded and a bare plus sign is not turned into a blank.
    const str q("f=6&e=5&d=4&c=3&b=2&a=1&a=x%2By+z&zz=");
    str a, b, c, d, e, f("keep");
    query_args4(q, "a", a, "b", b, "c", c, "d", d);
    EXPECT_EQ(t(a) + t(b) + t(c) + t(d), "x+y+z234");
    // Cleared so that the next call has to fill it again; d keeps its "4", which the empty "zz"
    // must overwrite.
    a.clear();
    query_args5(q, "e", e, "a", a, "nope", f, "c", c, "zz", d);
    EXPECT_EQ(t(e), "5");
    EXPECT_EQ(t(a), "x+y+z");
    EXPECT_EQ(t(f), "keep");   // absent: kept
    EXPECT_EQ(t(d), "");       // present and empty
    str v[6];
    query_args6(q, "a", v[0], "b", v[1], "c", v[2], "d", v[3], "e", v[4], "f", v[5]);
    EXPECT_EQ(t(v[0]) + t(v[1]) + t(v[2]) + t(v[3]) + t(v[4]) + t(v[5]), "x+y+z23456");
    // The first name that matches takes the piece.
    str first, second;
    query_args4(str("n=1"), "n", first, "n", second, "x", a, "y", b);
    EXPECT_EQ(t(first), "1");
    EXPECT_EQ(t(second), "");
}

TEST(query_args, found_forms) {
    struct case_row {
        const char* query;
        bool fa, fb, fc;
        // "-" is what each output holds before the call, so expecting it means the value was left
        // untouched.
        const char *a, *b, *c;
    } rows[] = {
        {"", false, false, false, "-", "-", "-"},
        {"a=&c=3", true, false, true, "", "-", "3"},
        {"b=2&&=x&b=%3d", false, true, false, "-", "=", "-"},
        {"A=1&a=%zz", true, false, false, "%zz", "-", "-"},
    };
    for (const case_row& r : rows) {
        str a("-"), b("-"), c("-");
        // Each flag starts as the opposite of the expected one, so the call has to write false as
        // well as true.
        bool fa = !r.fa, fb = !r.fb, fc = !r.fc;
        query_args_found3(str(r.query), "a", a, fa, "b", b, fb, "c", c, fc);
        EXPECT_EQ(fa, r.fa) << r.query;
        EXPECT_EQ(fb, r.fb) << r.query;
        EXPECT_EQ(fc, r.fc) << r.query;
        EXPECT_EQ(t(a), r.a) << r.query;
        EXPECT_EQ(t(b), r.b) << r.query;
        EXPECT_EQ(t(c), r.c) << r.query;
        // The two-name form must give the same a and b; "c=3" is then a name nobody asked for.
        str a2("-"), b2("-");
        bool fa2 = !r.fa, fb2 = !r.fb;
        query_args_found2(str(r.query), "a", a2, fa2, "b", b2, fb2);
        EXPECT_EQ(fa2, r.fa) << r.query;
        EXPECT_EQ(fb2, r.fb) << r.query;
        EXPECT_EQ(t(a2), r.a) << r.query;
        EXPECT_EQ(t(b2), r.b) << r.query;
    }
}

}  // namespace

}  // namespace rest_query_test
