/*
 * Exercises the address book listing and the contact sync against one small installed book. The
 * listing tests pull the row ids out of the returned JSON, so order, paging and filtering can be
 * compared as plain id lists. The sync test writes an entry twice, reads the row back and records
 * for which accounts the cached book is dropped.
 */
#include "account_fixture.h"
#include "config/adrbook_list.h"
#include "config/columns/adrbook.h"
#include "core/str.h"
#include "storage/table.h"
#include <climits>
#include <string>
#include <vector>

namespace adrbook_list_test {

using account_test::s;
using account_test::t;

namespace {

// Tenant 1's shared book: 1 Bob Smith (dnc), 2 alice Jones (email smith...),
// 3 an entry without names, 4 Bob Smith again, 5 Carl Raw whose raw mobile
// differs from its shown one; entry 6 is extension 7's own, entry 7 another
// tenant's shared entry.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"adrbook/1.xml", "<display_number>030 1</display_number><dnc>true</dnc><domain>1</domain><first>Bob</first>"
                      "<name>Smith</name><number>+49301</number>"},
    {"adrbook/2.xml", "<domain>1</domain><email>asmith@x.org</email><first>alice</first><name>Jones</name>"},
    {"adrbook/3.xml", "<company>Acme</company><domain>1</domain>"},
    {"adrbook/4.xml", "<domain>1</domain><first>Bob</first><name>Smith</name>"},
    {"adrbook/5.xml", "<display_mobile>0170</display_mobile><domain>1</domain><first>Carl</first>"
                      "<mobile>+smi170</mobile><name>Raw</name>"},
    {"adrbook/6.xml", "<domain>1</domain><first>Own</first><user>7</user>"},
    {"adrbook/7.xml", "<domain>2</domain><first>Other</first>"},
};

// The search text is six characters long, so at + 6 is the first digit of the id, and stoi stops
// at the comma behind it. An empty list gives no ids.
std::vector<int> ids_of(const std::string& json) {
    std::vector<int> ids;
    for (size_t at = json.find("{\"id\":"); at != std::string::npos; at = json.find("{\"id\":", at + 1))
        ids.push_back(std::stoi(json.substr(at + 6)));
    return ids;
}

class adrbook_list_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
    }
    // Asks on behalf of tenant 1. By default it reads the shared book; an account's own entries
    // need shared set to false and the account in user.
    static std::string list(const char* filter, int size, int page, bool shared = true, int user = 0) {
        return s(adrbook_list_json(1, user, str(filter), size, page, shared));
    }
};

TEST_F(adrbook_list_test, order_pages_and_filter) {
    // Pages count from 0. With the order 3, 1, 4, 5, 2 and size 2, page 1 holds 4 and 5, page 2
    // the single 2, and page 3 starts behind the end and is empty.
    struct {
        const char* filter;
        int size;
        int page;
        std::vector<int> ids;
    } cases[] = {
        {"", 10, 0, {3, 1, 4, 5, 2}},   // empty names first; "Bob" before "alice"; equal names by id
        {"", 2, 1, {4, 5}},
        {"", 2, 2, {2}},
        {"", 2, 3, {}},
        {"", 0, 0, {3, 1, 4, 5, 2}},    // size 0 lists ten
        {"", 2, -3, {3, 1}},            // a negative page is the first
        {"", 10, INT_MAX, {}},          // no wrapped position
        {"", INT_MAX, INT_MAX, {}},
        {"SMI", 10, 0, {1, 4, 2}},      // a name and an e-mail address; not a raw mobile
        {"030 1", 10, 0, {1}},
        {"acme", 10, 0, {3}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids_of(list(c.filter, c.size, c.page)), c.ids) << c.filter << " " << c.page;
    EXPECT_EQ(list("", 10, INT_MAX), "[]");
    EXPECT_EQ(ids_of(list("", 10, 0, false, 7)), std::vector<int>{6});
}

TEST_F(adrbook_list_test, entry_json) {
    // The filter 030 is found in the display_number "030 1" and not in the number +49301, yet the
    // JSON carries the latter.
    EXPECT_EQ(list("030", 10, 0),
              "[{\"id\":1,\"number\":\"+49301\",\"mobile\":\"\",\"fax\":\"\",\"first\":\"Bob\",\"last\":\"Smith\","
              "\"company\":\"\",\"position\":\"\",\"cmc\":\"\",\"speed\":\"\",\"email\":\"\",\"type\":\"\","
              "\"dnc\":true,\"melody\":\"\",\"category\":\"\",\"comment\":\"\"}]");
    EXPECT_NE(list("alice", 10, 0).find("\"dnc\":false"), std::string::npos);
    EXPECT_TRUE(adrbook_field_matches(str(""), str("x")));
    // Ignoring case has to work beyond ASCII, so a small ü is found in MÜLLER.
    EXPECT_TRUE(adrbook_field_matches(str("ü"), str("MÜLLER")));
    EXPECT_FALSE(adrbook_field_matches(str("smi"), str("Smyth")));
}

std::vector<int> dropped;
void on_drop(int account) { dropped.push_back(account); }

TEST_F(adrbook_list_test, contact_sync) {
    adrbook_cache_invalidate.provide(on_drop);
    // The list is a global, so it is emptied before use.
    dropped.clear();
    adrbook_sync_entry(str("1"), str("7"), str("Ann"), str("Lee"), str("0301"), str("0170"));
    int row = adrbook::rows.find(adrbook::first, str("Ann"));
    ASSERT_NE(row, 0);
    // Tenant, account and names are the same as in the first call, so the entry is updated and no
    // second Ann appears.
    adrbook_sync_entry(str("1"), str("7"), str("Ann"), str("Lee"), str(""), str("0171"));
    EXPECT_EQ(adrbook::rows.count(adrbook::user, str("7")), 2);   // Own and Ann
    // The empty number is filled from the mobile 0171. The shown and the raw number both follow,
    // and nothing of 0301 remains.
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::display_number)), "0171");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::number)), "0171");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::mobile)), "0171");
    EXPECT_EQ(s(adrbook::rows.get(row, adrbook::domain)), "1");
    // Over both sync calls just one drop is expected, and it names the account that owns the
    // entry.
    EXPECT_EQ(dropped, std::vector<int>{7});
    adrbook_cache_invalidate.provide(nullptr);
}

}  // namespace

}  // namespace adrbook_list_test
