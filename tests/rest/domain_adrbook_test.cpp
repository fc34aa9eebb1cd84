// The tenant's shared address book over REST: who may use it, categories,
// pages and searches, saves that keep what they leave out, speed codes,
// deletes, the column editor, and broken bodies that must leave the book as
// it was.
#include "config/adrbook_list.h"
#include "config/columns/adrbook.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/groups.h"
#include "rest/domain_adrbook.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace domain_adrbook_test {

namespace {

// Counts calls of the hook that the fixture installs through adrbook_cache_invalidate_domain. It
// sits at namespace level because count_drop is a plain function with no fixture to reach into.
// The tenant id handed to the hook is ignored, so the count covers drops for whichever tenant.
int tenant_drops = 0;
void count_drop(int) { tenant_drops++; }

class domain_adrbook_test : public rest_test {
protected:
    int t = 0, a = 0, b = 0;
    // The base fixture comes first, since the tenant and accounts are made on top of it. The
    // counter is zeroed and the hook provided last, so a test body starts from 0 drops whatever
    // ran before it.
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        a = account(t, "100");
        b = account(t, "101");
        tenant_drops = 0;
        adrbook_cache_invalidate_domain.provide(count_drop);
    }
    // The hook goes before the base fixture tears down, so count_drop is not left installed for
    // the next test class in the same binary.
    void TearDown() override {
        adrbook_cache_invalidate_domain.provide(nullptr);
        rest_test::TearDown();
    }
    // Writes the entry straight to the table, past the REST handlers, and returns its row. With
    // user 0 the user cell stays unset, which makes the entry a shared one; an account id there
    // makes it that account's personal entry. These direct writes do not count as drops: a test
    // that calls this first still expects exactly one drop after its first save.
    int entry(const char* first, const char* last, int user = 0, const char* category = "") {
        int row = adrbook::rows.new_row(false);
        adrbook::rows.set(row, adrbook::domain, str(t), false, false);
        if (user) adrbook::rows.set(row, adrbook::user, str(user), false, false);
        adrbook::rows.set(row, adrbook::first, str(first), false, false);
        adrbook::rows.set(row, adrbook::name, str(last), false, false);
        adrbook::rows.set(row, adrbook::category, str(category), true, false);
        return row;
    }
    void as_admin() { sign_in(session_level_tenant, admin("ann", t, "Tq7#mZ2!vR9@kL4$"), t); }
    // Keeps the order of the reply, so a comparison with a list of rows checks sorting as well as
    // content.
    static std::vector<int> ids(const std::string& body) {
        std::vector<int> out;
        json_value v = json_value::from_text(str(body.data(), int(body.size())));
        for (const json_value& item : v.array_items()) out.push_back(item.get_int(str("id")));
        return out;
    }
    // Saves with nothing but the row and "first", so that whatever else changes in the book
    // afterwards was changed by leaving it out. The row id travels as a JSON string.
    void put_first(int row) {
        EXPECT_EQ(call("PUT", "/rest/domain/a.test/adrbook",
                       "{\"adrbook\":\"" + std::to_string(row) + "\",\"first\":\"Only\"}").body,
                  "true");
    }
    // Takes the whole table as text, personal entries included, for a before and after comparison.
    // The cells pass through a std::map, so they come out in key order and equal content gives
    // equal text. A new row would show up as an extra line.
    static std::string book() {
        std::string out;
        for (int row : adrbook::rows.all_ids()) {
            std::map<str, str> cells;
            adrbook::rows.get_row(row, cells);
            out += std::to_string(row);
            for (const auto& [k, v] : cells) out += "|" + s(v);
            out += "\n";
        }
        return out;
    }
};

