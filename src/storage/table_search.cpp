/*
 * Answers which rows hold given values, how many there are and what memory they take, without
 * changing the table. The public forms turn column names into numbers, put pointers to the values
 * in a parallel array and pick the cheapest route: a pair index, a single-column index, or a scan
 * of the pages. Candidates from an index are looked up with find_row and their remaining columns
 * compared by matches. Searches for one row return 0 when there is none, so 0 cannot be a row id.
 */
#include "storage/table.h"
#include "core/format.h"
#include "core/pool.h"
#include "storage/index_sets.h"
#include "storage/value_index.h"
#include "util/text.h"

namespace {

// The common ids of two index entries, without a set walk when either holds
// one id.
int_set common_ids(const index_ids& a, const index_ids& b) {
    // An entry holds either a set or a single id, with 0 for no id. Two sets are intersected;
    // otherwise the single id is tested against the other side. With a = {3, 5, 9} and b = 5 the
    // result is {5}; with b = 0 it is empty.
    if (a.set && b.set) {
        int_set result;
        int_set_intersect_into(result, *a.set, *b.set);
        return result;
    }
    int_set result;
    int one = a.set ? b.single : a.single;
    if (one != 0 && (a.set ? a.contains(one) : b.contains(one))) result.insert(one);
    return result;
}

}  // namespace

// Compares cells in the given order and stops at the first difference. With n = 0 it returns true,
// which callers rely on when an index has already settled their only column.
bool table::matches(const table_row& row, int n, const int* c, const str* const* v) const {
    for (int i = 0; i < n; i++)
        if (!row.cell(c[i]).equals(*v[i])) return false;
    return true;
}

// The smallest id whose cells equal every value: through an index of the
// first two columns together when there is one, else the first column's
// index, else by a scan in id order.
int table::find_n(int n, const int* c, const str* const* v) const {
    if (n >= 2) {
        bool swapped;
        if (const pair_index* p = pair_of(c[0], c[1], swapped)) {
            // The pair index may have been built with the two columns in the other order, and
            // swapped says so. The values must then be swapped too, or the lookup would search
            // each column for the other's value.
            index_ids ids = swapped ? p->find(*v[1], *v[0]) : p->find(*v[0], *v[1]);
            if (n == 2) return ids.empty() ? 0 : ids.front();
            // The pair has settled the first two columns, so only the rest are compared: with n =
            // 3, matches looks at one cell, starting at c + 2 and v + 2.
            return ids.find_if(true, [&](int id) {
                const table_row* r = find_row(id);
                return r && matches(*r, n - 2, c + 2, v + 2);
            });
        }
    }
    if (const value_index* index = index_of(c[0])) {
        index_ids ids = index->find(*v[0]);
        if (n == 1) return ids.empty() ? 0 : ids.front();
        // Passing true walks the ids upwards, so the first match is also the smallest id, the same
        // answer the scan below gives.
        return ids.find_if(true, [&](int id) {
            const table_row* r = find_row(id);
            return r && matches(*r, n - 1, c + 1, v + 1);
        });
    }
    // Within a page, successor links lead from one used slot to the next, skipping gaps. The link
    // of the tail slot must point past the tail, or the loop would not end. A row's id is the
    // page's first_id plus its slot.
    for (const auto& [number, p] : pages)
        for (int s = p->head; s <= p->tail; s = p->successor[s])
            if (matches(*p->rows[s], n, c, v)) return p->first_id + s;
    return 0;
}

int table::find(column c1, const str& v1) const {
    int c[] = {column_index(c1)};
    const str* v[] = {&v1};
    return c[0] < 0 ? 0 : find_n(1, c, v);
}

int table::find(column c1, const str& v1, column c2, const str& v2) const {
    int c[] = {column_index(c1), column_index(c2)};
    const str* v[] = {&v1, &v2};
    return c[0] < 0 || c[1] < 0 ? 0 : find_n(2, c, v);
}

int table::find(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) const {
    int c[] = {column_index(c1), column_index(c2), column_index(c3)};
    const str* v[] = {&v1, &v2, &v3};
    return c[0] < 0 || c[1] < 0 || c[2] < 0 ? 0 : find_n(3, c, v);
}

// Takes column numbers straight from the caller, so both bounds are checked here, which the forms
// taking names do not need. An n of 0 is turned away because find_n reads c[0] at once.
int table::find_at(int n, const int* c, const str* const* v) const {
    if (n <= 0) return 0;
    for (int i = 0; i < n; i++)
        if (c[i] < 0 || c[i] >= column_count()) return 0;
    return find_n(n, c, v);
}

// The indexed cases probe with the bytes as they are; the others search as
// the str forms do.
int table::find(column c1, text_span v1) const {
    int c = column_index(c1);
    if (c < 0) return 0;
    if (const value_index* index = index_of(c)) {
        index_ids ids = index->find(v1);
        return ids.empty() ? 0 : ids.front();
    }
    // matches compares str values, so the scan needs the bytes copied into one; the indexed route
    // above avoids that copy.
    str value(v1.data, v1.length);
    const str* v[] = {&value};
    return find_n(1, &c, v);
}

