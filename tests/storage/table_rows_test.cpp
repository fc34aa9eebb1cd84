/*
 * Checks what a table does with whole rows: which ids it hands out, how cells, value indexes and
 * dirty marks follow a write, which files appear, and what deleting reports. The table calls
 * on_change with an id, which lands in a list shared by the tests, so they can compare the order
 * and number of reports. Files are checked under the directory name given to open. The last test
 * builds one row by two routes in two tables and compares ids, cells, marks, index answers and
 * files.
 */
#include "storage/table.h"
#include "storage_fixture.h"

namespace table_rows_test {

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
    // The list is a static that outlives a test, so ids reported during an earlier one would
    // otherwise show up in the exact comparisons below.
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
    // Id 2 becomes free below the highest id, yet the next row takes 4: a hole is not filled
    // again.
    tb.delete_row(2);
    EXPECT_EQ(tb.new_row(false), 4);
    tb.row_slot(5);
    tb.row_slot(6);
    EXPECT_EQ(tb.new_row(false), 7);
    EXPECT_EQ(tb.next_id(), 8);
    EXPECT_EQ(tb.count(column_named(tb, str("a")), str()), 6);   // every new row under the empty value
    EXPECT_FALSE(tb.is_dirty(7));
}

TEST_F(table_rows, cells_and_rows) {
    table tb(true);
    tb.declare_column(str("b"), true);
    tb.declare_column(str("a"));
    tb.set_change_callback(on_change);
    tb.open(str("t"));
    int id = tb.new_row(false);
    // A cell not yet set, an undeclared column and a missing row all read as empty text, so get
    // alone cannot tell them apart.
    EXPECT_EQ(tb.get(id, column_named(tb, str("a"))).length(), 0);
    EXPECT_EQ(tb.get(id, column_named(tb, str("nope"))).length(), 0);
    EXPECT_EQ(tb.get(99, column_named(tb, str("a"))).length(), 0);

    std::map<str, str> in{{str("a"), str("1")}, {str("b"), str("2")}, {str("undeclared"), str("3")}};
    tb.set_row(id, in, false);
    EXPECT_TRUE(tb.is_dirty(id));   // values changed
    EXPECT_FALSE(file_exists("t/1.xml"));   // set_row never saves
    // The stale entry shows that get_row replaces what the map held; for a missing row it leaves
    // the map empty, not untouched.
    std::map<str, str> out{{str("stale"), str("x")}};
    tb.get_row(id, out);
    EXPECT_EQ(out, (std::map<str, str>{{str("a"), str("1")}, {str("b"), str("2")}}));
    tb.get_row(99, out);
    EXPECT_TRUE(out.empty());

    // The indexed column moves the id between value sets.
    EXPECT_EQ(tb.find(column_named(tb, str("b")), str("2")), id);
    tb.set(id, column_named(tb, str("b")), str("3"), false, false);
    EXPECT_EQ(tb.find(column_named(tb, str("b")), str("2")), 0);
    EXPECT_EQ(tb.find(column_named(tb, str("b")), str("3")), id);
    // Only "3" is listed: neither the empty value the row began with nor the "2" it has left stays
    // behind without rows.
    std::vector<str> values;
    tb.distinct_values(column_named(tb, str("b")), values);
    EXPECT_EQ(values, std::vector<str>{str("3")});

    // set_row with mark: the row is marked even when nothing changes.
    tb.save_row(id, false);
    EXPECT_FALSE(tb.is_dirty(id));
    tb.set_row(id, std::map<str, str>{{str("a"), str("1")}}, true);
    EXPECT_TRUE(tb.is_dirty(id));

    // Clearing empties the cells but keeps the row, which is now found under the empty value. Its
    // file is rewritten without cells, and no dirty mark is left.
    tb.clear_row(id);
    EXPECT_EQ(tb.get(id, column_named(tb, str("a"))).length(), 0);
    EXPECT_EQ(tb.find(column_named(tb, str("b")), str()), id);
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
        // Ids start at 1 and i at 0, so rows 1, 3 and 5 hold "even", rows 2 and 4 "odd". Saving
        // each one gives the deletes files to remove.
        tb.set(id, column_named(tb, str("k")), str(i % 2 ? "odd" : "even"), true, false);
    }
    ASSERT_TRUE(file_exists("t/3.xml"));
    changed().clear();
    tb.delete_rows(column_named(tb, str("k")), str("even"));
    EXPECT_EQ(changed(), (std::vector<int>{1, 3, 5}));
    EXPECT_FALSE(file_exists("t/1.xml"));
    EXPECT_FALSE(file_exists("t/3.xml"));
    EXPECT_TRUE(file_exists("t/2.xml"));
    tb.delete_row(3);   // gone already: nothing, no callback
    tb.delete_row(0);
    tb.delete_row(-1);
    EXPECT_EQ(changed().size(), 3u);

    // The list was not cleared, so the two remaining rows are appended to the first three. The ids
    // also start over: the index file holds 1 and the next new row gets it.
    tb.delete_all_rows();
    EXPECT_EQ(changed(), (std::vector<int>{1, 3, 5, 2, 4}));
    EXPECT_FALSE(file_exists("t/2.xml"));
    EXPECT_EQ(file("t/index.txt"), "1");
    EXPECT_EQ(tb.new_row(false), 1);
}

