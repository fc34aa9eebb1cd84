// The paging every account list shares and the extension list of a tenant:
// names in byte order, page and size, the count alone, one account named; the
// filter and the members of an extension's object.
#include "config/columns/cells.h"
#include "config/columns/dial_plan.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings_catalogue.h"
#include "rest/account_lists.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace account_lists_test {

namespace {

// Fixture for the lists. Two of its tests call the paging directly with a set of account ids, the
// others go through REST or the JSON generator. Paging has two stages: account_list_page fills a
// map ordered by name and works out index and size, and account_list_slice then cuts the page out
// of that map.
class account_lists_test : public rest_test {
protected:
    int t = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
    }
    // Renames the account's primary alias (account_create lower-cases names).
    static void rename(int account_id, const char* name) {
        // The name is not in the users row, which holds only the row number of the primary alias.
        // Writing to that alias directly keeps capitals and permits a name that another account
        // already has.
        int alias = users::rows.get(account_id, users::alias).to_int();
        user_alias::rows.set(alias, user_alias::name, str(name), true, false);
    }
    // The names of a page, joined by blanks; "#n" for a count.
    static std::string page_of(const char* query, const int_set& accounts) {
        account_page_map page_map;
        int index = 0, size = 0;
        // A true result means that the query asked only for the count, which is then in size.
        // Otherwise index and size describe the page to cut.
        if (account_list_page(str(query), accounts, page_map, index, size)) return "#" + std::to_string(size);
        std::string out;
        for (int id : account_list_slice(page_map, index, size)) {
            if (!out.empty()) out += ' ';
            out += s(account_name(id));
        }
        return out;
    }
};

TEST_F(account_lists_test, paging_table) {
    int_set all;
    // Gives "ea" for i = 0 up to "ey" for i = 24, so the order of creation is also the byte order.
    for (int i = 0; i < 25; i++) all.insert(account(t, (std::string("e") + char('a' + i)).c_str()));
    // The start is (page - 1) * size. Page 9 of size 3 starts at 24 and holds only "ey", the last
    // of 25; page 10 would start at 27 and is empty. Page 0 counts as page 1, and size -1 gives
    // all names whatever the page. Only "0" itself asks for the count: "00", a size that is no
    // number and a page without a size give an empty page.
    struct case_row {
        const char* query;
        const char* page;
    } rows[] = {
        {"size=0", "#25"},
        {"size=00", ""},
        {"page=1&size=3", "ea eb ec"},
        {"page=2&size=3", "ed ee ef"},
        {"page=0&size=3", "ea eb ec"},
        {"page=9&size=3", "ey"},
        {"page=10&size=3", ""},
        {"size=x", ""},
        {"page=3", ""},
        {"page=2&size=-1", "ea eb ec ed ee ef eg eh ei ej ek el em en eo ep eq er es et eu ev ew ex ey"},
        {"account=EC", "ec"},
        {"account=ec&page=5&size=1", "ec"},
        {"account=nobody", ""},
        {"filter=x", "ea eb ec ed ee ef eg eh ei ej ek el em en eo ep eq er es et eu ev ew ex ey"},
    };
    // A named account goes before paging: "ec" is found even with page 5 of size 1, and "EC" finds
    // it too. The filter is not applied at this level, so filter=x returns all 25 names.
    for (const case_row& r : rows) EXPECT_EQ(page_of(r.query, all), r.page) << r.query;
}

