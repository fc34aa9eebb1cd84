// The display forms of global numbers by country and area code, with the
// tenant's variant, and the number groups they are made of.
#include "provisioning/phone_numbers.h"
#include "provisioning/number_groups.h"
#include "storage/table.h"
#include "config/columns/domains.h"
#include "core/str.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace phone_numbers_test {

namespace {

using namespace phone_number_forms;
using phone_numbers_test = loaded_dir_test;

// Runs tables of numbers through the formatter and compares the resulting text exactly, so spaces,
// brackets and dashes count. display_number gets the home country and area code as arguments,
// while domain_display_number takes them from a tenant's row, which that test fills in step by
// step. number_groups exposes the split into country code, area code and subscriber blocks behind
// those display forms. The last test asks the Italian, Dutch, German and Japanese area code
// lookups directly.
struct form_row {
    const char* cc;
    const char* ac;
    const char* number;
    const char* out;
};

TEST_F(phone_numbers_test, display_number_examples) {
    // The form depends on where the number is seen from. +12125550147 is "555 0147" within area
    // 212 and "(212) 555-0147" from 415; +4533987654 is "011 45 33987654" from country 1 but "+45
    // 33987654" from 49. Italy keeps the area code even at home, since its 0 is part of the
    // number. "004930" has no plus and comes back unchanged.
    const form_row rows[] = {
        {"1", "212", "+12125550147", "555 0147"},
        {"1", "415", "+12125550147", "(212) 555-0147"},
        {"1", "415", "+4930765432", "011 49 30 765432"},
        {"44", "", "+442079460000", "(0207) 946 0000"},
        {"44", "", "+447911987654", "07911 987654"},
        {"39", "", "+390287654321", "02 87654321"},
        {"39", "02", "+390287654321", "02 87654321"},
        {"45", "", "+4533987654", "33987654"},
        {"49", "", "+4533987654", "+45 33987654"},
        {"1", "", "+4533987654", "011 45 33987654"},
        {"32", "", "+3227654321", "02 765 43 21"},
        {"61", "", "+61298765432", "02 9876 5432"},
        {"61", "", "+611300123456", "1300 123 456"},
        {"49", "30", "+493012345", "12345"},
        {"49", "89", "+493012345", "030 12345"},
        {"49", "", "004930", "004930"},
        {"", "", "+4930765432", "+49 30 765432"},
    };
    for (const form_row& r : rows)
        EXPECT_EQ(test_log::text(display_number(str(r.cc), str(r.ac), str(r.number))), r.out) << r.cc << " " << r.number;
}

TEST_F(phone_numbers_test, tenant_display_form) {
    int tenant = domains::rows.new_row(false);
    // With no country code set, the tenant's form leaves the number ungrouped, whereas
    // display_number with an empty country code gives "+49 30 765432".
    EXPECT_EQ(test_log::text(domain_display_number(tenant, str("+4930765432"))), "+4930765432");
    domains::rows.set(tenant, domains::country_code, str("49"), false, false);
    // Stored with its leading 0, although the global number carries 30 without it. The "765432"
    // below shows that the two still count as the same area.
    domains::rows.set(tenant, domains::area_code, str("030"), false, false);
    EXPECT_EQ(test_log::text(domain_display_number(tenant, str("+4930765432"))), "765432");
    EXPECT_EQ(test_log::text(domain_display_number(tenant, str("+4989765432"))), "089 765432");
    // Without a plus the text is not taken as a global number, so it stays whole even though it
    // starts with the tenant's own area code.
    EXPECT_EQ(test_log::text(domain_display_number(tenant, str("0301234"))), "0301234");
}

TEST_F(phone_numbers_test, number_groups_examples) {
    // Edge cases to keep: surplus digits are dropped, so +121255501479 loses its final 9; a short
    // number ends in a short block, as the "5" of +12125 does; "+33" alone gives an empty second
    // group, yet "+432252" gives no empty third; "+0123" has no country code and stays in one
    // piece.
    const struct {
        const char* number;
        std::vector<std::string> groups;
    } rows[] = {
        {"+12125550147", {"+1", "212", "555", "0147"}},
        {"+121255501479", {"+1", "212", "555", "0147"}},
        {"+12125", {"+1", "212", "5"}},
        {"+33198765432", {"+33", "1", "98", "76", "54", "32"}},
        {"+3319876543", {"+33", "1", "98", "76", "54", "3"}},
        {"+390287654321", {"+39", "02", "87654321"}},
        {"+39065551234", {"+39", "06", "5551234"}},
        {"+393471234567", {"+39", "347", "1234567"}},
        {"+39800123456", {"+39", "800123456"}},
        {"+31201234567", {"+31", "20", "1234567"}},
        {"+31612345670", {"+31", "61", "2345670"}},
        {"+3227654321", {"+32", "2", "765", "43", "21"}},
        {"+3271654321", {"+32", "71", "654", "321"}},
        {"+32475123456", {"+32", "475", "12", "34", "56"}},
        {"+3280012345", {"+32", "800", "12", "345"}},
        {"+32123456", {"+32", "123456"}},
        {"+4315551234", {"+43", "1", "5551234"}},
        {"+43316123456", {"+43", "316", "123456"}},
        {"+43225212345", {"+43", "2252", "12345"}},
        {"+432252", {"+43", "2252"}},
        {"+494030123456", {"+49", "40", "30123456"}},
        {"+491701234567", {"+49", "170", "1234567"}},
        {"+4943021234", {"+49", "430", "21234"}},
        {"+81398765432", {"+81", "3", "98765432"}},
        {"+81120123456", {"+81", "120", "123456"}},
        {"+819087654321", {"+81", "90", "87654321"}},
        {"+81451234567", {"+81", "45", "1234567"}},
        {"+358401234567", {"+358", "40", "123", "4567"}},
        {"+35891234567", {"+358", "9", "123", "4567"}},
        {"+358201234", {"+358", "201", "234"}},
        {"+35845798765432", {"+358", "457", "9876", "5432"}},
        {"+442079460000", {"+44", "207", "946", "0000"}},
        {"+441632960123", {"+44", "1632", "960123"}},
        {"+4420794", {"+44", "20794"}},
        {"+61412987654", {"+61", "412", "987", "654"}},
        {"+611300123456", {"+61", "1300", "123", "456"}},
        {"+61131234", {"+61", "13", "12", "34"}},
        {"+61298765432", {"+61", "2", "9876", "5432"}},
        {"+64800123456", {"+64", "800", "12", "34", "56"}},
        {"+64211234567", {"+64", "21", "123", "4567"}},
        {"+6491234567", {"+64", "9", "123", "4567"}},
        {"+27811234567", {"+27", "811", "234", "567"}},
        {"+27821234567", {"+27", "82", "123", "4567"}},
        {"+2781123456", {"+27", "81123456"}},
        {"+4144123456", {"+41", "44123456"}},
        {"+3531234567", {"+353", "1234567"}},
        {"+71234", {"+7", "1234"}},
        {"+0123", {"+0123"}},
        {"+33", {"+33", ""}},
        {"+3541234", {"+354", "123", "4"}},
        {"+35712345", {"+357", "12", "345"}},
        {"+23012345678", {"+230", "1", "234", "5678"}},
        {"+90444123456", {"+90", "444", "12", "3456"}},
        {"+905321234567", {"+90", "532", "123", "4567"}},
        {"+34912345678", {"+34", "912", "345", "678"}},
        {"+4533987654", {"+45", "33987654"}},
    };
    for (const auto& r : rows) {
        std::vector<std::string> got;
        for (const str& g : number_groups(str(r.number))) got.push_back(test_log::text(g));
        EXPECT_EQ(got, r.groups) << r.number;
    }
    // The result is 0 when the plus is missing, when letters follow it, and for a bare "+1"; the
    // incomplete "+35" still gives 3.
    EXPECT_EQ(country_code_length(str("+1")), 0);
    EXPECT_EQ(country_code_length(str("4930")), 0);
    EXPECT_EQ(country_code_length(str("+ab")), 0);
    EXPECT_EQ(country_code_length(str("+35")), 3);
}

TEST_F(phone_numbers_test, area_code_lists_hold_their_telling_entries) {
    for (const char* e : {"2", "6", "10", "11", "30", "35", "122", "984"}) EXPECT_TRUE(italian_area_code(str(e))) << e;
    for (const char* e : {"10", "20", "70", "61", "62", "63", "64", "65", "68", "111", "599", "800", "900", "906", "909"})
        EXPECT_TRUE(dutch_area_code(str(e))) << e;
    // One accepted code can begin another, as "430" begins "4302". For +4943021234 the split
    // expected above is 430 and 21234, so there the shorter code wins.
    for (const char* e : {"30", "89", "150", "160", "179", "201", "700", "800", "900", "906", "2041", "9978", "430", "4302"})
        EXPECT_TRUE(german_area_code(str(e))) << e;
    for (const char* e : {"3", "6", "11", "20", "50", "70", "80", "90", "120", "570", "800", "1235", "9977"})
        EXPECT_TRUE(japanese_area_code(str(e))) << e;
    // The lookups take codes without the leading 0: the Italian one accepts "2" but refuses "02",
    // although number_groups shows that area as "02".
    for (const char* e : {"", "0", "02", "1", "99999"}) {
        EXPECT_FALSE(italian_area_code(str(e))) << e;
        EXPECT_FALSE(german_area_code(str(e))) << e;
    }
    // The German list: two-digit codes are exactly the four big cities.
    int two = 0;
    // Guards against a lookup that accepts mere beginnings of codes: "43" starts the valid "430",
    // and counting it here would push the total past four.
    for (int i = 10; i <= 99; i++)
        if (german_area_code(str(i))) two++;
    EXPECT_EQ(two, 4);
}

}  // namespace

}  // namespace phone_numbers_test