int table::find(column c1, text_span v1, column c2, text_span v2) const {
    int c[] = {column_index(c1), column_index(c2)};
    if (c[0] < 0 || c[1] < 0) return 0;
    bool swapped;
    if (const pair_index* p = pair_of(c[0], c[1], swapped)) {
        index_ids ids = swapped ? p->find(v2, v1) : p->find(v1, v2);
        return ids.empty() ? 0 : ids.front();
    }
    // Reached whenever no pair index covers the two columns, even if the first column has an index
    // of its own, which find_n then uses.
    str value1(v1.data, v1.length), value2(v2.data, v2.length);
    const str* v[] = {&value1, &value2};
    return find_n(2, c, v);
}

int table::find(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3,
                column c4, const str& v4) const {
    int c[] = {column_index(c1), column_index(c2), column_index(c3), column_index(c4)};
    const str* v[] = {&v1, &v2, &v3, &v4};
    return c[0] < 0 || c[1] < 0 || c[2] < 0 || c[3] < 0 ? 0 : find_n(4, c, v);
}

int_set table::find_all(column c1, const str& v1) const {
    int c = column_index(c1);
    if (c < 0) return int_set();
    if (const value_index* index = index_of(c)) return index->find(v1).to_set();
    int_set result;
    for (const auto& [number, p] : pages)
        for (int s = p->head; s <= p->tail; s = p->successor[s])
            if (p->rows[s]->cell(c).equals(v1)) result.insert(p->first_id + s);
    return result;
}

// Tries four routes in order of cost: the pair index, the intersection of two column indexes, a
// walk of the one indexed column, and a full scan. All of them give the same ids.
int_set table::find_all(column c1, const str& v1, column c2, const str& v2) const {
    int c[] = {column_index(c1), column_index(c2)};
    const str* v[] = {&v1, &v2};
    int_set result;
    if (c[0] < 0 || c[1] < 0) return result;
    bool swapped;
    if (const pair_index* p = pair_of(c[0], c[1], swapped))
        return (swapped ? p->find(v2, v1) : p->find(v1, v2)).to_set();
    const value_index* i1 = index_of(c[0]);
    const value_index* i2 = index_of(c[1]);
    if (i1 && i2) return common_ids(i1->find(v1), i2->find(v2));
    if (i1 || i2) {
        // Walk the indexed column's ids and compare the other cell.
        int k = i1 ? 0 : 1;
        int other = 1 - k;
        (i1 ? *i1 : *i2).find(*v[k]).find_if(true, [&](int id) {
            const table_row* r = find_row(id);
            if (r && matches(*r, 1, c + other, v + other)) result.insert(id);
            return false;
        });
        return result;
    }
    for (const auto& [number, p] : pages)
        for (int s = p->head; s <= p->tail; s = p->successor[s])
            if (matches(*p->rows[s], 2, c, v)) result.insert(p->first_id + s);
    return result;
}

// Indexes help here when all three columns have one or when the first has one. An index on just
// the second or third column is not used, so the order of arguments affects the cost but not the
// result.
int_set table::find_all(column c1, const str& v1, column c2, const str& v2, column c3,
                        const str& v3) const {
    int c[] = {column_index(c1), column_index(c2), column_index(c3)};
    const str* v[] = {&v1, &v2, &v3};
    int_set result;
    if (c[0] < 0 || c[1] < 0 || c[2] < 0) return result;
    const value_index* i1 = index_of(c[0]);
    const value_index* i2 = index_of(c[1]);
    const value_index* i3 = index_of(c[2]);
    if (i1 && i2 && i3) {
        index_ids a = i1->find(v1), b = i2->find(v2), d = i3->find(v3);
        // If any value has no rows the intersection is empty, so the three sets need not be built.
        if (!a.empty() && !b.empty() && !d.empty())
            int_set_intersect_all(result, a.to_set(), b.to_set(), d.to_set());
    } else if (i1) {
        i1->find(v1).find_if(true, [&](int id) {
            const table_row* r = find_row(id);
            if (r && matches(*r, 2, c + 1, v + 1)) result.insert(id);
            return false;
        });
    } else {
        for (const auto& [number, p] : pages)
            for (int s = p->head; s <= p->tail; s = p->successor[s])
                if (matches(*p->rows[s], 3, c, v)) result.insert(p->first_id + s);
    }
    return result;
}

// Always scans, because an index lookup finds only equal values. Rows whose cell is empty are
// included unless the value is empty as well.
int_set table::find_all_not_equal(column c1, const str& value) const {
    int_set result;
    int c = column_index(c1);
    if (c < 0) return result;
    for (const auto& [number, p] : pages)
        for (int s = p->head; s <= p->tail; s = p->successor[s])
            if (!p->rows[s]->cell(c).equals(value)) result.insert(p->first_id + s);
    return result;
}

