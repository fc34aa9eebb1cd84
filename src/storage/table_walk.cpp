/*
 * Steps through rows in id order, forwards or backwards, finds the first, last or neighbouring row
 * with given values, and lists the distinct values of an indexed column. Movement rests on the
 * ordered pages map and on each page's head, tail, successor and predecessor slots. A caller
 * typically starts with find_first or find_last and passes each result to find_next or find_prev
 * until 0 comes back.
 */
#include "storage/table.h"
#include "storage/value_index.h"

// Reads the head of the first page without checking it, so a page must leave the map once its last
// row is gone.
int table::first() const {
    if (pages.empty()) return 0;
    const table_page* p = pages.begin()->second;
    return p->first_id + p->head;
}

int table::last() const {
    if (pages.empty()) return 0;
    const table_page* p = pages.rbegin()->second;
    return p->first_id + p->tail;
}

// An id whose page is gone (its last row was just deleted) goes on to the
// following page, so that a walk that deletes as it goes does not stop early.
int table::next(int id) const {
    if (id <= 0) return first();
    int number = id / table_page_slots;
    auto it = pages.find(number);
    if (it != pages.end()) {
        const table_page* p = it->second;
        int s = id % table_page_slots;
        if (s < p->head) return p->first_id + p->head;
        if (s <= p->tail) {
            // In a page with head 2, tail 9 and successor[2] = 5, the id in slot 2 leads to slot
            // 5. From slot 9 the link lies past the tail, so the walk moves to the next page.
            int c = p->successor[s];
            if (c <= p->tail) return p->first_id + c;
        }
        ++it;
    } else {
        it = pages.upper_bound(number);
    }
    return it == pages.end() ? 0 : it->second->first_id + it->second->head;
}

// Unlike next, an id of 0 or less gives 0 and does not wrap round to the last row.
int table::prev(int id) const {
    if (id <= 0) return 0;
    int number = id / table_page_slots;
    // lower_bound finds the id's own page or, if that is gone, the first one after it. In both
    // cases the page before it is the right one to fall back on, and begin() means there is none.
    auto it = pages.lower_bound(number);
    if (it != pages.end() && it->first == number) {
        const table_page* p = it->second;
        int s = id % table_page_slots;
        if (s > p->tail) return p->first_id + p->tail;
        if (s >= p->head) {
            int c = p->predecessor[s];
            if (c >= p->head) return p->first_id + c;
        }
    }
    if (it == pages.begin()) return 0;
    --it;
    return it->second->first_id + it->second->tail;
}

// First (or last) row holding every value: through the first column's index
// when it has one, else by a scan from the first (or last) row.
int table::find_first_n(int n, const int* c, const str* const* v, bool from_last) const {
    for (int i = 0; i < n; i++)
        if (c[i] < 0) return 0;
    if (n >= 2) {
        bool swapped;
        if (const pair_index* p = pair_of(c[0], c[1], swapped)) {
            index_ids ids = swapped ? p->find(*v[1], *v[0]) : p->find(*v[0], *v[1]);
            if (n == 2) return ids.empty() ? 0 : from_last ? ids.back() : ids.front();
            return ids.find_if(!from_last, [&](int id) {
                const table_row* row = find_row(id);
                return row && matches(*row, n - 2, c + 2, v + 2);
            });
        }
    }
    if (const value_index* index = index_of(c[0])) {
        index_ids ids = index->find(*v[0]);
        if (n == 1) return ids.empty() ? 0 : from_last ? ids.back() : ids.front();
        return ids.find_if(!from_last, [&](int id) {
            const table_row* row = find_row(id);
            return row && matches(*row, n - 1, c + 1, v + 1);
        });
    }
    if (from_last) {
        for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
            const table_page* p = it->second;
            // Ends because the head slot's predecessor lies below the head, the mirror of the
            // forward scan.
            for (int s = p->tail; s >= p->head; s = p->predecessor[s])
                if (matches(*p->rows[s], n, c, v)) return p->first_id + s;
        }
        return 0;
    }
    for (const auto& [number, p] : pages)
        for (int s = p->head; s <= p->tail; s = p->successor[s])
            if (matches(*p->rows[s], n, c, v)) return p->first_id + s;
    return 0;
}

int table::find_first(column c1, const str& v1) const {
    int c[] = {column_index(c1)};
    const str* v[] = {&v1};
    return find_first_n(1, c, v, false);
}

int table::find_first(column c1, const str& v1, column c2, const str& v2) const {
    int c[] = {column_index(c1), column_index(c2)};
    const str* v[] = {&v1, &v2};
    return find_first_n(2, c, v, false);
}

int table::find_first(column c1, const str& v1, column c2, const str& v2, column c3,
                      const str& v3) const {
    int c[] = {column_index(c1), column_index(c2), column_index(c3)};
    const str* v[] = {&v1, &v2, &v3};
    return find_first_n(3, c, v, false);
}

int table::find_last(column c1, const str& v1) const {
    int c[] = {column_index(c1)};
    const str* v[] = {&v1};
    return find_first_n(1, c, v, true);
}

