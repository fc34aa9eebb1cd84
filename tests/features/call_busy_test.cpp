// Who may camp on a busy extension: the switch of the tenant and the system,
// the caller's number, the address-book black and white lists, known cell
// phones and internal callers.
#include "config/columns/adrbook.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "features/call_busy.h"
#include "features/call_handler.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace call_busy_test {

namespace {

class call_busy_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int busy = 0, caller = 0, owner = 0;
    void SetUp() override {
        calls_test::SetUp();
        busy = add_extension({"101"});
        caller = add_extension({"100"});
        owner = add_extension({"102"});
    }
    void book(int account, const char* number, const char* type) {
        int row = adrbook::rows.new_row(false);
        adrbook::rows.set(row, adrbook::domain, str(tenant), false, false);
        adrbook::rows.set(row, adrbook::user, account ? str(account) : str(), false, false);
        adrbook::rows.set(row, adrbook::number, str(number), false, false);
        adrbook::rows.set(row, adrbook::type, str(type), false, false);
    }
    void cell_phone(int account, const char* number) {
        int row = cells::rows.new_row(false);
        cells::rows.set(row, cells::user, str(account), false, false);
        cells::rows.set(row, cells::number, str(number), false, false);
    }
    // A call from the number; internal callers carry their extension.
    bool allowed(const char* from_user, int caller_extension) {
        int call = add_call();
        int leg = add_leg(call, 1, caller_extension, true);
        cobjs.set(call, cobj_col::from, str(std::string("<sip:").append(from_user).append("@example.com>").c_str()));
        return camp_on_allowed(call, leg, tenant, busy);
    }
};

TEST_F(call_busy_test, camp_on_admission) {
    book(busy, "+15550001", "black");
    book(0, "+15550002", "white");      // the tenant's shared book
    book(busy, "+15550003", "white");
    book(0, "+15550003", "black");      // the extension's own entry comes first
    book(busy, "100", "black");         // an extension on the black list
    cell_phone(owner, "+15550004");
    struct row {
        const char* from;
        bool internal;
        bool expected;
        const char* line;
    } rows[] = {
        {"+15550001", false, false, "Caller +15550001 is on the black list, not allowing camp on"},
        {"+15550002", false, true, "Caller +15550002 is on the white list, allowing camp on"},
        {"+15550003", false, true, "Caller +15550003 is on the white list, allowing camp on"},
        {"100", true, false, "Caller 100 is on the black list, not allowing camp on"},
        {"+15550004", false, true, "Caller +15550004 is known cell phone, allowing camp on"},
        {"+15550009", false, false, nullptr},   // an unknown outside caller
        {"103", true, true, nullptr},           // any other extension
        {"", true, false, nullptr},             // no number at all
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.from);
        log_clear();
        EXPECT_EQ(allowed(r.from, r.internal ? caller : 0), r.expected);
        if (r.line) { EXPECT_TRUE(call_log_lines::logged(r.line)); }
    }
    // Switched off by the tenant, whatever the lists say.
    tenant_set("camp_enabled", "false");
    EXPECT_FALSE(allowed("+15550002", 0));
    EXPECT_FALSE(allowed("103", caller));
    tenant_set("camp_enabled", "600");
    EXPECT_TRUE(allowed("103", caller));
}

TEST_F(call_busy_test, account_by_cell_number_run_by_number_and_last_digits) {
    int other_tenant = domains::rows.new_row(false);
    int foreign = users::rows.new_row(false);
    users::rows.set(foreign, users::domain, str(other_tenant), false, false);
    users::rows.set(foreign, users::type, str("extensions"), false, false);
    cell_phone(foreign, "+15550004");   // a lower row of another tenant
    cell_phone(owner, "+15550004");
    cell_phone(busy, "5551234");
    EXPECT_EQ(account_by_cell_number_run(tenant, str("+15550004")), owner);
    EXPECT_EQ(account_by_cell_number_run(other_tenant, str("+15550004")), foreign);
    EXPECT_EQ(account_by_cell_number_run(tenant, str("+1617555123")), 0);
    EXPECT_EQ(account_by_cell_number_run(tenant, str("+16175551234")), 0);
    tenant_set("seven_digits", "true");
    EXPECT_EQ(account_by_cell_number_run(tenant, str("+16175551234")), busy);
    EXPECT_TRUE(test_log::logged("Found cell phone +16175551234 for user 101 based on last digits"));
    EXPECT_EQ(account_by_cell_number_run(tenant, str("+19")), 0);
    EXPECT_TRUE(test_log::logged("Could not find cell phone +19"));
}

}  // namespace

}  // namespace call_busy_test
