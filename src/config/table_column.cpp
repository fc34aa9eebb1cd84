/*
 * Resolves a column name to its number on first use and caches only a number that was found, so a
 * later declaration is still noticed.
 */
#include "config/table_column.h"
#include "storage/table.h"

int table_column::number_of() const {
    int c = number.load(std::memory_order_relaxed);
    if (c < 0) {
        c = rows->column_index(name);
        if (c >= 0) number.store(c, std::memory_order_relaxed);
    }
    return c;
}

const str& table_column::of(int row) const { return rows->cell_at(row, number_of()); }

const str& table_column::of(const table_row& row) const { return row.cell(number_of()); }
