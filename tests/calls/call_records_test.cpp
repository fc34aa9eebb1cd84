#include "calls/call_records.h"
#include "config/catalogue_columns.h"
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace call_records_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

const table_columns* columns_of(const char* name) {
    for (const table_columns& t : catalogue_columns)
        if (std::string(t.table_name) == name) return &t;
    return nullptr;
}

// The records' fields follow the catalogue's call-object and call-leg
// columns in their order, with their index flags; the code's own cells come
// after them.
TEST(call_records, fields_follow_the_catalogue_columns) {
    struct kind {
        const char* table;
        int count;
        const str& (*text)(int);
        bool (*indexed)(const str&);
    };
    const kind kinds[] = {
        {"cobjs", cobj_number::count, &call_objects::column_text,
         [](const str& n) { return cobjs.is_indexed(n); }},
        {"legs", leg_number::count, &call_legs::column_text, [](const str& n) { return legs.is_indexed(n); }},
    };
    for (const kind& k : kinds) {
        const table_columns* t = columns_of(k.table);
        ASSERT_NE(t, nullptr) << k.table;
        ASSERT_LE(t->count, k.count) << k.table;
        for (int i = 0; i < t->count; i++) {
            EXPECT_EQ(s(k.text(i)), t->columns[i].name) << k.table << " " << i;
            EXPECT_EQ(k.indexed(k.text(i)), t->columns[i].indexed) << k.table << " " << t->columns[i].name;
        }
        for (int i = t->count; i < k.count; i++) EXPECT_FALSE(k.indexed(k.text(i))) << s(k.text(i));
    }
}

// What scripts, templates, call logs and REST call lists read by name: the
// same cell as the field, an ad-hoc cell of the code, and a name of their own.
TEST(call_records, names_reach_the_fields_and_keep_other_cells) {
    struct name_case {
        const char* name;
        int number;   // -1: no field
    };
    const name_case cases[] = {
        {"domain", cobj_number::domain}, {"if", cobj_number::app_prompts},   {"i8", cobj_number::app_cell8},
        {"js-transfer-user", cobj_number::js_transfer_user},          {"from-style", cobj_number::from_style},
        {"x-script-note", -1},           {"", -1},                     {"Domain", -1},
    };
    int call = cobjs.new_row();
    for (const name_case& c : cases) {
        EXPECT_EQ(call_objects::column_named(str(c.name)), c.number) << c.name;
        std::string value = std::string("v-") + c.name;
        cobjs.set_named(call, str(c.name), str(value.c_str()));
        EXPECT_EQ(s(cobjs.get_named(call, str(c.name))), value) << c.name;
        EXPECT_TRUE(cobjs.has_cell_named(call, str(c.name))) << c.name;
    }
    EXPECT_EQ(s(cobjs.get(call, cobj_col::js_transfer_user)), "v-js-transfer-user");
    cobjs.set(call, cobj_col::app_cell8, str("8"));
    EXPECT_EQ(s(cobjs.get_named(call, str("i8"))), "8");
    EXPECT_EQ(cobjs.find_named(str("x-script-note"), str("v-x-script-note")), call);
    EXPECT_EQ(cobjs.find_named(str("domain"), str("v-domain")), call);
    cobjs.clear_cell_named(call, str("x-script-note"));
    EXPECT_FALSE(cobjs.has_cell_named(call, str("x-script-note")));
    EXPECT_EQ(legs.column_named(str("ext")), leg_number::account);
    EXPECT_EQ(legs.column_named(str("i1")), -1);
    cobjs.delete_row(call);
}