TEST_F(account_lists_test, byte_order_and_the_named_account) {
    int bob = account(t, "bob"), alice = account(t, "alice"), ten = account(t, "10");
    // A capital sorts before every small letter and after the digits ('1' is 0x31, 'B' 0x42, 'a'
    // 0x61), hence "10 Bob alice".
    rename(bob, "Bob");
    int_set set;
    for (int id : {bob, alice, ten}) set.insert(id);
    EXPECT_EQ(page_of("", set), "10 Bob alice");
    // Names that share their first eight bytes, and a prefix of another.
    int_set long_names;
    // Created out of order on purpose. Four of the names agree in their first eight bytes, so
    // comparing just those would leave them tied. The shorter name comes first, and "abcdefgh0"
    // precedes "abcdefghi" because '0' is less than 'i'.
    for (const char* name : {"abcdefghij", "abcdefgh", "abcdefghi", "abcdefgh0", "abcdefg"})
        long_names.insert(account(t, name));
    EXPECT_EQ(page_of("", long_names), "abcdefg abcdefgh abcdefgh0 abcdefghi abcdefghij");
    // The same name twice: the larger id stays.
    int other = account(t, "zed");
    // Both accounts now have the name "alice" within one set.
    rename(other, "alice");
    set.insert(other);
    account_page_map page_map;
    int index = 0, size = 0;
    account_list_page(str(), set, page_map, index, size);
    // Four ids give three entries, as the map holds a name once. The test must stop here on a
    // different size, since entry 2 is read next.
    ASSERT_EQ(page_map.size(), 3u);
    EXPECT_EQ(s(page_map[2].name), "alice");
    EXPECT_EQ(page_map[2].id, std::max(alice, other));
    // The order follows a rename and a changed set.
    EXPECT_EQ(page_of("", set), "10 Bob alice");
    // With the first alice renamed, the account hidden behind the shared name shows up again, so
    // four names are listed. A stale order kept from the previous call would fail here.
    rename(alice, "Aaron");
    EXPECT_EQ(page_of("", set), "10 Aaron Bob alice");
    // Works on a copy, because the checks below still need account 10 in the full set.
    int_set fewer = set;
    fewer.erase(ten);
    EXPECT_EQ(page_of("", fewer), "Aaron Bob alice");
    // An account of the set that is disabled, or one outside the set.
    users::rows.set(ten, users::disabled, str("true"), true, false);
    // The id is still in the set; being disabled is enough for the lookup by name to find nothing.
    EXPECT_EQ(page_of("account=10", set), "");
    int hunt = account(t, "hg", "hunts");
    // The hunt group exists in the tenant but not in the set, and the lookup by name does not go
    // beyond the set.
    EXPECT_EQ(page_of("account=hg", set), "");
    (void)hunt;
    // An empty set leaves the outputs alone.
    account_page_map none;
    // Arbitrary values other than 0, which show whether the call writes to its outputs.
    index = 7;
    size = 9;
    EXPECT_FALSE(account_list_page(str("account=x"), int_set(), none, index, size));
    EXPECT_EQ(index, 7);
    EXPECT_EQ(size, 9);
}

// Gives each extension a different searchable detail, so that every filter below has a known
// source for its match.
TEST_F(account_lists_test, extension_list_over_rest) {
    int e100 = account(t, "100"), e101 = account(t, "101");
    int hotel = account(t, "102");
    extensions::rows.set(type_row(e100), extensions::first_name, str("Alice Mayer"), true, false);
    extensions::rows.set(type_row(e101), extensions::email_address, str("bob@x.test"), true, false);
    // The mobile number is a row in a table of its own, tied to 101 by the user column. The filter
    // has to follow that link.
    int cell = cells::rows.new_row(false);
    cells::rows.set(cell, cells::number, str("+4930123"), false, false);
    cells::rows.set(cell, cells::user, str(e101), true, false);
    extensions::rows.set(type_row(hotel), extensions::euse, str("hotel"), false, false);
    extensions::rows.set(type_row(hotel), extensions::checked_in, str("true"), false, false);
    extensions::rows.set(type_row(hotel), extensions::access_level, str("2"), true, false);
    account(t, "h1", "hunts");   // not an extension

    // Only the tenant's administrators.
    EXPECT_EQ(get("/rest/domain/a.test/extensions").status, 403);
    // An ordinary user is refused even for the own tenant, just as a request without a session is.
    sign_in(session_level_user, e100, t);
    EXPECT_EQ(get("/rest/domain/a.test/extensions").status, 403);
    sign_in(session_level_tenant, 0, t);
    // Empties the log first, so the line looked for must come from this PUT.
    log_clear();
    rest_response r = call("PUT", "/rest/domain/a.test/extensions");
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for domain admins: PUT /rest/domain/a.test/extensions"));

    // The filter ignores case and searches several fields: MAYER matches the first name, bob@ the
    // address and 4930 the mobile number. "2" finds 102 by its name and 101 by the 2 in +4930123.
    // The count is taken after filtering, and the hunt group is not in it: "10" is in all three
    // names, so 3.
    struct case_row {
        const char* query;
        const char* names;   // the "name" members in order, or the count
    } rows[] = {
        {"", "100 101 102"},     {"size=0", "3"},        {"filter=MAYER", "100"},
        {"filter=4930", "101"},  {"filter=bob@", "101"}, {"filter=10&size=0", "3"},
        {"filter=2", "101 102"}, {"page=2&size=2", "102"},
    };
    for (const case_row& q : rows) {
        rest_response reply = get(std::string("/rest/domain/a.test/extensions?") + q.query);
        EXPECT_EQ(reply.status, 200) << q.query;
        std::string names;
        size_t at = 0;
        // Searches for the member with its opening quote, so "first_name" does not match. The
        // pattern is 8 characters long, and skipping it leaves the position at the start of the
        // value.
        while ((at = reply.body.find("\"name\":\"", at)) != std::string::npos) {
            at += 8;
            if (!names.empty()) names += ' ';
            names += reply.body.substr(at, reply.body.find('"', at) - at);
        }
        // A count is a bare number, not an array. The whole body is then compared, for example
        // "3".
        if (reply.body.find('[') != 0) names = reply.body;
        EXPECT_EQ(names, q.names) << q.query << " " << reply.body;
    }
}

