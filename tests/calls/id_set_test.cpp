#include "calls/id_set.h"
#include "core/int_set.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string s(const str& t) { return std::string(t.data(), size_t(t.length())); }

std::vector<int> ids_of(const id_set& set) { return std::vector<int>(set.begin(), set.end()); }

// The ids added, in any order and repeated, are kept once each, ascending;
// past the few kept in place as well.
TEST(id_set, keeps_each_id_once_in_ascending_order) {
    struct {
        std::vector<int> added;
        std::vector<int> kept;
        const char* text;
        const char* by_digits;
    } cases[] = {
        {{}, {}, "", ""},
        {{7}, {7}, "7", "7"},
        {{10, 2, 7, 2}, {2, 7, 10}, "2 7 10", "10 2 7"},
        {{0, -1, 3}, {0, 3}, "0 3", "0 3"},
        {{9, 8, 7, 6, 5, 4, 3, 100, 21}, {3, 4, 5, 6, 7, 8, 9, 21, 100}, "3 4 5 6 7 8 9 21 100", "100 21 3 4 5 6 7 8 9"},
    };
    for (const auto& c : cases) {
        id_set set;
        for (int id : c.added) set.insert(id);
        EXPECT_EQ(ids_of(set), c.kept) << c.text;
        EXPECT_EQ(set.size(), int(c.kept.size())) << c.text;
        EXPECT_EQ(set.empty(), c.kept.empty()) << c.text;
        EXPECT_EQ(s(set.to_text()), c.text);
        EXPECT_EQ(s(set.to_text_by_digits()), c.by_digits) << c.text;
        for (int id : c.kept) EXPECT_TRUE(set.contains(id)) << c.text;
        EXPECT_FALSE(set.contains(-1)) << c.text;
    }
}

TEST(id_set, copies_and_erasures_stand_apart) {
    id_set grown;
    for (int id = 1; id <= 12; id++) grown.insert(id * 3);
    id_set copy(grown);
    copy.erase(3);
    copy.erase(4);   // not a member: nothing changes
    EXPECT_EQ(copy.size(), 11);
    EXPECT_EQ(grown.size(), 12);
    EXPECT_FALSE(copy == grown);
    id_set small;
    small.insert(5);
    small = grown;
    EXPECT_TRUE(small == grown);
    grown = id_set();
    EXPECT_TRUE(grown.empty());
    EXPECT_EQ(small.size(), 12);
    small.clear();
    EXPECT_TRUE(small.empty());
    small.insert(2);
    EXPECT_EQ(s(small.to_text()), "2");
}

// The text is read as int_set reads it, so that a cell written by name holds
// the same ids as before.
TEST(id_set, reads_text_as_int_set_does) {
    for (const char* text : {"", "5", "5 3", "10 2 7", " 4  4 ", "+3 -4 7x y", "\t8", "0 0 1"}) {
        id_set read = id_set::from_text(str(text));
        std::vector<int> expected;
        for (int id : int_set(str(text))) expected.push_back(id);
        EXPECT_EQ(ids_of(read), expected) << text;
        EXPECT_EQ(s(read.to_text()), s(int_set(str(text)).to_text())) << text;
    }
}

}  // namespace
