// The tenants' index of conversations with outside numbers: newest first,
// equal stamps in insertion order, numbers without "+" and stamps of 0 left
// out, moves, the rebuild from the conversations and the drop of a tenant.
#include "rest/chat_index.h"
#include "config/columns/chist.h"
#include "storage/disk_table.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <vector>

namespace chat_index_test {

namespace {

class chat_index_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        chat_index_clear();
    }
    void TearDown() override {
        chat_index_clear();
        loaded_dir_test::TearDown();
    }
    int conversation(const char* outside, int tenant = 0, long stamp = 0) {
        int row = chist::rows.new_row(false);
        chist::rows.set(row, chist::d, str(tenant), false);
        chist::rows.set(row, chist::s, str(stamp), false);
        chist::rows.set(row, chist::n, str(outside), true);
        return row;
    }
};

TEST_F(chat_index_test, newest_first_outside_numbers_only) {
    int a = conversation("+12125550100"), b = conversation("+12125550101"), c = conversation("@17");
    chat_index_add_run(1, a, 1000);
    chat_index_add_run(1, b, 2000);
    chat_index_add_run(1, c, 3000);
    chat_index_add_run(2, a, 500);
    EXPECT_EQ(chat_index_rows(1), (std::vector<int>{b, a}));
    chat_index_remove_run(1, a, 1000);
    chat_index_add_run(1, a, 4000);
    EXPECT_EQ(chat_index_rows(1), (std::vector<int>{a, b}));
    // Removal under another time leaves the entry.
    chat_index_remove_run(1, b, 9999);
    EXPECT_EQ(chat_index_rows(1).size(), 2u);
    EXPECT_EQ(chat_index_rows(2), (std::vector<int>{a}));
    EXPECT_TRUE(chat_index_rows(3).empty());
}

TEST_F(chat_index_test, moves_ties_and_zero_stamps) {
    int a = conversation("+1"), b = conversation("+2"), c = conversation("+3");
    chat_index_add_run(1, c, 500);
    chat_index_add_run(1, a, 500);
    chat_index_add_run(1, b, 0);
    EXPECT_EQ(chat_index_rows(1), (std::vector<int>{c, a}));
    struct {
        int conversation;
        int64_t from, to;
        std::vector<int> after;
    } moves[] = {
        {a, 500, 500, {c, a}},   // equal stamps: nothing
        {b, 0, 700, {b, c, a}},  // from 0: only the addition
        {c, 400, 800, {c, b, c, a}},  // not filed under 400: the old entry stays
        {c, 800, 0, {b, c, a}},  // to 0: only the removal
    };
    for (const auto& m : moves) {
        chat_index_move_run(1, m.conversation, m.from, m.to);
        EXPECT_EQ(chat_index_rows(1), m.after) << m.from << "->" << m.to;
    }
    EXPECT_EQ(chat_index_size(1), 3);
    EXPECT_EQ(chat_index_page(1, 1, 5), (std::vector<int>{c, a}));
    EXPECT_TRUE(chat_index_page(1, 3, 5).empty());
    EXPECT_TRUE(chat_index_page(1, -1, 5).empty());
}

TEST_F(chat_index_test, rebuild_and_drop) {
    int a = conversation("+1", 7, 100), b = conversation("+2", 7, 300);
    conversation("@5", 7, 200);
    conversation("+3", 7, 0);
    int other = conversation("+4", 8, 50);
    chat_index_add_run(7, other, 999);  // a stale entry the rebuild forgets
    chat_index_rebuild(7);
    chat_index_rebuild(8);
    EXPECT_EQ(chat_index_rows(7), (std::vector<int>{b, a}));
    chat_index_drop(7);
    EXPECT_TRUE(chat_index_rows(7).empty());
    EXPECT_EQ(chat_index_rows(8), (std::vector<int>{other}));
    chat_index_drop(9);
}

}  // namespace

}  // namespace chat_index_test
