// The attendant's night service (service flags, forward-all of another
// extension, the address book, unconditional), its first language, and the
// recognition of callers by an extension's cell phone.
#include "config/account_hooks.h"
#include "config/columns/attendants.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/srvflags.h"
#include "config/columns/users.h"
#include "core/format.h"
#include "calls/call_prompts.h"
#include "features/call_handler.h"
#include "sip/call_port_interface.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <set>

namespace call_handler_night_test {

namespace {

// Runs the attendant's night service, first language and cell phone recognition against a tenant
// with attendant 800, extension 102 and a service flag named night. Each test changes settings,
// builds a call_handler on the call's record, calls one method, then checks the return value, the
// call log or the stored cells. The set returned here is shared state: flag_state_of answers the
// service flag hook from it, so it is cleared before use.
std::set<int>& flags_on() {
    static std::set<int> v;
    return v;
}
str flag_state_of(int account) { return str(flags_on().count(account) ? "true" : "false"); }

class call_handler_night_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int call = 0, aa = 0, row = 0, night = 0, ext = 0, caller_leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        flags_on().clear();
        // Flag states come from the set through this hook, and port answers are swallowed by the
        // next one. TearDown takes both back, so neither reaches a later test.
        service_flag_state_text.provide(flag_state_of);
        call_port_respond.provide([](const call_port_answer&) {});
        aa = add_account(attendants::rows, "attendants", {"800"});
        // The account number aa is not the row in the attendants table. The id column of the users
        // table gives that row, and aa_set writes to it.
        row = users::rows.get(aa, users::id).to_int();
        night = add_account(srvflags::rows, "srvflags", {"night"});
        ext = add_extension({"102"});
        new_call();
    }
    void TearDown() override {
        service_flag_state_text.provide(nullptr);
        call_port_respond.provide(nullptr);
        calls_test::TearDown();
    }
    void new_call() {
        call = add_call();
        // Account 0 marks a caller from outside. The cell phone test relies on it to see whether
        // the handler put an owner on the leg.
        caller_leg = add_leg(call, 7, 0, true);
        cobjs.set(call, cobj_col::primary_leg, caller_leg);
        cobjs.set(call, cobj_col::app_account, aa);
        cobjs.set(call, cobj_col::from, str("<sip:5551234@example.com>"));
    }
    void aa_set(const char* column, const char* value) { attendants::rows.set(row, column_named(attendants::rows, str(column)), str(value), false, false); }
    bool run() {
        call_handler v(*cobjs.record(call));
        return v.night_service();
    }
};

TEST_F(call_handler_night_test, pairs_in_order) {
    // The words of flag and night are paired by position and tried in turn. In "#e #t" with "102
    // 777", #e looks at 102, whose cfa is empty, so the next pair sends the call to 777. #nNight
    // inverts the flag, hence it acts while the flag is off. In the row with three flags and two
    // numbers, both Night pairs are off and #t has no number left, so nothing is sent.
    struct row { const char* flag; const char* night; bool on; const char* cfa; bool sent; const char* line; } rows[] = {
        {"#T", "555", false, "", true, "[Attendant 800] Redirect all calls to 555"},
        {"Night", "102", true, "", true, "[Attendant 800] Goto night service 102"},
        {"Night", "102", false, "", false, nullptr},
        {"#nNight", "102", false, "", true, "[Attendant 800] Goto night service 102"},
        {"#e #t", "102 777", false, "", true, "[Attendant 800] Redirect all calls to 777"},
        {"#e", "102", false, "444", true, "[Attendant 800] Follow night service from extension 102 to 444"},
        {"102", "555", false, "", false, "[Attendant 800] Account 102 is not a Service Flag"},
        {"Night Night #t", "102 103", false, "", false, nullptr},
        {"", "102", true, "", false, nullptr},
    };
    for (const row& r : rows) {
        // Each row gets a new call, so a redirect made by the row before cannot affect the result.
        new_call();
        aa_set("flag", r.flag);
        aa_set("night", r.night);
        // Written even when empty, otherwise the 444 of one row would still be followed in the
        // next ones.
        type_set(ext, "cfa", r.cfa);
        flags_on().clear();
        if (r.on) flags_on().insert(night);
        EXPECT_EQ(run(), r.sent) << r.flag;
        if (r.line) { EXPECT_TRUE(call_log_lines::logged(r.line)) << r.flag; }
    }
}

TEST_F(call_handler_night_test, first_language_becomes_the_calls) {
    aa_set("first_lang", "fr");
    call_handler v(*cobjs.record(call));
    v.set_first_language();
    // The language is read from the call's record, not from the handler, because later handlers of
    // the call start from that record.
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::language)), "fr");
    EXPECT_TRUE(call_log_lines::logged("[Attendant 800] Set language to first language fr"));
}

TEST_F(call_handler_night_test, cell_phone_owner_by_tenant_and_last_digits) {
    int other_tenant = domains::rows.new_row(false);
    int foreign = account_rows::add_account(other_tenant, "extensions", extensions::rows.new_row(false), {"201"});
    auto cell = [](int owner, const char* number) {
        int c = cells::rows.new_row(false);
        cells::rows.set(c, cells::user, str(owner), false, false);
        cells::rows.set(c, cells::number, str(number), false, false);
    };
    // The same number is stored for two tenants, and below for a second extension of the first
    // tenant. The lookup must stay inside the tenant it is given, and between 102 and 103 it
    // returns 102, whose row was added first.
    cell(foreign, "+4930111");
    cell(ext, "+4930111");
    int second = add_extension({"103"});
    cell(second, "+4930111");
    EXPECT_EQ(cell_phone_owner(tenant, str("+4930111")), ext);
    EXPECT_EQ(cell_phone_owner(other_tenant, str("+4930111")), foreign);
    cell(second, "7654321");
    // No row holds the full number, so the result is 0, meaning no owner. With seven_digits on,
    // the last seven digits of +4917654321 are 7654321, which is the number of 103.
    EXPECT_EQ(cell_phone_owner(tenant, str("+4917654321")), 0);
    tenant_set("seven_digits", "true");
    EXPECT_EQ(cell_phone_owner(tenant, str("+4917654321")), second);
    EXPECT_EQ(cell_phone_owner(tenant, str("12345")), 0);
}

TEST_F(call_handler_night_test, cell_caller_without_pin_is_an_ordinary_caller) {
    int c = cells::rows.new_row(false);
    cells::rows.set(c, cells::user, str(ext), false, false);
    // Equal to the user part of the From header that new_call sets, so the call's caller is found
    // as extension 102.
    cells::rows.set(c, cells::number, str("5551234"), false, false);
    {
        call_handler v(*cobjs.record(call));
        EXPECT_FALSE(v.call_from_cell_phone());
    }
    EXPECT_TRUE(call_log_lines::logged("[Attendant 800] Received call from user 102@example.com from cell phone without "
                                       "PIN code"));
    EXPECT_EQ(legs.get(caller_leg, leg_col::account), 0);
    // The PIN is the only change between the two runs. The return value is false both times, so
    // the leg's account and cell_phone_state are what tell a recognised owner from an ordinary
    // caller.
    type_set(ext, "mb_pin", "4711");
    {
        call_handler v(*cobjs.record(call));
        EXPECT_FALSE(v.call_from_cell_phone());   // no code_cm: the leg carries the owner, the call goes on
    }
    EXPECT_EQ(legs.get(caller_leg, leg_col::account), ext);
    EXPECT_EQ(test_log::text(legs.get(caller_leg, leg_col::cell_phone_state)), "confirmed");
}

}  // namespace

}  // namespace call_handler_night_test
