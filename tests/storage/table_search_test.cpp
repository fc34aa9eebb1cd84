/*
 * Holds table searches to answers found another way: results worked out by hand for six rows, the
 * same search made by column number, and a linear scan after random changes. fill builds the six
 * rows with or without indexes, so one list of expectations serves both ways of searching. find
 * gives the smallest matching id or 0, and find_all a set that stays as it was when the table
 * changes later. The set intersections are also tested directly, without a table.
 */
#include "storage/index_sets.h"
#include "storage/table.h"
#include "storage_fixture.h"
#include <random>

namespace table_search_test {

using namespace storage_test;

namespace {

int_set set_of(std::initializer_list<int> values) {
    int_set r;
    for (int v : values) r.insert(v);
    return r;
}

// Rows of (kind, state, tag); "kind" is indexed in the indexed table only.
void fill(table& tb, bool indexed) {
    // Declared in this order, kind is column 0, state 1 and tag 2. The checks by number further
    // down rely on 3 being undeclared.
    tb.declare_column(str("kind"), indexed);
    tb.declare_column(str("state"), indexed);
    tb.declare_column(str("tag"));
    // With the ids below, the rows are 9 (a, on, x1), 2 (b, on, x2), 5 (a, off, y1), 1030 (a, on,
    // x3), 7 (empty, on, empty) and 3 (b, off, x4). The expected ids and counts follow from this
    // list.
    const char* rows[][3] = {{"a", "on", "x1"}, {"b", "on", "x2"}, {"a", "off", "y1"}, {"a", "on", "x3"},
                             {"", "on", ""},    {"b", "off", "x4"}};
    // Created out of id order: the smallest id must still win.
    int ids[] = {9, 2, 5, 1030, 7, 3};
    for (int i = 0; i < 6; i++) {
        tb.row_slot(ids[i]);
        tb.set(ids[i], column_named(tb, str("kind")), str(rows[i][0]), false, false);
        tb.set(ids[i], column_named(tb, str("state")), str(rows[i][1]), false, false);
        tb.set(ids[i], column_named(tb, str("tag")), str(rows[i][2]), false, false);
    }
}

}  // namespace

TEST(table_search, indexed_and_scanned_agree) {
    for (bool indexed : {true, false}) {
        table tb(false);
        fill(tb, indexed);
        const char* how = indexed ? "indexed" : "scanned";
        // Kind a is held by 5, 9 and 1030, so 5 wins; adding state on rules out 5 and gives 9;
        // adding tag x3 leaves 1030.
        EXPECT_EQ(tb.find(column_named(tb, str("kind")), str("a")), 5) << how;
        EXPECT_EQ(tb.find(column_named(tb, str("kind")), str("a"), column_named(tb, str("state")), str("on")), 9) << how;
        EXPECT_EQ(tb.find(column_named(tb, str("kind")), str("a"), column_named(tb, str("state")), str("on"), column_named(tb, str("tag")), str("x3")), 1030) << how;
        EXPECT_EQ(tb.find(column_named(tb, str("kind")), str("b"), column_named(tb, str("state")), str("off"), column_named(tb, str("tag")), str("x4"), column_named(tb, str("kind")),
                          str("b")),
                  3)
            << how;
        EXPECT_EQ(tb.find(column_named(tb, str("kind")), str("zz")), 0) << how;
        EXPECT_EQ(tb.find(column_named(tb, str("nope")), str("a")), 0) << how;
        EXPECT_EQ(tb.find_all(column_named(tb, str("kind")), str("a")), set_of({5, 9, 1030})) << how;
        EXPECT_EQ(tb.find_all(column_named(tb, str("kind")), str("a"), column_named(tb, str("state")), str("on")), set_of({9, 1030})) << how;
        EXPECT_EQ(tb.find_all(column_named(tb, str("kind")), str("a"), column_named(tb, str("state")), str("zz")), int_set()) << how;
        EXPECT_EQ(tb.find_all(column_named(tb, str("kind")), str("a"), column_named(tb, str("state")), str("on"), column_named(tb, str("tag")), str("x1")), set_of({9}))
            << how;
        // The first condition is on a column that has no index even in the indexed table, so the
        // answer must not depend on which condition leads.
        EXPECT_EQ(tb.find_all(column_named(tb, str("tag")), str("x2"), column_named(tb, str("state")), str("on")), set_of({2})) << how;
        EXPECT_EQ(tb.find_all(column_named(tb, str("state")), str("on"), column_named(tb, str("tag")), str("x1"), column_named(tb, str("kind")), str("a")), set_of({9}))
            << how;
        // Row 7 has an empty kind, which counts as different from a.
        EXPECT_EQ(tb.find_all_not_equal(column_named(tb, str("kind")), str("a")), set_of({2, 3, 7})) << how;
        EXPECT_EQ(tb.find_all(column_named(tb, str("nope")), str("a")), int_set()) << how;
        EXPECT_EQ(tb.count(column_named(tb, str("kind")), str("a")), 3) << how;
        EXPECT_EQ(tb.count(column_named(tb, str("kind")), str()), 1) << how;
        EXPECT_EQ(tb.count(column_named(tb, str("kind")), str("zz")), 0) << how;
        EXPECT_EQ(tb.count(column_named(tb, str("kind")), str("b"), column_named(tb, str("state")), str("off")), 1) << how;
        EXPECT_EQ(tb.count(column_named(tb, str("nope")), str("b")), 0) << how;
        EXPECT_TRUE(tb.any_with_prefix(column_named(tb, str("kind")), str("a"), column_named(tb, str("tag")), str("y"))) << how;
        // An empty prefix fits any tag, so the answer rests on the kind alone: true for a, but
        // false below for zz, which no row has.
        EXPECT_TRUE(tb.any_with_prefix(column_named(tb, str("kind")), str("a"), column_named(tb, str("tag")), str())) << how;
        // Row 2 has tag x2 but kind b: it must not answer for kind a.
        EXPECT_FALSE(tb.any_with_prefix(column_named(tb, str("kind")), str("a"), column_named(tb, str("tag")), str("x2"))) << how;
        EXPECT_FALSE(tb.any_with_prefix(column_named(tb, str("kind")), str("zz"), column_named(tb, str("tag")), str())) << how;
        EXPECT_EQ(tb.all_ids(), set_of({2, 3, 5, 7, 9, 1030})) << how;
        EXPECT_EQ(tb.size(), 6) << how;
        EXPECT_EQ(tb.row_count(), 6) << how;
    }
}

// Counting and finding by column numbers give the counts and rows by name,
// through a pair index, one column's index or a scan, and 0 for a column that
// is not declared.
TEST(table_search, counts_and_finds_by_column_number_equal_those_by_name) {
    // Layout 0 has no index, 1 indexes kind and state, and 2 adds a pair index over both. The tag
    // stays without an index throughout.
    for (int layout = 0; layout < 3; layout++) {
        table tb(false);
        fill(tb, layout > 0);
        if (layout == 2) tb.declare_pair_index(column_named(tb, str("kind")), column_named(tb, str("state")));
        SCOPED_TRACE(layout);
        const char* const names[] = {"kind", "state", "tag", "nope"};
        const char* const values[] = {"a", "b", "on", "off", "x1", "", "zz"};
        for (const char* n1 : names)
            for (const char* v1 : values) {
                int c1 = tb.column_index(str(n1));
                EXPECT_EQ(tb.count_at(c1, str(v1)), tb.count(column_named(tb, str(n1)), str(v1))) << n1 << "=" << v1;
                for (const char* n2 : names)
                    for (const char* v2 : values)
                        EXPECT_EQ(tb.count_at(c1, str(v1), tb.column_index(str(n2)), str(v2)),
                                  tb.count(column_named(tb, str(n1)), str(v1), column_named(tb, str(n2)), str(v2)))
                            << n1 << "=" << v1 << " " << n2 << "=" << v2;
            }
        for (const char* n1 : names)
            for (const char* v1 : values)
                for (const char* n2 : names)
                    for (const char* v2 : values) {
                        // The arrays are filled once for three conditions, and the first argument
                        // of find_at says how many of them count. v points into w, so w has to
                        // outlive the calls.
                        int c[] = {tb.column_index(str(n1)), tb.column_index(str(n2)), tb.column_index(str("tag"))};
                        str w[] = {str(v1), str(v2), str("x3")};
                        const str* v[] = {&w[0], &w[1], &w[2]};
                        EXPECT_EQ(tb.find_at(1, c, v), tb.find(column_named(tb, str(n1)), str(v1)));
                        EXPECT_EQ(tb.find_at(2, c, v), tb.find(column_named(tb, str(n1)), str(v1), column_named(tb, str(n2)), str(v2)));
                        EXPECT_EQ(tb.find_at(3, c, v), tb.find(column_named(tb, str(n1)), str(v1), column_named(tb, str(n2)), str(v2), column_named(tb, str("tag")), str("x3")));
                    }
        // A cell of an undeclared column reads as empty, yet asking for the empty value there must
        // count 0 rows, not all six.
        EXPECT_EQ(tb.count_at(3, str()), 0);
        EXPECT_EQ(tb.count_at(0, str("a"), 3, str()), 0);
    }
}

TEST(table_search, index_results_share_the_index_set) {
    table tb(false);
    fill(tb, true);
    int_set a = tb.find_all(column_named(tb, str("kind")), str("a"));
    int_set b = tb.find_all(column_named(tb, str("kind")), str("a"));
    EXPECT_TRUE(a.shares_body_with(b));
    // The caller's copy stays as it was when the table changes.
    tb.set(5, column_named(tb, str("kind")), str("b"), false, false);
    EXPECT_EQ(a, set_of({5, 9, 1030}));
    EXPECT_EQ(tb.find_all(column_named(tb, str("kind")), str("a")), set_of({9, 1030}));
}

TEST(table_search, stats) {
    table tb(false);
    fill(tb, true);
    // Declared after the rows were made, this column has all six under the empty value, hence its
    // 1. Kind counts 3 for a, b and empty. The tag is one of the 4 columns but has no lookup
    // entry, and the quote in the name must come out escaped.
    tb.declare_column(str("q\"uote"), true);
    EXPECT_EQ(s(tb.index_stats_json()), R"({"idx":1,"size":6,"col":4,"lookup":{"kind":3,"state":2,"q\"uote":1}})");
}

