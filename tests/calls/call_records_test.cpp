#include "calls/call_records.h"
#include "config/catalogue_columns.h"
#include <gtest/gtest.h>
#include <map>
#include <string>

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
        {"domain", cobj_number::domain}, {"if", cobj_number::if_},   {"i8", cobj_number::i8},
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
    cobjs.set(call, cobj_col::i8, str("8"));
    EXPECT_EQ(s(cobjs.get_named(call, str("i8"))), "8");
    EXPECT_EQ(cobjs.find_named(str("x-script-note"), str("v-x-script-note")), call);
    EXPECT_EQ(cobjs.find_named(str("domain"), str("v-domain")), call);
    cobjs.clear_cell_named(call, str("x-script-note"));
    EXPECT_FALSE(cobjs.has_cell_named(call, str("x-script-note")));
    EXPECT_EQ(legs.column_named(str("ext")), leg_number::ext);
    EXPECT_EQ(legs.column_named(str("i1")), -1);
    cobjs.delete_row(call);
}

// A row reads back as the cells written: the indexed ones exist, empty,
// from the start; a cleared plain cell goes, a cleared indexed one stays.
TEST(call_records, a_row_holds_the_cells_written) {
    int call = cobjs.new_row();
    cobjs.set(call, cobj_col::from, str("sip:100@a"));
    cobjs.set(call, cobj_col::i1, str());
    cobjs.set_named(call, str("x-note"), str("n"));
    cobjs.set(call, cobj_col::iu, 7);
    cobjs.clear_cell(call, cobj_col::iu);
    std::map<str, str> row;
    cobjs.get_row(call, row);
    std::string keys;
    for (const auto& [k, v] : row) keys += s(k) + "=" + s(v) + ";";
    EXPECT_EQ(keys,
              "cdrid=;domain=;from=sip:100@a;i1=;i4=;ia=;id=;il=;is=;iu=;leg=;nolog=;outbound=;priority=;type=;"
              "x-note=n;");
    cobjs.clear_cell(call, cobj_col::from);
    EXPECT_FALSE(cobjs.has_cell(call, cobj_col::from));
    EXPECT_TRUE(cobjs.has_cell(call, cobj_col::iu));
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
    legs.set(a, leg_col::ext, 5);
    legs.set_named(a, str("x"), str("5"));
    EXPECT_EQ(legs.get(a, leg_col::ext), 0);
    EXPECT_EQ(legs.find(leg_col::ext, 5), 0);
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
        legs.set(ids[i], leg_col::ext, exts[i]);
        if (*states[i]) legs.set(ids[i], leg_col::state, str(states[i]));
        if (*states[i]) legs.set(ids[i], leg_col::prevstate, str(states[i]));
    }
    EXPECT_EQ(legs.count(leg_col::ext, 10), 3);
    EXPECT_EQ(legs.find(leg_col::ext, 10, leg_col::state, str("ringing")), ids[0]);
    EXPECT_EQ(legs.find(leg_col::ext, 10, leg_col::prevstate, str("ringing")), ids[0]);
    EXPECT_EQ(legs.find_last(leg_col::ext, 10), ids[3]);
    EXPECT_EQ(legs.find_last(leg_col::prevstate, str("ringing")), ids[1]);
    EXPECT_EQ(legs.find_all(leg_col::state, str()).size(), 1u);
    EXPECT_EQ(legs.find_all(leg_col::prevstate, str()).size(), 1u);
    EXPECT_EQ(legs.count(leg_col::ext, 10, leg_col::prevstate, str("connected")), 1);
    legs.set(ids[0], leg_col::ext, 12);
    EXPECT_EQ(legs.count(leg_col::ext, 10), 2);
    legs.delete_where(leg_col::ext, 10);
    EXPECT_EQ(legs.size(), 2);
    legs.clear();
}

// An application state that keeps "i3" and "i5": read and written by name
// through it, the other working cells from the record.
struct test_state {
    explicit test_state(const call_object& r) : code(r.i3), count(r.i5) {}
    static const call_app_state_kind kind;
    str code, count;
};
bool test_cell(const void* state, const call_object& r, int n, str& out) {
    const test_state& t = *static_cast<const test_state*>(state);
    const str* kept = n == 3 ? &t.code : n == 5 ? &t.count : nullptr;
    if (!kept || kept->equals(n == 3 ? r.i3 : r.i5)) return false;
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
    cobjs.set(call, cobj_col::type, str("hunt"));
    cobjs.set(call, cobj_col::i3, str("old"));
    cobjs.set(call, cobj_col::i1, str("one"));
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
    cobjs.set(call, cobj_col::type, str("attendant"));
    EXPECT_EQ(r.app.kind(), nullptr);
    EXPECT_EQ(s(cobjs.get(call, cobj_col::i3)), "set");
    EXPECT_EQ(s(cobjs.get(call, cobj_col::i5)), "3");
    // A state held by an event outlives the call object.
    call_app_ref<test_state> held = call_app_state_of<test_state>(r);
    cobjs.delete_row(call);
    EXPECT_EQ(s(held->count), "3");
}

}  // namespace