// A row reads back as the cells written: the indexed ones exist, empty,
// from the start; a cleared plain cell goes, a cleared indexed one stays.
TEST(call_records, a_row_holds_the_cells_written) {
    int call = cobjs.new_row();
    cobjs.set(call, cobj_col::from, str("sip:100@a"));
    cobjs.set(call, cobj_col::app_cell1, str());
    cobjs.set_named(call, str("x-note"), str("n"));
    cobjs.set(call, cobj_col::app_account, 7);
    cobjs.clear_cell(call, cobj_col::app_account);
    std::map<str, str> row;
    cobjs.get_row(call, row);
    std::string keys;
    for (const auto& [k, v] : row) keys += s(k) + "=" + s(v) + ";";
    EXPECT_EQ(keys,
              "cdrid=;domain=;from=sip:100@a;i1=;i4=;ia=;id=;il=;is=;iu=;leg=;nolog=;outbound=;priority=;type=;"
              "x-note=n;");
    cobjs.clear_cell(call, cobj_col::from);
    EXPECT_FALSE(cobjs.has_cell(call, cobj_col::from));
    EXPECT_TRUE(cobjs.has_cell(call, cobj_col::app_account));
    int copy = cobjs.new_row();
    cobjs.set_row(copy, row);
    EXPECT_EQ(s(cobjs.get_named(copy, str("x-note"))), "n");
    EXPECT_EQ(s(cobjs.get(copy, cobj_col::from)), "sip:100@a");
    EXPECT_EQ(s(cobjs.take(copy, cobj_col::from)), "sip:100@a");
    EXPECT_EQ(s(cobjs.get(copy, cobj_col::from)), "");
    cobjs.delete_row(call);
    cobjs.delete_row(copy);
}

// An id without a record reads empty and ignores writes; ids are never
// reused, also after clear.
TEST(call_records, missing_ids_read_empty_and_ids_grow) {
    int a = legs.new_row();
    legs.delete_row(a);
    legs.set(a, leg_col::account, 5);
    legs.set_named(a, str("x"), str("5"));
    EXPECT_EQ(legs.get(a, leg_col::account), 0);
    EXPECT_EQ(legs.find(leg_col::account, 5), 0);
    EXPECT_FALSE(legs.exists(a));
    EXPECT_EQ(legs.record(a), nullptr);
    int b = legs.new_row();
    EXPECT_GT(b, a);
    legs.clear();
    EXPECT_GT(legs.new_row(), b);
    legs.clear();
}

// Queries answer the same through an index and through a scan, smallest id
// first, a missing cell counting as the empty text.
TEST(call_records, queries_by_index_and_by_scan) {
    int ids[4];
    for (int& id : ids) id = legs.new_row();
    const int exts[] = {10, 11, 10, 10};
    const char* states[] = {"ringing", "ringing", "connected", ""};
    for (int i = 0; i < 4; i++) {
        legs.set(ids[i], leg_col::account, exts[i]);
        if (*states[i]) legs.set(ids[i], leg_col::state, str(states[i]));
        if (*states[i]) legs.set(ids[i], leg_col::previous_state, str(states[i]));
    }
    EXPECT_EQ(legs.count(leg_col::account, 10), 3);
    EXPECT_EQ(legs.find(leg_col::account, 10, leg_col::state, str("ringing")), ids[0]);
    EXPECT_EQ(legs.find(leg_col::account, 10, leg_col::previous_state, str("ringing")), ids[0]);
    EXPECT_EQ(legs.find_last(leg_col::account, 10), ids[3]);
    EXPECT_EQ(legs.find_last(leg_col::previous_state, str("ringing")), ids[1]);
    EXPECT_EQ(legs.find_all(leg_col::state, str()).size(), 1u);
    EXPECT_EQ(legs.find_all(leg_col::previous_state, str()).size(), 1u);
    EXPECT_EQ(legs.count(leg_col::account, 10, leg_col::previous_state, str("connected")), 1);
    legs.set(ids[0], leg_col::account, 12);
    EXPECT_EQ(legs.count(leg_col::account, 10), 2);
    legs.delete_where(leg_col::account, 10);
    EXPECT_EQ(legs.size(), 2);
    legs.clear();
}

// An application state that keeps "i3" and "i5": read and written by name
// through it, the other working cells from the record.
struct test_state {
    explicit test_state(const call_object& r) : code(r.app_cell3), count(r.app_cell5) {}
    static const call_app_state_kind kind;
    str code, count;
};
bool test_cell(const void* state, const call_object& r, int n, str& out) {
    const test_state& t = *static_cast<const test_state*>(state);
    const str* kept = n == 3 ? &t.code : n == 5 ? &t.count : nullptr;
    if (!kept || kept->equals(n == 3 ? r.app_cell3 : r.app_cell5)) return false;
    out = *kept;
    return true;
}
bool test_set_cell(void* state, int n, const str& value) {
    test_state& t = *static_cast<test_state*>(state);
    if (n == 3) t.code = value;
    else if (n == 5) t.count = value;
    else return false;
    return true;
}
const call_app_state_kind test_state::kind{test_cell, test_set_cell, call_app_destroy<test_state>};

