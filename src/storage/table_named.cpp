// The table accessors by named column: a column whose number matches the
// table's declarations is used as it is; any other is looked up by its text,
// so that every name reads and writes exactly as by its text. The searches,
// walks and deletions resolve each column once and go on by its number; the
// forms by text resolve their text here. Only the row files name their cells.
#include "storage/disk_table.h"
#include "storage/table.h"

namespace {

// The length travels with the pointer, so the name is rebuilt from exactly c.length characters.
str name_of(column c) { return str(c.text, c.length); }

// An exact, case-sensitive match. The lengths are compared first, so memcmp runs only over a count
// both texts have: "name" against "names" fails on 4 and 5 without reading a character. Two empty
// names match without memcmp, which must not be handed a null pointer even for zero bytes.
bool names_match(const str& declared, column c) {
    return declared.length() == c.length && (c.length == 0 || __builtin_memcmp(declared.data(), c.text, size_t(c.length)) == 0);
}

}  // namespace

// The number inside a column is only a hint, since it may come from another table's declarations.
// It is believed when this table's name at that number equals the column's text. A column "email"
// numbered 3, used where number 3 is "phone", fails that test and is looked up by its text, which
// gives this table's own number for it. A negative number takes the same path.
int table::column_index(column c) const {
    // The range test has to stand before the name test, which indexes names_by_number with the
    // same number.
    if (c.number >= 0 && size_t(c.number) < names_by_number.size() && names_match(names_by_number[size_t(c.number)], c))
        return c.number;
    // Passing a str selects the overload that looks up by text, so this does not call itself
    // again.
    return column_index(name_of(c));
}

// A name the table lacks gives a negative index and reads as an empty string, so a caller cannot
// learn from the result alone that the column is undeclared.
str table::get(int id, column c) const {
    int n = column_index(c);
    if (n < 0) return str();
    return cell_at(id, n);
}

// Id 0 is dropped before the column is resolved, so such a call changes nothing and reports
// nothing. Other ids, negative ones included, go on to set_at together with the index as found.
void table::set(int id, column c, const str& value, bool save, bool notify) {
    if (id == 0) return;
    set_at(id, column_index(c), value, save, notify);
}

