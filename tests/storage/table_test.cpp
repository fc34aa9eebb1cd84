#include "storage/table.h"
#include "storage_fixture.h"
#include <map>
#include <random>
#include <set>

namespace table_test {

using namespace storage_test;

namespace {

// Every link of the page's range must name the nearest used slot.
void check_links(const table& tb, int page_number) {
    const table_page* p = tb.page(page_number);
    ASSERT_NE(p, nullptr);
    std::set<int> used;
    for (int s = 0; s < table_page_slots; s++)
        if (p->rows[s]) used.insert(s);
    ASSERT_EQ(int(used.size()), p->count);
    ASSERT_EQ(*used.begin(), p->head);
    ASSERT_EQ(*used.rbegin(), p->tail);
    for (int s = p->head; s <= p->tail; s++) {
        auto above = used.upper_bound(s);
        if (above == used.end()) { EXPECT_GT(p->successor[s], p->tail) << s; }
        else { EXPECT_EQ(p->successor[s], *above) << s; }
        auto below = used.lower_bound(s);
        if (below == used.begin()) { EXPECT_LT(p->predecessor[s], p->head) << s; }
        else { EXPECT_EQ(p->predecessor[s], *std::prev(below)) << s; }
    }
}

}  // namespace

TEST(table_model, pages_and_links) {
    table tb(false);
    tb.declare_column(str("name"));
    for (int id : {5, 3, 9, 7}) ASSERT_NE(tb.row_slot(id), nullptr);
    check_links(tb, 0);
    tb.delete_row(3);
    tb.delete_row(9);
    const table_page* p = tb.page(0);
    EXPECT_EQ(p->head, 5);
    EXPECT_EQ(p->tail, 7);
    EXPECT_EQ(p->successor[5], 7);
    EXPECT_EQ(p->predecessor[7], 5);
    EXPECT_EQ(tb.first(), 5);
    EXPECT_EQ(tb.next(5), 7);
    EXPECT_EQ(tb.next(7), 0);

    // 1023 and 1024 lie in different pages.
    tb.row_slot(1023);
    tb.row_slot(1024);
    EXPECT_EQ(tb.page(0)->tail, 1023);
    ASSERT_NE(tb.page(1), nullptr);
    EXPECT_EQ(tb.page(1)->head, 0);
    EXPECT_EQ(tb.page(1)->first_id, 1024);

    // The only row of a page takes the page with it.
    tb.delete_row(1024);
    EXPECT_EQ(tb.page(1), nullptr);
    tb.row_slot(1500);
    ASSERT_NE(tb.page(1), nullptr);
    EXPECT_EQ(tb.page(1)->count, 1);

    EXPECT_FALSE(tb.exists(0));
    EXPECT_FALSE(tb.exists(-5));
    EXPECT_EQ(tb.row_slot(0), nullptr);
    EXPECT_EQ(tb.row_slot(-1), nullptr);
    // A missing row reads as the shared empty row; a new row has no cell set.
    EXPECT_EQ(tb.row_or_empty(4).cell_count(), 0);
    EXPECT_EQ(tb.row_or_empty(5).cell_count(), 0);
    EXPECT_EQ(s(tb.row_or_empty(5).cell(0)), "");
}

TEST(table_model, random_slot_changes_keep_links) {
    std::mt19937 rng(11);
    table tb(false);
    std::set<int> ids;
    for (int step = 0; step < 4000; step++) {
        int id = 1 + int(rng() % 1023);   // one page, so it never goes away mid-test
        if (ids.count(id) && ids.size() > 1) {
            tb.delete_row(id);
            ids.erase(id);
        } else {
            tb.row_slot(id);
            ids.insert(id);
        }
        if (step % 97 == 0) check_links(tb, 0);
    }
    check_links(tb, 0);
    std::vector<int> walked;
    for (int id = tb.first(); id; id = tb.next(id)) walked.push_back(id);
    EXPECT_EQ(walked, std::vector<int>(ids.begin(), ids.end()));
}

TEST(table_model, declaring_columns) {
    table tb(false);
    tb.declare_column(str("a"));
    tb.declare_column(str());   // ignored
    EXPECT_EQ(tb.column_count(), 1);
    int id = tb.new_row(false);
    tb.set(id, column_named(tb, str("a")), str("x"), false, false);

    // A later column reaches existing rows as an empty cell.
    tb.declare_column(str("b"), true);
    EXPECT_EQ(tb.column_index(str("b")), 1);
    EXPECT_EQ(s(tb.row_or_empty(id).cell(1)), "");
    EXPECT_EQ(s(tb.row_or_empty(id).cell(0)), "x");
    EXPECT_EQ(tb.find(column_named(tb, str("b")), str()), id);
    EXPECT_EQ(tb.column_index(str("zzz")), -1);

    // Declared again: flags change, the number stays.
    tb.declare_column(str("a"), true, true);
    EXPECT_EQ(tb.column_index(str("a")), 0);
    EXPECT_TRUE(tb.is_encrypted(column_named(tb, str("a"))));
    EXPECT_EQ(s(tb.index_stats_json()), R"({"idx":2,"size":1,"col":2,"lookup":{"a":1,"b":1}})");
    tb.declare_column(str("a"), false, false);
    EXPECT_FALSE(tb.is_encrypted(column_named(tb, str("a"))));
    EXPECT_EQ(s(tb.index_stats_json()), R"({"idx":2,"size":1,"col":2,"lookup":{"b":1}})");
    EXPECT_EQ(tb.find(column_named(tb, str("a")), str("x")), id);   // now by a scan

    EXPECT_EQ(s(tb.masked_value(column_named(tb, str("a")), str("v"))), "v");
    tb.declare_column(str("a"), false, true);
    EXPECT_EQ(s(tb.masked_value(column_named(tb, str("a")), str("v"))), "********");
    EXPECT_EQ(s(tb.masked_value(column_named(tb, str("undeclared")), str("v"))), "v");
    EXPECT_FALSE(tb.is_encrypted(column_named(tb, str("undeclared"))));

    table plain(false);
    EXPECT_EQ(s(plain.index_stats_json()), R"({"idx":1,"size":0,"col":0,"lookup":{}})");
}

// The change count grows with every change of the rows and never with a read.
TEST(table_model, change_count) {
    table tb(false);
    tb.declare_column(str("a"), true);
    tb.declare_column(str("b"));
    uint64_t last = tb.change_count();
    auto changed = [&]() {
        uint64_t now = tb.change_count();
        bool grew = now > last;
        last = now;
        return grew;
    };
    int id = tb.new_row(false);
    EXPECT_TRUE(changed());
    tb.set(id, column_named(tb, str("a")), str("x"), false, false);
    EXPECT_TRUE(changed());
    tb.set(id, column_named(tb, str("b")), str("y"), false, false);
    EXPECT_TRUE(changed());
    tb.set(id, column_named(tb, str("b")), str("y"), false, false);   // the same value
    EXPECT_FALSE(changed());
    EXPECT_EQ(s(tb.get(id, column_named(tb, str("a")))), "x");
    EXPECT_EQ(tb.find(column_named(tb, str("a")), str("x")), id);
    tb.find_all(column_named(tb, str("b")), str("y"));
    EXPECT_FALSE(changed());
    tb.delete_row(id);
    EXPECT_TRUE(changed());
}

class table_files : public storage_dir_test {};

TEST_F(table_files, next_id_file_texts) {
    struct {
        const char* text;   // nullptr: no file
        int next;
    } cases[] = {{nullptr, 1}, {"", 1}, {"0", 1}, {"-5", 1}, {"abc", 1}, {" 42", 42}, {"\t7\n", 7}, {"12x", 12}};
    for (const auto& c : cases) {
        ASSERT_EQ(system("rm -rf t"), 0);
        if (c.text) {
            ASSERT_TRUE(write_file(str(c.text), str("t/index.txt")));
        }
        table tb(true);
        tb.open(str("t"));
        EXPECT_EQ(tb.next_id(), c.next) << (c.text ? c.text : "(none)");
    }
}

TEST_F(table_files, next_id_is_written_when_it_changes) {
    table tb(true);
    tb.declare_column(str("a"));
    tb.open(str("t"));
    EXPECT_FALSE(file_exists("t/index.txt"));
    tb.new_row(false);
    EXPECT_EQ(file("t/index.txt"), "2");
    tb.new_row(false);
    EXPECT_EQ(file("t/index.txt"), "3");

    // Non-persistent tables, standbys and root-database mode write nothing.
    table cells(false);
    cells.open(str("c"));
    cells.new_row(true);
    EXPECT_FALSE(file_exists("c"));

    standby_flag() = true;
    table standby(true);
    standby.open(str("s"));
    standby.new_row(true);
    EXPECT_FALSE(file_exists("s"));
    standby_flag() = false;

    settings()["rootdb_url"] = "mongodb://db";
    table root(true);
    root.open(str("r"));
    root.new_row(true);
    EXPECT_FALSE(file_exists("r"));
}

// A failed write of "index.txt" leaves the stored value behind, so the next
// change of the next id is not needed to try again.
TEST_F(table_files, failed_next_id_write_is_retried) {
    ASSERT_EQ(system("mkdir -p t/index.txt"), 0);   // a directory cannot be replaced by a file
    table tb(true);
    tb.declare_column(str("a"));
    tb.open(str("t"));
    int id = tb.new_row(false);
    EXPECT_TRUE(logged("t/index.txt"));
    ASSERT_EQ(system("rmdir t/index.txt"), 0);
    tb.delete_row(id);   // the next id did not change, yet the file is written now
    EXPECT_EQ(file("t/index.txt"), "2");
}

// A row's cells move between the room inside the row and a separate block as
// they grow past it and shrink below it; every step must read as a plain map
// of column to value (short values inline in the text, long ones in the pool).
TEST(table_row_cells, growing_past_the_inline_room_and_back) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; round++) {
        table_row row;
        std::map<int, str> model;
        int columns = 2 + int(rng() % 14);
        for (int step = 0; step < 60; step++) {
            int c = int(rng() % unsigned(columns));
            int kind = int(rng() % 4);
            str value = kind == 0 ? str() : kind == 1 ? str(step) : str("a longer value than fits inline ") + str(step);
            switch (rng() % 8) {
            case 0: {
                // assign: ascending columns, some empty
                std::vector<uint16_t> cols;
                std::vector<str> vals;
                model.clear();
                for (int k = 0; k < columns; k++) {
                    if (rng() % 2) continue;
                    cols.push_back(uint16_t(k));
                    str v = rng() % 3 ? str("v") + str(k) + str(step) : str();
                    vals.push_back(v);
                    if (!v.empty()) model[k] = v;
                }
                row.assign(cols.data(), vals.data(), int(cols.size()));
                break;
            }
            case 1:
                if (rng() % 4 == 0) {
                    row.clear_cells();
                    model.clear();
                    break;
                }
                [[fallthrough]];
            default:
                row.set_cell(c, value);
                if (value.empty()) model.erase(c);
                else model[c] = value;
            }
            ASSERT_EQ(row.cell_count(), int(model.size())) << round << " " << step;
            int i = 0;
            for (const auto& [column, v] : model) {
                EXPECT_EQ(row.column_at(i), column);
                EXPECT_TRUE(row.value_at(i).equals(v));
                i++;
            }
            for (int k = 0; k <= columns; k++) {
                auto it = model.find(k);
                EXPECT_TRUE(row.cell(k).equals(it == model.end() ? str() : it->second)) << k;
            }
        }
    }
}

