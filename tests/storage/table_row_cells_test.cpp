#include "core/pool.h"
#include "storage/table.h"
#include "storage_fixture.h"
#include <map>
#include <random>
#include <string>
#include <vector>

namespace table_row_cells_test {

namespace {

std::string text_of(const str& s) { return std::string(s.data(), size_t(s.length())); }

// A value of the given length whose bytes say which column and which change made it.
std::string value_for(int column, int serial, int length) {
    std::string v = std::to_string(column) + ":" + std::to_string(serial) + ":";
    while (int(v.size()) < length) v += char('a' + (serial + int(v.size())) % 26);
    v.resize(size_t(length));
    return v;
}

// Every cell of the row against the model, in order and one by one.
void expect_cells(const table_row& row, const std::map<int, std::string>& model, int columns) {
    ASSERT_EQ(row.cell_count(), int(model.size()));
    int i = 0;
    for (const auto& [c, v] : model) {
        EXPECT_EQ(row.column_at(i), c);
        EXPECT_EQ(text_of(row.value_at(i)), v) << "cell " << i;
        i++;
    }
    for (int c = 0; c < columns; c++) {
        auto it = model.find(c);
        EXPECT_EQ(text_of(row.cell(c)), it == model.end() ? std::string() : it->second) << "column " << c;
    }
}

struct kept_copy {
    str value;
    std::string text;
};

}  // namespace

// Each step sets, overwrites (short and long either way) or drops a cell; the
// row must read as the model does, and every copy taken earlier must still
// read what it read when it was taken.
TEST(table_row_packing, a_row_reads_as_its_cells_were_set_and_copies_outlive_changes) {
    struct plan {
        int columns;
        int steps;
        int longest;
    };
    const plan plans[] = {
        {6, 400, 40},       // around the cells kept in the row itself
        {20, 3000, 60},     // the size of an account row
        {200, 3000, 300},   // many cells, texts too long to pack among them
    };
    for (const plan& p : plans)
    for (bool made : {false, true}) {
        SCOPED_TRACE(std::to_string(p.columns) + (made ? " made with room" : " made empty"));
        std::mt19937 rng(uint32_t(p.columns));
        // A row made with room for its cells lies in a block of its own.
        table_row* made_row = made ? table_row::make(p.columns, p.columns * 20) : new table_row;
        table_row& row = *made_row;
        std::map<int, std::string> model;
        std::vector<kept_copy> kept;
        for (int step = 0; step < p.steps; step++) {
            int c = int(rng() % uint32_t(p.columns));
            int kind = int(rng() % 10);
            int length = kind < 2 ? 0 : kind < 5 ? 1 + int(rng() % 15) : 16 + int(rng() % uint32_t(p.longest - 15));
            std::string v = value_for(c, step, length);
            row.set_cell(c, str(v.data(), int(v.size())));
            if (v.empty()) model.erase(c);
            else model[c] = v;
            if (rng() % 4 == 0 && !model.empty()) {
                auto it = model.begin();
                std::advance(it, rng() % model.size());
                kept.push_back({row.cell(it->first), it->second});
            }
            if (step % 97 == 0) {
                ASSERT_NO_FATAL_FAILURE(expect_cells(row, model, p.columns));
            }
        }
        ASSERT_NO_FATAL_FAILURE(expect_cells(row, model, p.columns));
        for (const kept_copy& k : kept) EXPECT_EQ(text_of(k.value), k.text);
        // The copies outlive the row too.
        row.clear_cells();
        EXPECT_EQ(row.cell_count(), 0);
        for (const kept_copy& k : kept) EXPECT_EQ(text_of(k.value), k.text);
        for (int c = 0; c < p.columns; c++) {
            std::string v = value_for(c, -1, 20);
            row.set_cell(c, str(v.data(), int(v.size())));
        }
        kept.push_back({row.cell(p.columns - 1), value_for(p.columns - 1, -1, 20)});
        table_row::destroy(made_row);
        for (const kept_copy& k : kept) EXPECT_EQ(text_of(k.value), k.text);
    }
}

TEST(table_row_packing, a_row_made_with_room_is_one_block) {
    std::vector<int> columns;
    std::vector<str> values;
    int text = 0;
    for (int c = 0; c < 20; c++) {
        std::string v = value_for(c, 0, c % 5 ? 8 : 21);
        columns.push_back(c);
        values.push_back(str(v.data(), int(v.size())));
        text += table_row::packed_length(values.back());
    }
    // Twenty cells, four of them with 21 bytes of text: one block of 512 bytes.
    table_row* row = table_row::make(20, text);
    row->fill(columns.data(), values.data(), 20, 20);
    EXPECT_EQ(row->row_bytes(), 512);
    EXPECT_EQ(row->block_bytes(), 0);
    for (int i = 0; i < 20; i++) EXPECT_EQ(row->holds_text_of(i), i % 5 == 0) << i;
    str kept = row->cell(0);
    // Grown past its own room, the row moves its cells to a block; back to
    // its own room when cleared (the texts it held there stay for the copies
    // that share them, so new long texts may need a block again).
    for (int c = 20; c < 40; c++) row->set_cell(c, values[size_t(c % 20)]);
    EXPECT_GT(row->block_bytes(), 0);
    for (int c = 0; c < 40; c++) EXPECT_TRUE(row->cell(c).equals(values[size_t(c % 20)])) << c;
    row->clear_cells();
    EXPECT_EQ(row->block_bytes(), 0);
    row->fill(columns.data(), values.data(), 20, 20);
    for (int c = 0; c < 20; c++) EXPECT_TRUE(row->cell(c).equals(values[size_t(c)])) << c;
    EXPECT_EQ(text_of(kept), value_for(0, 0, 21));
    table_row::destroy(row);
    EXPECT_EQ(text_of(kept), value_for(0, 0, 21));
    // Few cells: a plain row.
    table_row* small = table_row::make(3, 40);
    EXPECT_EQ(small->row_bytes(), 128);
    table_row::destroy(small);
}

TEST(table_row_packing, long_values_of_a_row_of_many_cells_share_its_block) {
    table_row row;
    std::vector<std::string> texts;
    for (int c = 0; c < 20; c++) {
        texts.push_back(c % 4 ? value_for(c, 0, 8) : value_for(c, 0, 21));
        row.set_cell(c, str(texts.back().data(), int(texts.back().size())));
    }
    ASSERT_GT(row.block_bytes(), 0);
    for (int i = 0; i < row.cell_count(); i++) EXPECT_EQ(row.holds_text_of(i), i % 4 == 0) << i;
    // Twenty cells, five of them with 21 bytes of text: one block of 512 bytes.
    EXPECT_EQ(row.block_bytes(), 512);
    // A text longer than a block packs keeps a node of its own.
    std::string big(table_row::packed_most + 1, 'x');
    row.set_cell(4, str(big.data(), int(big.size())));
    EXPECT_FALSE(row.holds_text_of(4));
    EXPECT_EQ(text_of(row.cell(4)), big);
    // Filled at once, the same cells take the same block.
    std::vector<int> columns;
    std::vector<str> values;
    for (int c = 0; c < 20; c++) {
        columns.push_back(19 - c);
        values.push_back(str(texts[size_t(19 - c)].data(), int(texts[size_t(19 - c)].size())));
    }
    table_row filled;
    filled.fill(columns.data(), values.data(), 20, 20);
    EXPECT_EQ(filled.block_bytes(), 512);
    for (int c = 0; c < 20; c++) EXPECT_EQ(text_of(filled.cell(c)), texts[size_t(c)]);
    std::vector<uint16_t> ascending;
    std::vector<str> in_order;
    for (int c = 0; c < 20; c++) {
        ascending.push_back(uint16_t(c));
        in_order.push_back(filled.cell(c));   // copies sharing the block being replaced
    }
    filled.assign(ascending.data(), in_order.data(), 20);
    for (int c = 0; c < 20; c++) EXPECT_EQ(text_of(filled.cell(c)), texts[size_t(c)]);
}

// A cell set from another cell of the same row, while the cells move.
TEST(table_row_packing, a_cell_set_from_a_cell_of_the_same_row) {
    table_row row;
    for (int c = 0; c < 12; c++) {
        std::string v = value_for(c, 1, 30);
        row.set_cell(c * 2, str(v.data(), int(v.size())));
    }
    for (int c = 0; c < 12; c++) row.set_cell(c * 2 + 1, row.cell(c * 2));
    for (int c = 0; c < 24; c++) EXPECT_EQ(text_of(row.cell(c)), value_for(c / 2, 1, 30)) << c;
}

class table_row_packing_files : public storage_test::storage_dir_test {};

// Through the table: the indexes find rows by long values that moved when
// their row's block was made again, and the saved rows read back as they were.
TEST_F(table_row_packing_files, indexes_and_files_follow_packed_values) {
    const char* names[] = {"key", "a", "b", "c", "d", "e", "f", "g"};
    std::map<int, std::map<std::string, std::string>> model;
    {
        table tb(true);
        for (const char* n : names) tb.declare_column(str(n), n[0] == 'k' || n[0] == 'a');
        const str key_name("key"), a_name("a");   // a column refers to its name's text
        column key = column_named(tb, key_name), a = column_named(tb, a_name);
        tb.load(str("t"));
        std::mt19937 rng(3);
        for (int r = 0; r < 60; r++) {
            int id = tb.new_row(false);
            for (const char* n : names) {
                std::string v = value_for(r, 0, 17 + int(rng() % 40));
                tb.set(id, column_named(tb, str(n)), str(v.data(), int(v.size())), false, false);
                model[id][n] = v;
            }
        }
        for (int step = 0; step < 2000; step++) {
            int id = 1 + int(rng() % 60);
            const char* n = names[rng() % 8];
            // A few shared values, so that the index holds sets of ids too.
            std::string v = rng() % 3 ? value_for(id, step, 17 + int(rng() % 40)) : value_for(0, int(rng() % 4), 20);
            tb.set(id, column_named(tb, str(n)), str(v.data(), int(v.size())), false, false);
            model[id][n] = v;
        }
        for (auto& [id, cells] : model) {
            for (const char* n : {"key", "a"}) {
                column c = n[0] == 'k' ? key : a;
                const std::string& v = cells[n];
                int_set found = tb.find_all(c, str(v.data(), int(v.size())));
                EXPECT_TRUE(found.contains(id)) << id << " " << n;
                for (int other : found) EXPECT_EQ(model[other][n], v);
            }
        }
        for (const auto& [id, cells] : model) {
            tb.mark_dirty(id);
            tb.save_row(id, false);
        }
    }
    table again(true);
    for (const char* n : names) again.declare_column(str(n), false);
    again.load(str("t"));
    ASSERT_EQ(again.size(), int(model.size()));
    // Each row read is one block, its texts in it.
    table_memory use = again.memory_use();
    EXPECT_EQ(use.cell_blocks, 0);
    EXPECT_EQ(use.text_nodes, 0);
    for (const auto& [id, cells] : model)
        for (const auto& [name, v] : cells)
            EXPECT_EQ(text_of(again.get(id, column_named(again, str(name.c_str())))), v) << id << " " << name;
}

}  // namespace table_row_cells_test