// Goes by the text and ignores c.number, because the search through the row file compares cell
// names. The value comes from the file and not from the row in memory, so a change that has not
// been saved yet does not show. An id of 0 or below, a table without a directory or a cell the
// file lacks gives an empty string.
str table::read_file_cell(int id, column c) const { return read_file_cell(id, name_of(c)); }
// From here on, the forms by text turn their names into columns of this table and call the
// overload of the same name that takes columns; the argument types alone keep them from calling
// themselves. Those columns point into the caller's strings, so an overload that keeps something
// beyond the call, as an index declaration does, has to keep the numbers and not the text
// pointers.
void table::declare_pair_index(const str& first_column, const str& second_column) { declare_pair_index(column_named(*this, first_column), column_named(*this, second_column)); }
void table::delete_rows(const str& c1, const str& v1) { delete_rows(column_named(*this, c1), v1); }
// Names and values are both strings, so a swapped pair still compiles: delete_rows("closed",
// "status") would look for a column named "closed". All names are resolved before the overload
// starts deleting.
void table::delete_rows(const str& c1, const str& v1, const str& c2, const str& v2) { delete_rows(column_named(*this, c1), v1, column_named(*this, c2), v2); }
void table::delete_rows(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) { delete_rows(column_named(*this, c1), v1, column_named(*this, c2), v2, column_named(*this, c3), v3); }
void table::delete_rows(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3, const str& c4, const str& v4) { delete_rows(column_named(*this, c1), v1, column_named(*this, c2), v2, column_named(*this, c3), v3, column_named(*this, c4), v4); }
bool table::is_encrypted(const str& c) const { return is_encrypted(column_named(*this, c)); }
// No row takes part: the caller brings the value, and only the column is looked up here.
str table::masked_value(const str& c, const str& value) const { return masked_value(column_named(*this, c), value); }
int table::find(const str& c1, const str& v1) const { return find(column_named(*this, c1), v1); }
int table::find(const str& c1, const str& v1, const str& c2, const str& v2) const { return find(column_named(*this, c1), v1, column_named(*this, c2), v2); }
int table::find(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) const { return find(column_named(*this, c1), v1, column_named(*this, c2), v2, column_named(*this, c3), v3); }
int table::find(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3, const str& c4, const str& v4) const { return find(column_named(*this, c1), v1, column_named(*this, c2), v2, column_named(*this, c3), v3, column_named(*this, c4), v4); }
// For a value held as a text_span: it is handed on as it is, without a str being built for it
// here.
int table::find(const str& c1, text_span v1) const { return find(column_named(*this, c1), v1); }
int table::find(const str& c1, text_span v1, const str& c2, text_span v2) const { return find(column_named(*this, c1), v1, column_named(*this, c2), v2); }
int_set table::find_all(const str& c1, const str& v1) const { return find_all(column_named(*this, c1), v1); }
int_set table::find_all(const str& c1, const str& v1, const str& c2, const str& v2) const { return find_all(column_named(*this, c1), v1, column_named(*this, c2), v2); }
int_set table::find_all(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) const { return find_all(column_named(*this, c1), v1, column_named(*this, c2), v2, column_named(*this, c3), v3); }
int_set table::find_all_not_equal(const str& c, const str& value) const { return find_all_not_equal(column_named(*this, c), value); }
int table::count(const str& c1, const str& v1) const { return count(column_named(*this, c1), v1); }
int table::count(const str& c1, const str& v1, const str& c2, const str& v2) const { return count(column_named(*this, c1), v1, column_named(*this, c2), v2); }
// The second pair carries a prefix where the other searches carry a whole value; only its column
// name is resolved here.
bool table::any_with_prefix(const str& c1, const str& v1, const str& c2, const str& prefix) const { return any_with_prefix(column_named(*this, c1), v1, column_named(*this, c2), prefix); }
int table::find_first(const str& c1, const str& v1) const { return find_first(column_named(*this, c1), v1); }
int table::find_first(const str& c1, const str& v1, const str& c2, const str& v2) const { return find_first(column_named(*this, c1), v1, column_named(*this, c2), v2); }
int table::find_first(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) const { return find_first(column_named(*this, c1), v1, column_named(*this, c2), v2, column_named(*this, c3), v3); }
int table::find_last(const str& c1, const str& v1) const { return find_last(column_named(*this, c1), v1); }
int table::find_last(const str& c1, const str& v1, const str& c2, const str& v2) const { return find_last(column_named(*this, c1), v1, column_named(*this, c2), v2); }
int table::find_last(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) const { return find_last(column_named(*this, c1), v1, column_named(*this, c2), v2, column_named(*this, c3), v3); }
// Unlike find_first and find_last, the walks pass no values, only the row id and the columns. Each
// step by text resolves its names again, so a long walk is cheaper with columns made once by
// column_named and passed to the overload directly.
int table::find_next(int id, const str& c1) const { return find_next(id, column_named(*this, c1)); }
int table::find_next(int id, const str& c1, const str& c2) const { return find_next(id, column_named(*this, c1), column_named(*this, c2)); }
int table::find_next(int id, const str& c1, const str& c2, const str& c3) const { return find_next(id, column_named(*this, c1), column_named(*this, c2), column_named(*this, c3)); }
int table::find_prev(int id, const str& c1) const { return find_prev(id, column_named(*this, c1)); }
int table::find_prev(int id, const str& c1, const str& c2) const { return find_prev(id, column_named(*this, c1), column_named(*this, c2)); }
int table::find_prev(int id, const str& c1, const str& c2, const str& c3) const { return find_prev(id, column_named(*this, c1), column_named(*this, c2), column_named(*this, c3)); }
// The vector is handed on as received; nothing is cleared here.
void table::distinct_values(const str& c, std::vector<str>& out) const { distinct_values(column_named(*this, c), out); }
// The first column stands without a value; the pairs begin with c2 and v2.
void table::distinct_values(const str& c, const str& c2, const str& v2, std::vector<str>& out) const { distinct_values(column_named(*this, c), column_named(*this, c2), v2, out); }
void table::distinct_values(const str& c, const str& c2, const str& v2, const str& c3, const str& v3, std::vector<str>& out) const { distinct_values(column_named(*this, c), column_named(*this, c2), v2, column_named(*this, c3), v3, out); }

// The result borrows the characters of text and does not copy them, so text must outlive it. A
// temporary string will do within one call expression, but not for a column that is stored. For a
// name of five letters found at number 7 the result holds the pointer, 5 and 7. With another table
// the number is checked again against the text, so a column stays usable there.
column column_named(const table& t, const str& text) {
    return column{text.data(), text.length(), t.column_index(text)};
}

// The same check as table::column_index, made against this table's own column_names. A column
// resolved for a table can therefore be passed to a disk_table: where the number means a different
// name here, the text decides.
int disk_table::column_number(column c) const {
    if (c.number >= 0 && size_t(c.number) < column_names.size() && names_match(column_names[size_t(c.number)], c))
        return c.number;
    return column_number(name_of(c));
}