TEST(call_records, working_cells_answer_from_the_application_state) {
    int call = cobjs.new_row();
    cobjs.set(call, cobj_col::app_name, str("hunt"));
    cobjs.set(call, cobj_col::app_cell3, str("old"));
    cobjs.set(call, cobj_col::app_cell1, str("one"));
    call_object& r = *cobjs.record(call);
    call_app_ref<test_state> st = call_app_state_of<test_state>(r);
    EXPECT_EQ(s(st->code), "old");
    EXPECT_EQ(&*call_app_state_of<test_state>(r), &*st);   // one state per call
    st->code = str("new");
    st->count = str("2");
    EXPECT_EQ(s(cobjs.get_named(call, str("i3"))), "new");
    EXPECT_EQ(s(cobjs.get_named(call, str("i5"))), "2");
    EXPECT_EQ(s(cobjs.get_named(call, str("i1"))), "one");
    EXPECT_TRUE(cobjs.has_cell_named(call, str("i5")));
    EXPECT_FALSE(cobjs.has_cell_named(call, str("i6")));
    EXPECT_EQ(s(cobjs.find_all_named(str("i5"), str("2")).to_text()), std::to_string(call));
    std::map<str, str> row;
    cobjs.get_row(call, row);
    EXPECT_EQ(s(row[str("i3")]), "new");
    EXPECT_EQ(s(row[str("i5")]), "2");
    // A script or REST client writing the cell writes the state.
    cobjs.set_named(call, str("i3"), str("set"));
    EXPECT_EQ(s(st->code), "set");
    EXPECT_EQ(s(cobjs.get_named(call, str("i3"))), "set");
    cobjs.clear_cell_named(call, str("i5"));
    EXPECT_EQ(s(st->count), "");
    EXPECT_FALSE(cobjs.has_cell_named(call, str("i5")));
    st->count = str("3");
    // Another application takes the call: the state goes back into the cells.
    cobjs.set(call, cobj_col::app_name, str("attendant"));
    EXPECT_EQ(r.app.kind(), nullptr);
    EXPECT_EQ(s(cobjs.get(call, cobj_col::app_cell3)), "set");
    EXPECT_EQ(s(cobjs.get(call, cobj_col::app_cell5)), "3");
    // A state held by an event outlives the call object.
    call_app_ref<test_state> held = call_app_state_of<test_state>(r);
    cobjs.delete_row(call);
    EXPECT_EQ(s(held->count), "3");
}

