// Shared by the disk table tests: a fresh working directory per test, a table
// with two indexed columns and one plain one, and helpers for index files.
#pragma once
#include "core/file.h"
#include "storage/disk_table.h"
#include "storage/index_file.h"
#include "storage_fixture.h"
#include <memory>
#include <string>
#include <vector>

namespace disk_table_test {

using storage_test::s;
using storage_test::t;

inline str S(const char* text) { return str(text); }

inline void declare(disk_table& tb) {
    tb.declare_column(S("name"), true);
    tb.declare_column(S("kind"), true);
    tb.declare_column(S("note"), false);
}

inline std::unique_ptr<disk_table> open_table(const char* dir = "t") {
    auto tb = std::make_unique<disk_table>();
    declare(*tb);
    tb->open(S(dir));
    return tb;
}

// Everything a search can tell about the index, for comparing two tables.
inline std::string index_picture(const disk_table& tb) {
    std::string out = "ids " + s(tb.all_ids().to_text()) + "\n";
    for (const char* column : {"name", "kind"}) {
        const column_index* ix = tb.index_of(S(column));
        if (!ix) continue;
        for (const auto& [value, set] : ix->rows_by_value)
            out += std::string(column) + "=" + s(value) + ": " + s(set.to_set().to_text()) + "\n";
        out += std::string(column) + " rows " + std::to_string(ix->value_by_row.size()) + "\n";
    }
    return out;
}

class disk_table_dir_test : public storage_test::storage_dir_test {
protected:
    void SetUp() override {
        storage_test::storage_dir_test::SetUp();
        // Not starting: table messages go to the log only, not to standard output.
        set_server_start_time(usec_time(1));
        set_index_verification(false);
    }
    void TearDown() override {
        set_server_start_time(usec_time());
        set_index_verification(false);
        storage_test::storage_dir_test::TearDown();
    }
    static void put_file(const std::string& path, const str& bytes) {
        ASSERT_TRUE(write_file(bytes, t(path)));
    }
};

}  // namespace disk_table_test
