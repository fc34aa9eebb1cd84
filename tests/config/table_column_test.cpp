#include "config/columns/trunks.h"
#include "config/table_column.h"
#include "storage/table.h"
#include <gtest/gtest.h>
#include <string>

namespace table_column_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// A column read before it is declared reads empty and is found once it is;
// every read then gives what the read by name gives, for rows that exist,
// rows that lack the cell and rows that do not exist.
TEST(table_column, reads_as_the_read_by_name) {
    table rows(false);
    rows.declare_column(str("name"));
    // Named columns of another table: numbered otherwise, they are found by text.
    const table_column glob(rows, trunks::glob), name(rows, trunks::name);
    int first = rows.new_row(false);
    rows.set(first, column_named(rows, str("name")), str("Carrier"), false, false);
    EXPECT_EQ(s(glob.of(first)), "");

    rows.declare_column(str("area"));
    rows.declare_column(str("glob"));
    int second = rows.new_row(false);
    rows.set(second, column_named(rows, str("glob")), str("nanpa"), false, false);
    rows.set(first, column_named(rows, str("glob")), str("row"), false, false);

    const struct {
        const table_column& column;
        const char* column_name;
        int row;
        const char* expected;
    } cases[] = {
        {glob, "glob", first, "row"},        {glob, "glob", second, "nanpa"}, {name, "name", first, "Carrier"},
        {name, "name", second, ""},          {glob, "glob", 0, ""},           {glob, "glob", -3, ""},
        {glob, "glob", second + 500, ""},    {name, "name", 5000, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(c.column.of(c.row)), c.expected) << c.column_name << " " << c.row;
        EXPECT_EQ(s(c.column.of(c.row)), s(rows.get(c.row, column_named(rows, str(c.column_name))))) << c.column_name << " " << c.row;
    }

    // Declared again (as a reload of the schema does), the column keeps its
    // number, so a kept number still reads the same cell.
    rows.declare_column(str("glob"), true);
    EXPECT_EQ(s(glob.of(first)), "row");
    rows.set(first, column_named(rows, str("glob")), str(), false, false);
    EXPECT_EQ(s(glob.of(first)), "");
}

}  // namespace

}  // namespace table_column_test
