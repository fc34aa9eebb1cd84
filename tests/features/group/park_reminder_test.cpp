// The reminder of a parked call that waits too long: it retries every 20
// seconds while the parking extension is busy, and rings no one else.
#include "calls/call_callbacks.h"
#include "config/columns/orbits.h"
#include "features/group/call_park.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace park_reminder_test {

namespace {

class park_reminder_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int orbit = 0, parker = 0, call = 0, waiting = 0;
    void SetUp() override {
        calls_test::SetUp();
        orbit = add_account(orbits::rows, "orbits", {"700"});
        parker = add_extension({"101"});
        int caller = add_extension({"102"});
        call = add_call("orbit");
        waiting = add_leg(call, 7, caller, true);
        cobjs.set(call, cobj_col::primary_leg, waiting);
        cobjs.set(call, cobj_col::app_account, orbit);
        cobjs.set(call, cobj_col::handling_account, parker);
    }
    void TearDown() override {
        cobj_callbacks_reset();
        calls_test::TearDown();
    }
};

}  // namespace

TEST_F(park_reminder_test, busy_parker_is_tried_again_in_20_seconds) {
    int other = add_call("attendant");
    add_leg(other, 9, parker);  // the parking extension is on another call
    {
        orbit_call v(*cobjs.record(call));
        v.on_callback(str("park_reminder"), str());
        EXPECT_EQ(v.call, call);
    }
    EXPECT_TRUE(call_log_lines::logged("Park reminder for extension \"102\" and user \"700\""));
    EXPECT_TRUE(call_log_lines::logged("Park reminder failed, retry in 20 seconds"));
    EXPECT_TRUE(cobj_has_callback(call, str("park_reminder")));
    EXPECT_EQ(cobj_callback_count(), 1);
    // The retry re-arms one callback, never a second one.
    {
        orbit_call v(*cobjs.record(call));
        v.on_callback(str("park_reminder"), str(orbit));
    }
    EXPECT_EQ(cobj_callback_count(), 1);
    // Another callback name is not a reminder.
    cobj_callbacks_reset();
    {
        orbit_call v(*cobjs.record(call));
        v.on_callback(str("other"), str());
    }
    EXPECT_EQ(cobj_callback_count(), 0);
}

TEST_F(park_reminder_test, destination_in_dnd_or_unknown_keeps_retrying) {
    int target = add_extension({"103"});  // no device: not idle
    (void)target;
    for (const char* destination : {"103", "nobody"}) {
        type_set(orbit, "destination", destination);
        cobj_callbacks_reset();
        orbit_call v(*cobjs.record(call));
        v.on_callback(str("park_reminder"), str());
        EXPECT_EQ(v.call, call) << destination;
        EXPECT_TRUE(cobj_has_callback(call, str("park_reminder"))) << destination;
    }
}

}  // namespace park_reminder_test