// The number goes to get_at as found, even for a name that is not declared; table::get settles
// that case itself.
str disk_table::get(int id, column c) { return get_at(id, column_number(c)); }

// Id 0 is not filtered here as it is in table::set, and there is no notify choice to pass on.
void disk_table::set(int id, column c, const str& value, bool save) { set_at(id, column_number(c), value, save); }

// Null means that the column has no index, so callers must test for it. Otherwise the pointer
// leads into indexes itself and is good only while that entry exists. Using find leaves the map
// unchanged for a column without an entry.
const column_index* disk_table::index_of(column c) const {
    auto it = indexes.find(column_number(c));
    return it == indexes.end() ? nullptr : &it->second;
}
// The forms by text again, for disk tables. The type of *this selects the column_named below,
// which numbers the names by this table's column_number.
int disk_table::find(const str& c1, const str& v1) const { return find(column_named(*this, c1), v1); }
int disk_table::find(const str& c1, const str& v1, const str& c2, const str& v2) const { return find(column_named(*this, c1), v1, column_named(*this, c2), v2); }
int disk_table::find(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) const { return find(column_named(*this, c1), v1, column_named(*this, c2), v2, column_named(*this, c3), v3); }
int disk_table::count(const str& c1, const str& v1) const { return count(column_named(*this, c1), v1); }
int disk_table::count(const str& c1, const str& v1, const str& c2, const str& v2) const { return count(column_named(*this, c1), v1, column_named(*this, c2), v2); }
int disk_table::count(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) const { return count(column_named(*this, c1), v1, column_named(*this, c2), v2, column_named(*this, c3), v3); }
// The caller owns the set and it is not emptied here, whereas find_all returns a set of its own.
void disk_table::collect_ids(int_set& out, const str& c1, const str& v1) const { collect_ids(out, column_named(*this, c1), v1); }
void disk_table::collect_ids(int_set& out, const str& c1, const str& v1, const str& c2, const str& v2) const { collect_ids(out, column_named(*this, c1), v1, column_named(*this, c2), v2); }
void disk_table::collect_ids(int_set& out, const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) const { collect_ids(out, column_named(*this, c1), v1, column_named(*this, c2), v2, column_named(*this, c3), v3); }
void disk_table::collect_ids(int_set& out, const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3, const str& c4, const str& v4) const { collect_ids(out, column_named(*this, c1), v1, column_named(*this, c2), v2, column_named(*this, c3), v3, column_named(*this, c4), v4); }
int_set disk_table::find_all(const str& c1, const str& v1) const { return find_all(column_named(*this, c1), v1); }
int_set disk_table::find_all(const str& c1, const str& v1, const str& c2, const str& v2) const { return find_all(column_named(*this, c1), v1, column_named(*this, c2), v2); }
int_set disk_table::find_all(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) const { return find_all(column_named(*this, c1), v1, column_named(*this, c2), v2, column_named(*this, c3), v3); }
// Not const, unlike table::find_first, so it needs a disk_table that may be modified.
int disk_table::first_where(const str& c1, const str& v1) { return first_where(column_named(*this, c1), v1); }
int disk_table::first_where(const str& c1, const str& v1, const str& c2, const str& v2) { return first_where(column_named(*this, c1), v1, column_named(*this, c2), v2); }
int disk_table::first_where(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) { return first_where(column_named(*this, c1), v1, column_named(*this, c2), v2, column_named(*this, c3), v3); }
int disk_table::last_where(const str& c1, const str& v1) { return last_where(column_named(*this, c1), v1); }
int disk_table::last_where(const str& c1, const str& v1, const str& c2, const str& v2) { return last_where(column_named(*this, c1), v1, column_named(*this, c2), v2); }
void disk_table::delete_rows(const str& c1, const str& v1) { delete_rows(column_named(*this, c1), v1); }
void disk_table::delete_rows(const str& c1, const str& v1, const str& c2, const str& v2) { delete_rows(column_named(*this, c1), v1, column_named(*this, c2), v2); }
void disk_table::delete_rows(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3) { delete_rows(column_named(*this, c1), v1, column_named(*this, c2), v2, column_named(*this, c3), v3); }
void disk_table::delete_rows(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3, const str& v3, const str& c4, const str& v4) { delete_rows(column_named(*this, c1), v1, column_named(*this, c2), v2, column_named(*this, c3), v3, column_named(*this, c4), v4); }

// Borrows text just as the overload for table does; only the source of the number differs.
column column_named(const disk_table& t, const str& text) {
    return column{text.data(), text.length(), t.column_number(text)};
}