int table::count(column c1, const str& v1) const { return count_at(column_index(c1), v1); }

int table::count_at(int c, const str& v1) const {
    if (c < 0 || c >= column_count()) return 0;
    if (const value_index* index = index_of(c)) return int(index->find(v1).size());
    int n = 0;
    for (const auto& [number, p] : pages)
        for (int s = p->head; s <= p->tail; s = p->successor[s])
            if (p->rows[s]->cell(c).equals(v1)) n++;
    return n;
}

int table::count(column c1, const str& v1, column c2, const str& v2) const {
    return count_at(column_index(c1), v1, column_index(c2), v2);
}

// After the pair index, only the first column's index is tried. Passing the indexed column first
// therefore avoids a scan, while the count is the same either way.
int table::count_at(int c1, const str& v1, int c2, const str& v2) const {
    int c[] = {c1, c2};
    const str* v[] = {&v1, &v2};
    if (c1 < 0 || c2 < 0 || c1 >= column_count() || c2 >= column_count()) return 0;
    bool swapped;
    if (const pair_index* p = pair_of(c[0], c[1], swapped))
        return int((swapped ? p->find(v2, v1) : p->find(v1, v2)).size());
    int n = 0;
    if (const value_index* index = index_of(c[0])) {
        index->find(v1).find_if(true, [&](int id) {
            const table_row* r = find_row(id);
            if (r && matches(*r, 1, c + 1, v + 1)) n++;
            return false;
        });
        return n;
    }
    for (const auto& [number, p] : pages)
        for (int s = p->head; s <= p->tail; s = p->successor[s])
            if (matches(*p->rows[s], 2, c, v)) n++;
    return n;
}

// find_if returns the id at which the callback first said true, or 0, so the comparison with 0
// turns it into a yes or no. The walk ends at the first hit.
bool table::any_with_prefix(column c1, const str& v1, column c2, const str& prefix) const {
    int a = column_index(c1), b = column_index(c2);
    if (a < 0 || b < 0) return false;
    if (const value_index* index = index_of(a)) {
        return index->find(v1).find_if(true, [&](int id) {
            const table_row* r = find_row(id);
            return r && r->cell(b).starts_with(prefix);
        }) != 0;
    }
    // Without an index the first cell is compared too: a row of another value
    // must not answer for this one.
    for (const auto& [number, p] : pages)
        for (int s = p->head; s <= p->tail; s = p->successor[s]) {
            const table_row& r = *p->rows[s];
            if (r.cell(a).equals(v1) && r.cell(b).starts_with(prefix)) return true;
        }
    return false;
}

int_set table::all_ids() const {
    int_set result;
    for (const auto& [number, p] : pages)
        for (int s = p->head; s <= p->tail; s = p->successor[s]) result.insert(p->first_id + s);
    return result;
}

int table::size() const {
    int n = 0;
    for (const auto& [number, p] : pages) n += p->count;
    return n;
}

// Here idx is the next id to hand out, not a row count: after deletions it can be well above size.
// Each lookup entry gives a column's name and the number of distinct values in its index.
str table::index_stats_json() const {
    std::vector<str> lookup;
    for (const auto& [c, index] : indexes) {
        str name;
        for (const auto& [column_name, number] : columns)
            if (number == c) name = column_name;
        lookup.push_back(format_text("%j:%d", {format_arg_str(name), format_arg_int(int(index->distinct()))}));
    }
    return format_text("{\"idx\":%d,\"size\":%d,\"col\":%d,\"lookup\":{%s}}",
                       {format_arg_int(next_row_id), format_arg_int(size()), format_arg_int(column_count()),
                        format_arg_str(str_join(lookup, ','))});
}

// Each page and each row counts as one block, and a row's cell block adds another when it has a
// size.
table_memory table::memory_use() const {
    table_memory m;
    for (const auto& [number, p] : pages) {
        m.pages += str_pool_capacity_for(int64_t(sizeof(table_page)));
        m.blocks++;
        for (int s = p->head; s <= p->tail; s = p->successor[s]) {
            const table_row& r = *p->rows[s];
            m.rows++;
            m.row_objects += r.row_bytes();
            m.blocks++;
            if (int64_t b = r.block_bytes()) {
                m.cell_blocks += b;
                m.blocks++;
            }
            m.cells += r.cell_count();
            for (int i = 0; i < r.cell_count(); i++) {
                const str& v = r.value_at(i);
                m.text_bytes += v.length();
                // Long text that lives inside the row's own block is already part of cell_blocks,
                // so only text held elsewhere adds a node and a block.
                if (v.is_long() && !r.holds_text_of(i)) {
                    m.text_nodes += v.buffer_size();
                    m.blocks++;
                }
            }
        }
    }
    for (const auto& [c, index] : indexes) m.indexes += index->pool_bytes(m.blocks);
    for (const pair_index* p : pairs) m.indexes += p->pool_bytes(m.blocks);
    return m;
}
