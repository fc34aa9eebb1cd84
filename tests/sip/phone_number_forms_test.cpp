// Global and local number forms by country and area code, with the tenant
// and trunk variants: the documented examples of each country's rules, the
// cut at ";", and the two log lines of numbers that cannot be converted.
#include "sip/phone_number_forms.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "core/str.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>

namespace phone_number_forms_test {

namespace {

using namespace phone_number_forms;
using phone_number_forms_test = loaded_dir_test;

struct form_row {
    const char* cc;
    const char* ac;
    const char* number;
    const char* out;
};

TEST_F(phone_number_forms_test, global_number_examples) {
    const form_row rows[] = {
        {"49", "030", "7654321", "+49307654321"},     {"49", "030", "030765432", "+4930765432"},
        {"49", "030", "0044207654321", "+44207654321"}, {"49", "030", "12345", "12345"},
        {"49", "030", "12*456", "12*456"},           {"49", "030", "+4930123", "+4930123"},
        {"49", "-", "7654321", "+497654321"},        {"1", "", "2125550147", "+12125550147"},
        {"1", "", "12125550147", "+12125550147"},    {"1", "", "011449876543", "+449876543"},
        {"1", "212", "5550147", "+12125550147"},     {"41", "", "0791112233", "+41791112233"},
        {"41", "", "87654321", "87654321"},          {"41", "", "441112233", "+41441112233"},
        {"41", "", "99441112233", "+41441112233"},   {"81", "3", "0398765432", "+81398765432"},
        {"81", "3", "01012125550147", "+12125550147"}, {"81", "3", "98765432", "+81398765432"},
        {"81", "-", "98765432", "98765432"},         {"852", "", "001442079460", "+442079460"},
        {"852", "", "00809876543", "+9876543"},      {"852", "", "21234567", "+85221234567"},
        {"61", "02", "98765432", "+61298765432"},    {"61", "2", "98765432", "+61298765432"},
        {"61", "", "0298765432", "+61298765432"},    {"61", "", "1300987654", "+611300987654"},
        {"61", "", "001144123456", "+44123456"},     {"61", "", "0044123456", "0044123456"},
        {"61", "", "98765432", "98765432"},          {"34", "", "912345678", "+34912345678"},
        {"39", "", "0612345678", "+390612345678"},    {"39", "", "00441234567", "+441234567"},
        {"x", "30", "7654321", "7654321"},
    };
    for (const form_row& r : rows)
        EXPECT_EQ(test_log::text(global_number(str(r.cc), str(r.ac), str(r.number))), r.out) << r.cc << " " << r.number;
}

TEST_F(phone_number_forms_test, global_number_log_lines) {
    global_number(str("49"), str(), str("7654321"));
    EXPECT_TRUE(test_log::logged("Cannot convert number 7654321 into global format (country code 49)"));
    global_number(str("1"), str("0212"), str("5550147"));
    EXPECT_TRUE(test_log::logged("Cannot convert number 5550147 into global format (country code 1)"));
    log_clear();
    global_number(str("1"), str(), str("12345678"));
    EXPECT_TRUE(test_log::logged("Cannot convert number 12345678 into global format (country code 1)"));
    log_clear();
    global_number(str("41"), str(), str("87654321"));
    EXPECT_TRUE(test_log::texts().empty());
}

TEST_F(phone_number_forms_test, local_number_examples) {
    const form_row rows[] = {
        {"49", "030", "+4930765432", "765432"},   {"49", "030", "+49897654", "0897654"},
        {"49", "030", "+4930", ""},               {"49", "030", "+33198765432", "0033198765432"},
        {"49", "-", "+49897654", "897654"},       {"49", "030", "0301234", "0301234"},
        {"1", "", "+12125550147", "2125550147"},  {"1", "", "+4930765", "0114930765"},
        {"61", "", "+61298765432", "0298765432"}, {"61", "", "+611300987654", "1300987654"},
        {"61", "", "+4930765", "00114930765"},    {"852", "", "+85221234567", "21234567"},
        {"852", "", "+4930765", "0014930765"},    {"81", "", "+81312345678", "0312345678"},
        {"81", "", "+4930765", "0104930765"},     {"34", "", "+34912345678", "912345678"},
        {"39", "", "+390612345678", "0612345678"}, {"45", "", "+4533987654", "33987654"},
        {"45", "", "+4930765", "004930765"},      {"", "", "+4930765", "+4930765"},
    };
    for (const form_row& r : rows)
        EXPECT_EQ(test_log::text(local_number(str(r.cc), str(r.ac), str(r.number))), r.out) << r.cc << " " << r.number;
}

TEST_F(phone_number_forms_test, tenant_and_trunk_forms) {
    int tenant = account_rows::add_tenant("example.com");
    domains::rows.set(tenant, domains::country_code, str("49"), false, false);
    domains::rows.set(tenant, domains::area_code, str("030"), false, false);
    int trunk = trunks::rows.new_row(false);
    EXPECT_EQ(test_log::text(domain_global_number(tenant, str("0307654321;user=phone"))), "+49307654321");
    EXPECT_EQ(test_log::text(domain_global_number(tenant, str("+4930765;x"))), "+4930765");
    EXPECT_EQ(test_log::text(domain_global_number(tenant, str("7654321"))), "+49307654321");
    EXPECT_EQ(test_log::text(domain_global_number(tenant, str("12345"))), "12345");
    EXPECT_EQ(test_log::text(domain_global_number(9999, str("7654321"))), "7654321");   // no such tenant
    // A trunk without country code uses the tenant's; with one, its own.
    EXPECT_EQ(test_log::text(domain_trunk_global_number(tenant, trunk, str("7654321"))), "+49307654321");
    trunks::rows.set(trunk, trunks::country_code, str("41"), false, false);
    trunks::rows.set(trunk, trunks::area_code, str("043"), false, false);
    EXPECT_EQ(test_log::text(domain_trunk_global_number(tenant, trunk, str("0791112233"))), "+41791112233");
    EXPECT_EQ(test_log::text(domain_trunk_global_number(9999, trunk, str("0791112233"))), "+41791112233");
    EXPECT_EQ(test_log::text(domain_local_number(tenant, str("+4930765432"))), "765432");
    EXPECT_EQ(test_log::text(domain_local_number(tenant, str("0301234"))), "0301234");
    EXPECT_EQ(test_log::text(domain_trunk_local_number(tenant, trunk, str("+41441112233"))), "0441112233");
    EXPECT_EQ(test_log::text(domain_trunk_local_number(tenant, 0, str("+41441112233"))), "0041441112233");
}

}  // namespace

}  // namespace phone_number_forms_test
