// Disk table access: cells and the row cache, new rows, searches, walks,
// deletion and the summary.
#include "disk_table_fixture.h"
#include "storage/object_id.h"
#include "storage/row_file.h"
#include "storage/clear_directory.h"
#include <sys/stat.h>
#include <unistd.h>

namespace disk_table_access_test {

using namespace disk_table_test;
using namespace storage_test;

namespace {

// Rows 1..6 with (name, kind): a/x, b/x, a/y, a/x, c/y, b/y.
std::unique_ptr<disk_table> six_rows() {
    // Ids are handed out from 1 in a fresh directory, which is why the tests can name rows by
    // number. A test that calls this more than once has to empty the directory in between.
    auto tb = open_table();
    const char* rows[][2] = {{"a", "x"}, {"b", "x"}, {"a", "y"}, {"a", "x"}, {"c", "y"}, {"b", "y"}};
    for (const auto& r : rows) {
        int id = tb->new_row(false);
        tb->set(id, column_named(*tb, S("name")), S(r[0]), false);
        // The first set only changes the row in memory; the second passes true and saves, so both
        // cells reach the row file in one save.
        tb->set(id, column_named(*tb, S("kind")), S(r[1]), true);
    }
    return tb;
}

std::vector<int> walk_forward(disk_table& tb) {
    std::vector<int> out;
    // No row has id 0, so first() and next() return it to say that there is no further row, and an
    // empty table gives an empty list.
    for (int id = tb.first(); id; id = tb.next(id)) out.push_back(id);
    return out;
}

}  // namespace

class disk_table_access : public disk_table_dir_test {};

// ---- cells, rows and the row cache ----

TEST_F(disk_table_access, cells_come_from_the_index_or_the_row_file) {
    auto tb = open_table();
    int id = tb->new_row(true);
    tb->set(id, column_named(*tb, S("name")), S("bob"), false);
    tb->set(id, column_named(*tb, S("note")), S("a note"), true);
    EXPECT_EQ(s(tb->get(id, column_named(*tb, S("name")))), "bob");
    EXPECT_EQ(s(tb->get(id, column_named(*tb, S("note")))), "a note");
    // A column the table does not declare and a row that does not exist both read as an empty
    // value, not as an error.
    EXPECT_EQ(s(tb->get(id, column_named(*tb, S("nope")))), "");
    EXPECT_EQ(s(tb->get(99, column_named(*tb, S("name")))), "");
    std::map<str, str> row;
    tb->get_row(id, row);
    // get_row lists every declared column, so kind is present though it was never set. The size is
    // checked before the cells are read, because operator[] on a map adds a missing key and would
    // change the count.
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(s(row[S("kind")]), "");
    EXPECT_EQ(s(row[S("note")]), "a note");
    auto parsed = row_file_parse(t(file("t/1.xml")));
    EXPECT_EQ(s(parsed[S("name")]), "bob");
    // count is used here rather than operator[], which would insert the key and hide its absence.
    EXPECT_EQ(parsed.count(S("kind")), 0u);   // empty cells are not written

    // A row whose file is gone: every column empty, the index still answers.
    // (Another row saved after it: the row saved last in a block is checked
    // against its file at opening.)
    tb->new_row(true);
    ASSERT_EQ(unlink("t/1.xml"), 0);
    auto again = open_table();
    // The table still knows the row from its index, but get_row takes its cells from the row file,
    // so even the indexed name comes back empty. get() on the same column is answered by the index
    // and still says bob.
    again->get_row(id, row);
    EXPECT_EQ(s(row[S("name")]), "");
    EXPECT_EQ(s(row[S("note")]), "");
    EXPECT_EQ(s(again->get(id, column_named(*again, S("name")))), "bob");
}

// A row added whole leaves the same row file, index file, next id and index
// as new_row followed by one set per cell, the last one saving: with indexed
// and plain cells, a cell set twice, an undeclared column, empty values, and
// an unsaved change of the row cached before.
TEST_F(disk_table_access, a_row_added_whole_matches_new_row_and_sets) {
    // Two tables are driven side by side: one by new_row and a set per cell, two by add_row.
    // Whatever is compared afterwards, in memory, in the files and after reopening, must be equal,
    // so a change in one way of adding a row has to be matched in the other.
    struct cell_case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> cells;
    };
    const cell_case cases[] = {
        {"indexed and plain", {{"name", "bob"}, {"note", "hi"}, {"kind", "x"}}},
        {"set twice", {{"kind", "x"}, {"name", "a"}, {"kind", "y"}}},
        {"empty and undeclared", {{"name", ""}, {"nope", "v"}, {"note", "n"}}},
        {"plain only", {{"note", "only"}}},
        {"none", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty directories, so the ids begin at 1 again and the row added
        // by the case is row 3 in both tables.
        ASSERT_EQ(system("rm -rf one two"), 0);
        auto one = open_table("one");
        auto two = open_table("two");
        for (disk_table* tb : {one.get(), two.get()}) {
            // Earlier rows share the values, and the last is left unsaved.
            int first = tb->new_row(false);
            tb->set(first, column_named(*tb, S("name")), S("a"), false);
            tb->set(first, column_named(*tb, S("kind")), S("x"), true);
            int second = tb->new_row(false);
            // Row 2 stays changed in memory when the next row is added. Adding a row must not lose
            // this change, and both ways of adding must leave the same file for row 2, which the
            // loop over all rows below checks.
            tb->set(second, column_named(*tb, S("name")), S("bob"), false);
        }
        int id = one->new_row(false);
        // Only the last cell saves: of three cells, i = 0 and 1 pass false and i = 2 passes true.
        for (size_t i = 0; i < c.cells.size(); i++)
            one->set(id, column_named(*one, S(c.cells[i].first)), S(c.cells[i].second), i + 1 == c.cells.size());
        // With no cells there is no last set to do the saving, so the row is saved by itself;
        // add_row writes such a row too.
        if (c.cells.empty()) one->save_row(id);
        std::vector<disk_cell> cells;
        for (const auto& [column, value] : c.cells) cells.push_back({column, S(value)});
        // add_row returns the id of the new row, which must be the one new_row gave in the other
        // table.
        EXPECT_EQ(two->add_row(cells.data(), int(cells.size())), id);
        EXPECT_EQ(index_picture(*one), index_picture(*two));
        // Starts at row 1 rather than at the new row, so that a file of an earlier row touched by
        // the addition is noticed as well.
        for (int row = 1; row <= id; row++)
            EXPECT_EQ(file("one/" + std::to_string(row) + ".xml"), file("two/" + std::to_string(row) + ".xml"));
        EXPECT_EQ(file("one/index/0.bin"), file("two/index/0.bin"));
        EXPECT_EQ(file("one/index.txt"), file("two/index.txt"));
        EXPECT_EQ(s(one->get(id, column_named(*one, S("note")))), s(two->get(id, column_named(*two, S("note")))));
        // Opened a second time, the tables build their index from the files, so a difference that
        // memory hides would show here.
        auto one_again = open_table("one");
        auto two_again = open_table("two");
        EXPECT_EQ(index_picture(*one_again), index_picture(*two_again));
    }
    // One table adding all the rows in turn, whose columns move between the
    // cell positions from row to row.
    ASSERT_EQ(system("rm -rf one two"), 0);
    auto one = open_table("one");
    auto two = open_table("two");
    int id = 0;
    // The cases now share one pair of tables and become rows 1 to 5. A cell left over from the row
    // before, such as the note of one case showing up in the next, would make the rows differ.
    for (const auto& c : cases) {
        id = one->new_row(false);
        for (const auto& [column, value] : c.cells) one->set(id, column_named(*one, S(column)), S(value), false);
        // Every set above passes false and this call does the one save, so the case without cells
        // needs no branch of its own.
        one->save_row(id);
        std::vector<disk_cell> cells;
        for (const auto& [column, value] : c.cells) cells.push_back({column, S(value)});
        EXPECT_EQ(two->add_row(cells.data(), int(cells.size())), id);
    }
    EXPECT_EQ(index_picture(*one), index_picture(*two));
    for (int row = 1; row <= id; row++) {
        std::map<str, str> a, b;
        one->get_row(row, a);
        two->get_row(row, b);
        EXPECT_EQ(a, b) << row;
        EXPECT_EQ(file("one/" + std::to_string(row) + ".xml"), file("two/" + std::to_string(row) + ".xml"));
    }
}

TEST_F(disk_table_access, set_on_a_missing_row_or_column_does_nothing) {
    auto tb = open_table();
    // Both calls ask for a save, yet a row that does not exist must neither be created nor get a
    // file. Id 0 is tried as well, since it is the value that searches and walks return for no
    // row.
    tb->set(5, column_named(*tb, S("note")), S("x"), true);
    tb->set(0, column_named(*tb, S("note")), S("x"), true);
    EXPECT_FALSE(file_exists("t/5.xml"));
    EXPECT_EQ(tb->row_count(), 0);
    int id = tb->new_row(true);
    tb->set(id, column_named(*tb, S("undeclared")), S("x"), true);
    // These four characters are the whole file of a row without filled cells, so the undeclared
    // column has left nothing behind, although the set asked for a save.
    EXPECT_EQ(file("t/1.xml"), "TLVB");
    std::map<str, str> row{{S("name"), S("n")}, {S("undeclared"), S("u")}, {S("note"), S("o")}};
    // set_row takes the whole map but keeps only declared columns: of the three entries, name and
    // note are stored and the undeclared one is dropped, which gives the two cells counted below.
    tb->set_row(id, row);
    tb->save_row(id);
    auto parsed = row_file_parse(t(file("t/1.xml")));
    EXPECT_EQ(parsed.size(), 2u);
    EXPECT_EQ(s(parsed[S("note")]), "o");
}

TEST_F(disk_table_access, unsaved_changes_survive_loading_another_row) {
    auto tb = open_table();
    int a = tb->new_row(true);
    int b = tb->new_row(true);
    // Neither change is saved by its own call, and no save_row follows; the rest of the test
    // relies on that.
    tb->set(a, column_named(*tb, S("note")), S("kept"), false);
    tb->set(a, column_named(*tb, S("name")), S("ann"), false);
    EXPECT_EQ(s(tb->get(b, column_named(*tb, S("note")))), "");   // loads row b into the cache
    EXPECT_EQ(s(tb->get(a, column_named(*tb, S("note")))), "kept");
    std::map<str, str> row;
    tb->get_row(a, row);
    EXPECT_EQ(s(row[S("name")]), "ann");
    // A second table object shares no memory with the first and sees only what is in the files.
    // That it finds both cells shows that the unsaved changes were written along the way and not
    // just kept in memory.
    auto again = open_table();
    EXPECT_EQ(s(again->get(a, column_named(*again, S("note")))), "kept");
    EXPECT_EQ(s(again->get(a, column_named(*again, S("name")))), "ann");
}

TEST_F(disk_table_access, new_row_skips_ids_in_use) {
    // The stored next id is 10 and there is no index yet, so opening has to rebuild it from the
    // two row files. The rebuild finds row 11 and moves the next id to 12.
    put_file("t/index.txt", S("10"));
    for (int id : {10, 11}) put_file("t/" + std::to_string(id) + ".xml", S("TLVB"));
    auto tb = open_table();
    ASSERT_EQ(s(tb->all_ids().to_text()), "10 11");
    EXPECT_EQ(tb->next_id(), 12);   // raised by the rebuild
    // Next id 10 while 10 and 11 are rows.
    put_file("t/index.txt", S("10"));
    auto third = open_table();
    // This time the index exists and nothing is rebuilt, so the low number is taken as stored. Ids
    // in use are passed over only when a row is added: 10 and 11 are taken, the new row gets 12,
    // and the next id becomes 13.
    EXPECT_EQ(third->next_id(), 10);
    EXPECT_EQ(third->new_row(false), 12);
    EXPECT_EQ(third->next_id(), 13);
    // The next id is written when the row is created, even though the row itself is not saved.
    EXPECT_EQ(file("t/index.txt"), "13");
    EXPECT_EQ(third->get(12, column_named(*third, S("name"))).length(), 0);
    // A row is in the index from its creation, under the empty value. The count is 3 because rows
    // 10 and 11 have no name in their files and row 12 has not been given one.
    EXPECT_EQ(third->count(column_named(*third, S("name")), S("")), 3);
    EXPECT_FALSE(file_exists("t/12.xml"));
}

// New rows below a row of a higher id (the stored next id is behind the
// files), and values that come in rising, falling and repeated: every search
// finds the rows of its value, and a reopening reads the same index.
TEST_F(disk_table_access, rows_below_the_highest_id_and_values_in_any_order_are_indexed) {
    put_file("t/index.txt", S("10"));
    put_file("t/20.xml", S("TLVB"));
    open_table();   // the rebuild of the missing index raises the next id...
    put_file("t/index.txt", S("10"));   // ...which is set back behind the row
    auto tb = open_table();
    const char* names[] = {"m", "a", "z", "m", "b", "zz"};
    std::vector<int> added;
    for (const char* name : names) {
        // The kind follows the number of rows added so far: row 10 is added at size 0 and is even,
        // row 11 at size 1 and is odd, which makes 11, 13 and 15 the odd rows searched for below.
        std::vector<disk_cell> cells = {{"name", S(name)}, {"kind", S(added.size() % 2 ? "odd" : "even")}};
        added.push_back(tb->add_row(cells.data(), int(cells.size())));
    }
    // All six rows get ids below the existing row 20, so the index has to place them before a row
    // it already holds instead of adding them at its end.
    EXPECT_EQ(added, (std::vector<int>{10, 11, 12, 13, 14, 15}));
    const std::pair<const char*, const char*> expected[] = {
        {"m", "10 13"}, {"a", "11"}, {"z", "12"}, {"b", "14"}, {"zz", "15"}, {"", "20"}};
    for (const auto& [value, rows] : expected)
        EXPECT_EQ(s(tb->find_all(column_named(*tb, S("name")), S(value)).to_text()), rows) << value;
    EXPECT_EQ(s(tb->find_all(column_named(*tb, S("kind")), S("odd")).to_text()), "11 13 15");
    int later = tb->new_row(false);
    tb->set(later, column_named(*tb, S("name")), S("a"), true);
    EXPECT_EQ(s(tb->find_all(column_named(*tb, S("name")), S("a")).to_text()), "11 16");
    // Row 12 moves from z to m and must land between 10 and 13, which already hold m. It was the
    // only row with z, so that value has no rows left.
    tb->set(12, column_named(*tb, S("name")), S("m"), true);
    EXPECT_EQ(s(tb->find_all(column_named(*tb, S("name")), S("m")).to_text()), "10 12 13");
    EXPECT_EQ(s(tb->find_all(column_named(*tb, S("name")), S("z")).to_text()), "");
    auto again = open_table();
    EXPECT_EQ(index_picture(*again), index_picture(*tb));
}

TEST_F(disk_table_access, object_ids_by_row_and_by_id) {
    auto tb = open_table();
    int id = tb->new_row(true);
    str oid = mongodb_new_object_id();
    // No save is asked for after this call, yet the row file read below already carries the id.
    tb->set_object_id(id, oid);
    EXPECT_EQ(s(tb->object_id(id)), s(oid));
    // The row is returned as text, and an unknown object id gives an empty text.
    EXPECT_EQ(s(tb->find_by_object_id(oid)), "1");
    EXPECT_EQ(s(tb->find_by_object_id(mongodb_new_object_id())), "");
    EXPECT_EQ(s(tb->object_id(42)), "");
    // The row file carries it as its first cell.
    auto parsed = row_file_parse(t(file("t/1.xml")));
    EXPECT_EQ(s(parsed[S("_id")]), s(oid));
    // A former object id keeps its key.
    str second = mongodb_new_object_id();
    // Both the old and the new object id lead to the row from here on, so a reference made with
    // the first one still finds it.
    tb->set_object_id(id, second);
    EXPECT_EQ(s(tb->find_by_object_id(oid)), "1");
    EXPECT_EQ(s(tb->find_by_object_id(second)), "1");
}

TEST_F(disk_table_access, deleting_with_a_root_database_tells_the_replication) {
    // Static, so that the callback can reach it without a capture and it is still there if the
    // callback runs after the test body has ended. Being static it also keeps its entries, hence
    // the clear.
    static std::vector<std::string> deleted;
    deleted.clear();
    // The first callback does nothing; only deletions are recorded.
    replication_provide([](const str&, int, const std::map<str, str>&, const str&) {},
                        [](const str& table, int id, const str& oid) {
                            deleted.push_back(s(table) + ":" + std::to_string(id) + ":" +
                                              std::to_string(oid.length()));
                        });
    auto tb = open_table();
    int id = tb->new_row(true);
    str oid = mongodb_new_object_id();
    tb->set_object_id(id, oid);
    settings()["rootdb_url"] = "mongodb://127.0.0.1/x";
    tb->delete_row(id);
    ASSERT_EQ(deleted.size(), 1u);
    // Table name, row id and length of the object id. The id arrives as 12 raw bytes, which is why
    // its length is recorded and not its text, and it must be read from the row before the row is
    // gone.
    EXPECT_EQ(deleted[0], "t:1:12");
    EXPECT_EQ(s(tb->find_by_object_id(oid)), "");
    EXPECT_FALSE(file_exists("t/1.xml"));
}

// ---- searches ----

TEST_F(disk_table_access, searches_through_the_indexes) {
    auto tb = six_rows();
    // Only the first pairs entries of c and v are used; the others stay null. ids is the expected
    // result in rising order, as to_text prints it.
    struct search_case {
        int pairs;
        const char* c[3];
        const char* v[3];
        const char* ids;
    };
    // For name a and kind x the rows are 1 3 4 and 1 2 4, which have 1 and 4 in common. A column
    // may come twice: with the same value it changes nothing, with two different values no row can
    // match.
    const search_case cases[] = {
        {1, {"name"}, {"a"}, "1 3 4"},
        {1, {"kind"}, {"y"}, "3 5 6"},
        {1, {"name"}, {"zzz"}, ""},
        {1, {"note"}, {""}, ""},          // not indexed
        {1, {"nope"}, {"a"}, ""},         // not declared
        {2, {"name", "kind"}, {"a", "x"}, "1 4"},
        {2, {"kind", "name"}, {"y", "b"}, "6"},
        {2, {"name", "kind"}, {"c", "x"}, ""},
        {2, {"name", "note"}, {"a", ""}, ""},
        {3, {"name", "kind", "name"}, {"a", "x", "a"}, "1 4"},
        {3, {"name", "kind", "kind"}, {"a", "x", "y"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.c[0]) + "=" + c.v[0] + " pairs " + std::to_string(c.pairs));
        int_set found;
        int first = 0, n = 0;
        if (c.pairs == 1) {
            found = tb->find_all(column_named(*tb, S(c.c[0])), S(c.v[0]));
            first = tb->find(column_named(*tb, S(c.c[0])), S(c.v[0]));
            n = tb->count(column_named(*tb, S(c.c[0])), S(c.v[0]));
        } else if (c.pairs == 2) {
            found = tb->find_all(column_named(*tb, S(c.c[0])), S(c.v[0]), column_named(*tb, S(c.c[1])), S(c.v[1]));
            first = tb->find(column_named(*tb, S(c.c[0])), S(c.v[0]), column_named(*tb, S(c.c[1])), S(c.v[1]));
            n = tb->count(column_named(*tb, S(c.c[0])), S(c.v[0]), column_named(*tb, S(c.c[1])), S(c.v[1]));
        } else {
            found = tb->find_all(column_named(*tb, S(c.c[0])), S(c.v[0]), column_named(*tb, S(c.c[1])), S(c.v[1]), column_named(*tb, S(c.c[2])), S(c.v[2]));
            first = tb->find(column_named(*tb, S(c.c[0])), S(c.v[0]), column_named(*tb, S(c.c[1])), S(c.v[1]), column_named(*tb, S(c.c[2])), S(c.v[2]));
            n = tb->count(column_named(*tb, S(c.c[0])), S(c.v[0]), column_named(*tb, S(c.c[1])), S(c.v[1]), column_named(*tb, S(c.c[2])), S(c.v[2]));
        }
        EXPECT_EQ(s(found.to_text()), c.ids);
        // find gives the lowest matching id, or 0 when there is none. The empty case is tested
        // first because an empty set has no front.
        EXPECT_EQ(first, found.empty() ? 0 : found.front());
        EXPECT_EQ(n, int(found.size()));
    }
    // Columns that are not indexed, and an undeclared column searched for alone, give an empty
    // answer without a log entry.
    EXPECT_FALSE(logged("is not implemented"));
}

TEST_F(disk_table_access, undeclared_columns_in_wide_searches_are_logged) {
    auto tb = six_rows();
    int_set out(7);
    tb->collect_ids(out, column_named(*tb, S("name")), S("a"), column_named(*tb, S("bogus")), S("x"), column_named(*tb, S("kind")), S("x"));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(logged("Search in t for name bogus kind is not implemented (set index)"));
    // The log is emptied after each check, so that the next one cannot be met by an earlier
    // message.
    log_clear();
    EXPECT_EQ(tb->count(column_named(*tb, S("name")), S("a"), column_named(*tb, S("bogus")), S("x")), 0);
    EXPECT_TRUE(logged("Search in t for name bogus is not implemented (set index)"));
    log_clear();
    // With four pairs the message names the columns of the first three.
    tb->collect_ids(out, column_named(*tb, S("name")), S("a"), column_named(*tb, S("kind")), S("x"), column_named(*tb, S("name")), S("a"), column_named(*tb, S("bogus")), S("y"));
    EXPECT_TRUE(logged("Search in t for name kind name is not implemented (set index)"));
    log_clear();
    // find with an undeclared column returns 0 and logs nothing, unlike collect_ids and count
    // above. The next line shows that a declared column without an index is not logged by count
    // either.
    EXPECT_EQ(tb->find(column_named(*tb, S("bogus")), S("a"), column_named(*tb, S("name")), S("a")), 0);
    EXPECT_EQ(tb->count(column_named(*tb, S("note")), S(""), column_named(*tb, S("name")), S("a")), 0);
    EXPECT_FALSE(logged("is not implemented"));
}

TEST_F(disk_table_access, four_pairs_match_each_value_in_its_column) {
    auto tb = open_table();
    tb->declare_column(S("third"), true);   // declared before any row, so indexed everywhere
    tb->declare_column(S("fourth"), true);
    // The rows differ only in the last two columns, and rows 1 and 2 hold the same two values the
    // other way round. A search that matched values without regard to their column would return
    // both.
    const char* rows[][4] = {{"a", "x", "p", "q"}, {"a", "x", "q", "p"}, {"a", "x", "p", "p"}};
    for (const auto& r : rows) {
        int id = tb->new_row(false);
        tb->set(id, column_named(*tb, S("name")), S(r[0]), false);
        tb->set(id, column_named(*tb, S("kind")), S(r[1]), false);
        tb->set(id, column_named(*tb, S("third")), S(r[2]), false);
        tb->set(id, column_named(*tb, S("fourth")), S(r[3]), true);
    }
    int_set out;
    tb->collect_ids(out, column_named(*tb, S("name")), S("a"), column_named(*tb, S("kind")), S("x"), column_named(*tb, S("third")), S("p"), column_named(*tb, S("fourth")), S("q"));
    EXPECT_EQ(s(out.to_text()), "1");
    // Only row 3 holds p in both columns; rows 1 and 2 each match one of the two and must stay.
    tb->delete_rows(column_named(*tb, S("name")), S("a"), column_named(*tb, S("kind")), S("x"), column_named(*tb, S("third")), S("p"), column_named(*tb, S("fourth")), S("p"));
    EXPECT_EQ(s(tb->all_ids().to_text()), "1 2");
}

TEST_F(disk_table_access, results_share_the_index_sets) {
    auto tb = six_rows();
    // Three rows hold this value, so the index keeps a set for it. For a value held by a single
    // row shared_set() is null and must not be dereferenced.
    const int_set& a = *tb->index_of(S("name"))->rows_by_value.at(S("a")).shared_set();
    EXPECT_TRUE(tb->find_all(column_named(*tb, S("name")), S("a")).shares_body_with(a));
    // Every row is "x" or not: a set holding all rows stands aside.
    for (int id = 1; id <= 6; id++) tb->set(id, column_named(*tb, S("kind")), S("all"), false);
    const int_set& all = *tb->index_of(S("kind"))->rows_by_value.at(S("all")).shared_set();
    // Each row now has kind all, so intersecting with that set removes nothing, and the other set
    // is handed back as it is instead of being copied.
    EXPECT_TRUE(tb->find_all(column_named(*tb, S("name")), S("a"), column_named(*tb, S("kind")), S("all")).shares_body_with(a));
    EXPECT_TRUE(tb->intersect(all, a).shares_body_with(a));
    // This result shares its body with the index. When row 1 loses the value, the index must
    // change a body of its own, or the result in the caller's hands would shrink as well.
    int_set kept = tb->find_all(column_named(*tb, S("name")), S("a"));
    tb->set(1, column_named(*tb, S("name")), S("z"), true);
    EXPECT_EQ(s(kept.to_text()), "1 3 4");   // a found set stays as it was
}

// A value held by one row keeps that row in place of a set; the answers must
// not tell the two apart, through a value's rows growing to several, shrinking
// back to one, going and coming back.
TEST_F(disk_table_access, values_of_one_row_answer_as_values_of_several) {
    auto tb = open_table();
    for (int i = 0; i < 6; i++) tb->new_row(false);
    // Each row gets kind k and keeps it, so adding that pair to a search never changes the
    // expected rows. The checks below use it to send the same question through the two-pair and
    // three-pair searches.
    for (int id = 1; id <= 6; id++) tb->set(id, column_named(*tb, S("kind")), S("k"), true);
    struct step {
        int id;
        const char* name;   // null: the row is deleted
        const char* value;  // the value asked about after the step
        const char* rows;   // the rows holding it then
    };
    // The steps build on each other, so their order matters. Value u1 goes from row 1 to rows 1 2,
    // back to row 2, to none, and returns with row 3; in the fourth step row 1 is given the value
    // it already has.
    const step steps[] = {
        {1, "u1", "u1", "1"},      {2, "u1", "u1", "1 2"},    {1, "u2", "u1", "2"},
        {1, "u2", "u2", "1"},      {2, nullptr, "u1", ""},    {3, "u1", "u1", "3"},
        {4, "u1", "u1", "3 4"},    {5, "u1", "u1", "3 4 5"},  {4, nullptr, "u1", "3 5"},
        {3, "x", "u1", "5"},       {5, "", "u1", ""},         {6, "u1", "u1", "6"},
        {3, "u1", "u1", "3 6"},    {6, "u2", "u2", "1 6"},    {1, nullptr, "u2", "6"},
    };
    for (const step& st : steps) {
        if (st.name) tb->set(st.id, column_named(*tb, S("name")), S(st.name), true);
        else tb->delete_row(st.id);
        str v = S(st.value);
        std::string want = st.rows;
        // For a single id find(' ') returns npos and substr takes the whole text. The line below
        // tests for an empty text first, because stoi throws on one.
        std::string first = want.substr(0, want.find(' '));
        int first_id = want.empty() ? 0 : std::stoi(first);
        EXPECT_EQ(s(tb->find_all(column_named(*tb, S("name")), v).to_text()), want) << st.id;
        EXPECT_EQ(s(tb->find_all(column_named(*tb, S("name")), v, column_named(*tb, S("kind")), S("k")).to_text()), want) << st.id;
        EXPECT_EQ(s(tb->find_all(column_named(*tb, S("kind")), S("k"), column_named(*tb, S("name")), v, column_named(*tb, S("kind")), S("k")).to_text()), want);
        EXPECT_EQ(tb->find(column_named(*tb, S("name")), v), first_id);
        EXPECT_EQ(tb->find(column_named(*tb, S("name")), v, column_named(*tb, S("kind")), S("k")), first_id);
        EXPECT_EQ(tb->count(column_named(*tb, S("name")), v), int(tb->find_all(column_named(*tb, S("name")), v).size()));
        EXPECT_EQ(tb->count(column_named(*tb, S("name")), v, column_named(*tb, S("kind")), S("k")), int(tb->find_all(column_named(*tb, S("name")), v).size()));
        std::string walked;
        for (int id = tb->first_where(column_named(*tb, S("name")), v); id > 0; id = tb->next_where(id))
            walked += (walked.empty() ? "" : " ") + std::to_string(id);
        EXPECT_EQ(walked, want) << st.id;
        std::string backwards;
        // The walk runs from the highest id down, and each id is put in front of the text, so rows
        // met as 2, 1 read 1 2 and can be compared with the same expected text.
        for (int id = tb->last_where(column_named(*tb, S("name")), v, column_named(*tb, S("kind")), S("k")); id > 0; id = tb->prev_where(id))
            backwards = std::to_string(id) + (backwards.empty() ? "" : " ") + backwards;
        EXPECT_EQ(backwards, want) << st.id;
        const column_index* ix = tb->index_of(S("name"));
        auto held = ix->rows_by_value.find(v);
        // The three states of a value in the index: no row, no entry; one row, an entry whose
        // shared_set() is null; several rows, an entry with a set. A space in the expected text
        // tells several from one: 3 5 has a set, 5 has none.
        if (want.empty()) { EXPECT_EQ(held, ix->rows_by_value.end()) << "a value no row holds is dropped"; }
        else { EXPECT_EQ(held->second.shared_set() != nullptr, want.find(' ') != std::string::npos) << st.id; }
    }
    auto again = open_table();
    EXPECT_EQ(index_picture(*again), index_picture(*tb));
}

// ---- walks ----

TEST_F(disk_table_access, walks_in_both_directions) {
    auto tb = open_table();
    for (int i = 0; i < 20; i++) tb->new_row(false);
    // Deleting the other 17 rows leaves wide gaps between the ids, which both walks must cross
    // without stopping or returning a deleted id.
    int_set keep;
    for (int id : {3, 8, 20}) keep.insert(id);
    for (int id = 1; id <= 20; id++)
        if (!keep.contains(id)) tb->delete_row(id);
    EXPECT_EQ(walk_forward(*tb), (std::vector<int>{3, 8, 20}));
    std::vector<int> back;
    for (int id = tb->last(); id; id = tb->prev(id)) back.push_back(id);
    EXPECT_EQ(back, (std::vector<int>{20, 8, 3}));
    EXPECT_EQ(tb->prev(3), 0);
    auto empty = open_table("u");
    EXPECT_EQ(empty->first(), 0);
    EXPECT_EQ(empty->last(), 0);
    EXPECT_EQ(empty->first_where(column_named(*empty, S("name")), S("a")), 0);
    EXPECT_EQ(empty->last_where(column_named(*empty, S("name")), S("a")), 0);
}

TEST_F(disk_table_access, filtered_walks_run_in_the_snapshot_of_their_start) {
    auto tb = six_rows();
    std::vector<int> seen;
    for (int id = tb->first_where(column_named(*tb, S("name")), S("a")); id; id = tb->next_where(id)) {
        seen.push_back(id);
        if (id == 1) tb->set(2, column_named(*tb, S("name")), S("a"), true);   // gains the value: not met
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 3, 4}));
    seen.clear();
    // This new walk takes a new snapshot, so it sees the change made during the first one. Of the
    // rows with name a, which are now 1 2 3 4, row 3 has kind y and is left out.
    for (int id = tb->last_where(column_named(*tb, S("name")), S("a"), column_named(*tb, S("kind")), S("x")); id; id = tb->prev_where(id))
        seen.push_back(id);
    EXPECT_EQ(seen, (std::vector<int>{4, 2, 1}));   // row 2 holds "a" since the first walk
    // A row added behind the position of an unfiltered walk is met.
    seen.clear();
    // Unlike a filtered walk, this one follows the rows as they are at each step: row 7 is added
    // while the walk stands on row 6, the last one, and next(6) finds it.
    for (int id = tb->first(); id; id = tb->next(id)) {
        seen.push_back(id);
        if (id == 6) tb->new_row(false);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(disk_table_access, walks_stay_correct_when_rows_are_deleted_during_them) {
    struct deletion_case {
        const char* what;
        bool filtered;
        bool backwards;
        // Rows to delete when the walk reaches a row: the row itself (0) or others.
        std::vector<std::pair<int, int>> deletions;
        std::vector<int> expected;
    };
    // In a pair the first number is the row the walk has reached and the second the row to delete
    // then. With {5, 0} and {5, 4} the walk stands on 5, deletes 5 and 4, and goes on to 3. In the
    // filtered case {1, 3} row 3 is in the snapshot but deleted, so the walk goes from 1 to 4.
    const deletion_case cases[] = {
        {"delete each row as it is met", false, false, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}},
         {1, 2, 3, 4, 5, 6}},
        {"delete the current row and the next", false, false, {{2, 0}, {2, 3}}, {1, 2, 4, 5, 6}},
        {"delete rows ahead", false, false, {{1, 4}, {1, 6}}, {1, 2, 3, 5}},
        {"delete the current row backwards", false, true, {{5, 0}, {5, 4}}, {6, 5, 3, 2, 1}},
        {"filtered: delete each row as it is met", true, false, {{1, 0}, {3, 0}, {4, 0}}, {1, 3, 4}},
        {"filtered: delete a row ahead and an unrelated one", true, false, {{1, 3}, {1, 2}}, {1, 4}},
        {"filtered backwards: delete the current row", true, true, {{4, 0}}, {4, 3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system("rm -rf t"), 0);
        auto tb = six_rows();
        std::vector<int> seen;
        int id = c.filtered ? (c.backwards ? tb->last_where(column_named(*tb, S("name")), S("a")) : tb->first_where(column_named(*tb, S("name")), S("a")))
                            : (c.backwards ? tb->last() : tb->first());
        while (id) {
            seen.push_back(id);
            for (const auto& [at, victim] : c.deletions)
                if (at == id) tb->delete_row(victim ? victim : id);
            // The id handed in may belong to a row deleted just above. The walk has to go on from
            // its position, without needing the row to exist.
            id = c.filtered ? (c.backwards ? tb->prev_where(id) : tb->next_where(id))
                            : (c.backwards ? tb->prev(id) : tb->next(id));
        }
        EXPECT_EQ(seen, c.expected);
    }
}

