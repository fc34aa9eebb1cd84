// The monthly bill of a tenant: daily readouts (a day counted once, the
// previous month invoiced at the first readout of a new one), billing records
// with their CSV line and three months kept, the invoice object (averages,
// prorating, leap years, included units, prices), records deleted only when
// system.bill had them, and the readouts JSON.
#include "calls/billing.h"
#include "config/columns/billcdr.h"
#include "config/columns/billcfg.h"
#include "config/columns/billdata.h"
#include "config/columns/domains.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/calls/calls_fixture.h"
#include "tests/calls/cdr_test_util.h"
#include "util/json.h"
#include "util/timezone.h"
#include <gtest/gtest.h>
#include <vector>

namespace billing_test {

namespace {

using cdr_test::text;

std::vector<std::string>& invoices() {
    static std::vector<std::string> v;
    return v;
}

class billing_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        cdr_test::zones_load();
        invoices().clear();
        plan = billcfg::rows.new_row(false);
        billcfg::rows.set(plan, billcfg::name, str("basic"), false, false);
        billcfg::rows.set(plan, billcfg::data, str("{\"x\":1}"), false, false);
        tenant_set("bill_plan", std::to_string(plan).c_str());
        script_bill_invoice.provide([](const str& invoice, bool) {
            invoices().push_back(text(invoice));
            return str();
        });
    }
    void TearDown() override {
        script_bill_invoice.provide(nullptr);
        timezones_reset();
        calls_test::TearDown();
    }
    json_value last_invoice() { return json_value::from_text(str(invoices().back().c_str())); }
    static double number(const json_value& v, const char* name) {
        return v.object_members().find(str(name))->second.number_value();
    }
    int plan = 0;
};

TEST_F(billing_test, month_lengths) {
    struct row {
        int year, month, days;
    } rows[] = {{2024, 12, 31}, {2024, 2, 29}, {2100, 2, 28}, {2000, 2, 29}, {2023, 2, 28}, {2024, 6, 30}};
    for (const row& r : rows) EXPECT_EQ(month_length(r.year, r.month), r.days) << r.year << "-" << r.month;
}

TEST_F(billing_test, readouts_average_and_prorate) {
    billing_counts counts;
    counts.ext = 10;
    counts.exth = 2;
    for (int day = 21; day <= 30; day++) billing_daily_readout(tenant, 6, day, 2024, counts);
    billing_daily_readout(tenant, 6, 30, 2024, counts);   // the same day again
    EXPECT_EQ(text(domains::rows.get(tenant, domains::billing_start)), "2024-06-21");
    json_value readouts = json_value::from_text(billing_readouts_json(tenant, 2024, 6));
    EXPECT_EQ(number(readouts, "readouts"), 10);
    EXPECT_TRUE(readouts.object_members().find(str("prorate"))->second.bool_value());
    const json_value& days = readouts.object_members().find(str("days"))->second;
    EXPECT_EQ(number(days, "total"), 30);
    EXPECT_EQ(number(days, "count"), 10);
    const json_value& sum = readouts.object_members().find(str("sum"))->second;
    EXPECT_EQ(number(sum, "extf"), 80);
    EXPECT_EQ(number(sum, "exth"), 20);
    EXPECT_EQ(text(billing_readouts_json(tenant, 2024, 5)), "false");
    // July's first readout invoices June once; June's row stays.
    billing_daily_readout(tenant, 7, 1, 2024, counts);
    ASSERT_EQ(invoices().size(), 1u);
    json_value june = last_invoice();
    EXPECT_NEAR(number(june, "ext"), 10.0 * 10 / 30, 1e-9);
    EXPECT_NEAR(number(june, "extf"), 8.0 * 10 / 30, 1e-9);
    EXPECT_FALSE(june.object_members().contains(str("exth")));
    EXPECT_EQ(text(june.object_members().find(str("action"))->second.text_value()), "month");
    billing_daily_readout(tenant, 7, 2, 2024, counts);
    EXPECT_EQ(invoices().size(), 1u);
    EXPECT_NE(text(billing_readouts_json(tenant, 2024, 6)), "false");
}

// Each count of a readout adds to the billdata cell its text names.
TEST_F(billing_test, each_count_adds_to_the_cell_of_its_name) {
    billing_counts counts;
    int* fields[] = {&counts.ext,  &counts.extm, &counts.exth, &counts.extr, &counts.exta, &counts.extc,
                     &counts.extl, &counts.extq, &counts.exto, &counts.acd,  &counts.conf};
    const char* names[] = {"ext", "extm", "exth", "extr", "exta", "extc", "extl", "extq", "exto", "acd", "conf"};
    for (int i = 0; i < 11; i++) *fields[i] = 100 + i;
    billing_daily_readout(tenant, 6, 21, 2024, counts);
    billing_daily_readout(tenant, 6, 22, 2024, counts);
    int_set rows = billdata::rows.find_all(billdata::domain, str(long(tenant)));
    ASSERT_EQ(rows.size(), 1u);
    int row = *rows.begin();
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(text(billdata::rows.get(row, column_named(billdata::rows, str(names[i])))), std::to_string(2 * (100 + i))) << names[i];
}