int table::find_last(column c1, const str& v1, column c2, const str& v2) const {
    int c[] = {column_index(c1), column_index(c2)};
    const str* v[] = {&v1, &v2};
    return find_first_n(2, c, v, true);
}

int table::find_last(column c1, const str& v1, column c2, const str& v2, column c3,
                     const str& v3) const {
    int c[] = {column_index(c1), column_index(c2), column_index(c3)};
    const str* v[] = {&v1, &v2, &v3};
    return find_first_n(3, c, v, true);
}

// The next (or previous) row holding the same values as row id in the named
// columns.
int table::find_step_n(int id, int n, const int* cols, bool forward) const {
    int c[3];
    for (int i = 0; i < n; i++)
        if ((c[i] = cols[i]) < 0) return 0;
    const table_row* row = find_row(id);
    if (!row) return 0;
    const str* v[3];
    for (int i = 0; i < n; i++) v[i] = &row->cell(c[i]);
    if (const value_index* index = index_of(c[0])) {
        index_ids ids = index->find(*v[0]);
        // The step starts from id's own place in the entry, so an id that the index does not list
        // under its value gives 0.
        if (!ids.contains(id)) return 0;
        // If rows 3, 8 and 12 share the first value but 8 differs in the second column, a forward
        // search from 3 steps to 8, rejects it and returns 12. The first column is not compared
        // again, as the index entry stands for it.
        for (int k = ids.step(id, forward); k > 0; k = ids.step(k, forward)) {
            const table_row* r = find_row(k);
            if (r && matches(*r, n - 1, c + 1, v + 1)) return k;
        }
        return 0;
    }
    for (int k = forward ? next(id) : prev(id); k > 0; k = forward ? next(k) : prev(k)) {
        const table_row* r = find_row(k);
        if (r && matches(*r, n, c, v)) return k;
    }
    return 0;
}

int table::find_next(int id, column c1) const {
    int c[] = {column_index(c1)};
    return find_step_n(id, 1, c, true);
}

int table::find_next(int id, column c1, column c2) const {
    int c[] = {column_index(c1), column_index(c2)};
    return find_step_n(id, 2, c, true);
}

int table::find_next(int id, column c1, column c2, column c3) const {
    int c[] = {column_index(c1), column_index(c2), column_index(c3)};
    return find_step_n(id, 3, c, true);
}

int table::find_prev(int id, column c1) const {
    int c[] = {column_index(c1)};
    return find_step_n(id, 1, c, false);
}

int table::find_prev(int id, column c1, column c2) const {
    int c[] = {column_index(c1), column_index(c2)};
    return find_step_n(id, 2, c, false);
}

int table::find_prev(int id, column c1, column c2, column c3) const {
    int c[] = {column_index(c1), column_index(c2), column_index(c3)};
    return find_step_n(id, 3, c, false);
}

// Works only when the first column has an index; without one, out stays empty rather than being
// filled by a scan. At most two further columns fit in c, whose slot 0 is the listed column, so
// cols[i] goes to c[i + 1].
void table::distinct_values_n(int first, int n, const int* cols, const str* const* values,
                              std::vector<str>& out) const {
    out.clear();
    int c[3];
    c[0] = first;
    if (c[0] < 0) return;
    const value_index* index = index_of(c[0]);
    if (!index) return;
    for (int i = 0; i < n; i++)
        if ((c[i + 1] = cols[i]) < 0) return;
    // The hashed index keeps no order: its values are sorted here, for the
    // rare callers that walk them.
    std::vector<str> all;
    index->sorted_values(all);
    for (const str& value : all) {
        if (n == 0) {
            out.push_back(value);
            continue;
        }
        // A row of the value that also holds the further values, as a find
        // with these pairs would find.
        int found = index->find(value).find_if(true, [&](int id) {
            const table_row* r = find_row(id);
            return r && matches(*r, n, c + 1, values);
        });
        if (found) out.push_back(value);
    }
}

void table::distinct_values(column c1, std::vector<str>& out) const {
    distinct_values_n(column_index(c1), 0, nullptr, nullptr, out);
}

void table::distinct_values(column c1, column c2, const str& v2, std::vector<str>& out) const {
    int c[] = {column_index(c2)};
    const str* values[] = {&v2};
    distinct_values_n(column_index(c1), 1, c, values, out);
}

void table::distinct_values(column c1, column c2, const str& v2, column c3, const str& v3,
                            std::vector<str>& out) const {
    int c[] = {column_index(c2), column_index(c3)};
    const str* values[] = {&v2, &v3};
    distinct_values_n(column_index(c1), 2, c, values, out);
}

// Columns with an empty name are left out, so the list can be shorter than column_count() and a
// position in it must not be used as a column number.
std::vector<str> table::column_names() const {
    std::vector<str> names;
    names.reserve(columns.size());
    for (const auto& [name, c] : columns)
        if (!name.empty()) names.push_back(name);
    return names;
}