// A copy holds every cell as the record reads: each field written typed, by
// name in another form than its value's, written empty or never written, a
// cell under a name of its own and a working cell the application state
// keeps. The indexes find the copy; the state stays with the record.
std::string numbered(const char* prefix, int k) { return prefix + std::to_string(k); }
template <class R>
void fill(record_store<R>& store, int id, record_field<R, str> f, int k) {
    if (k % 4 == 3) store.set(id, f, str());
    else if (k % 4 != 2) store.set(id, f, str(numbered("t", k).c_str()));
}
template <class R>
void fill(record_store<R>& store, int id, record_field<R, int> f, int k) {
    const str& name = record_store<R>::column_text(f.number);
    if (k % 4 == 0) store.set(id, f, k + 1);
    else if (k % 4 == 1) store.set_named(id, name, str(numbered("0", k).c_str()));
    else if (k % 4 == 3) store.set_empty(id, f);
}
template <class R>
void fill(record_store<R>& store, int id, record_field<R, usec_time> f, int k) {
    const str& name = record_store<R>::column_text(f.number);
    if (k % 4 == 0) store.set(id, f, usec_time(1700000000000000u + uint64_t(k)));
    else if (k % 4 == 1) store.set_named(id, name, str(numbered("1700000000.", k).c_str()));
    else if (k % 4 == 3) store.set_empty(id, f);
}
template <class R>
void fill(record_store<R>& store, int id, record_field<R, id_set> f, int k) {
    const str& name = record_store<R>::column_text(f.number);
    if (k % 4 == 0) store.add_id(id, f, k), store.add_id(id, f, 3);
    else if (k % 4 == 1) store.set_named(id, name, str("5 3x  y"));
    else if (k % 4 == 3) store.set_empty(id, f);
}
bool same_value(const str& a, const str& b) { return a.equals(b); }
bool same_value(int a, int b) { return a == b; }
bool same_value(usec_time a, usec_time b) { return a.v == b.v; }
bool same_value(const id_set& a, const id_set& b) { return a == b; }
template <class R, class T>
void expect_same_cell(const record_store<R>& store, int copy, int id, record_field<R, T> f) {
    std::string n = s(record_store<R>::column_text(f.number));
    EXPECT_TRUE(same_value(store.get(copy, f), store.get(id, f))) << n;
    EXPECT_EQ(store.has_cell(copy, f), store.has_cell(id, f)) << n;
    EXPECT_EQ(store.has_value(copy, f), store.has_value(id, f)) << n;
}
template <class R>
std::map<str, str> row_of(const record_store<R>& store, int id) {
    std::map<str, str> row;
    store.get_row(id, row);
    return row;
}

TEST(call_records, a_copy_holds_every_cell_the_record_reads) {
    int call = cobjs.new_row(), leg = legs.new_row();
    int k = 0;
#define QUILM_FILL_COBJ(field, text, type, indexed) fill(cobjs, call, cobj_col::field, k++);
#define QUILM_FILL_LEG(field, text, type, indexed) fill(legs, leg, leg_col::field, k++);
    QUILM_CALL_OBJECT_COLUMNS(QUILM_FILL_COBJ)
    QUILM_CALL_OBJECT_CELLS(QUILM_FILL_COBJ)
    QUILM_CALL_LEG_COLUMNS(QUILM_FILL_LEG)
    QUILM_CALL_LEG_CELLS(QUILM_FILL_LEG)
#undef QUILM_FILL_COBJ
#undef QUILM_FILL_LEG
    // The indexed cells the queries below look for hold a value.
    cobjs.set(call, cobj_col::call_id, str("copied@x"));
    cobjs.set(call, cobj_col::app_account, 42);
    legs.set(leg, leg_col::account, 42);
    cobjs.set_named(call, str("x-script-note"), str("kept"));
    legs.set_named(leg, str("x-leg-note"), str("kept too"));
    cobjs.set(call, cobj_col::app_name, str("hunt"));
    cobjs.set(call, cobj_col::app_cell3, str("old"));
    call_object& r = *cobjs.record(call);
    call_app_ref<test_state> st = call_app_state_of<test_state>(r);
    st->code = str("new");

    int call_copy = cobjs.copy_row(call), leg_copy = legs.copy_row(leg);
    ASSERT_NE(call_copy, call);
    // By name every cell reads the same, the state's working cell included.
    EXPECT_EQ(row_of(cobjs, call_copy), row_of(cobjs, call));
    EXPECT_EQ(row_of(legs, leg_copy), row_of(legs, leg));
    EXPECT_EQ(s(cobjs.get_named(call_copy, str("i3"))), "new");
    EXPECT_EQ(s(cobjs.get_named(call_copy, str("x-script-note"))), "kept");
    EXPECT_EQ(s(legs.get_named(leg_copy, str("x-leg-note"))), "kept too");
#define QUILM_SAME_COBJ(field, text, type, indexed) \
    if (cobj_number::field != cobj_number::app_cell3) expect_same_cell(cobjs, call_copy, call, cobj_col::field);
#define QUILM_SAME_LEG(field, text, type, indexed) expect_same_cell(legs, leg_copy, leg, leg_col::field);
    QUILM_CALL_OBJECT_COLUMNS(QUILM_SAME_COBJ)
    QUILM_CALL_OBJECT_CELLS(QUILM_SAME_COBJ)
    QUILM_CALL_LEG_COLUMNS(QUILM_SAME_LEG)
    QUILM_CALL_LEG_CELLS(QUILM_SAME_LEG)
#undef QUILM_SAME_COBJ
#undef QUILM_SAME_LEG
    EXPECT_EQ(s(cobjs.get(call_copy, cobj_col::app_cell3)), "new");
    EXPECT_EQ(s(cobjs.get(call, cobj_col::app_cell3)), "old");
    EXPECT_EQ(cobjs.record(call_copy)->app.kind(), nullptr);
    EXPECT_EQ(r.app.kind(), &test_state::kind);
    EXPECT_EQ(s(st->code), "new");
    // The indexes hold the copy under the same values.
    EXPECT_EQ(s(cobjs.find_all(cobj_col::call_id, str("copied@x")).to_text()),
              std::to_string(call) + " " + std::to_string(call_copy));
    EXPECT_EQ(cobjs.count(cobj_col::app_account, 42), 2);
    EXPECT_EQ(legs.count(leg_col::account, 42), 2);
    // A write to the copy leaves the record alone.
    cobjs.set_named(call_copy, str("x-script-note"), str("changed"));
    EXPECT_EQ(s(cobjs.get_named(call, str("x-script-note"))), "kept");
    // Without a record the copy is a new, empty one.
    int gone = cobjs.new_row();
    cobjs.delete_row(gone);
    int empty = cobjs.copy_row(gone);
    EXPECT_EQ(row_of(cobjs, empty), row_of(cobjs, cobjs.new_row()));
    cobjs.clear();
    legs.clear();
}

