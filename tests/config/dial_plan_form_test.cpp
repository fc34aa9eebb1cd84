/*
 * Checks how a dial plan is created from a submitted form and how a map of table cells becomes
 * HTML rows. The page map is input and answer in one: dial_plan_create_from_form takes entries out
 * of it, and the test reads the outcome from those that remain.
 */
#include "account_fixture.h"
#include "config/columns/dial_plan.h"
#include "config/dial_plan_form.h"
#include "core/str.h"
#include "storage/table.h"
#include <map>
#include <string>

namespace dial_plan_form_test {

using account_test::s;
using account_test::t;

namespace {

const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"domains/2.xml", "<name>beta.org</name>"},
};

class dial_plan_form_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
    }
};

// The cases build on each other. The first "Sales" is typed with a tab and a line break around it
// and is stored without them, which is why the next one is refused as existing. Tenant 2 may still
// use the name, as names are unique within a tenant.
TEST_F(dial_plan_form_test, create_from_form) {
    struct {
        const char* tenant;
        const char* typed;
        const char* flag;    // "dom_name", "dom_exists" or "" (created)
        const char* name;    // the page's "name" afterwards; nullptr when removed
    } cases[] = {
        {"1", "   ", "dom_name", ""},
        {"1", "a\tb", "dom_name", "a\tb"},
        {"1", "x*y", "dom_name", "x*y"},
        {"1", "\tSales\r\n", "", nullptr},
        {"1", "Sales", "dom_exists", "Sales"},
        {"2", "Sales", "", nullptr},
        {"1", "A&B+C-D.E/F_G 1", "", nullptr},
    };
    for (const auto& c : cases) {
        // Both error flags start out present. A refusal leaves the one that applies, and a success
        // removes both of them and the name.
        std::map<str, str> page{{str("domain"), str(c.tenant)}, {str("name"), str(c.typed)},
                                {str("dom_name"), str("true")}, {str("dom_exists"), str("true")}};
        int before = dial_plan::rows.size();
        dial_plan_create_from_form(page, str(c.typed));
        // The empty flag of a successful case equals neither name, so both are expected to be
        // gone.
        for (const char* flag : {"dom_name", "dom_exists"})
            EXPECT_EQ(page.count(str(flag)), std::string(flag) == c.flag ? 1u : 0u) << c.typed << " " << flag;
        if (c.name) {
            EXPECT_EQ(s(page[str("name")]), c.name);
            EXPECT_EQ(dial_plan::rows.size(), before);
        } else {
            EXPECT_EQ(page.count(str("name")), 0u);
            EXPECT_EQ(dial_plan::rows.size(), before + 1) << c.typed;
        }
    }
    EXPECT_NE(dial_plan::rows.find(dial_plan::domain, str("1"), dial_plan::name, str("Sales")), 0);
    EXPECT_NE(dial_plan::rows.find(dial_plan::domain, str("2"), dial_plan::name, str("Sales")), 0);
}

// Keys are padded with zeros so that their order as text is their order as numbers: 2 comes before
// 10 here, though "2" would sort after "10". An empty map gives an empty string, without a row
// around it.
TEST_F(dial_plan_form_test, rows_in_key_order) {
    std::map<str, str> rows;
    EXPECT_EQ(s(html_rows_from_map(rows, true)), "");
    rows[str("000000010")] = str("<td>b</td>");
    rows[str("000000002")] = str("<td>a</td>");
    EXPECT_EQ(s(html_rows_from_map(rows, true)), "<tr><td>a</td></tr>\r\n<tr><td>b</td></tr>\r\n");
    EXPECT_EQ(s(html_rows_from_map(rows, false)), "<td>a</td>\r\n<td>b</td>\r\n");
}

}  // namespace

}  // namespace dial_plan_form_test
