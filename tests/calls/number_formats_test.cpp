// Global numbers in the dialling forms of country plans, every plan row and
// the fallback by country code; a trunk's number format with its own or the
// tenant's codes; the escape for quoted header values.
#include "calls/number_formats.h"
#include "calls_fixture.h"
#include "calls/number_rewriting.h"
#include "config/columns/trunks.h"
#include <gtest/gtest.h>
#include <string>

namespace number_formats_test {

namespace {

TEST(number_formats, every_plan_and_the_fallback) {
    struct row {
        const char* number;
        const char* plan;
        const char* cc;
        const char* ac;
        const char* out;
    } rows[] = {
        {"4930123", "nanpa", "1", "", "4930123"},   // not global: unchanged
        {"+12125550147", "nanpa", "1", "", "2125550147"},
        {"+4930123456", "nanpa", "1", "", "0114930123456"},
        {"+12125550147", "nanpa2", "1", "", "12125550147"},
        {"+4930123456", "nanpa2", "1", "", "0114930123456"},
        {"+61298765432", "aus", "61", "", "0298765432"},
        {"+611300987654", "aus", "61", "", "1300987654"},
        {"+4930123", "aus", "61", "", "00114930123"},
        {"+81312345678", "jpn", "81", "", "0312345678"},
        {"+4930123", "jpn", "81", "", "0104930123"},
        {"+39061234567", "no0", "39", "", "061234567"},
        {"+4930123", "no0", "39", "", "004930123"},
        {"+4930123456", "row", "49", "30", "123456"},
        {"+4989123456", "row", "49", "30", "089123456"},
        {"+33123456", "row", "49", "30", "0033123456"},
        {"+4930123456", "row", "49", "", "030123456"},
        {"+4930123456", "row2", "49", "30", "004930123456"},
        {"+4930123456", "row3", "49", "30", "030123456"},
        {"+33123456", "row3", "49", "30", "0033123456"},
        {"+4930123456", "plus", "49", "", "+4930123456"},
        {"+4930123456", "noplus", "49", "", "4930123456"},
        {"4930123456", "noplus", "49", "", "4930123456"},
        {"+4930123456", "norewrite", "49", "", "+4930123456"},
        {"+12125550147", "other", "1", "", "2125550147"},
        {"+4930123", "", "61", "", "00114930123"},
        {"+81312345678", "NANPA", "81", "", "0312345678"},   // names compare case-sensitively
        {"+4930123456", "", "49", "30", "030123456"},
        {"+4930123456", "x", "", "", "004930123456"},       // no country: every number international
    };
    for (const row& r : rows)
        EXPECT_EQ(test_log::text(format_number_for_plan(str(r.number), str(r.plan), str(r.cc), str(r.ac))), r.out)
            << r.number << " " << r.plan;
}

TEST(number_formats, escape_for_quotes) {
    EXPECT_EQ(test_log::text(escape_for_quotes(str("say \"hi\\there\""))), "say \\\"hi\\\\there\\\"");
    EXPECT_EQ(test_log::text(escape_for_quotes(str("plain"))), "plain");
}

using trunk_number_format_test = calls_test;

TEST_F(trunk_number_format_test, own_or_tenant_codes) {
    tenant_set("country_code", "49");
    tenant_set("area_code", "89");
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::domain, str(tenant), false, false);
    EXPECT_TRUE(trunk_number_format(trunk, str("row"), str()).empty());
    // The tenant's codes when the trunk has neither.
    str cc, ac;
    trunk_country_area_code(tenant, trunk, cc, ac);
    EXPECT_EQ(cc, "49");
    EXPECT_EQ(ac, "89");
    EXPECT_EQ(test_log::text(trunk_number_format(trunk, str("row"), str("+4989123"))), "123");
    // An area code alone keeps both of the trunk's own codes.
    trunks::rows.set(trunk, trunks::area_code, str("30"), false, false);
    trunk_country_area_code(tenant, trunk, cc, ac);
    EXPECT_TRUE(cc.empty());
    EXPECT_EQ(ac, "30");
    EXPECT_EQ(test_log::text(trunk_number_format(trunk, str("row"), str("+4930123"))), "004930123");
    // A national number is put into global form for the trunk first.
    trunks::rows.set(trunk, trunks::country_code, str("49"), false, false);
    EXPECT_EQ(test_log::text(trunk_number_format(trunk, str("row"), str("030123"))), "123");
    EXPECT_EQ(test_log::text(trunk_number_format(trunk, str("noplus"), str("030123"))), "4930123");
}

TEST_F(trunk_number_format_test, number_context_by_the_trunk_country_plan) {
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::domain, str(tenant), false, false);
    struct row {
        const char* cc;
        const char* ac;
        const char* number;
        const char* expected;
    } rows[] = {
        {"1", "212", "2125551234", "+12125551234"},
        {"1", "212", "12125551234", "+12125551234"},   // not the area code put in front
        {"1", "212", "5551234", "+12125551234"},
        {"1", "212", "01149301234567", "+49301234567"},
        {"49", "30", "030123456", "+4930123456"},
        {"49", "30", "004412345678", "+4412345678"},
        {"49", "30", "1234567", "+49301234567"},
        {"49", "30", "100", "100"},                    // an extension stays
        {"", "", "030123456", "030123456"},            // no plan of its own
    };
    for (const row& r : rows) {
        trunks::rows.set(trunk, trunks::country_code, str(r.cc), false, false);
        trunks::rows.set(trunk, trunks::area_code, str(r.ac), false, false);
        EXPECT_EQ(test_log::text(trunk_number_context(trunk, str(r.number))), r.expected) << r.cc << " " << r.number;
    }
}

}  // namespace

}  // namespace number_formats_test