TEST_F(disk_table_access, a_row_added_after_the_deleted_position_is_met) {
    auto tb = six_rows();
    std::vector<int> seen;
    for (int id = tb->first(); id; id = tb->next(id)) {
        seen.push_back(id);
        if (id == 6) {
            // The walk's own row was the last one and is gone when the new row comes. The new row
            // gets 7, not the freed 6, so it lies after the position and next(6) must return it.
            tb->delete_row(6);
            tb->new_row(false);
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(disk_table_access, a_new_walk_replaces_the_one_in_progress) {
    auto tb = six_rows();
    EXPECT_EQ(tb->first_where(column_named(*tb, S("name")), S("a")), 1);
    EXPECT_EQ(tb->first_where(column_named(*tb, S("name")), S("b")), 2);
    // The older filtered walk goes on in the newer walk's result set, from
    // the id it hands in.
    EXPECT_EQ(tb->next_where(1), 2);
    // An unfiltered walk re-positions in the row ids.
    EXPECT_EQ(tb->first(), 1);
    EXPECT_EQ(tb->first_where(column_named(*tb, S("kind")), S("y")), 3);
    // first_where has just found the rows of kind y, 3 5 6, but next() goes by all rows and so
    // gives 2 and not 3.
    EXPECT_EQ(tb->next(1), 2);
    // 0 is the end of a walk, not a place before the first row, so next(0) does not start over;
    // only first() begins a walk.
    EXPECT_EQ(tb->next(0), 0);
}

// ---- deletion and summary ----

TEST_F(disk_table_access, delete_by_values_sets_and_all) {
    auto tb = six_rows();
    tb->delete_rows(column_named(*tb, S("name")), S("a"), column_named(*tb, S("kind")), S("x"));
    EXPECT_EQ(s(tb->all_ids().to_text()), "2 3 5 6");
    // Of the rows left, only row 5 is c with y. The repeated pair for name adds no condition and
    // must not disturb the result.
    tb->delete_rows(column_named(*tb, S("kind")), S("y"), column_named(*tb, S("name")), S("c"), column_named(*tb, S("name")), S("c"));
    EXPECT_EQ(s(tb->all_ids().to_text()), "2 3 6");
    tb->delete_ids(int_set());
    tb->delete_rows(column_named(*tb, S("note")), S(""));   // not indexed: nothing
    EXPECT_EQ(tb->row_count(), 3);
    // Besides the rows this removes their files, the index file and the index blocks in memory.
    // The next id is kept, so the row added at the end gets 7 and no old id comes to mean a new
    // row.
    tb->delete_all_rows();
    EXPECT_EQ(tb->row_count(), 0);
    EXPECT_EQ(tb->count(column_named(*tb, S("kind")), S("y")), 0);
    EXPECT_FALSE(file_exists("t/index/0.bin"));
    EXPECT_FALSE(file_exists("t/3.xml"));
    EXPECT_TRUE(tb->index_blocks().empty());
    EXPECT_EQ(tb->new_row(false), 7);   // ids are not reused
}

TEST_F(disk_table_access, summary_names_the_indexes) {
    auto tb = six_rows();
    // idx is the next id, size the number of rows and col the number of declared columns. lookup
    // gives the number of different values for each indexed column: a, b, c for name and x, y for
    // kind. The column note is not indexed and is not listed.
    EXPECT_EQ(s(tb->summary_json()), "{\"idx\":7,\"size\":6,\"col\":3,\"lookup\":{\"name\":3,\"kind\":2}}");
    // Never opened, so its next id is still 0. Its one column counts in col, but without an index
    // it is not in lookup, and the quote in its name does not reach the JSON text.
    auto plain = std::make_unique<disk_table>();
    plain->declare_column(S("a\"b"), false);
    EXPECT_EQ(s(plain->summary_json()), "{\"idx\":0,\"size\":0,\"col\":1,\"lookup\":{}}");
}

// ---- reopening and tables without a directory ----

TEST_F(disk_table_access, reopening_reads_only_what_the_files_hold) {
    auto tb = open_table("t");
    int id = tb->new_row(true);
    tb->set(id, column_named(*tb, S("name")), S("alice"), true);
    ASSERT_TRUE(tb->exists(id));
    clear_directory(S("t"));
    remove_file(S("t/index.txt"), true);
    // The same table object is opened again while it still has the row and its name in memory.
    // Opening must drop all of that and go by the files, which are gone.
    tb->open(S("t"));
    EXPECT_FALSE(tb->exists(id));
    EXPECT_EQ(tb->find(column_named(*tb, S("name")), S("alice")), 0);
}

TEST_F(disk_table_access, a_table_without_directory_writes_no_file) {
    disk_table tb;
    declare(tb);
    tb.open(str());
    int id = tb.new_row(true);
    tb.set(id, column_named(tb, S("name")), S("x"), true);
    tb.delete_row(id);
    // These are the paths that a row file and the index directory would have at the root of the
    // file system.
    EXPECT_FALSE(file_not_empty(str("/") + str(id) + str(".xml")));
    EXPECT_FALSE(is_directory(str("/index")));
}

// A table opened on a relative directory keeps its files where it was opened
// when the working directory changes later: row files, the next id, the index
// journal and a removal all go there, and a reopening there finds the rows.
TEST_F(disk_table_access, a_relative_directory_is_bound_where_the_table_was_opened) {
    ASSERT_EQ(mkdir("elsewhere", 0750), 0);
    auto tb = open_table("t");
    int kept = tb->new_row(true);
    tb->set(kept, column_named(*tb, S("name")), S("first"), true);
    // The working directory belongs to the whole process, so from here until the change back, each
    // relative path used by the test or the table would resolve inside elsewhere.
    ASSERT_EQ(chdir("elsewhere"), 0);
    int id = tb->new_row(true);
    tb->set(id, column_named(*tb, S("name")), S("moved"), true);
    tb->set(id, column_named(*tb, S("note")), S("a note"), true);
    tb->delete_row(kept);
    // Read while the working directory is still the other one, since that is the case under test;
    // the comparison can wait until after the change back.
    std::string note = s(tb->get(id, column_named(*tb, S("note"))));
    // The checks below name their files relative to the starting directory, so the change back has
    // to come first.
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(note, "a note");
    EXPECT_TRUE(file_not_empty(S("t/2.xml")));
    EXPECT_FALSE(file_not_empty(S("t/1.xml")));
    // Rows 1 and 2 were created, the second after the change of directory, so a 3 in this file
    // shows that the later update was written here too.
    EXPECT_EQ(file("t/index.txt"), "3");
    EXPECT_FALSE(is_directory(S("elsewhere/t")));
    // The table still reports the directory as it was given, not the absolute path its files are
    // kept under.
    EXPECT_EQ(s(tb->directory()), "t");
    auto again = open_table("t");
    EXPECT_EQ(again->find(column_named(*again, S("name")), S("moved")), id);
    EXPECT_FALSE(again->exists(kept));
}

}  // namespace disk_table_access_test