TEST(table_search, deleting_by_values) {
    for (bool indexed : {true, false}) {
        table tb(false);
        fill(tb, indexed);
        // The rows go in steps: 9 and 1030 here, 2 and 3 with kind b, 7 as the last one with state
        // on, and finally 5.
        tb.delete_rows(column_named(tb, str("kind")), str("a"), column_named(tb, str("state")), str("on"));
        EXPECT_EQ(tb.all_ids(), set_of({2, 3, 5, 7}));
        tb.delete_rows(column_named(tb, str("kind")), str("b"), column_named(tb, str("nope")), str("x"));   // undeclared: nothing
        EXPECT_EQ(tb.size(), 4);
        tb.delete_rows(column_named(tb, str("kind")), str("b"));
        EXPECT_EQ(tb.all_ids(), set_of({5, 7}));
        // In the indexed pass this set can share its body with the index that the deletes are
        // changing, so it must stay whole until its last id is done.
        tb.delete_rows(tb.find_all(column_named(tb, str("state")), str("on")));
        EXPECT_EQ(tb.all_ids(), set_of({5}));
        tb.delete_rows(column_named(tb, str("kind")), str("a"), column_named(tb, str("state")), str("off"), column_named(tb, str("tag")), str("y1"), column_named(tb, str("kind")), str("a"));
        EXPECT_EQ(tb.size(), 0);
    }
}

