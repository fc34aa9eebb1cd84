/*
 * Checks the translation between table rows and BSON documents in both directions. Cells go
 * through row_document_fields, which returns the fields and sets the document id; the way back is
 * row_document_field_map, which makes cells of a document, and then row_document_read, which turns
 * them into local values in place. References travel as account names or object ids because row
 * numbers mean something on this side alone. The fixture supplies one tenant and makes accounts,
 * and a test gives a row an object id where it wants the row to be referable.
 */
#include "integrations/rootdb/row_document.h"
#include "clients/bson.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>

namespace row_document_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
// Twelve equal bytes, the size of a BSON ObjectId; a different letter makes a different id.
str oid(char c) { return str(c, 12); }

class row_document_test : public loaded_dir_test {
protected:
    int tenant = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        tenant = account_rows::add_tenant("doc.test");
    }
    // Makes the extensions row first, because the users row has to name it. Returns the users
    // row's id and hands out the extensions row's id through row when asked.
    int account(const char* name, int* row = nullptr) {
        int r = extensions::rows.new_row(false);
        if (row) *row = r;
        return account_rows::add_account(tenant, "extensions", r, {name});
    }
    // The fields as a map of name to (type, value).
    static bson_map fields_of(const str& fields) {
        // row_document_fields gives bare elements, so they are wrapped into a whole document
        // before parsing.
        bson_map m;
        bson_parse(bson_document(fields), m);
        return m;
    }
};

// A reference is written as a sign and the account's name, and a bare id counts as plus. Text that
// is no account gets an x in front, so +4930 becomes "x +4930" and is not mistaken for a signed
// name on the way back. Reading yields the id without the plus but keeps the minus, and gives an
// empty cell for an unknown form such as zz.
TEST_F(row_document_test, account_references_and_lists_go_by_name) {
    int a5 = account("105"), a7 = account("107"), a9 = account("109");
    int a12 = account("100");
    struct {
        std::string cell, written;
    } refs[] = {{"-" + std::to_string(a12), "- 100"}, {std::to_string(a12), "+ 100"}, {"+4930", "x +4930"}, {"", ""}};
    for (auto& c : refs) EXPECT_EQ(s(encode_account_reference(str(c.cell.c_str()))), c.written) << c.cell;
    struct {
        const char* text;
        std::string back;
    } backs[] = {{"x +4930", "+4930"}, {"zz", ""}, {"", ""},
                 {"+ 100@doc.test", std::to_string(a12)}, {"- 100@doc.test", "-" + std::to_string(a12)}};
    for (auto& c : backs) EXPECT_EQ(s(decode_account_reference(str(c.text))), c.back) << c.text;

    std::string list = std::to_string(a5) + " " + std::to_string(a7) + " " + std::to_string(a9);
    // Entries that can't be resolved are dropped without leaving a gap: the deleted 107 on the way
    // out, the unknown name on the way in.
    users::rows.delete_row(a7);
    EXPECT_EQ(s(account_ids_to_names(str(list.c_str()))), "105 109");
    EXPECT_EQ(s(account_names_to_ids(tenant, str("105 nobody 109"))), std::to_string(a5) + " " + std::to_string(a9));
    EXPECT_EQ(s(account_ids_to_names(str())), "");
}

// The type numbers are BSON's: 1 double, 2 string, 4 array, 7 ObjectId, 10 null. An empty time
// becomes null, whereas an empty id list stays an array with no members.
TEST_F(row_document_test, cdr_times_are_doubles_or_nulls_and_ids_become_arrays) {
    int u3 = account("103"), u8 = account("108");
    users::rows.set_object_id(u8, oid('h'));
    cell_map cells = {{str("d"), str(tenant)},
                      {str("t0"), str("12.5")},
                      {str("t1"), str()},
                      {str("u"), str((std::to_string(u3) + " " + std::to_string(u8)).c_str())},
                      {str("tr"), str()},
                      {str("f"), str("x")}};
    str document_id;
    bson_map m = fields_of(row_document_fields(str("cdr"), tenant, 1, cells, oid('c'), document_id));
    EXPECT_EQ(s(document_id), s(oid('c')));
    EXPECT_EQ(m.count(str("d")), 0u);
    EXPECT_EQ(m[str("t0")].type, 1);
    EXPECT_EQ(m[str("t1")].type, 10);
    EXPECT_EQ(m[str("f")].type, 2);
    bson_map u, tr;
    bson_parse_member(m, str("u"), u);
    bson_parse_member(m, str("tr"), tr);
    // Account 103 has no object id and is left out. Array keys count what is written, so 108,
    // second in the cell, is found under "0".
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[str("0")].type, 7);
    EXPECT_EQ(s(u[str("0")].value), s(oid('h')));
    EXPECT_TRUE(tr.empty());
    EXPECT_EQ(m[str("tr")].type, 4);
}

TEST_F(row_document_test, references_become_object_ids_or_nulls_and_come_back) {
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set_object_id(trunk, oid('t'));
    int owner = account("120");
    cell_map cells = {{str("domain"), str(tenant)}, {str("user"), str(owner)}, {str("trunk"), str(trunk)},
                      {str("name"), str("a")}};
    str document_id;
    str fields = row_document_fields(str("user_alias"), tenant, 1, cells, oid('a'), document_id);
    bson_map m = fields_of(fields);
    EXPECT_EQ(m[str("trunk")].type, 7);
    EXPECT_EQ(m[str("user")].type, 10);   // the account's users row has no object id
    EXPECT_EQ(m.count(str("domain")), 0u);
    // References first, each group in name order.
    EXPECT_LT(s(fields).find("trunk"), s(fields).find("name"));

    // The extra double is appended before wrapping and gets no cell. The document has no domain,
    // so the 9 below comes from the tenant argument.
    cell_map back = row_document_field_map(bson_document(fields + bson_double(str("x"), 1)));
    EXPECT_EQ(back.count(str("x")), 0u);
    row_document_read(str("user_alias"), 9, back);
    EXPECT_EQ(s(back[str("trunk")]), std::to_string(trunk));
    EXPECT_EQ(s(back[str("user")]), "");
    EXPECT_EQ(s(back[str("domain")]), "9");
    EXPECT_EQ(s(back[str("name")]), "a");
}