TEST_F(billing_test, records_and_their_rate_groups) {
    // 2024-05-10 12:00:00 UTC
    billing_record_add(tenant, str("1715342400.250000"), str("<sip:201@example.com>"), str("<sip:+4930123@x>"),
                       str("3.5"), str("0.02"), str("Local/100"), 150);
    billing_record_add(tenant, str("1715342460.0"), str("<sip:201@example.com>"), str("<sip:+4930124@x>"),
                       str("1"), str("0.02"), str("Local/100/1.50"), 10);
    billing_record_add(tenant, str("1715342470.0"), str("<sip:201@example.com>"), str("<sip:+4930125@x>"),
                       str("0.5"), str("0.02"), str("Mixed"), 1);
    billing_record_add(tenant, str("1715342480.0"), str("<sip:201@example.com>"), str("<sip:+4930125@x>"),
                       str("0.6"), str("0.03"), str("Mixed"), 2);
    billing_record_add(tenant, str("1715342490.0"), str("a"), str("b"), str("1"), str("1"), str(), 1);
    ASSERT_EQ(billcdr::rows.row_count(), 4);
    int first = billcdr::rows.first();
    EXPECT_EQ(text(billcdr::rows.get(first, billcdr::y)), "202405");
    EXPECT_EQ(text(billcdr::rows.get(first, billcdr::l)), "2024-05-10;12:00:00;201;+4930123;0.02;3.5\n");
    int row = billdata::rows.new_row(false);
    billdata::rows.set(row, billdata::domain, str(long(tenant)), false, true);
    billdata::rows.set(row, billdata::read, str("0"), true, true);
    billing_invoice_run(tenant, row, 2024, 5, true, str(), 0);
    ASSERT_EQ(invoices().size(), 1u);
    std::string inv = invoices().back();
    EXPECT_NE(inv.find("{\"name\":\"Local/100\",\"minutes\":50,\"cost\":1.5,\"rate\":\"0.02\"}"), std::string::npos) << inv;
    EXPECT_NE(inv.find("{\"name\":\"Local/100/1.50\",\"minutes\":-90,\"cost\":-0.5,\"rate\":\"0.02\"}"), std::string::npos) << inv;
    EXPECT_NE(inv.find("{\"name\":\"Mixed\",\"minutes\":3,\"cost\":1.1,\"rate\":\"\"}"), std::string::npos) << inv;
    EXPECT_NE(inv.find("\"customer\":{\"name\":\"example.com\",\"config\":\"{\\\"x\\\":1}\""), std::string::npos) << inv;
    // The test run leaves the records; a real run deletes them; the next real run has no minutes.
    EXPECT_EQ(billcdr::rows.row_count(), 4);
    billing_invoice_run(tenant, row, 2024, 5, false, str(), 0);
    EXPECT_EQ(billcdr::rows.row_count(), 0);
    billing_invoice_run(tenant, row, 2024, 5, false, str(), 0);
    EXPECT_NE(invoices().back().find("\"minutes\":[]"), std::string::npos);
}

TEST_F(billing_test, records_stay_without_a_script_and_without_a_plan) {
    billing_record_add(tenant, str("1715342400.0"), str("<sip:201@x>"), str("<sip:+1@x>"), str("1"), str("1"),
                       str("Local"), 1);
    int row = billdata::rows.new_row(true);
    script_bill_invoice.provide([](const str&, bool) { return str("no script context"); });
    billing_invoice_run(tenant, row, 2024, 5, false, str(), 0);
    EXPECT_EQ(billcdr::rows.row_count(), 1);
    EXPECT_TRUE(test_log::logged("Invoice for example.com not generated: no script context"));
    script_bill_invoice.provide(nullptr);
    billing_invoice_run(tenant, row, 2024, 5, false, str(), 0);
    EXPECT_EQ(billcdr::rows.row_count(), 1);
    tenant_set("bill_plan", "");
    script_bill_invoice.provide([](const str& invoice, bool) {
        invoices().push_back(text(invoice));
        return str();
    });
    billing_invoice_run(tenant, row, 2024, 5, false, str(), 0);
    EXPECT_TRUE(invoices().empty());
    EXPECT_EQ(billcdr::rows.row_count(), 1);
}

TEST_F(billing_test, january_keeps_november_and_december) {
    const char* starts[] = {"1696161600.0" /* Oct 2023 */, "1698840000.0" /* Nov */, "1701432000.0" /* Dec */};
    for (const char* s : starts)
        billing_record_add(tenant, str(s), str("<sip:1@x>"), str("<sip:2@x>"), str("1"), str("1"), str("L"), 1);
    EXPECT_EQ(billcdr::rows.row_count(), 3);
    billing_record_add(tenant, str("1704110400.0" /* Jan 2024 */), str("<sip:1@x>"), str("<sip:2@x>"), str("1"),
                       str("1"), str("L"), 1);
    EXPECT_EQ(billcdr::rows.row_count(), 3);
    EXPECT_TRUE(test_log::logged("Dropping 1 records"));
}

TEST_F(billing_test, local_time_texts) {
    EXPECT_TRUE(local_time_text(0, str("GMT")).empty());
    EXPECT_EQ(text(local_time_text(1709967900, str("GMT"))), "2024-03-09 07:05:00");
    EXPECT_EQ(text(local_time_digits(1704067205, str("GMT"))), "20240101000005");
}

}  // namespace

}  // namespace billing_test