TEST_F(account_lists_test, extension_objects) {
    int e = account(t, "100");
    int row = type_row(e);
    // The secure_ members depend on a policy being set, so one is needed before the first object
    // is built.
    ctrl_write_setting(setting_password_policy, str("medium"));
    // Pins the start of the object, including the order of its members. The end and a middle part
    // are compared separately, and what lies between is left open.
    std::string head = "{\"id\":" + std::to_string(e) + ",\"name\":\"100\",\"first_name\":\"\",\"display_name\":\"\","
                       "\"mb_enable\":\"\",\"prompts\":\"{}\",\"fax\":\"\",\"email_address\":\"\",\"tz\":\"\","
                       "\"pcap\":\"\",\"alias\":[\"100\"],\"cells\":[],\"macs\":[],\"credit\":\"\",\"acdani\":\"\","
                       "\"ani\":\"\",\"epid\":\"";
    std::string json = s(extension_list_json(t, e, 0));
    EXPECT_EQ(json.substr(0, head.size()), head) << json;
    // Weak or empty passwords are flagged; an empty PIN is not.
    std::string tail = ",\"regs\":0,\"dnd\":false,\"cfa\":\"\",\"vm\":\"\",\"secure_sip_pass\":false,"
                       "\"secure_web_pass\":false}";
    EXPECT_EQ(json.substr(json.size() - tail.size()), tail) << json;
    EXPECT_NE(json.find("\"dial_plan\":\"\",\"icon\":false,\"disabled\":\"\",\"position\":\"\",\"department\":\"\","
                        "\"building\":\"\",\"room\":\"\",\"euse\":\"\",\"regs\""),
              std::string::npos)
        << json;

    // The rows build on each other, as every value written stays. With both passwords strong, the
    // object ends right after "vm"; PIN 1111 then adds "secure_pin" and 4829 removes it again. The
    // use "hotel" brings in "checkedin" and "accesslevel", while "class" goes straight on to
    // "regs".
    struct case_row {
        const char* column;
        const char* value;
        const char* has;      // a member that appears
        const char* lacks;    // one that does not
    } rows[] = {
        {"password", "Xq7#mT2!vR9@kL4$", "\"secure_web_pass\":false", "\"secure_sip_pass\""},
        {"web_pass", "Zq7#mT2!vR9@kL4$", "\"vm\":\"\"}", "\"secure_web_pass\""},
        {"mb_pin", "1111", "\"secure_pin\":false", ""},
        {"mb_pin", "4829", "\"vm\":\"\"}", "\"secure_pin\""},
        {"euse", "hotel", "\"euse\":\"hotel\",\"checkedin\":\"\",\"accesslevel\":\"\",\"regs\"", ""},
        {"euse", "class", "\"euse\":\"class\",\"regs\"", "\"checkedin\""},
    };
    for (const case_row& r : rows) {
        extensions::rows.set(row, column_named(extensions::rows, str(r.column)), str(r.value), true, false);
        json = s(extension_list_json(t, e, 0));
        EXPECT_NE(json.find(r.has), std::string::npos) << r.column << " " << json;
        // An empty text means that there is nothing to rule out. It has to be skipped, since
        // find("") succeeds at position 0 and the check would fail.
        if (*r.lacks) { EXPECT_EQ(json.find(r.lacks), std::string::npos) << r.column << " " << json; }
    }
    // Without a policy no member 33 to 35 appears.
    ctrl_write_setting(setting_password_policy, str(""));
    // This is the PIN that was flagged under the medium policy, so the missing member is due to
    // the policy and not to a better PIN.
    extensions::rows.set(row, extensions::mb_pin, str("1111"), true, false);
    EXPECT_EQ(s(extension_list_json(t, e, 0)).find("secure_"), std::string::npos);

    // "dialplan" only for a plan other than the tenant's default.
    int plan = dial_plan::rows.new_row(false);
    dial_plan::rows.set(plan, dial_plan::name, str("Long distance"), true, false);
    // The account stores the row number of the plan and the list shows its name. Passing the same
    // number as third argument makes it the tenant's default, and the member disappears.
    users::rows.set(e, users::dial_plan, str(plan), true, false);
    EXPECT_NE(s(extension_list_json(t, e, 0)).find(",\"dialplan\":\"Long distance\",\"regs\""), std::string::npos);
    EXPECT_EQ(s(extension_list_json(t, e, plan)).find("\"dialplan\""), std::string::npos);
    users::rows.set(e, users::disabled, str("true"), true, false);
    // Being disabled does not take an extension out of this list; the object merely says so.
    EXPECT_NE(s(extension_list_json(t, e, plan)).find("\"disabled\":\"true\""), std::string::npos);
}

// The tenant from the set-up has no accounts. The list is then an empty array and the count a
// plain 0, not an error.
TEST_F(account_lists_test, empty_tenant) {
    sign_in(session_level_root);
    EXPECT_EQ(get("/rest/domain/a.test/extensions").body, "[]");
    EXPECT_EQ(get("/rest/domain/a.test/extensions?size=0").body, "0");
}

}  // namespace

}  // namespace account_lists_test
