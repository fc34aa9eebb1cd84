// An account's own address book over REST: the merged pages, one entry by id
// or number, categories, create-or-merge by number, moves between the own and
// the shared book, deletes, read-only hotel rooms and broken bodies.
#include "config/adrbook_list.h"
#include "config/columns/adrbook.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/groups.h"
#include "rest/adrbook_view.h"
#include "rest/user_adrbook.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace user_adrbook_test {

namespace {

// Fixture with the accounts 100 and 101 in one tenant; the requests come from 100, and 101
// supplies entries that it must not see. include_local is switched off, and the address book cache
// is emptied before and after a test because entries are written straight to the table.
class user_adrbook_test : public rest_test {
protected:
    int t = 0, a = 0, b = 0;
    void SetUp() override {
        rest_test::SetUp();
        adrbook_cache_clear();
        adrbook_view_start();
        t = tenant("a.test");
        a = account(t, "100");
        b = account(t, "101");
        domains::rows.set(t, domains::include_local, str("false"), true, false);
    }
    void TearDown() override {
        adrbook_cache_clear();
        // Both hooks are reset before the base class tears down, so whatever was provided during
        // the test does not outlast it.
        adrbook_cache_invalidate.provide(nullptr);
        adrbook_cache_invalidate_domain.provide(nullptr);
        rest_test::TearDown();
    }
    // The user cell decides which book an entry is in: user 0 leaves it empty and makes a shared
    // entry, an account id makes a personal one.
    int entry(const char* first, int user = 0, const char* number = "", const char* category = "") {
        int row = adrbook::rows.new_row(false);
        adrbook::rows.set(row, adrbook::domain, str(t), false, false);
        if (user) adrbook::rows.set(row, adrbook::user, str(user), false, false);
        adrbook::rows.set(row, adrbook::first, str(first), false, false);
        adrbook::rows.set(row, adrbook::number, str(number), false, false);
        adrbook::rows.set(row, adrbook::category, str(category), true, false);
        return row;
    }
    // The right hangs on two rows: a group that lists the member by account name as JSON,
    // {"specific":["100"]}, and a permission whose ref is that group. The scope is JSON as well,
    // hence the quotes inside it. The group cache is rebuilt last, once both rows are there to be
    // read.
    void grant_adrbook(int member) {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(t), false, false);
        groups::rows.set(g, groups::members, t_(std::string("{\"specific\":[\"") + s(account_name(member)) + "\"]}"), true,
                   false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str("adrbook"), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
        group_cache_rebuild(t);
    }
    static str t_(const std::string& text) { return str(text.data(), int(text.size())); }
    // Skips the nine characters of {"total": and reads digits up to the first other character, so
    // "total" has to be the first member of the page.
    static int total(const std::string& json) { return std::stoi(json.substr(9)); }
};

TEST_F(user_adrbook_test, reads) {
    // Shared and Own carry the same number on purpose, so that the lookup by number has to choose.
    int shared = entry("Shared", 0, "+4930123", "zeta");
    int own = entry("Own", a, "+4930123", "alpha");
    int theirs = entry("Theirs", b);
    adrbook::rows.set(entry("Black", 0), adrbook::type, str("black"), true, false);
    EXPECT_EQ(get("/rest/user/100@a.test/adrbook").reason, "Permission denied");
    sign_in(session_level_user, a, t);
    // When "categories" is given the id is ignored. The categories of the own and the shared
    // entries come in one list.
    EXPECT_EQ(get("/rest/user/self/adrbook?categories=1&id=1").body, "[\"alpha\",\"\",\"zeta\"]");
    // The id wins over the number, which would match nothing here.
    rest_response r = get("/rest/user/self/adrbook?id=" + std::to_string(own) + "&number=x");
    EXPECT_NE(r.body.find("\"first\":\"Own\""), std::string::npos);
    EXPECT_NE(r.body.find("\"write\":true"), std::string::npos);
    // An entry of another account is answered as not there, rather than as forbidden.
    EXPECT_EQ(get("/rest/user/self/adrbook?id=" + std::to_string(theirs)).status, 404);
    // %2B stands for the plus sign, which a query could otherwise turn into a space. Of the two
    // entries with this number the own one is returned.
    EXPECT_NE(get("/rest/user/self/adrbook?number=%2B4930123").body.find("\"first\":\"Own\""), std::string::npos);
    std::string page = get("/rest/user/self/adrbook").body;
    EXPECT_EQ(total(page), 3);   // the black-list entry counts, hidden
    EXPECT_EQ(page.find("Black"), std::string::npos);
    // A preference without shared entries hides them by id too.
    extensions::rows.set(type_row(a), extensions::adrbook_pref, str("personal"), true, false);
    EXPECT_EQ(get("/rest/user/self/adrbook?id=" + std::to_string(shared)).status, 404);
    EXPECT_EQ(call("PUT", "/rest/user/self/adrbook", "{}").status, 404);
}

// Each member a POST takes lands in the cell its name named before the
// members were paired with columns: read back here by the column's text.
TEST_F(user_adrbook_test, every_member_writes_the_cell_of_its_name) {
    sign_in(session_level_user, a, t);
    // Names the member sent, the column read back, the value and what the cell must hold. A number
    // member fills two cells: "030 1" is stored as 0301 for matching, while the display column
    // keeps the text as typed. "last" is another name for the column "name".
    struct row {
        const char* member;
        const char* column;
        const char* value;
        const char* stored;
    } rows[] = {
        {"number", "number", "030 1", "0301"},       {"number", "display_number", "030 2", "030 2"},
        {"mobile", "mobile", "0170 3", "01703"},     {"mobile", "display_mobile", "0170 4", "0170 4"},
        {"fax", "fax", "030 5", "0305"},             {"fax", "display_fax", "030 6", "030 6"},
        {"first", "first", "Pat", "Pat"},            {"name", "name", "Lee", "Lee"},
        {"last", "name", "Kim", "Kim"},              {"company", "company", "Acme", "Acme"},
        {"category", "category", "work", "work"},    {"email", "email", "p@a.test", "p@a.test"},
        {"melody", "melody", "bell", "bell"},        {"position", "position", "CEO", "CEO"},
        {"speed", "speed", "12", "12"},              {"type", "type", "white", "white"},
        {"display_number", "display_number", "D1", "D1"}, {"display_mobile", "display_mobile", "D2", "D2"},
        {"display_fax", "display_fax", "D3", "D3"},  {"cmc", "cmc", "77", "77"},
        {"tag", "tag", "vip", "vip"},                {"comment", "comment", "note", "note"},
        {"expires", "expires", "2030", "2030"},      {"agent", "agent", "101", "101"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.member);
        rest_response answer =
            post("/rest/user/self/adrbook", std::string("{\"") + r.member + "\":\"" + r.value + "\"}");
        ASSERT_EQ(answer.status, 200);
        int entry = std::stoi(answer.body);
        EXPECT_EQ(s(adrbook::rows.get(entry, column_named(adrbook::rows, str(r.column)))), r.stored) << r.column;
        // Without the entry of this round the next one starts afresh, so what it reads can come
        // only from its own member.
        adrbook::rows.delete_row(entry);
    }
}

TEST_F(user_adrbook_test, writes_moves_and_deletes) {
    sign_in(session_level_user, a, t);
    // "dnc" only as a literal: as text it refuses the body, which makes nothing.
    int rows_before = int(adrbook::rows.size());
    EXPECT_EQ(post("/rest/user/self/adrbook", "{\"number\":\"030 555\",\"dnc\":\"true\"}").body,
              "{\"error\":\"wrong_type\",\"field\":\"dnc\"}");
    EXPECT_EQ(int(adrbook::rows.size()), rows_before);
    // Sends competing members: "last" wins over "name", and the explicit display_number wins over
    // the text that "number" would put there.
    rest_response r = post("/rest/user/self/adrbook",
                        "{\"number\":\"030 555\",\"first\":\"Pat\",\"name\":\"N\",\"last\":\"L\","
                        "\"display_number\":\"(030) 555\",\"group\":true}");
    ASSERT_EQ(r.status, 200);
    int row = std::stoi(r.body);
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::user)), std::to_string(a));   // "group" without the right: personal
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::number)), "030555");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::display_number)), "(030) 555");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::name)), "L");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::dnc)), "");
    // The same number merges into that entry.
    EXPECT_EQ(post("/rest/user/self/adrbook", "{\"number\":\"030-555\",\"comment\":\"again\"}").body,
              std::to_string(row));
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::comment)), "again");
    // Broken bodies: 400, nothing written.
    int rows = int(adrbook::rows.all_ids().size());
    EXPECT_EQ(post("/rest/user/self/adrbook", "{\"first\":\"Cut\"").status, 400);
    EXPECT_EQ(int(adrbook::rows.all_ids().size()), rows);
    int shared = entry("Shared");
    // Without the right a shared entry can be seen but not changed: POST gives 403, DELETE 404.
    EXPECT_EQ(post("/rest/user/self/adrbook?id=" + std::to_string(shared), "{\"first\":\"Mine\"}").status, 403);
    EXPECT_EQ(call("DELETE", "/rest/user/self/adrbook?id=" + std::to_string(shared)).status, 404);

    // With "adrbook": own entries become shared and shared ones own.
    grant_adrbook(a);
    post("/rest/user/self/adrbook?id=" + std::to_string(row), "{\"group\":true}");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::user)), "");
    // A body without "group" counts as not shared: even an empty object moves the entry into the
    // caller's own book by filling its user cell.
    post("/rest/user/self/adrbook?id=" + std::to_string(shared), "{}");
    EXPECT_EQ(s(adrbook::rows.get(shared, adrbook::user)), std::to_string(a));
    // The entry is shared by now, so this deletion rests on the right granted above; without it
    // the same call on a shared entry gave 404.
    EXPECT_EQ(call("DELETE", "/rest/user/self/adrbook?id=" + std::to_string(row)).body, "true");
    EXPECT_FALSE(adrbook::rows.exists(row));

    // A hotel room reads but does not change.
    extensions::rows.set(type_row(a), extensions::euse, str("hotel"), true, false);
    EXPECT_EQ(get("/rest/user/self/adrbook").status, 200);
    EXPECT_EQ(post("/rest/user/self/adrbook", "{\"first\":\"Guest\"}").status, 404);
    // The entry is the account's own and the right is still granted, but being a hotel room comes
    // first.
    EXPECT_EQ(call("DELETE", "/rest/user/self/adrbook?id=" + std::to_string(shared)).status, 404);
}

}  // namespace

}  // namespace user_adrbook_test