// Every field, by the name a script, a CDR variable or a REST call list uses,
// reads and writes the same value as its typed field: a number in its
// decimal form, a time as seconds.microseconds, the empty text for a field
// written empty; a text by name that is not the value's own form reads back
// as written while the field holds the value it reads as.
template <class R>
void named_edge(record_store<R>& store, int id, record_field<R, str> f, const char* name) {
    store.set(id, f, str("typed"));
    EXPECT_EQ(s(store.get_named(id, str(name))), "typed") << name;
    store.set_named(id, str(name), str("by name"));
    EXPECT_EQ(s(store.get(id, f)), "by name") << name;
}
template <class R>
void named_edge(record_store<R>& store, int id, record_field<R, int> f, const char* name) {
    store.set(id, f, 42);
    EXPECT_EQ(s(store.get_named(id, str(name))), "42") << name;
    EXPECT_TRUE(store.has_value(id, f)) << name;
    store.set_named(id, str(name), str("-17"));
    EXPECT_EQ(store.get(id, f), -17) << name;
    EXPECT_EQ(s(store.get_named(id, str(name))), "-17") << name;
    store.set_named(id, str(name), str("07"));
    EXPECT_EQ(store.get(id, f), 7) << name;
    EXPECT_EQ(s(store.get_named(id, str(name))), "07") << name;
    store.set(id, f, 8);   // the typed write ends the spelling
    EXPECT_EQ(s(store.get_named(id, str(name))), "8") << name;
    store.set_named(id, str(name), str());
    EXPECT_EQ(store.get(id, f), 0) << name;
    EXPECT_FALSE(store.has_value(id, f)) << name;
    EXPECT_EQ(s(store.get_named(id, str(name))), "") << name;
    store.set(id, f, 0);
    EXPECT_TRUE(store.has_value(id, f)) << name;
    EXPECT_EQ(s(store.get_named(id, str(name))), "0") << name;
}
template <class R>
void named_edge(record_store<R>& store, int id, record_field<R, usec_time> f, const char* name) {
    store.set(id, f, usec_time(1700000000123456u));
    EXPECT_EQ(s(store.get_named(id, str(name))), "1700000000.123456") << name;
    store.set_named(id, str(name), str("1700000001.000002"));
    EXPECT_EQ(store.get(id, f).v, 1700000001000002u) << name;
    EXPECT_EQ(s(store.get_named(id, str(name))), "1700000001.000002") << name;
    store.set_named(id, str(name), str("1700000002.5"));
    EXPECT_EQ(store.get(id, f).v, 1700000002500000u) << name;
    EXPECT_EQ(s(store.get_named(id, str(name))), "1700000002.5") << name;
    store.set_empty(id, f);
    EXPECT_FALSE(store.has_value(id, f)) << name;
    EXPECT_EQ(s(store.get_named(id, str(name))), "") << name;
}

