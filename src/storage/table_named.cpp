// The table accessors by named column: a column whose number matches the
// table's declarations is used as it is; any other is looked up by its text,
// so that every name reads and writes exactly as by its text.
#include "storage/disk_table.h"
#include "storage/table.h"

namespace {

str name_of(column c) { return str(c.text, c.length); }

bool names_match(const str& declared, column c) {
    return declared.length() == c.length && (c.length == 0 || __builtin_memcmp(declared.data(), c.text, size_t(c.length)) == 0);
}

}  // namespace

int table::column_index(column c) const {
    if (c.number >= 0 && size_t(c.number) < names_by_number.size() && names_match(names_by_number[size_t(c.number)], c))
        return c.number;
    return column_index(name_of(c));
}

str table::get(int id, column c) const {
    int n = column_index(c);
    if (n < 0) return str();
    return cell_at(id, n);
}

void table::set(int id, column c, const str& value, bool save, bool notify) {
    if (id == 0) return;
    set_at(id, column_index(c), value, save, notify);
}

str table::read_file_cell(int id, column c) const { return read_file_cell(id, name_of(c)); }
void table::declare_pair_index(column first_column, column second_column) { declare_pair_index(name_of(first_column), name_of(second_column)); }
void table::delete_rows(column c1, const str& v1) { delete_rows(name_of(c1), v1); }
void table::delete_rows(column c1, const str& v1, column c2, const str& v2) { delete_rows(name_of(c1), v1, name_of(c2), v2); }
void table::delete_rows(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) { delete_rows(name_of(c1), v1, name_of(c2), v2, name_of(c3), v3); }
void table::delete_rows(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3, column c4, const str& v4) { delete_rows(name_of(c1), v1, name_of(c2), v2, name_of(c3), v3, name_of(c4), v4); }
bool table::is_encrypted(column c) const { return is_encrypted(name_of(c)); }
str table::masked_value(column c, const str& value) const { return masked_value(name_of(c), value); }
int table::find(column c1, const str& v1) const { return find(name_of(c1), v1); }
int table::find(column c1, const str& v1, column c2, const str& v2) const { return find(name_of(c1), v1, name_of(c2), v2); }
int table::find(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) const { return find(name_of(c1), v1, name_of(c2), v2, name_of(c3), v3); }
int table::find(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3, column c4, const str& v4) const { return find(name_of(c1), v1, name_of(c2), v2, name_of(c3), v3, name_of(c4), v4); }
int table::find(column c1, text_span v1) const { return find(name_of(c1), v1); }
int table::find(column c1, text_span v1, column c2, text_span v2) const { return find(name_of(c1), v1, name_of(c2), v2); }
int_set table::find_all(column c1, const str& v1) const { return find_all(name_of(c1), v1); }
int_set table::find_all(column c1, const str& v1, column c2, const str& v2) const { return find_all(name_of(c1), v1, name_of(c2), v2); }
int_set table::find_all(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) const { return find_all(name_of(c1), v1, name_of(c2), v2, name_of(c3), v3); }
int_set table::find_all_not_equal(column c, const str& value) const { return find_all_not_equal(name_of(c), value); }
int table::count(column c1, const str& v1) const { return count(name_of(c1), v1); }
int table::count(column c1, const str& v1, column c2, const str& v2) const { return count(name_of(c1), v1, name_of(c2), v2); }
bool table::any_with_prefix(column c1, const str& v1, column c2, const str& prefix) const { return any_with_prefix(name_of(c1), v1, name_of(c2), prefix); }
int table::find_first(column c1, const str& v1) const { return find_first(name_of(c1), v1); }
int table::find_first(column c1, const str& v1, column c2, const str& v2) const { return find_first(name_of(c1), v1, name_of(c2), v2); }
int table::find_first(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) const { return find_first(name_of(c1), v1, name_of(c2), v2, name_of(c3), v3); }
int table::find_last(column c1, const str& v1) const { return find_last(name_of(c1), v1); }
int table::find_last(column c1, const str& v1, column c2, const str& v2) const { return find_last(name_of(c1), v1, name_of(c2), v2); }
int table::find_last(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) const { return find_last(name_of(c1), v1, name_of(c2), v2, name_of(c3), v3); }
int table::find_next(int id, column c1) const { return find_next(id, name_of(c1)); }
int table::find_next(int id, column c1, column c2) const { return find_next(id, name_of(c1), name_of(c2)); }
int table::find_next(int id, column c1, column c2, column c3) const { return find_next(id, name_of(c1), name_of(c2), name_of(c3)); }
int table::find_prev(int id, column c1) const { return find_prev(id, name_of(c1)); }
int table::find_prev(int id, column c1, column c2) const { return find_prev(id, name_of(c1), name_of(c2)); }
int table::find_prev(int id, column c1, column c2, column c3) const { return find_prev(id, name_of(c1), name_of(c2), name_of(c3)); }
void table::distinct_values(column c, std::vector<str>& out) const { distinct_values(name_of(c), out); }
void table::distinct_values(column c, column c2, const str& v2, std::vector<str>& out) const { distinct_values(name_of(c), name_of(c2), v2, out); }
void table::distinct_values(column c, column c2, const str& v2, column c3, const str& v3, std::vector<str>& out) const { distinct_values(name_of(c), name_of(c2), v2, name_of(c3), v3, out); }