TEST(table_search, intersections) {
    int_set r;
    // The last argument caps the result: 2, 3 and 4 are common, and a limit of 2 keeps the
    // smallest two. A limit of 0 means no limit.
    int_set_intersect_limited(r, set_of({1, 2, 3, 4}), set_of({2, 3, 4, 5}), 2);
    EXPECT_EQ(r, set_of({2, 3}));
    r.clear();
    int_set_intersect_limited(r, set_of({1, 2, 3, 4}), set_of({2, 3, 4, 5}), 0);
    EXPECT_EQ(r, set_of({2, 3, 4}));
    r.clear();
    int_set_intersect3_limited(r, set_of({1, 2, 3, 4, 7}), set_of({2, 4, 7}), set_of({4, 7, 9}), 1);
    EXPECT_EQ(r, set_of({4}));
    r.clear();
    int_set_intersect3_limited(r, set_of({1, 2, 3, 4, 7}), set_of({2, 4, 7}), set_of({4, 7, 9}), 0);
    EXPECT_EQ(r, set_of({4, 7}));

    // r still holds 4 and 7 here, so the empty result shows that old contents are replaced, not
    // added to.
    int_set_intersect_all(r, set_of({1, 2, 3}), int_set(), set_of({1}));
    EXPECT_TRUE(r.empty());
    int_set_intersect_all(r, set_of({1, 2, 3, 8}), set_of({2, 3, 8}), set_of({3, 8, 9}), set_of({8, 3}));
    EXPECT_EQ(r, set_of({3, 8}));
    int_set a = set_of({1, 2, 3});
    int_set_intersect_into(a, a, set_of({2, 3, 4}));   // the result may be an argument
    EXPECT_EQ(a, set_of({2, 3}));
    int_set b = set_of({5, 6});
    // Now the result is also the middle argument, so its ids have to be read before they are
    // overwritten.
    int_set_intersect_all(b, set_of({4, 5, 6, 7}), b, set_of({5, 6, 7}));
    EXPECT_EQ(b, set_of({5, 6}));
}