// Three shared entries and one personal one are set up. Each list below must leave out the
// personal entry, along with its category "private".
TEST_F(domain_adrbook_test, lists_categories_and_callers) {
    int e1 = entry("Bob", "Smith", 0, "vip");
    int e2 = entry("alice", "Jones");
    int e3 = entry("Bob", "Smith");
    entry("Own", "Entry", a, "private");
    // Nobody has signed in yet at this point.
    EXPECT_EQ(get("/rest/domain/a.test/adrbook").status, 403);
    as_admin();
    // The categories come back once each: e2 and e3 share the empty one, e1 brings "vip". The page
    // parameter has no effect on this form of the request.
    EXPECT_EQ(get("/rest/domain/a.test/adrbook?categories=1&page=3").body, "[\"\",\"vip\"]");
    // The two Bob Smiths tie on their names and stay in the order they were created, e1 before e3.
    EXPECT_EQ(ids(get("/rest/domain/a.test/adrbook").body), (std::vector<int>{e1, e3, e2}));   // upper case first
    // Page 0 is read as page 1 here, not as an empty page.
    EXPECT_EQ(get("/rest/domain/a.test/adrbook?page=0&length=2").body,
              get("/rest/domain/a.test/adrbook?page=1&length=2").body);
    // Three entries at two to a page leave only the third in sort order, e2, for page 2.
    EXPECT_EQ(ids(get("/rest/domain/a.test/adrbook?page=2&length=2").body), std::vector<int>{e2});
    // The stored name is "Jones", so the search has to ignore case.
    EXPECT_EQ(ids(get("/rest/domain/a.test/adrbook?search=JONES").body), std::vector<int>{e2});

    // An extension with "adrbook" may use the book but not the column editor.
    sign_in(session_level_user, b, t);
    // Being an account of the tenant is not enough; the same request succeeds further down once
    // the permission is in place.
    EXPECT_EQ(get("/rest/domain/a.test/adrbook").status, 403);
    // The right takes two rows: a group that lists the member by account number, 101, and a
    // permission row that points back to the group through ref.
    int g = groups::rows.new_row(false);
    groups::rows.set(g, groups::domain, str(t), false, false);
    groups::rows.set(g, groups::members, str("{\"specific\":[\"101\"]}"), true, false);
    int p = group_permissions::rows.new_row(false);
    group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
    group_permissions::rows.set(p, group_permissions::name, str("adrbook"), false, false);
    group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
    // The group rows were written straight to the tables, so the cache is rebuilt before a request
    // relies on them.
    group_cache_rebuild(t);
    EXPECT_EQ(get("/rest/domain/a.test/adrbook").status, 200);
    // Entry e1 exists, so the 403 comes from the missing right and not from a failed lookup.
    EXPECT_EQ(get("/rest/domain/a.test/edit_adrbook/" + std::to_string(e1)).status, 403);
}

