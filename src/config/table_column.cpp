#include "config/table_column.h"
#include "storage/table.h"

const str& table_column::of(int row) const {
    int c = number.load(std::memory_order_relaxed);
    if (c < 0) {
        c = rows->column_index(str(name));
        if (c >= 0) number.store(c, std::memory_order_relaxed);
    }
    return rows->row_or_empty(row).cell(c);
}