// Random sets and deletes; every index answer must equal a linear scan of the
// same table's cells.
TEST(table_search, index_matches_scan_after_random_changes) {
    std::mt19937 rng(1234);
    table tb(false);
    tb.declare_column(str("a"), true);
    tb.declare_column(str("b"), true);
    tb.declare_column(str("c"));
    const char* values[] = {"", "x", "y", "z", "long value beyond fifteen bytes"};
    for (int step = 0; step < 20000; step++) {
        // Out of ten draws, two add a row, one deletes by id, one deletes by two values, and six
        // write a cell: three to a, two to b and one to c.
        int op = int(rng() % 10);
        int id = 1 + int(rng() % 3000);
        if (op < 2) {
            tb.new_row(false);
        } else if (op < 3) {
            tb.delete_row(id);
        } else if (op < 4) {
            tb.delete_rows(column_named(tb, str("a")), str(values[rng() % 5]), column_named(tb, str("c")), str(values[rng() % 5]));
        } else {
            tb.row_slot(id);
            const char* col = op < 7 ? "a" : op < 9 ? "b" : "c";
            tb.set(id, column_named(tb, str(col)), str(values[rng() % 5]), false, false);
        }
        // The cells already there must be entered in the new index, and the 7999 steps that follow
        // have to keep it in line.
        if (step == 12000) tb.declare_column(str("c"), true);   // indexed from now on
    }
    ASSERT_GT(tb.size(), 100);
    for (const char* col : {"a", "b", "c"}) {
        int c = tb.column_index(str(col));
        // This reference is built by walking the rows and reading their cells, so it does not lean
        // on the indexes it is compared with.
        std::map<std::string, int_set> scan;
        for (int id = tb.first(); id; id = tb.next(id)) scan[s(tb.row_or_empty(id).cell(c))].insert(id);
        std::vector<str> distinct;
        tb.distinct_values(column_named(tb, str(col)), distinct);
        // Equal sizes mean that a value whose last row has gone is no longer listed.
        ASSERT_EQ(distinct.size(), scan.size()) << col;
        for (const char* v : values) {
            int_set want = scan.count(v) ? scan[v] : int_set();
            EXPECT_EQ(tb.find_all(column_named(tb, str(col)), str(v)), want) << col << " " << v;
            EXPECT_EQ(tb.count(column_named(tb, str(col)), str(v)), int(want.size())) << col << " " << v;
            EXPECT_EQ(tb.find(column_named(tb, str(col)), str(v)), want.empty() ? 0 : want.front()) << col << " " << v;
            EXPECT_EQ(tb.find_last(column_named(tb, str(col)), str(v)), want.empty() ? 0 : want.back()) << col << " " << v;
        }
    }
}

}  // namespace table_search_test
