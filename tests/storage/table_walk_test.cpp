/*
 * Checks the order in which a table hands out its rows, both by id and by value. Walks start at
 * first() or last() and go on with next() or prev() until 0, so 0 is the end mark and not a row
 * id. The helpers turn such a walk into a vector, which is compared with a written list or with a
 * std::set kept in step with the table. The later tests check that searches by value follow the
 * same ascending order and that lists of distinct values come out sorted.
 */
#include "storage/table.h"
#include "storage_fixture.h"
#include <random>
#include <set>

namespace table_walk_test {

using namespace storage_test;

namespace {

std::vector<int> forward(const table& tb) {
    std::vector<int> out;
    for (int id = tb.first(); id; id = tb.next(id)) out.push_back(id);
    return out;
}

// Built from last() and prev() instead of reversing forward(), so a link that is wrong in one
// direction only still shows up.
std::vector<int> backward(const table& tb) {
    std::vector<int> out;
    for (int id = tb.last(); id; id = tb.prev(id)) out.push_back(id);
    return out;
}

}  // namespace

// Rows 5 and 1023 share page 0, 1024 is the first slot of page 1 and 3000 lies in page 2, so the
// steps cross page borders both ways. The rows are made out of order, so the walk has to follow
// ids and not the order of creation.
TEST(table_walk, next_and_prev_across_pages) {
    table tb(false);
    // With no row in the table both ends are 0, and so is a step from an id that was never a row.
    EXPECT_EQ(tb.first(), 0);
    EXPECT_EQ(tb.last(), 0);
    EXPECT_EQ(tb.next(5), 0);
    EXPECT_EQ(tb.prev(5), 0);
    for (int id : {3000, 1024, 5, 1023}) tb.row_slot(id);
    struct {
        int id, next, prev;
    } cases[] = {{5, 1023, 0}, {1023, 1024, 5}, {1024, 3000, 1023}, {3000, 0, 1024},
                 // ids that are not rows: below the head, inside, above the tail, in no page
                 {1, 5, 0},    {6, 1023, 5},    {2000, 3000, 1024}, {5000, 0, 3000}, {0, 5, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(tb.next(c.id), c.next) << c.id;
        EXPECT_EQ(tb.prev(c.id), c.prev) << c.id;
    }
    EXPECT_EQ(tb.first(), 5);
    EXPECT_EQ(tb.last(), 3000);

    // Page 0 lives on through row 5, so the step from 5 must now leave the page. A step from the
    // deleted 1023 still works because next() needs just the number, not a living row.
    tb.delete_row(1023);
    EXPECT_EQ(tb.next(5), 1024);
    EXPECT_EQ(tb.next(1023), 1024);
    tb.delete_row(3000);   // the only row of its page
    EXPECT_EQ(tb.next(3000), 0);
    EXPECT_EQ(tb.last(), 1024);
    EXPECT_EQ(tb.prev(3000), 1024);
}

// Deleting the row a walk stands on, even the last of its page, never ends the
// walk early; rows added behind the walk are met.
TEST(table_walk, walks_survive_deletions) {
    table tb(false);
    tb.declare_column(str("a"), true);
    // Ids 1 and 2 lie in page 0, 1500 in page 1, 2100 and 2200 in page 2, and 5000 in page 4.
    // Deleting during the walk therefore covers a row with a neighbour left in its page and rows
    // whose page goes away with them.
    for (int id : {1, 2, 1500, 2100, 2200, 5000}) tb.row_slot(id);
    std::vector<int> seen;
    for (int id = tb.first(); id; id = tb.next(id)) {
        seen.push_back(id);
        // 4000 is greater than the current id and falls in page 3, which has no row until now. It
        // must be met between 2200 and 5000.
        if (id == 2) tb.row_slot(4000);   // behind the walk
        if (id != 2200) tb.delete_row(id);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 1500, 2100, 2200, 4000, 5000}));
    EXPECT_EQ(forward(tb), std::vector<int>{2200});

    // Together with the surviving 2200 these fill pages 0 to 3. Going down, deleting 1200 leaves
    // 1100 in its page, while the other deletions each empty a page before prev() is asked to go
    // on from it.
    for (int id : {10, 1100, 1200, 3100}) tb.row_slot(id);
    seen.clear();
    for (int id = tb.last(); id; id = tb.prev(id)) {
        seen.push_back(id);
        tb.delete_row(id);
    }
    EXPECT_EQ(seen, (std::vector<int>{3100, 2200, 1200, 1100, 10}));
    EXPECT_EQ(tb.size(), 0);
    // An unset cell counts as the empty value, so rows made by row_slot() are found under it. A
    // count of 0 shows that the deletions also took the rows out of the index of "a".
    EXPECT_EQ(tb.count(column_named(tb, str("a")), str()), 0);
}

