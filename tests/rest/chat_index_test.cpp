// The tenants' index of conversations with outside numbers: newest first,
// numbers without "+" left out, a conversation moved by its removal under the
// old time and its addition under the new one.
#include "rest/chat_index.h"
#include "config/catalogue.h"
#include "storage/disk_table.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <vector>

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
    int conversation(const char* outside) {
        int row = chist::rows.new_row(false);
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

}  // namespace
