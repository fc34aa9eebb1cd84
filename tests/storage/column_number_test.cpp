// A named column reaches the same cells whether its number is the table's,
// its number is missing or stale (another column's) and its text decides, or
// it came from column_named: every search, walk, count and deletion of memory
// and disk tables answers and changes the same, an undeclared column too.
#include "disk_table_fixture.h"
#include "storage/table.h"
#include <functional>
#include <map>

namespace column_number_test {

using namespace disk_table_test;
using namespace storage_test;

namespace {

// The ways a test hands a column to the table: with the table's number, with -1 so only the text
// can decide, with a number that belongs to another column, or as column_named builds it.
enum class form { number, text, stale, named };
// The number form has to stay first: the disk test takes its expected answer from that pass and
// compares the later forms with it.
const form forms[] = {form::number, form::text, form::stale, form::named};
// Used only in failure messages. A value added to the enum without a test here would be reported
// as "named".
const char* form_name(form f) {
    return f == form::number ? "number" : f == form::text ? "text" : f == form::stale ? "stale" : "named";
}

// The column of a name in one form; the text must outlive it. lookup gives
// the table's number of a name (-1 when undeclared), count the columns.
template <class T>
column column_in(const T& tb, const str& name, form f, int number, int count) {
    // The three hand-built forms return from inside the switch; named breaks out of it and is
    // built by the lookup below.
    switch (f) {
    // An undeclared name arrives here with number -1, so for it this form and the text form are
    // identical.
    case form::number: return column{name.data(), name.length(), number};
    case form::text: return column{name.data(), name.length(), -1};
    // Takes the next column's number, wrapping at the end: with four columns 0 becomes 1 and 3
    // becomes 0. An undeclared name gets 0, a real column with a different name. This needs at
    // least two columns, as with one the wrapped number would be the right one again.
    case form::stale: return column{name.data(), name.length(), number < 0 ? 0 : (number + 1) % count};
    case form::named: break;
    }
    return column_named(tb, name);
}

std::string ids_text(const int_set& ids) { return s(ids.to_text()); }

// The comma follows each value, so an empty value still shows: no values give "", while one empty
// value gives ",".
std::string values_text(const std::vector<str>& values) {
    std::string out;
    for (const str& v : values) out += s(v) + ",";
    return out;
}

// ---- memory tables ----

void fill_memory(table& tb, bool indexed) {
    // The order of these declarations matters: the loop below writes cells by position, so kind,
    // state, tag and secret must stay 0 to 3, in step with the columns of rows.
    tb.declare_column(S("kind"), indexed);
    tb.declare_column(S("state"), indexed);
    tb.declare_column(S("tag"));
    tb.declare_column(S("secret"), false, true);
    // Must follow the declarations of both columns, because column_named looks them up in the
    // table. The scanned variant gets neither this pair index nor the single ones.
    if (indexed) tb.declare_pair_index(column_named(tb, S("kind")), column_named(tb, S("state")));
    // Kind a is held by rows 9, 5 and 1030, state on by 9, 2, 1030 and 7. Row 7 has only a state,
    // so searches also meet empty cells. Changing a value here changes which rows the cases below
    // reach.
    const char* rows[][4] = {{"a", "on", "x1", "p"}, {"b", "on", "x2", ""}, {"a", "off", "y1", "q"},
                             {"a", "on", "x3", ""},  {"", "on", "", ""},    {"b", "off", "x4", "r"}};
    // The ids are out of order and have gaps, so the order of insertion differs from id order: the
    // first row added with kind a is 9, but the lowest id with it is 5.
    int ids[] = {9, 2, 5, 1030, 7, 3};
    for (int i = 0; i < 6; i++) {
        tb.row_slot(ids[i]);
        for (int k = 0; k < 4; k++) tb.set_at(ids[i], k, S(rows[i][k]), false, false);
    }
}

// Every row of a memory or disk table with its cells, in id order.
template <class rows>
std::string picture(rows& tb) {
    // The walk ends at id 0, so 0 can't be a row's id. The map sorts cells by column name, which
    // keeps the text independent of the order in which get_row supplies them.
    std::string out;
    for (int id = tb.first(); id; id = tb.next(id)) {
        std::map<str, str> row;
        tb.get_row(id, row);
        out += std::to_string(id) + ":";
        for (const auto& [name, value] : row) out += s(name) + "=" + s(value) + ";";
        out += "\n";
    }
    return out;
}

// One operation to repeat in every form. run reads its columns as c[0], c[1] and so on, in the
// order of the names in columns, so that list must be as long as the highest index used. The
// undeclared variant replaces the last name, so which column stands last decides what is tested.
struct memory_case {
    const char* what;
    std::vector<const char*> columns;
    std::function<std::string(table&, const column*)> run;
};

std::string num(int n) { return std::to_string(n); }

const std::vector<memory_case>& memory_cases() {
    // Built on the first call and shared by later ones. The lambdas keep no state of their own;
    // what they change is the table passed in.
    static const std::vector<memory_case> cases = {
        {"find 1", {"kind"}, [](table& t, const column* c) { return num(t.find(c[0], S("a"))); }},
        {"find 2", {"kind", "state"}, [](table& t, const column* c) { return num(t.find(c[0], S("a"), c[1], S("on"))); }},
        {"find 3", {"kind", "state", "tag"},
         [](table& t, const column* c) { return num(t.find(c[0], S("a"), c[1], S("on"), c[2], S("x3"))); }},
        {"find 4", {"kind", "state", "tag", "kind"},
         [](table& t, const column* c) { return num(t.find(c[0], S("b"), c[1], S("off"), c[2], S("x4"), c[3], S("b"))); }},
        {"find span 1", {"kind"}, [](table& t, const column* c) { return num(t.find(c[0], text_span{"b", 1})); }},
        {"find span 2", {"state", "kind"},
         [](table& t, const column* c) { return num(t.find(c[0], text_span{"off", 3}, c[1], text_span{"a", 1})); }},
        {"find_all 1", {"kind"}, [](table& t, const column* c) { return ids_text(t.find_all(c[0], S("a"))); }},
        {"find_all 2", {"tag", "state"},
         [](table& t, const column* c) { return ids_text(t.find_all(c[0], S("x2"), c[1], S("on"))); }},
        {"find_all 3", {"state", "tag", "kind"},
         [](table& t, const column* c) { return ids_text(t.find_all(c[0], S("on"), c[1], S("x1"), c[2], S("a"))); }},
        {"find_all_not_equal", {"kind"},
         [](table& t, const column* c) { return ids_text(t.find_all_not_equal(c[0], S("a"))); }},
        {"count 1", {"state"}, [](table& t, const column* c) { return num(t.count(c[0], S("on"))); }},
        {"count 2", {"kind", "state"}, [](table& t, const column* c) { return num(t.count(c[0], S("a"), c[1], S("on"))); }},
        {"any_with_prefix", {"kind", "tag"},
         [](table& t, const column* c) { return num(t.any_with_prefix(c[0], S("a"), c[1], S("y"))); }},
        {"find_first 1", {"kind"}, [](table& t, const column* c) { return num(t.find_first(c[0], S("a"))); }},
        {"find_first 2", {"kind", "state"},
         [](table& t, const column* c) { return num(t.find_first(c[0], S("b"), c[1], S("on"))); }},
        {"find_first 3", {"kind", "state", "tag"},
         [](table& t, const column* c) { return num(t.find_first(c[0], S("a"), c[1], S("on"), c[2], S("x3"))); }},
        {"find_last 1", {"kind"}, [](table& t, const column* c) { return num(t.find_last(c[0], S("a"))); }},
        {"find_last 2", {"state", "kind"},
         [](table& t, const column* c) { return num(t.find_last(c[0], S("on"), c[1], S("a"))); }},
        {"find_last 3", {"state", "kind", "tag"},
         [](table& t, const column* c) { return num(t.find_last(c[0], S("on"), c[1], S("a"), c[2], S("x1"))); }},
        {"find_next", {"kind", "state", "tag"},
         [](table& t, const column* c) {
             // These calls take a starting row and columns but no value to look for. The three
             // overloads are joined into one answer, so a difference in one of them fails the
             // case.
             return num(t.find_next(9, c[0])) + " " + num(t.find_next(9, c[0], c[1])) + " " +
                    num(t.find_next(9, c[0], c[1], c[2]));
         }},
        {"find_prev", {"kind", "state", "tag"},
         [](table& t, const column* c) {
             return num(t.find_prev(1030, c[0])) + " " + num(t.find_prev(1030, c[0], c[1])) + " " +
                    num(t.find_prev(1030, c[0], c[1], c[2]));
         }},
        {"distinct_values", {"kind", "state", "tag"},
         [](table& t, const column* c) {
             // One list for each overload: no condition, one condition and two. In the third, off
             // together with x4 fits only row 3, whose kind is b.
             std::vector<str> a, b, d;
             t.distinct_values(c[0], a);
             t.distinct_values(c[0], c[1], S("on"), b);
             t.distinct_values(c[0], c[1], S("off"), c[2], S("x4"), d);
             return values_text(a) + "|" + values_text(b) + "|" + values_text(d);
         }},
        {"is_encrypted and masked_value", {"secret"},
         [](table& t, const column* c) { return num(t.is_encrypted(c[0])) + s(t.masked_value(c[0], S("p"))); }},
        {"get, cell_at and set", {"tag"},
         [](table& t, const column* c) {
             // Both reads come before the set, so the answer holds the old text, while the new z9
             // can be seen only in the picture that run_memory appends.
             std::string before = s(t.get(9, c[0])) + s(t.cell_at(5, c[0]));
             t.set(9, c[0], S("z9"), false, false);
             return before;
         }},
        {"delete_rows 1", {"kind"}, [](table& t, const column* c) { t.delete_rows(c[0], S("a")); return std::string(); }},
        {"delete_rows 2", {"kind", "state"},
         [](table& t, const column* c) { t.delete_rows(c[0], S("a"), c[1], S("on")); return std::string(); }},
        {"delete_rows 3", {"state", "kind", "tag"},
         [](table& t, const column* c) { t.delete_rows(c[0], S("on"), c[1], S("b"), c[2], S("x2")); return std::string(); }},
        {"delete_rows 4", {"state", "kind", "tag", "secret"},
         [](table& t, const column* c) {
             // The four conditions together fit only row 3. A deletion has no answer to return, so
             // its effect is compared through the picture of the rows that remain.
             t.delete_rows(c[0], S("off"), c[1], S("b"), c[2], S("x4"), c[3], S("r"));
             return std::string();
         }},
        {"declare_pair_index", {"tag", "state"},
         [](table& t, const column* c) {
             // The index is declared through the form under test, but the search after it uses
             // column_named, so a difference in the answer comes from the declaration. By the rows
             // above, x2 with on is row 2.
             t.declare_pair_index(c[0], c[1]);
             return num(t.find(column_named(t, S("tag")), S("x2"), column_named(t, S("state")), S("on")));
         }},
    };
    return cases;
}

// What a case answers and leaves in a fresh table, its columns in one form;
// with undeclared set its last column is one the table lacks.
std::string run_memory(const memory_case& c, bool indexed, form f, bool undeclared) {
    // A new table for each run, since some cases set cells or delete rows and would otherwise
    // change what the next form sees.
    table tb(false);
    fill_memory(tb, indexed);
    // The list of names is finished, the undeclared one included, before the first column is
    // built. Columns point into these texts, so adding or replacing a name afterwards could leave
    // a pointer to freed memory.
    std::vector<str> names;
    for (const char* n : c.columns) names.push_back(S(n));
    if (undeclared) names.back() = S("nope");
    std::vector<column> cols;
    for (const str& n : names) cols.push_back(column_in(tb, n, f, tb.column_index(n), tb.column_count()));
    // Runs as a statement of its own before the picture is taken, so that the picture shows the
    // table after the operation.
    std::string answer = c.run(tb, cols.data());
    return answer + "\n" + picture(tb);
}

// ---- disk tables ----

// Rows 1..6 with (name, kind, note): name and kind indexed.
std::unique_ptr<disk_table> disk_rows(const char* dir) {
    auto tb = open_table(dir);
    const char* rows[][3] = {{"a", "x", "n1"}, {"b", "x", ""}, {"a", "y", "n3"},
                             {"a", "x", "n4"}, {"c", "y", ""}, {"b", "y", "n6"}};
    for (const auto& r : rows) {
        int id = tb->new_row(false);
        // The three cells are set without saving and the row is saved once afterwards. k picks the
        // column by name, so this doesn't depend on the order in which open_table declares them.
        for (int k = 0; k < 3; k++) tb->set(id, column_named(*tb, S(k == 0 ? "name" : k == 1 ? "kind" : "note")), S(r[k]), false);
        tb->save_row(id);
    }
    return tb;
}

// The disk counterpart of memory_case, with the same rule: run indexes its columns in the listed
// order, and the last one is replaced in the undeclared variant.
struct disk_case {
    const char* what;
    std::vector<const char*> columns;
    std::function<std::string(disk_table&, const column*)> run;
};

// n picks the overload and must equal the number of columns the case lists.
std::string collected(const disk_table& t, const column* c, int n) {
    int_set out(99);
    // The values alternate between a name and a kind, so the collect_ids cases must list their
    // columns as name, kind, name, kind. Rows 1, 3 and 4 have name a; adding kind x leaves 1 and
    // 4.
    const str v[] = {S("a"), S("x"), S("a"), S("x")};
    if (n == 1) t.collect_ids(out, c[0], v[0]);
    else if (n == 2) t.collect_ids(out, c[0], v[0], c[1], v[1]);
    else if (n == 3) t.collect_ids(out, c[0], v[0], c[1], v[1], c[2], v[2]);
    else t.collect_ids(out, c[0], v[0], c[1], v[1], c[2], v[2], c[3], v[3]);
    return ids_text(out);
}

const std::vector<disk_case>& disk_cases() {
    static const std::vector<disk_case> cases = {
        {"get, get_cells and set", {"note", "name"},
         [](disk_table& t, const column* c) {
             // Cells come back in the order of c, here note and then name. Row 3 gives n3 and a,
             // so the text before the changes is "n1a,n3a".
             str cells[2];
             t.get_cells(3, c, 2, cells);
             std::string before = s(t.get(1, c[0])) + s(t.get(3, c[1])) + "," + s(cells[0]) + s(cells[1]);
             t.set(1, c[0], S("m1"), true);
             t.set(2, c[1], S("d"), true);
             // Searches the indexed name column for the value just written to row 2, so an index
             // that missed the change would show in the answer.
             return before + "," + num(t.find(column_named(t, S("name")), S("d")));
         }},
        {"index_of", {"kind"},
         [](disk_table& t, const column* c) {
             const column_index* ix = t.index_of(c[0]);
             // A null pointer means there is no index for the column, which is the answer "none"
             // and not a failure.
             return ix ? s(ix->name) + " " + num(int(ix->rows_by_value.size())) : std::string("none");
         }},
        {"find 1", {"name"}, [](disk_table& t, const column* c) { return num(t.find(c[0], S("b"))); }},
        {"find 2", {"kind", "name"}, [](disk_table& t, const column* c) { return num(t.find(c[0], S("y"), c[1], S("a"))); }},
        {"find 3", {"name", "kind", "name"},
         [](disk_table& t, const column* c) { return num(t.find(c[0], S("a"), c[1], S("x"), c[2], S("a"))); }},
        {"count 1", {"kind"}, [](disk_table& t, const column* c) { return num(t.count(c[0], S("y"))); }},
        {"count 2", {"name", "kind"}, [](disk_table& t, const column* c) { return num(t.count(c[0], S("a"), c[1], S("x"))); }},
        {"count 3", {"name", "kind", "name"},
         [](disk_table& t, const column* c) { return num(t.count(c[0], S("a"), c[1], S("x"), c[2], S("a"))); }},
        {"collect_ids 1", {"name"}, [](disk_table& t, const column* c) { return collected(t, c, 1); }},
        {"collect_ids 2", {"name", "kind"}, [](disk_table& t, const column* c) { return collected(t, c, 2); }},
        {"collect_ids 3", {"name", "kind", "name"}, [](disk_table& t, const column* c) { return collected(t, c, 3); }},
        {"collect_ids 4", {"name", "kind", "name", "kind"}, [](disk_table& t, const column* c) { return collected(t, c, 4); }},
        {"find_all", {"name", "kind", "kind"},
         [](disk_table& t, const column* c) {
             // Name b is in rows 2 and 6; a with x is in 1 and 4. The third search repeats the
             // kind condition, which leaves the matching rows the same.
             return ids_text(t.find_all(c[0], S("b"))) + "|" + ids_text(t.find_all(c[0], S("a"), c[1], S("x"))) + "|" +
                    ids_text(t.find_all(c[0], S("a"), c[1], S("x"), c[2], S("x")));
         }},
        {"first_where and next_where", {"name", "kind", "kind"},
         [](disk_table& t, const column* c) {
             std::string out = num(t.first_where(c[0], S("a")));
             // next_where gets an id but no column or value, so it relies on the first_where just
             // before it. Moving another first_where between the two could change what it
             // continues.
             out += " " + num(t.next_where(1));
             out += " " + num(t.first_where(c[0], S("b"), c[1], S("y")));
             out += " " + num(t.first_where(c[0], S("a"), c[1], S("x"), c[2], S("x")));
             return out;
         }},
        {"last_where and prev_where", {"name", "kind"},
         [](disk_table& t, const column* c) {
             std::string out = num(t.last_where(c[0], S("a")));
             // Depends on the last_where above in the same way. Row 4 is the highest with name a,
             // and the one before it is row 3.
             out += " " + num(t.prev_where(4));
             out += " " + num(t.last_where(c[0], S("a"), c[1], S("x")));
             return out;
         }},
        {"delete_rows 1", {"kind"}, [](disk_table& t, const column* c) { t.delete_rows(c[0], S("x")); return std::string(); }},
        {"delete_rows 2", {"name", "kind"},
         [](disk_table& t, const column* c) { t.delete_rows(c[0], S("a"), c[1], S("x")); return std::string(); }},
        {"delete_rows 3", {"kind", "name", "kind"},
         [](disk_table& t, const column* c) { t.delete_rows(c[0], S("y"), c[1], S("b"), c[2], S("y")); return std::string(); }},
        {"delete_rows 4", {"kind", "name", "kind", "name"},
         [](disk_table& t, const column* c) {
             // Each column is given twice with the same value, so the four conditions come down to
             // kind y and name c, which only row 5 has.
             t.delete_rows(c[0], S("y"), c[1], S("c"), c[2], S("y"), c[3], S("c"));
             return std::string();
         }},
    };
    return cases;
}

// The log lines name the table's directory, which differs per run.
std::string search_lines(const std::string& dir) {
    std::string out;
    // Reads the whole global log, so the caller has to clear it before each run; otherwise lines
    // of earlier runs would be counted again.
    for (const auto& record : log_buffer_global().records) {
        std::string line = s(record.text);
        if (line.find("is not implemented") == std::string::npos) continue;
        // The spaces on both sides make the name match as a whole word: d1 isn't found inside d10.
        // They are part of the replaced length, hence the 2, and are put back around the
        // placeholder.
        size_t at = line.find(" " + dir + " ");
        if (at != std::string::npos) line.replace(at, dir.size() + 2, " <dir> ");
        out += line + "\n";
    }
    return out;
}

}  // namespace

class column_number : public disk_table_dir_test {};

TEST_F(column_number, memory_tables_answer_alike_in_every_form) {
    for (const auto& c : memory_cases())
        for (bool indexed : {true, false})
            for (bool undeclared : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (indexed ? " indexed" : " scanned") +
                             (undeclared ? " undeclared" : ""));
                // Indexed and scanned tables each get their own expected text, so the two are not
                // compared with each other. The loop below runs the number form a second time,
                // which also shows that a repeated run gives the same result.
                std::string expected = run_memory(c, indexed, form::number, undeclared);
                for (form f : forms) EXPECT_EQ(run_memory(c, indexed, f, undeclared), expected) << form_name(f);
            }
}

TEST_F(column_number, disk_tables_answer_alike_in_every_form) {
    // Goes up with each table opened, across cases and forms, so each run has a directory of its
    // own (d0, d1, ...) and starts without rows saved by another.
    int run = 0;
    for (const auto& c : disk_cases())
        for (bool undeclared : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (undeclared ? " undeclared" : ""));
            std::string expected;
            for (form f : forms) {
                std::string dir = "d" + std::to_string(run++);
                // Cleared before the table is opened, so the lines collected below belong to this
                // run alone.
                log_clear();
                auto tb = disk_rows(dir.c_str());
                std::vector<str> names;
                for (const char* n : c.columns) names.push_back(S(n));
                if (undeclared) names.back() = S("nope");
                std::vector<column> cols;
                for (const str& n : names)
                    cols.push_back(column_in(*tb, n, f, tb->column_number(n), tb->column_count()));
                std::string answer = c.run(*tb, cols.data());
                // The log lines are part of the compared text: a form that gives the right rows
                // but logs a different "is not implemented" line still fails.
                answer += "\n" + search_lines(dir) + picture(*tb);
                if (f == form::number) expected = answer;
                else EXPECT_EQ(answer, expected) << form_name(f);
            }
        }
}

}  // namespace column_number_test