TEST(table_walk, random_walks_match_the_id_set) {
    // The seed is fixed and the raw output of the generator is used, so a failure repeats with the
    // same ids.
    std::mt19937 rng(99);
    table tb(false);
    std::set<int> ids;
    for (int step = 0; step < 3000; step++) {
        // Ids from 1 to 6000 spread over pages 0 to 5. A second draw of an id deletes its row, so
        // pages gain and lose rows in mixed order.
        int id = 1 + int(rng() % 6000);
        if (ids.count(id)) {
            tb.delete_row(id);
            ids.erase(id);
        } else {
            tb.row_slot(id);
            ids.insert(id);
        }
    }
    EXPECT_EQ(forward(tb), std::vector<int>(ids.begin(), ids.end()));
    EXPECT_EQ(backward(tb), std::vector<int>(ids.rbegin(), ids.rend()));
    for (int probe = 0; probe < 2000; probe++) {
        // Probes run from 0 to 6099 and so include ids that are not rows, on either side of the
        // range that was filled.
        int id = int(rng() % 6100);
        auto up = ids.upper_bound(id);
        EXPECT_EQ(tb.next(id), up == ids.end() ? 0 : *up) << id;
        // lower_bound gives the first id not below the probe, so the one before it is strictly
        // smaller. If that is already begin(), no smaller row exists and prev() must answer 0.
        auto down = ids.lower_bound(id);
        EXPECT_EQ(tb.prev(id), down == ids.begin() ? 0 : *std::prev(down)) << id;
    }
    // Deleting every other row during a walk visits each row once.
    std::vector<int> seen;
    bool drop = false;
    for (int id = tb.first(); id; id = tb.next(id)) {
        seen.push_back(id);
        // The flag flips before it is tested, so the first, third and fifth rows go and those
        // between stay. The set is left as it was, since each row must be seen even if it is
        // deleted right after.
        if ((drop = !drop)) tb.delete_row(id);
    }
    EXPECT_EQ(seen, std::vector<int>(ids.begin(), ids.end()));
}

TEST(table_walk, finds_by_value_in_order) {
    // Both rounds expect the same answers, so looking up "k" through its index and scanning for it
    // must agree. "v" and "w" have no index in either round.
    for (bool indexed : {true, false}) {
        const char* how = indexed ? "indexed" : "scanned";
        table tb(false);
        tb.declare_column(str("k"), indexed);
        tb.declare_column(str("v"));
        tb.declare_column(str("w"));
        struct {
            int id;
            const char *k, *v, *w;
        } rows[] = {{4, "a", "1", "p"}, {9, "b", "1", "p"}, {1100, "a", "2", "q"}, {2500, "a", "1", "q"},
                    {3000, "b", "2", "p"}, {3001, "a", "1", "p"}};
        for (const auto& r : rows) {
            tb.row_slot(r.id);
            tb.set(r.id, column_named(tb, str("k")), str(r.k), false, false);
            tb.set(r.id, column_named(tb, str("v")), str(r.v), false, false);
            tb.set(r.id, column_named(tb, str("w")), str(r.w), false, false);
        }
        EXPECT_EQ(tb.find_first(column_named(tb, str("k")), str("a")), 4) << how;
        EXPECT_EQ(tb.find_last(column_named(tb, str("k")), str("a")), 3001) << how;
        EXPECT_EQ(tb.find_first(column_named(tb, str("k")), str("a"), column_named(tb, str("v")), str("2")), 1100) << how;
        EXPECT_EQ(tb.find_last(column_named(tb, str("k")), str("a"), column_named(tb, str("v")), str("2")), 1100) << how;
        EXPECT_EQ(tb.find_last(column_named(tb, str("k")), str("a"), column_named(tb, str("w")), str("q")), 2500) << how;
        EXPECT_EQ(tb.find_first(column_named(tb, str("k")), str("a"), column_named(tb, str("v")), str("1"), column_named(tb, str("w")), str("q")), 2500) << how;
        EXPECT_EQ(tb.find_last(column_named(tb, str("k")), str("b"), column_named(tb, str("v")), str("1"), column_named(tb, str("w")), str("p")), 9) << how;
        EXPECT_EQ(tb.find_first(column_named(tb, str("k")), str("zz")), 0) << how;
        EXPECT_EQ(tb.find_first(column_named(tb, str("nope")), str("a")), 0) << how;
        EXPECT_EQ(tb.find_last(column_named(tb, str("k")), str("a"), column_named(tb, str("nope")), str("1")), 0) << how;

        // Here the values come from the row with the given id: row 4 has k=a, v=1, w=p. By "k"
        // alone the next match is 1100; adding "v" skips it because its v is 2 and gives 2500;
        // adding "w" skips that one too, as its w is q, and gives 3001. Unlike next(), an id that
        // is not a row gives 0.
        EXPECT_EQ(tb.find_next(4, column_named(tb, str("k"))), 1100) << how;
        EXPECT_EQ(tb.find_next(1100, column_named(tb, str("k"))), 2500) << how;
        EXPECT_EQ(tb.find_next(3001, column_named(tb, str("k"))), 0) << how;
        EXPECT_EQ(tb.find_next(4, column_named(tb, str("k")), column_named(tb, str("v"))), 2500) << how;
        EXPECT_EQ(tb.find_next(4, column_named(tb, str("k")), column_named(tb, str("v")), column_named(tb, str("w"))), 3001) << how;
        EXPECT_EQ(tb.find_prev(3001, column_named(tb, str("k"))), 2500) << how;
        EXPECT_EQ(tb.find_prev(3001, column_named(tb, str("k")), column_named(tb, str("w"))), 4) << how;
        EXPECT_EQ(tb.find_prev(3000, column_named(tb, str("k")), column_named(tb, str("v")), column_named(tb, str("w"))), 0) << how;
        EXPECT_EQ(tb.find_prev(4, column_named(tb, str("k"))), 0) << how;
        EXPECT_EQ(tb.find_next(5, column_named(tb, str("k"))), 0) << how;   // not a row
        EXPECT_EQ(tb.find_next(4, column_named(tb, str("nope"))), 0) << how;
    }
}

