/*
 * Walks the column's ordered index from the first key not below low until one exceeds high,
 * copying the keys found.
 */
#include "storage/disk_index_keys.h"
#include "storage/disk_table.h"

std::vector<str> disk_index_keys_between(const disk_table& table, const str& column, const str& low,
                                         const str& high) {
    std::vector<str> keys;
    const column_index* index = table.index_of(column);
    if (!index || high < low) return keys;
    // Keys without rows are passed over, as are digest keys.
    for (auto it = index->rows_by_value.lower_bound(low); it != index->rows_by_value.end() && !(high < it->first); ++it)
        if (!it->second.empty() && !disk_index_key_is_digest(it->first)) keys.push_back(it->first);
    return keys;
}