TEST_F(domain_adrbook_test, writes_and_broken_bodies) {
    int personal = entry("Own", "Entry", a);
    // Gives speed code 5 to a personal entry first, so that the shared save below has a holder to
    // take it from.
    adrbook::rows.set(personal, adrbook::speed, str("5"), true, false);
    as_admin();
    // "adrbook" is a bare number here, while the other saves send the row as a string. The post
    // still creates an entry, which the search below finds.
    rest_response r = post("/rest/domain/a.test/adrbook",
                        "{\"number\":\"+1 (555) 010-0001\",\"first\":\"Pat\",\"last\":\"Lee\",\"speed\":\"5\","
                        "\"dnc\":true,\"adrbook\":7}");
    EXPECT_EQ(r.body, "true");
    // %2B is an encoded plus sign; a bare plus in a query commonly stands for a space. This search
    // hits the normalised number, the next one the spaced form "+1 (555) 010" as it was typed.
    std::vector<int> listed = ids(get("/rest/domain/a.test/adrbook?search=%2B15550100001").body);
    ASSERT_EQ(listed.size(), 1u);
    int row = listed[0];
    EXPECT_EQ(ids(get("/rest/domain/a.test/adrbook?search=%2B1%20(555)%20010").body), listed);
    EXPECT_EQ(s(adrbook::rows.get(personal, adrbook::speed)), "");   // a shared code takes it away
    // One save gives one drop, although it touched two rows: the new entry and the one that lost
    // its code.
    EXPECT_EQ(tenant_drops, 1);
    // A save with only "first" leaves every other field as stored, and a
    // speed code left out takes no code from another entry; an explicit empty
    // value or false clears.
    adrbook::rows.set(row, adrbook::tag, str("t1"), true, false);
    // Both entries now hold code 5, so a save that handled the missing "speed" as if it had been
    // sent would show in one of them.
    adrbook::rows.set(personal, adrbook::speed, str("5"), true, false);
    put_first(row);
    // Each line names a row, a column by its text name and the value it must still hold. Only
    // "first" differs from what was stored before the save.
    struct kept {
        int row;
        const char* column;
        const char* value;
    } stays[] = {{row, "first", "Only"},     {row, "name", "Lee"},       {row, "number", "+15550100001"},
                 {row, "display_number", "+1 (555) 010-0001"},           {row, "dnc", "true"},
                 {row, "speed", "5"},        {row, "tag", "t1"},         {personal, "speed", "5"}};
    for (const kept& k : stays)
        EXPECT_EQ(s(adrbook::rows.get(k.row, column_named(adrbook::rows, str(k.column)))), k.value) << k.column;
    // Clearing the number empties the display form with it. "dnc" set to false is stored as the
    // text "false", not as an empty cell, while "first" and "speed" are left out and stay.
    EXPECT_EQ(call("PUT", "/rest/domain/a.test/adrbook",
                   "{\"adrbook\":\"" + std::to_string(row) + "\",\"number\":\"\",\"dnc\":false,\"last\":\"\"}")
                  .body,
              "true");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::number)), "");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::display_number)), "");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::dnc)), "false");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::name)), "");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::first)), "Only");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::speed)), "5");

    // Broken bodies: 400, the book byte-identical, no view dropped.
    std::string before = book();
    int drops = tenant_drops;
    // The three bodies are an object cut off before its brace, valid JSON that is no object, and
    // plain text. Both the book and the column editor must refuse each of them.
    for (const char* body : {"{\"first\":\"X\"", "[1]", "nonsense"}) {
        EXPECT_EQ(post("/rest/domain/a.test/adrbook", body).status, 400) << body;
        EXPECT_EQ(post("/rest/domain/a.test/edit_adrbook/" + std::to_string(row), body).status, 400) << body;
    }
    EXPECT_EQ(book(), before);
    EXPECT_EQ(tenant_drops, drops);

    // The column editor: display form first, then the normalised number; dnc
    // only as a literal; a member of another type refuses the whole body.
    EXPECT_EQ(post("/rest/domain/a.test/edit_adrbook/" + std::to_string(row), "{\"number\":\"1\",\"dnc\":\"true\"}").body,
              "{\"error\":\"wrong_type\",\"field\":\"dnc\"}");
    EXPECT_EQ(post("/rest/domain/a.test/edit_adrbook/" + std::to_string(row), "{\"number\":\"1\",\"speed\":9}").body,
              "{\"error\":\"wrong_type\",\"field\":\"speed\"}");
    // The number wins over the display form sent with it: "030 12" replaces "x" and is stored
    // without its space as 03012. The "user" member is ignored, so the editor cannot turn a shared
    // entry into a personal one.
    post("/rest/domain/a.test/edit_adrbook/" + std::to_string(row),
         "{\"display_number\":\"x\",\"number\":\"030 12\",\"dnc\":false,\"user\":\"5\"}");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::display_number)), "030 12");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::number)), "03012");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::dnc)), "false");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::user)), "");
    // Unlike the list of the book, the editor does show a personal entry, with its owner's id as a
    // string.
    rest_response shown = get("/rest/domain/a.test/edit_adrbook/" + std::to_string(personal));
    EXPECT_NE(shown.body.find("\"user\":\"" + std::to_string(a) + "\""), std::string::npos);
    EXPECT_EQ(get("/rest/domain/a.test/edit_adrbook/99999").status, 404);

    // DELETE on the book removes the shared entries only.
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/adrbook").body, "true");
    EXPECT_FALSE(adrbook::rows.exists(row));
    EXPECT_TRUE(adrbook::rows.exists(personal));
    // Addressed by its row in the editor, a personal entry can be deleted, which the DELETE on the
    // book above did not do.
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/edit_adrbook/" + std::to_string(personal)).body, "true");
    EXPECT_FALSE(adrbook::rows.exists(personal));
}

// The caller is account 101, allowed to use the book, and the entry belongs to account 100. Naming
// that entry's row in a save answers "true" and yet must change nothing.
TEST_F(domain_adrbook_test, holders_leave_personal_entries_alone) {
    int personal = entry("Own", "Entry", a);
    // Puts one more filled cell into the entry, so that a save which cleared it would show in the
    // snapshot.
    adrbook::rows.set(personal, adrbook::type, str("black"), true, false);
    int g = groups::rows.new_row(false);
    groups::rows.set(g, groups::domain, str(t), false, false);
    groups::rows.set(g, groups::members, str("{\"specific\":[\"101\"]}"), true, false);
    int p = group_permissions::rows.new_row(false);
    group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
    group_permissions::rows.set(p, group_permissions::name, str("adrbook"), false, false);
    group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
    group_cache_rebuild(t);
    sign_in(session_level_user, b, t);
    std::string before = book();
    EXPECT_EQ(post("/rest/domain/a.test/adrbook", "{\"adrbook\":\"" + std::to_string(personal) + "\"}").body, "true");
    // Equal snapshots rule out both an altered personal entry and a new row created in its place.
    EXPECT_EQ(book(), before);
}

}  // namespace

}  // namespace domain_adrbook_test