// A read walks a short row and halves a long one: rows on both sides of the
// change, read at every set column, between them, below the first, past the
// last and at a negative number, must agree with the map they were made from.
TEST(table_row_cells, reads_on_both_sides_of_the_walk_limit) {
    const int sizes[] = {0, 1, table_row::scan_most - 1, table_row::scan_most, table_row::scan_most + 1, 40};
    for (int n : sizes) {
        table_row row;
        std::map<int, str> model;
        for (int k = 0; k < n; k++) {
            int column = 3 + 2 * k;   // gaps below, between and above
            model[column] = str("v") + str(column);
            row.set_cell(column, model[column]);
        }
        ASSERT_EQ(row.cell_count(), n);
        for (int column = -1; column <= 3 + 2 * n + 2; column++) {
            auto it = model.find(column);
            EXPECT_TRUE(row.cell(column).equals(it == model.end() ? str() : it->second)) << n << " " << column;
        }
    }
}

// A read by column number answers the empty text for a missing row, a
// non-positive id, an undeclared column and an unset cell.
TEST(table_row_cells, read_by_column_number) {
    table tb(false);
    tb.declare_column(str("a"));
    tb.declare_column(str("b"));
    int id = tb.new_row(false);
    tb.set(id, column_named(tb, str("b")), str("two"), false, false);
    int a = tb.column_index(str("a")), b = tb.column_index(str("b"));
    struct {
        int id, column;
        const char* expected;
    } cases[] = {{id, b, "two"}, {id, a, ""}, {id, -1, ""}, {id, 99, ""}, {0, b, ""}, {-3, b, ""},
                 {id + 1, b, ""}, {id + 5000, b, ""}};
    for (const auto& c : cases)
        EXPECT_TRUE(tb.cell_at(c.id, c.column).equals(str(c.expected))) << c.id << " " << c.column;
}

}  // namespace table_test
