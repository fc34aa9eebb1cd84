// An extension's last-call stamp reaches the disk at most hourly, a moment
// after the stamp and not on its caller's path, and the start day of a CDR is
// the day in the account's zone.
#include "calls/last_call.h"
#include "config/columns/acds.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "core/clock.h"
#include "storage/table.h"
#include "util/timezone.h"
#include "tests/calls/calls_fixture.h"
#include "tests/calls/cdr_test_util.h"
#include <gtest/gtest.h>

namespace last_call_test {

namespace {

using cdr_test::text;

class last_call_test : public calls_test {};

TEST_F(last_call_test, the_stamp_is_written_at_most_hourly) {
    int account = add_extension({"201"});
    int row = users::rows.get(account, users::id).to_int();
    struct step {
        const char* stored;   // what the row holds before the stamp
        bool written;
    } steps[] = {{"", true}, {"now", false}, {"old", true}, {"garbage", true}};
    for (const step& s : steps) {
        str before(s.stored);
        if (before == "now") before = usec_time(usec_time::now().v - 600u * 1000000u).to_text();
        if (before == "old") before = usec_time(usec_time::now().v - 3700u * 1000000u).to_text();
        if (before == "garbage") before = str("not a time");
        extensions::rows.set(row, extensions::lastcall, before, true, false);
        EXPECT_FALSE(extensions::rows.is_dirty(row));
        extension_touch_lastcall_run(account);
        EXPECT_FALSE(extensions::rows.get(row, extensions::lastcall) == before);
        // Not written on the caller's path...
        EXPECT_TRUE(extensions::rows.is_dirty(row)) << s.stored;
        // ...but when the stamps due are written.
        extension_lastcall_stamps_write();
        EXPECT_EQ(!extensions::rows.is_dirty(row), s.written) << s.stored;
        extensions::rows.save_row(row, false);
    }
    int queue = add_account(acds::rows, "acds", {"800"});
    extension_touch_lastcall_run(queue);
}

TEST_F(last_call_test, start_day_in_the_account_zone) {
    cdr_test::zones_load("<zone name=\"Test/Plus2\"><gmt_offset>7200</gmt_offset><dst_offset>0</dst_offset></zone>");
    int account = add_extension({"201"});
    type_set(account, "tz", "Test/Plus2");
    // 2024-03-15 23:30:00 UTC is the 16th at UTC+2.
    EXPECT_EQ(text(cdr_start_day(account, str("1710545400.123456"))), "20240316");
    type_set(account, "tz", "");
    tenant_set("tz", "");
    EXPECT_EQ(text(cdr_start_day(account, str("1710545400"))), "20240315");
    timezones_reset();
}

}  // namespace

}  // namespace last_call_test
