// One column of a memory table, read by its number. The call and request
// paths read the same few columns of the trunk and tenant rows for every
// message; a column keeps its number once declared, so the name is looked up
// only until the column exists and each read is then a row probe (a named
// column whose number matches needs no look-up at all).
#pragma once
#include "core/str.h"
#include "storage/column.h"
#include <atomic>

class table;
class table_row;

class table_column {
public:
    // Made at compile time: call sites keep one at namespace scope.
    constexpr table_column(const table& rows, column name) : rows(&rows), name(name) {}
    table_column(const table_column&) = delete;
    table_column& operator=(const table_column&) = delete;

    // The cell in place; the empty text when the row, the cell or the column
    // is missing.
    const str& of(int row) const;
    // The same in a row already found: several columns of one row take one
    // row look-up.
    const str& of(const table_row& row) const;
    // The column's number; -1 while the column is not declared.
    int number_of() const;

private:
    const table* rows;
    column name;
    mutable std::atomic<int> number{-1};
};