// A change callback may read the table, and walk it, while all rows are deleted.
TEST_F(table_rows, callbacks_see_a_whole_table_during_delete_all) {
    // The callback below captures nothing, so the table and the sizes it needs have to be static.
    static table* tb;
    static std::vector<int> seen_sizes;
    table t(true);
    tb = &t;
    seen_sizes.clear();
    t.declare_column(str("k"), true);
    t.set_change_callback([](const str&, int) {
        int n = 0;
        for (int id = tb->first(); id; id = tb->next(id)) n++;
        // The walk, size() and the index of k, where each row has the empty value, must agree at
        // the moment of the call. A mismatch is recorded as -1, which fails the comparison at the
        // end.
        seen_sizes.push_back(n == tb->size() && n == tb->count(column_named(*tb, str("k")), str()) ? n : -1);
    });
    t.open(str("t"));
    for (int i = 0; i < 3; i++) t.row_slot(1 + i * 1024);   // three pages
    t.delete_all_rows();
    // The rows are 1, 1025 and 2049. Each is gone from the walk, the size and the index before its
    // own callback runs, so the first call sees 2 rows and the last 0.
    EXPECT_EQ(seen_sizes, (std::vector<int>{2, 1, 0}));
}

// A row made with its cells is the row new_row and one write per cell make:
// the same cells, ids under the same values of every index and pair, the same
// dirty mark and next id, whatever the order of the cells, with undeclared
// columns and empty values left out.
TEST_F(table_rows, a_row_made_with_its_cells_equals_one_written_cell_by_cell) {
    struct cell {
        int column;   // 0 a (indexed), 1 b (indexed), 2 c, 3 .. 9 d .. j, -1 undeclared
        const char* value;
    };
    struct test_case {
        const char* name;
        std::vector<cell> cells;
        bool save;
        bool last_id_taken;   // the next id is the largest and its row exists
    };
    const test_case cases[] = {
        {"none", {}, false, false},
        {"in column order", {{0, "x"}, {1, "y"}, {2, "z"}}, false, false},
        {"in reverse order", {{2, "z"}, {1, "y"}, {0, "x"}}, false, false},
        {"empty and undeclared left out", {{0, ""}, {-1, "q"}, {1, "y"}, {2, ""}}, false, false},
        {"only empty values", {{0, ""}, {2, ""}}, false, false},
        {"a column twice, the last value kept", {{0, "x"}, {0, "w"}}, false, false},
        {"saved", {{0, "x"}, {2, "z"}}, true, false},
        {"the last id taken", {{0, "x"}, {1, "y"}}, false, true},
        {"more cells than a row holds inline, out of order",
         {{7, "h"}, {2, "z"}, {9, "j"}, {0, "x"}, {5, "f"}, {3, "d"}, {8, "i"}, {1, "y"}, {6, "g"}, {4, "e"}},
         false, false},
        {"columns twice among many, empty ones between",
         {{4, "e"}, {1, "y"}, {4, "E"}, {9, ""}, {3, "d"}, {1, "w"}, {6, "g"}, {2, ""}, {-1, "q"}, {8, "i"}},
         true, false},
        {"many cells on the last id taken", {{6, "g"}, {0, "x"}, {5, "f"}, {1, "y"}, {9, "j"}, {2, "z"}}, false,
         true},
    };
    const char* const names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    for (const test_case& c : cases) {
        SCOPED_TRACE(c.name);
        table one(true), other(true);
        table* both[] = {&one, &other};
        for (int k = 0; k < 2; k++) {
            table& tb = *both[k];
            tb.declare_column(str("a"), true);
            tb.declare_column(str("b"), true);
            for (int n = 2; n < 10; n++) tb.declare_column(str(names[n]));
            tb.declare_pair_index(column_named(tb, str("a")), column_named(tb, str("b")));
            std::string dir = std::string("t") + char('0' + k);
            // The index file has to be in place before open, with the largest int as its number.
            // The row_slot call below then makes sure that the row of that id exists, whether or
            // not new_row took it.
            if (c.last_id_taken) {
                mkdir(dir.c_str(), 0755);
                write_file(str("2147483647"), str(dir.c_str()) + "/index.txt");
            }
            tb.open(str(dir.c_str()));
            tb.new_row(false);   // one row under the empty values beside
            if (c.last_id_taken) tb.row_slot(2147483647);
        }
        std::vector<int> columns;
        std::vector<str> values;
        for (const cell& x : c.cells) {
            columns.push_back(x.column);
            values.push_back(str(x.value));
        }
        int id = one.new_row(c.save);
        // The undeclared column is skipped by hand here, while new_row_with is given the -1 and
        // has to leave it out itself.
        for (const cell& x : c.cells)
            if (x.column >= 0) one.set_at(id, x.column, str(x.value), false, false);
        if (c.save) one.save_row(id, true);
        int made = other.new_row_with(columns.data(), values.data(), int(columns.size()), c.save);
        ASSERT_EQ(made, id);
        std::map<str, str> expected, got;
        one.get_row(id, expected);
        other.get_row(id, got);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(other.is_dirty(id), one.is_dirty(id));
        EXPECT_EQ(other.next_id(), one.next_id());
        EXPECT_EQ(other.size(), one.size());
        // The values include overwritten ones: "e" gives way to "E" in one case, "y" to "w". An id
        // left under its old value therefore fails just as one missing from its new value does.
        for (const char* value : {"", "x", "y", "w", "e", "E", "j"}) {
            for (const char* name : names)
                EXPECT_EQ(other.find_all(column_named(other, str(name)), str(value)), one.find_all(column_named(one, str(name)), str(value))) << name << value;
            for (const char* second : {"", "y"})
                EXPECT_EQ(other.count(column_named(other, str("a")), str(value), column_named(other, str("b")), str(second)),
                          one.count(column_named(one, str("a")), str(value), column_named(one, str("b")), str(second)));
        }
        std::string row_file = "/" + std::to_string(id) + ".xml";
        EXPECT_EQ(file_exists("t1" + row_file), file_exists("t0" + row_file));
        EXPECT_EQ(file("t1" + row_file), file("t0" + row_file));
    }
}

}  // namespace table_rows_test