TEST(table_walk, distinct_values_and_names) {
    table tb(false);
    tb.declare_column(str("zone"), true);
    tb.declare_column(str("state"));
    tb.declare_column(str("kind"));
    const char* rows[][3] = {{"b", "on", "x"}, {"a", "off", "x"}, {"c", "on", "y"}, {"a", "on", "y"}, {"", "on", "x"}};
    for (const auto& r : rows) {
        int id = tb.new_row(false);
        tb.set(id, column_named(tb, str("zone")), str(r[0]), false, false);
        tb.set(id, column_named(tb, str("state")), str(r[1]), false, false);
        tb.set(id, column_named(tb, str("kind")), str(r[2]), false, false);
    }
    auto text = [](const std::vector<str>& v) {
        std::vector<std::string> out;
        for (const auto& x : v) out.push_back(s(x));
        return out;
    };
    // The old entry must be gone after the call, since the result replaces the content of the
    // vector and is not appended to it.
    std::vector<str> out{str("stale")};
    tb.distinct_values(column_named(tb, str("zone")), out);
    EXPECT_EQ(text(out), (std::vector<std::string>{"", "a", "b", "c"}));
    tb.distinct_values(column_named(tb, str("zone")), column_named(tb, str("state")), str("on"), out);
    // Zone "a" has one row that is off and one that is on; a single matching row is enough to list
    // it.
    EXPECT_EQ(text(out), (std::vector<std::string>{"", "a", "b", "c"}));
    tb.distinct_values(column_named(tb, str("zone")), column_named(tb, str("state")), str("off"), out);
    EXPECT_EQ(text(out), (std::vector<std::string>{"a"}));
    tb.distinct_values(column_named(tb, str("zone")), column_named(tb, str("state")), str("on"), column_named(tb, str("kind")), str("y"), out);
    EXPECT_EQ(text(out), (std::vector<std::string>{"a", "c"}));
    tb.distinct_values(column_named(tb, str("state")), out);   // not indexed
    EXPECT_TRUE(out.empty());
    // The call before left the vector empty, so it is filled again to show that an undeclared
    // column clears it too.
    out.push_back(str("stale"));
    tb.distinct_values(column_named(tb, str("nope")), out);
    EXPECT_TRUE(out.empty());
    // Names come sorted, not in the order of declaration, which was zone, state, kind.
    EXPECT_EQ(text(tb.column_names()), (std::vector<std::string>{"kind", "state", "zone"}));
}

}  // namespace table_walk_test