column column_named(const table& t, const str& text) {
    return column{text.data(), text.length(), t.column_index(text)};
}

int disk_table::column_number(column c) const {
    if (c.number >= 0 && size_t(c.number) < column_names.size() && names_match(column_names[size_t(c.number)], c))
        return c.number;
    return column_number(name_of(c));
}

str disk_table::get(int id, column c) { return get_at(id, column_number(c)); }

void disk_table::set(int id, column c, const str& value, bool save) { set(id, name_of(c), value, save); }

const column_index* disk_table::index_of(column c) const { return index_of(name_of(c)); }
int disk_table::find(column c1, const str& v1) const { return find(name_of(c1), v1); }
int disk_table::find(column c1, const str& v1, column c2, const str& v2) const { return find(name_of(c1), v1, name_of(c2), v2); }
int disk_table::find(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) const { return find(name_of(c1), v1, name_of(c2), v2, name_of(c3), v3); }
int disk_table::count(column c1, const str& v1) const { return count(name_of(c1), v1); }
int disk_table::count(column c1, const str& v1, column c2, const str& v2) const { return count(name_of(c1), v1, name_of(c2), v2); }
int disk_table::count(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) const { return count(name_of(c1), v1, name_of(c2), v2, name_of(c3), v3); }
void disk_table::collect_ids(int_set& out, column c1, const str& v1) const { collect_ids(out, name_of(c1), v1); }
void disk_table::collect_ids(int_set& out, column c1, const str& v1, column c2, const str& v2) const { collect_ids(out, name_of(c1), v1, name_of(c2), v2); }
void disk_table::collect_ids(int_set& out, column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) const { collect_ids(out, name_of(c1), v1, name_of(c2), v2, name_of(c3), v3); }
void disk_table::collect_ids(int_set& out, column c1, const str& v1, column c2, const str& v2, column c3, const str& v3, column c4, const str& v4) const { collect_ids(out, name_of(c1), v1, name_of(c2), v2, name_of(c3), v3, name_of(c4), v4); }
int_set disk_table::find_all(column c1, const str& v1) const { return find_all(name_of(c1), v1); }
int_set disk_table::find_all(column c1, const str& v1, column c2, const str& v2) const { return find_all(name_of(c1), v1, name_of(c2), v2); }
int_set disk_table::find_all(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) const { return find_all(name_of(c1), v1, name_of(c2), v2, name_of(c3), v3); }
int disk_table::first_where(column c1, const str& v1) { return first_where(name_of(c1), v1); }
int disk_table::first_where(column c1, const str& v1, column c2, const str& v2) { return first_where(name_of(c1), v1, name_of(c2), v2); }
int disk_table::first_where(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) { return first_where(name_of(c1), v1, name_of(c2), v2, name_of(c3), v3); }
int disk_table::last_where(column c1, const str& v1) { return last_where(name_of(c1), v1); }
int disk_table::last_where(column c1, const str& v1, column c2, const str& v2) { return last_where(name_of(c1), v1, name_of(c2), v2); }
void disk_table::delete_rows(column c1, const str& v1) { delete_rows(name_of(c1), v1); }
void disk_table::delete_rows(column c1, const str& v1, column c2, const str& v2) { delete_rows(name_of(c1), v1, name_of(c2), v2); }
void disk_table::delete_rows(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3) { delete_rows(name_of(c1), v1, name_of(c2), v2, name_of(c3), v3); }
void disk_table::delete_rows(column c1, const str& v1, column c2, const str& v2, column c3, const str& v3, column c4, const str& v4) { delete_rows(name_of(c1), v1, name_of(c2), v2, name_of(c3), v3, name_of(c4), v4); }

column column_named(const disk_table& t, const str& text) {
    return column{text.data(), text.length(), t.column_number(text)};
}