// A set of ids reads by name as its ids separated by blanks: ascending, the
// members that refused the call in the order of their digits.
template <class R>
void named_edge(record_store<R>& store, int id, record_field<R, id_set> f, const char* name) {
    bool by_digits = std::string(name) == "rejected";
    for (int v : {10, 2, 7, 2}) store.add_id(id, f, v);
    EXPECT_EQ(s(store.get_named(id, str(name))), by_digits ? "10 2 7" : "2 7 10") << name;
    EXPECT_EQ(s(store.text(id, f)), s(store.get_named(id, str(name)))) << name;
    EXPECT_EQ(store.get(id, f).size(), 3) << name;
    EXPECT_TRUE(store.has_value(id, f)) << name;
    store.set_named(id, str(name), str("5 3x  y"));
    EXPECT_TRUE(store.get(id, f).contains(3) && store.get(id, f).contains(5)) << name;
    EXPECT_EQ(store.get(id, f).size(), 2) << name;
    EXPECT_EQ(s(store.get_named(id, str(name))), "5 3x  y") << name;
    store.add_id(id, f, 4);   // the typed write ends the spelling
    EXPECT_EQ(s(store.get_named(id, str(name))), "3 4 5") << name;
    store.set_empty(id, f);
    EXPECT_FALSE(store.has_value(id, f)) << name;
    EXPECT_TRUE(store.has_cell(id, f)) << name;
    EXPECT_EQ(s(store.get_named(id, str(name))), "") << name;
    store.set_named(id, str(name), str("8"));
    EXPECT_EQ(s(store.get_named(id, str(name))), "8") << name;
    store.clear_cell(id, f);
    EXPECT_FALSE(store.has_cell(id, f)) << name;
    EXPECT_TRUE(store.get(id, f).empty()) << name;
}

TEST(call_records, every_name_reads_and_writes_its_typed_field) {
    int call = cobjs.new_row(), leg = legs.new_row();
#define QUILM_EDGE_COBJ(field, text, type, indexed) named_edge(cobjs, call, cobj_col::field, text);
#define QUILM_EDGE_LEG(field, text, type, indexed) named_edge(legs, leg, leg_col::field, text);
    QUILM_CALL_OBJECT_COLUMNS(QUILM_EDGE_COBJ)
    QUILM_CALL_OBJECT_CELLS(QUILM_EDGE_COBJ)
    QUILM_CALL_LEG_COLUMNS(QUILM_EDGE_LEG)
    QUILM_CALL_LEG_CELLS(QUILM_EDGE_LEG)
#undef QUILM_EDGE_COBJ
#undef QUILM_EDGE_LEG
    cobjs.delete_row(call);
    legs.delete_row(leg);
}

// A query for 0 finds a field written 0, not one never written or written
// empty, as the text "0" never equalled the empty text; indexed or not.
TEST(call_records, a_query_for_zero_finds_only_a_written_zero) {
    int never = legs.new_row(), blank = legs.new_row(), zero = legs.new_row(), other = legs.new_row();
    legs.set_empty(blank, leg_col::account);
    legs.set_empty(blank, leg_col::member_group);
    legs.set(zero, leg_col::account, 0);
    legs.set(zero, leg_col::member_group, 0);
    legs.set(other, leg_col::account, 5);
    legs.set(other, leg_col::member_group, 5);
    EXPECT_EQ(s(legs.find_all(leg_col::account, 0).to_text()), std::to_string(zero));     // indexed
    EXPECT_EQ(s(legs.find_all(leg_col::member_group, 0).to_text()), std::to_string(zero));   // scanned
    EXPECT_EQ(legs.count(leg_col::account, 0), 1);
    EXPECT_EQ(legs.find(leg_col::account, 0), zero);
    EXPECT_EQ(legs.find_last(leg_col::member_group, 0), zero);
    EXPECT_EQ(legs.count(leg_col::account, 5), 1);
    for (int id : {never, blank, zero, other}) legs.delete_row(id);
}

}  // namespace

}  // namespace call_records_test