// Either row yields the merged document: the users row brings in access_level from the extensions
// row, and the extensions row takes the comment and the object id from users, although it is
// passed an empty id. The cells that tie the two rows together (domain, type, id) are not written.
TEST_F(row_document_test, an_account_is_one_document_for_users_and_its_type_row) {
    int row = 0;
    int user = account("130", &row);
    users::rows.set_object_id(user, oid('u'));
    users::rows.set(user, column{"comment", 7, -1}, str("from-users"), false, false);
    extensions::rows.set(row, column{"access_level", 12, -1}, str("3"), false, false);
    cell_map user_cells, ext_cells;
    users::rows.get_row(user, user_cells);
    extensions::rows.get_row(row, ext_cells);
    // A cell named like a users cell: the users value is the one written.
    ext_cells[str("comment")] = str("from-extension");
    str id_a, id_b;
    bson_map a = fields_of(row_document_fields(str("users"), tenant, user, user_cells, oid('u'), id_a));
    bson_map b = fields_of(row_document_fields(str("extensions"), tenant, row, ext_cells, str(), id_b));
    EXPECT_EQ(s(id_a), s(oid('u')));
    EXPECT_EQ(s(id_b), s(oid('u')));
    EXPECT_EQ(s(bson_member_string(b, str("_type"))), "extensions");
    EXPECT_EQ(s(bson_member_string(b, str("comment"))), "from-users");
    EXPECT_EQ(s(bson_member_string(a, str("comment"))), "from-users");
    EXPECT_EQ(s(bson_member_string(a, str("access_level"))), "3");
    EXPECT_EQ(b.count(str("domain")) + b.count(str("type")) + b.count(str("id")), 0u);

    int orphan = extensions::rows.new_row(false);
    cell_map orphan_cells;
    extensions::rows.get_row(orphan, orphan_cells);
    // Starts non-empty to show that the call clears it: without a users row there is no object id
    // to use, but _type is still written and alias is null.
    str orphan_id("x");
    bson_map o = fields_of(row_document_fields(str("extensions"), tenant, orphan, orphan_cells, str(), orphan_id));
    EXPECT_EQ(s(orphan_id), "");
    EXPECT_EQ(s(bson_member_string(o, str("_type"))), "extensions");
    EXPECT_EQ(o[str("alias")].type, 10);

    // Imported twice: two extensions rows, the users row naming the newer.
    cell_map first = row_document_field_map(bson_document(bson_string(str("_type"), str("extensions")) +
                                                          bson_string(str("access_level"), str("e"))));
    // Copied before the first read, because row_document_read changes the map it is given and puts
    // the new extensions row's number into id.
    cell_map second = first;
    row_document_read(str("users"), tenant, first);
    row_document_read(str("users"), tenant, second);
    EXPECT_NE(s(first[str("id")]), s(second[str("id")]));
    EXPECT_GT(second[str("id")].to_int(), first[str("id")].to_int());
    EXPECT_EQ(s(extensions::rows.get(second[str("id")].to_int(), column{"access_level", 12, -1})), "e");
    EXPECT_EQ(s(second[str("type")]), "extensions");
    EXPECT_EQ(s(second[str("domain")]), std::to_string(tenant));
}

// Each cell is written, checked in its stored form and read back to the same text. Image bytes
// become binary (type 5) with one zero byte in front, so 2 bytes turn into 3. A dial plan's trunk
// is "t " and the object id if the row has one; 999, which names no trunk made here, is kept as "o
// 999". The explicit lengths matter, as a C string would end at the first zero byte.
TEST_F(row_document_test, byte_fields_and_trunk_and_chat_forms) {
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set_object_id(trunk, oid('k'));
    struct {
        const char* table;
        const char* column;
        std::string cell;
        int type;
        std::string written;
    } cases[] = {
        {"images", "content", std::string("\x00\x01", 2), 5, std::string("\x00\x00\x01", 3)},
        {"dial_plan_entry", "trunk", std::to_string(trunk), 2, "t " + s(oid('k'))},
        {"dial_plan_entry", "trunk", "999", 2, "o 999"},
        {"chist", "n", "+49", 2, "+49"},
    };
    for (auto& c : cases) {
        cell_map cells = {{str(c.column), str(c.cell.data(), int(c.cell.size()))}};
        str id;
        bson_map m = fields_of(row_document_fields(str(c.table), tenant, 1, cells, str(), id));
        EXPECT_EQ(m[str(c.column)].type, c.type) << c.table;
        str value = c.type == 5 ? bson_member_binary(m, str(c.column)) : bson_member_string(m, str(c.column));
        EXPECT_EQ(s(value), c.written) << c.table;
        cell_map back = row_document_field_map(bson_document(row_document_fields(str(c.table), tenant, 1, cells, str(), id)));
        row_document_read(str(c.table), tenant, back);
        std::string want = c.cell == "999" ? "999" : c.cell;
        EXPECT_EQ(s(back[str(c.column)]), want) << c.table;
    }
}

}  // namespace

}  // namespace row_document_test
