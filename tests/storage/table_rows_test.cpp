#include "storage/table.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

std::vector<int>& changed() {
    static std::vector<int> ids;
    return ids;
}

void on_change(const str&, int id) { changed().push_back(id); }

}  // namespace

class table_rows : public storage_dir_test {
protected:
    void SetUp() override {
        storage_dir_test::SetUp();
        changed().clear();
    }
};

TEST_F(table_rows, new_row_takes_the_next_free_id) {
    table tb(false);
    tb.declare_column(str("a"), true);
    EXPECT_EQ(tb.new_row(false), 1);
    EXPECT_EQ(tb.new_row(false), 2);
    EXPECT_EQ(tb.new_row(false), 3);
    tb.delete_row(2);
    EXPECT_EQ(tb.new_row(false), 4);
    tb.row_slot(5);
    tb.row_slot(6);
    EXPECT_EQ(tb.new_row(false), 7);
    EXPECT_EQ(tb.next_id(), 8);
    EXPECT_EQ(tb.count(str("a"), str()), 6);   // every new row under the empty value
    EXPECT_FALSE(tb.is_dirty(7));
}

TEST_F(table_rows, cells_and_rows) {
    table tb(true);
    tb.declare_column(str("b"), true);
    tb.declare_column(str("a"));
    tb.set_change_callback(on_change);
    tb.open(str("t"));
    int id = tb.new_row(false);
    EXPECT_EQ(tb.get(id, str("a")).length(), 0);
    EXPECT_EQ(tb.get(id, str("nope")).length(), 0);
    EXPECT_EQ(tb.get(99, str("a")).length(), 0);

    std::map<str, str> in{{str("a"), str("1")}, {str("b"), str("2")}, {str("undeclared"), str("3")}};
    tb.set_row(id, in, false);
    EXPECT_TRUE(tb.is_dirty(id));   // values changed
    EXPECT_FALSE(file_exists("t/1.xml"));   // set_row never saves
    std::map<str, str> out{{str("stale"), str("x")}};
    tb.get_row(id, out);
    EXPECT_EQ(out, (std::map<str, str>{{str("a"), str("1")}, {str("b"), str("2")}}));
    tb.get_row(99, out);
    EXPECT_TRUE(out.empty());

    // The indexed column moves the id between value sets.
    EXPECT_EQ(tb.find(str("b"), str("2")), id);
    tb.set(id, str("b"), str("3"), false, false);
    EXPECT_EQ(tb.find(str("b"), str("2")), 0);
    EXPECT_EQ(tb.find(str("b"), str("3")), id);
    std::vector<str> values;
    tb.distinct_values(str("b"), values);
    EXPECT_EQ(values, std::vector<str>{str("3")});

    // set_row with mark: the row is marked even when nothing changes.
    tb.save_row(id, false);
    EXPECT_FALSE(tb.is_dirty(id));
    tb.set_row(id, std::map<str, str>{{str("a"), str("1")}}, true);
    EXPECT_TRUE(tb.is_dirty(id));

    tb.clear_row(id);
    EXPECT_EQ(tb.get(id, str("a")).length(), 0);
    EXPECT_EQ(tb.find(str("b"), str()), id);
    EXPECT_FALSE(tb.is_dirty(id));
    EXPECT_EQ(file("t/1.xml"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row/>");
    EXPECT_EQ(changed(), std::vector<int>{1});

    tb.mark_dirty(0);
    tb.mark_dirty(42);
    EXPECT_FALSE(tb.exists(42));
}

TEST_F(table_rows, deleting_by_value_removes_files_once_each) {
    table tb(true);
    tb.declare_column(str("k"), true);
    tb.set_change_callback(on_change);
    tb.open(str("t"));
    for (int i = 0; i < 5; i++) {
        int id = tb.new_row(false);
        tb.set(id, str("k"), str(i % 2 ? "odd" : "even"), true, false);
    }
    ASSERT_TRUE(file_exists("t/3.xml"));
    changed().clear();
    tb.delete_rows(str("k"), str("even"));
    EXPECT_EQ(changed(), (std::vector<int>{1, 3, 5}));
    EXPECT_FALSE(file_exists("t/1.xml"));
    EXPECT_FALSE(file_exists("t/3.xml"));
    EXPECT_TRUE(file_exists("t/2.xml"));
    tb.delete_row(3);   // gone already: nothing, no callback
    tb.delete_row(0);
    tb.delete_row(-1);
    EXPECT_EQ(changed().size(), 3u);

    tb.delete_all_rows();
    EXPECT_EQ(changed(), (std::vector<int>{1, 3, 5, 2, 4}));
    EXPECT_FALSE(file_exists("t/2.xml"));
    EXPECT_EQ(file("t/index.txt"), "1");
    EXPECT_EQ(tb.new_row(false), 1);
}

// A change callback may read the table, and walk it, while all rows are deleted.
TEST_F(table_rows, callbacks_see_a_whole_table_during_delete_all) {
    static table* tb;
    static std::vector<int> seen_sizes;
    table t(true);
    tb = &t;
    seen_sizes.clear();
    t.declare_column(str("k"), true);
    t.set_change_callback([](const str&, int) {
        int n = 0;
        for (int id = tb->first(); id; id = tb->next(id)) n++;
        seen_sizes.push_back(n == tb->size() && n == tb->count(str("k"), str()) ? n : -1);
    });
    t.open(str("t"));
    for (int i = 0; i < 3; i++) t.row_slot(1 + i * 1024);   // three pages
    t.delete_all_rows();
    EXPECT_EQ(seen_sizes, (std::vector<int>{2, 1, 0}));
}
