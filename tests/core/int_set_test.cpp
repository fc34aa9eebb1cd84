/*
 * Checks a set of non-negative ints that is stored in blocks of bits and whose copies share one
 * body until a handle is changed. Small helpers build sets and turn them into sorted vectors, so
 * results can be compared with literal lists or with std::set. The tests go from text input and
 * output through iteration, sharing and set algebra to iterators left behind by an erase. Those
 * last tests also read the system log, which capture_log() must empty before each step whose
 * messages are counted.
 */
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace int_set_test {

namespace {

std::string text_of(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Collects by iterating, so each comparison made with it also checks that the walk is ascending,
// has no duplicates and stops at end().
std::vector<int> members(const int_set& s) {
    std::vector<int> out;
    for (int_set::const_iterator it = s.begin(); it != s.end(); ++it) out.push_back(*it);
    return out;
}

// A braced list of ints picks this overload; the one below takes an existing std::set.
int_set set_of(std::initializer_list<int> values) {
    int_set s;
    for (int v : values) s.insert(v);
    return s;
}

int_set set_of(const std::set<int>& values) {
    int_set s;
    for (int v : values) s.insert(v);
    return s;
}

std::vector<int> vec(const std::set<int>& s) { return std::vector<int>(s.begin(), s.end()); }

// The system log as the tests read it: everything of GENERAL, nothing folded
// into an earlier record.
void capture_log() {
    // The marker is logged and then cleared, so the buffer starts empty and the last message
    // before a test differs from the ones it counts.
    log_start();
    log_set_level(log_general, str("9"));
    log_set_length(1000);
    log_message(log_general, 0, 0, str("int_set test capture"));
    log_clear();
}

// Counts records whose whole text equals the argument, so a message that was missing or logged
// twice both show up.
int logged(const char* text) {
    int n = 0;
    for (const log_record& r : log_buffer_global().records)
        if (r.text == text) n++;
    return n;
}

TEST(int_set, text_constructor_reads_numbers_between_blanks) {
    struct row { const char* text; std::vector<int> want; };
    const row rows[] = {
        {"", {}},
        {"5", {5}},
        {"1 2 3", {1, 2, 3}},
        {"3 1 2 3", {1, 2, 3}},
        // Pieces without a digit (empty pieces between blanks, words) are no
        // numbers and add nothing; a 0 is only ever read from a digit.
        {"1  2", {1, 2}},
        {" 4 ", {4}},
        {"7 x", {7}},
        {"x", {}},
        {"0 x", {0}},
        {"12abc 13", {12, 13}},
        {"+5 \t9", {5, 9}},
        {"-3 4", {4}},   // negative numbers are never members
        {"2147483647", {2147483647}},
        {"255 256 65536", {255, 256, 65536}},
    };
    for (const row& r : rows) {
        int_set s{str(r.text)};
        EXPECT_EQ(members(s), r.want) << "text \"" << r.text << "\"";
        // The size is checked apart from the members because a repeated number such as the 3 in "3
        // 1 2 3" must not be counted twice.
        EXPECT_EQ(s.size(), r.want.size()) << r.text;
    }
}

TEST(int_set, text_forms) {
    int_set s = set_of({256, 3, 17});
    EXPECT_EQ(text_of(s.to_text()), "3 17 256");
    EXPECT_EQ(text_of(s.to_list_text()), "[3,17,256]");
    int_set empty;
    EXPECT_EQ(text_of(empty.to_text()), "");
    EXPECT_EQ(text_of(empty.to_list_text()), "[]");
    // 0 is an ordinary member, so this set has one element and is not empty.
    int_set one(0);
    EXPECT_EQ(text_of(one.to_text()), "0");
    EXPECT_EQ(text_of(int_set(2147483647).to_list_text()), "[2147483647]");
}

TEST(int_set, text_round_trip_of_a_large_set) {
    // A fixed seed gives the same numbers on each run. Repeated draws collapse in the std::set, so
    // there may be fewer than 5000 members.
    std::mt19937 rng(7);
    std::set<int> want;
    for (int i = 0; i < 5000; i++) want.insert(int(rng() % 2000000));
    int_set s = set_of(want);
    int_set back{s.to_text()};
    EXPECT_TRUE(back == s);
    EXPECT_EQ(vec(back.to_ordered_set()), vec(want));
}

// Blocks cover 256 values, so 255 is the last bit of one block and 256 the first bit of the next.
// Erasing 255 empties the lower block, and front() must then find 256. When nothing is left,
// front() and back() return -1, which cannot be mistaken for a member because negative values are
// never stored.
TEST(int_set, blocks_come_and_go_with_their_bits) {
    int_set s;
    s.insert(255);
    s.insert(256);
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(s.front(), 255);
    EXPECT_EQ(s.back(), 256);
    s.erase(255);
    EXPECT_EQ(s.front(), 256);
    EXPECT_FALSE(s.contains(255));
    s.erase(255);   // absent: nothing changes
    EXPECT_EQ(s.size(), 1u);
    s.insert(256);  // present: the count stays
    EXPECT_EQ(s.size(), 1u);
    s.erase(256);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.front(), -1);
    EXPECT_EQ(s.back(), -1);
    EXPECT_TRUE(s == int_set());
}

TEST(int_set, negative_values_are_never_members) {
    int_set s = set_of({1, 2});
    s.insert(-1);
    s.insert(-300);
    s.erase(-1);
    EXPECT_EQ(members(s), (std::vector<int>{1, 2}));
    EXPECT_FALSE(s.contains(-1));
    EXPECT_TRUE(s.find(-1) == s.end());
    // A negative value given to the constructor is ignored as in insert(), leaving an empty set.
    EXPECT_TRUE(int_set(-5).empty());
}

// End positions carry no trace of their set: they compare equal across sets, equal a default-built
// iterator, and read as -1.
TEST(int_set, end_positions) {
    int_set a = set_of({4, 9});
    int_set b;
    EXPECT_TRUE(a.end() == b.end());
    EXPECT_TRUE(a.cend() == b.cend());
    EXPECT_TRUE(a.rend() == b.rend());
    EXPECT_EQ(*a.end(), -1);
    EXPECT_EQ(*a.rend(), -1);
    EXPECT_TRUE(b.begin() == b.end());
    EXPECT_TRUE(b.rbegin() == b.rend());
    EXPECT_TRUE(int_set::iterator() == a.end());

    int_set::iterator it = a.end();
    // Stepping back from end() lands on the last member, 9. Stepping forward from end() stays
    // there, and in an empty set so does stepping back.
    --it;
    EXPECT_EQ(*it, 9);
    it = a.end();
    ++it;
    EXPECT_TRUE(it == a.end());
    int_set::iterator none = b.end();
    --none;
    EXPECT_TRUE(none == b.end());

    // An iterator and a const iterator compare by handle and value.
    int_set::const_iterator c = a.cbegin();
    EXPECT_TRUE(a.begin() == c);
    EXPECT_TRUE(c == a.begin());
    EXPECT_TRUE(a.find(9) != c);
    EXPECT_FALSE(a.begin() == set_of({4}).cbegin());   // same value, other handle
}

TEST(int_set, walks_in_both_directions) {
    // The values sit on both sides of multiples of 32, 64 and 256, where a walk has to move on to
    // another word or block, and include the largest int, after which it must still reach the end.
    std::set<int> want = {0, 1, 31, 32, 63, 64, 200, 255, 256, 511, 512, 70000, 2147483647};
    int_set s = set_of(want);
    EXPECT_EQ(members(s), vec(want));

    std::vector<int> down;
    for (int_set::reverse_iterator it = s.rbegin(); it != s.rend(); ++it) down.push_back(*it);
    EXPECT_EQ(down, std::vector<int>(want.rbegin(), want.rend()));

    std::vector<int> cdown;
    for (int_set::const_reverse_iterator it = s.crbegin(); it != s.crend(); it++) cdown.push_back(*it);
    EXPECT_EQ(cdown, down);

    std::vector<int> back;
    int_set::iterator it = s.end();
    // Walks down with -- alone. Stepping back from the first member gives the end position again,
    // and that ends the loop.
    while (true) {
        --it;
        if (it == s.end()) break;
        back.push_back(*it);
    }
    EXPECT_EQ(back, down);

    int_set::const_iterator c = s.find(256);
    // The postfix steps return the old position: c reads 256 and moves to 511, then reads 511 and
    // moves back to 256.
    EXPECT_EQ(*c++, 256);
    EXPECT_EQ(*c, 511);
    EXPECT_EQ(*c--, 511);
    EXPECT_EQ(*c, 256);
    EXPECT_EQ(*--c, 255);
}

// A copy shares its body with the source until one of them is changed; the changed handle then
// gets its own body and the other keeps its members.
TEST(int_set, copies_share_until_changed) {
    int_set a = set_of({1, 2, 3});
    int_set b = a;
    EXPECT_TRUE(b.shares_body_with(a));
    b.insert(4);
    EXPECT_FALSE(b.shares_body_with(a));
    EXPECT_EQ(members(a), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(members(b), (std::vector<int>{1, 2, 3, 4}));

    // A change that changes nothing still gives the changed handle its own body.
    int_set c = a;
    c.insert(2);
    EXPECT_FALSE(c.shares_body_with(a));
    int_set d = a;
    d.erase(99);
    EXPECT_FALSE(d.shares_body_with(a));

    int_set e = a;
    e.clear();
    EXPECT_TRUE(e.empty());
    EXPECT_EQ(a.size(), 3u);

    int_set f;
    f = a;
    const int_set& same_f = f;
    // Goes through a reference to f, so this assigns the set to itself and must keep both the
    // members and the shared body.
    f = same_f;  // self-assignment
    EXPECT_TRUE(f.shares_body_with(a));
    f.erase(1);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(f.size(), 2u);
}

TEST(int_set, equality) {
    // Each row is compared in both directions, since a comparison that walked only the left set
    // would take {1, 2} as equal to {1, 2, 3}.
    struct row { std::vector<int> a, b; bool equal; };
    const row rows[] = {
        {{}, {}, true},
        {{1, 2, 3}, {3, 2, 1}, true},
        {{1, 2}, {1, 2, 3}, false},
        {{1, 300}, {1, 301}, false},    // same count, other bit
        {{1, 300}, {1, 556}, false},    // same bit, other block
        {{255, 256}, {255, 256}, true},
    };
    for (const row& r : rows) {
        int_set a, b;
        for (int v : r.a) a.insert(v);
        for (int v : r.b) b.insert(v);
        EXPECT_EQ(a == b, r.equal);
        EXPECT_EQ(b == a, r.equal);
        EXPECT_EQ(a != b, !r.equal);
    }
}

TEST(int_set, algebra_cases) {
    // Both sets have a block for 0 to 255 and one for 256 to 511. Only 300 is common, so the lower
    // block contributes nothing and the count must be 1.
    int_set i = int_set_intersection(set_of({1, 300}), set_of({300, 301}));
    EXPECT_EQ(members(i), (std::vector<int>{300}));
    EXPECT_EQ(i.size(), 1u);
    EXPECT_TRUE(int_set_intersection(set_of({1, 2}), int_set()).empty());
    EXPECT_TRUE(int_set_intersection(int_set(), set_of({1, 2})).empty());
    EXPECT_TRUE(int_set_intersection(set_of({1, 2}), set_of({3, 4})).empty());

    int_set a = set_of({5, 6, 1000});
    int_set same = set_of({5, 6, 1000});
    int_set both = int_set_intersection(a, same);
    // When the result equals the first operand, its body is reused instead of building a new one.
    // The union with an empty set below does the same with the other operand.
    EXPECT_TRUE(both.shares_body_with(a));

    int_set u = int_set_union(set_of({1, 2}), set_of({2, 700}));
    EXPECT_EQ(members(u), (std::vector<int>{1, 2, 700}));
    EXPECT_EQ(u.size(), 3u);
    int_set with_empty = int_set_union(int_set(), a);
    EXPECT_TRUE(with_empty.shares_body_with(a));
    EXPECT_TRUE(int_set_union(a, a) == a);

    int_set e = set_of({1, 2, 3});
    e.erase_all(set_of({2, 4}));
    EXPECT_EQ(members(e), (std::vector<int>{1, 3}));
    // The set is its own argument, so it is read while it is being changed; all members must go,
    // not just some.
    e.erase_all(e);
    EXPECT_TRUE(e.empty());

    int_set g = set_of({1});
    g.insert_all(set_of({1, 2}));
    EXPECT_EQ(members(g), (std::vector<int>{1, 2}));
    EXPECT_EQ(g.size(), 2u);
    g.insert_all(g);
    EXPECT_EQ(g.size(), 2u);

    int_set src = set_of({3, 10, 20, 400, 900});
    int_set r;
    // The range is half open: it starts at 10 and stops before 900.
    r.insert_range(src.find(10), src.find(900));
    EXPECT_EQ(members(r), (std::vector<int>{10, 20, 400}));
    r.insert_range(src.cbegin(), src.cend());
    EXPECT_TRUE(r == src);
}

// The set algebra against std::set over random sets of mixed density.
TEST(int_set, algebra_matches_std_set) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; round++) {
        // The ranges change the density. Values below 600 fill three blocks closely, while
        // 50000000 leaves most members alone in their block.
        int range = round % 4 == 0 ? 600 : (round % 4 == 1 ? 5000 : (round % 4 == 2 ? 100000 : 50000000));
        int na = int(rng() % 3000), nb = int(rng() % 3000);
        // Rounds 0, 10, 20 and 30 use an empty left set, which also reaches the -1 results of
        // front() and back() below.
        if (round % 10 == 0) na = 0;
        std::set<int> sa, sb;
        for (int i = 0; i < na; i++) sa.insert(int(rng() % unsigned(range)));
        for (int i = 0; i < nb; i++) sb.insert(int(rng() % unsigned(range)));
        int_set a = set_of(sa), b = set_of(sb);

        std::set<int> su, si, sd;
        std::set_union(sa.begin(), sa.end(), sb.begin(), sb.end(), std::inserter(su, su.end()));
        std::set_intersection(sa.begin(), sa.end(), sb.begin(), sb.end(), std::inserter(si, si.end()));
        std::set_difference(sa.begin(), sa.end(), sb.begin(), sb.end(), std::inserter(sd, sd.end()));

        int_set u = int_set_union(a, b);
        int_set in = int_set_intersection(a, b);
        EXPECT_EQ(members(u), vec(su));
        EXPECT_EQ(u.size(), su.size());
        EXPECT_EQ(members(in), vec(si));
        EXPECT_EQ(in.size(), si.size());

        // d and ia start as copies that share a's body, so the later check of a also shows that
        // changing them in place did not reach it.
        int_set d = a;
        d.erase_all(b);
        EXPECT_EQ(members(d), vec(sd));
        EXPECT_EQ(d.size(), sd.size());
        int_set ia = a;
        ia.insert_all(b);
        EXPECT_TRUE(ia == u);
        EXPECT_EQ(members(a), vec(sa));   // operands untouched
        EXPECT_EQ(members(b), vec(sb));

        for (int k = 0; k < 50; k++) {
            int v = int(rng() % unsigned(range));
            EXPECT_EQ(a.contains(v), sa.count(v) == 1);
        }
        EXPECT_EQ(a.front(), sa.empty() ? -1 : *sa.begin());
        EXPECT_EQ(a.back(), sa.empty() ? -1 : *sa.rbegin());
    }
}

// 5 and 6 lie in the same block, which stays in place because 6 is still in it. The iterator can
// therefore step on from the erased value, and nothing has to be logged.
TEST(int_set, erasing_the_current_value_inside_its_block_is_safe) {
    int_set s = set_of({5, 6});
    int_set::iterator it = s.begin();
    s.erase(5);
    ++it;
    EXPECT_EQ(*it, 6);
}

// A step from a value whose block was dropped under the iterator is misuse; it
// is logged, and the walk goes on with the next member so that it still ends.
TEST(int_set, stale_iterator_moves_on) {
    capture_log();
    // 5 and 600 are in different blocks, so erasing 5 drops the block that the iterator stands in.
    // Each of the four parts uses another kind of step and expects its own message number.
    int_set s = set_of({5, 600});
    int_set::iterator it = s.begin();
    s.erase(5);
    ++it;
    EXPECT_EQ(logged("resultset #1"), 1);
    EXPECT_EQ(*it, 600);
    ++it;
    EXPECT_TRUE(it == s.end());

    capture_log();
    int_set c = set_of({5, 600, 1000});
    int_set::const_iterator ci = c.cbegin();
    c.erase(5);
    ++ci;
    EXPECT_EQ(logged("resultset #2"), 1);
    EXPECT_EQ(*ci, 600);

    capture_log();
    int_set r = set_of({5, 600, 1000});
    // The reverse walk starts at 1000, so after that block is gone the next member is the lower
    // one, 600.
    int_set::reverse_iterator ri = r.rbegin();
    r.erase(1000);
    ++ri;
    EXPECT_EQ(logged("resultset #3"), 1);
    EXPECT_EQ(*ri, 600);

    capture_log();
    int_set q = set_of({5, 600});
    int_set::const_iterator qi = q.find(600);
    q.erase(600);
    // Stepping back from the dropped 600 must go down to 5, and one more step reaches the end.
    --qi;
    EXPECT_EQ(logged("resultset #4"), 1);
    EXPECT_EQ(*qi, 5);
    --qi;
    EXPECT_TRUE(qi == q.cend());
}

// A careless loop that erases every value it stands on, one per block, ends
// after visiting each of them once.
TEST(int_set, loop_erasing_through_the_walked_set_ends) {
    capture_log();
    int_set s;
    // Members are 1000 apart, so no two share a block, and each erase in the loop drops the block
    // under the iterator.
    for (int i = 0; i < 50; i++) s.insert(i * 1000);
    std::vector<int> seen;
    // The limit of 1000 stops the test if the walk never reaches the end, so that the size check
    // fails instead of the test hanging.
    for (int_set::iterator it = s.begin(); it != s.end() && seen.size() < 1000; ++it) {
        seen.push_back(*it);
        s.erase(*it);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_TRUE(s.empty());
}

}  // namespace

}  // namespace int_set_test
