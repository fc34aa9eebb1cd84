// Random sequences of new rows, changes and deletions: after every step the
// searches through the index agree with a linear scan of a model of the rows,
// and so does a table opened afresh from the index files.
#include "disk_table_fixture.h"
#include <random>
#include <set>

namespace disk_table_random_test {

using namespace disk_table_test;
using namespace storage_test;

namespace {

using model_row = std::map<std::string, std::string>;
using model = std::map<int, model_row>;

const char* const indexed_columns[] = {"name", "kind"};

std::string cell(const model_row& row, const std::string& column) {
    auto it = row.find(column);
    return it == row.end() ? std::string() : it->second;
}

std::set<int> scan(const model& rows, const std::string& column, const std::string& value) {
    std::set<int> out;
    for (const auto& [id, row] : rows)
        if (cell(row, column) == value) out.insert(id);
    return out;
}

std::set<int> scan2(const model& rows, const std::string& c1, const std::string& v1, const std::string& c2,
                    const std::string& v2) {
    std::set<int> out;
    for (const auto& [id, row] : rows)
        if (cell(row, c1) == v1 && cell(row, c2) == v2) out.insert(id);
    return out;
}

void expect_agrees(disk_table& tb, const model& rows, bool plain_cells) {
    std::set<int> ids;
    for (const auto& [id, row] : rows) ids.insert(id);
    ASSERT_EQ(tb.all_ids().to_ordered_set(), ids);
    std::set<std::string> values{""};
    for (const auto& [id, row] : rows)
        for (const char* c : indexed_columns) values.insert(cell(row, c));
    for (const char* c : indexed_columns) {
        for (const auto& v : values) {
            std::set<int> expected = scan(rows, c, v);
            ASSERT_EQ(tb.find_all(column_named(tb, S(c)), t(v)).to_ordered_set(), expected) << c << "=" << v;
            ASSERT_EQ(tb.count(column_named(tb, S(c)), t(v)), int(expected.size()));
            ASSERT_EQ(tb.find(column_named(tb, S(c)), t(v)), expected.empty() ? 0 : *expected.begin());
        }
        const column_index* ix = tb.index_of(S(c));
        ASSERT_EQ(ix->value_by_row.size(), rows.size());
    }
    for (const auto& v1 : values)
        for (const auto& v2 : values) {
            std::set<int> expected = scan2(rows, "name", v1, "kind", v2);
            ASSERT_EQ(tb.find_all(column_named(tb, S("name")), t(v1), column_named(tb, S("kind")), t(v2)).to_ordered_set(), expected);
            ASSERT_EQ(tb.find(column_named(tb, S("name")), t(v1), column_named(tb, S("kind")), t(v2)), expected.empty() ? 0 : *expected.begin());
        }
    for (const auto& [id, row] : rows) {
        for (const char* c : indexed_columns) ASSERT_EQ(s(tb.get(id, column_named(tb, S(c)))), cell(row, c)) << id;
        if (plain_cells) {
            ASSERT_EQ(s(tb.get(id, column_named(tb, S("note")))), cell(row, "note")) << id;
        }
    }
    // Block entries count exactly the rows of their blocks.
    std::map<int, uint32_t> per_block;
    for (const auto& [id, row] : rows) per_block[id / 2048]++;
    for (const auto& [b, block] : tb.index_blocks())
        if (block.row_count) {
            ASSERT_EQ(block.row_count, per_block[b]) << "block " << b;
        }
}

}  // namespace

class disk_table_random : public disk_table_dir_test {};

TEST_F(disk_table_random, index_agrees_with_a_linear_scan) {
    // Start just below a block boundary, so that rows spread over two blocks.
    put_file("t/index.txt", S("2030"));
    std::mt19937 rng(7);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    const char* names[] = {"", "ann", "bob", "cy", "a long value beyond fifteen bytes"};
    const char* kinds[] = {"", "x", "y"};
    auto tb = open_table();
    model rows;
    int reopenings = 0;
    for (int step = 0; step < 1500; step++) {
        log_clear();
        int op = pick(100);
        std::vector<int> ids;
        for (const auto& [id, row] : rows) ids.push_back(id);
        if (op < 20 || ids.empty()) {
            int id = tb->new_row(pick(2) == 0);
            ASSERT_EQ(rows.count(id), 0u);
            rows[id] = model_row{};
        } else if (op < 70) {
            // A few changes to one row, saved at the end (or left for the cache
            // to write when another row is loaded).
            int id = ids[size_t(pick(int(ids.size())))];
            int changes = 1 + pick(3);
            for (int k = 0; k < changes; k++) {
                int which = pick(3);
                std::string column = which == 0 ? "name" : which == 1 ? "kind" : "note";
                std::string value = which == 0 ? names[pick(5)] : which == 1 ? kinds[pick(3)]
                                                                             : "note " + std::to_string(step);
                tb->set(id, column_named(*tb, t(column)), t(value), k == changes - 1 && pick(3) != 0);
                rows[id][column] = value;
            }
        } else if (op < 85) {
            int id = ids[size_t(pick(int(ids.size())))];
            tb->delete_row(id);
            rows.erase(id);
        } else if (op < 88) {
            const char* v = names[pick(5)];
            tb->delete_rows(column_named(*tb, S("name")), S(v), column_named(*tb, S("kind")), S("x"));
            for (int id : scan2(rows, "name", v, "kind", "x")) rows.erase(id);
        } else if (op < 90) {
            // A burst of changes to one row without saving: enough journal
            // records to compact the block now and then.
            int id = ids[size_t(pick(int(ids.size())))];
            std::string value;
            for (int k = 0; k < 3000; k++) {
                value = names[pick(5)];
                tb->set(id, column_named(*tb, S("name")), t(value), false);
            }
            tb->save_row(id);
            rows[id]["name"] = value;
        } else if (op < 93) {
            // Everything saved, then a fresh table reads the index files.
            for (int id : ids) tb->save_row(id);
            tb = open_table();
            reopenings++;
            ASSERT_NO_FATAL_FAILURE(expect_agrees(*tb, rows, true));
            ASSERT_FALSE(logged("Rebuilding"));
        }
        ASSERT_NO_FATAL_FAILURE(expect_agrees(*tb, rows, false)) << "step " << step;
    }
    EXPECT_GT(reopenings, 10);
    // The bursts compacted blocks: some file starts with its full form.
    bool compacted = false;
    for (const char* f : {"t/index/0.bin", "t/index/1.bin"})
        if (file_exists(f) && !file(f).empty() && file(f)[0] == 'c') compacted = true;
    EXPECT_TRUE(compacted);
    // A rebuild from the row files gives the same index.
    for (const auto& [id, row] : rows) tb->save_row(id);
    ASSERT_EQ(system("rm -rf t/index"), 0);
    tb = open_table();
    EXPECT_TRUE(logged("Rebuilding"));
    expect_agrees(*tb, rows, true);
}

}  // namespace disk_table_random_test
