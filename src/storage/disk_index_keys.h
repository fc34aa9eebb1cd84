// The distinct values an indexed column of a disk table holds within a range,
// read from the table's index: a search by day touches only the days that
// have rows, however long the range.
#pragma once
#include "core/str.h"
#include <vector>

class disk_table;

// Ascending, byte-wise; low and high included. Empty for an unindexed column.
std::vector<str> disk_index_keys_between(const disk_table& table, const str& column, const str& low,
                                         const str& high);
