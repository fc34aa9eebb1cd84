// The outbound call's view of a call object: built for leg 0 from the call's
// primary leg, i3 split into the number and the further numbers and joined
// again on write-back, only changed attributes written, nothing written for a
// call object that went away during the event.
#include "calls/outbound_call.h"
#include "calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace {

class outbound_call_test : public calls_test {
protected:
    int call = 0, primary = 0;
    void SetUp() override {
        calls_test::SetUp();
        call = add_call("extcall");
        primary = add_leg(call, 17);
        cobjs.set(call, cobj_col::leg, primary);
        cobjs.set(call, cobj_col::iu, 42);
        cobjs.set(call, cobj_col::is, str("numw"));
        cobjs.set(call, cobj_col::i3, str("+4930111 +4930222 +4930333"));
        cobjs.set(call, cobj_col::i5, str("3600"));
    }
    std::string cell(const char* column) { return test_log::text(cobjs.get_named(call, str(column))); }
};

TEST_F(outbound_call_test, leg_zero_is_the_primary_leg) {
    outbound_call view(call, 0);
    EXPECT_EQ(view.leg_id, primary);
    EXPECT_EQ(view.port, "17");
    EXPECT_EQ(view.account_id, 42);
    EXPECT_EQ(view.domain_id, tenant);
    EXPECT_EQ(view.state, "numw");
    EXPECT_EQ(view.number, "+4930111");
    EXPECT_EQ(view.more_numbers, "+4930222 +4930333");
    EXPECT_EQ(view.max_duration, "3600");
    EXPECT_EQ(view.loaded_i3, "+4930111 +4930222 +4930333");
}

TEST_F(outbound_call_test, i3_moves_on_and_only_changes_are_written) {
    {
        outbound_call view(call, primary);
        view.number = str("+4930222");
        view.more_numbers = str("+4930333");
        // Another writer's change to a column this view leaves alone survives.
        cobjs.set_named(call, str("i5"), str("60"));
        cobjs.set(call, cobj_col::is, str("ap"));
    }
    EXPECT_EQ(cell("i3"), "+4930222 +4930333");
    EXPECT_EQ(cell("i5"), "60");
    EXPECT_EQ(cell("is"), "ap");
    {
        outbound_call view(call, primary);
        view.number = str("+4930333");
        view.more_numbers = str();
        view.state = str("connected");
        view.digits = str("12");
    }
    EXPECT_EQ(cell("i3"), "+4930333");
    EXPECT_EQ(cell("is"), "connected");
    EXPECT_EQ(cell("i6"), "12");
}

TEST_F(outbound_call_test, cells_stay_in_the_outbound_state_and_a_view_made_during_an_event_sees_them_as_before_it) {
    {
        outbound_call outer(*cobjs.record(call));
        outer.digits = str("55");
        {
            outbound_call inner(call, 0);
            EXPECT_EQ(inner.digits, "");
            inner.digits = str("9");
            inner.pin = str("1234");
        }
        EXPECT_EQ(cell("i6"), "9");
    }
    // The outer view's own change is the call's at its end; the rest keeps
    // what the inner one wrote.
    EXPECT_EQ(cell("i6"), "55");
    EXPECT_EQ(cell("i2"), "1234");
    EXPECT_TRUE(cobjs.get(call, cobj_col::i2).empty());
    cobjs.set(call, cobj_col::type, str("attendant"));
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::i2)), "1234");
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::i6)), "55");
}

TEST_F(outbound_call_test, a_deleted_call_object_is_not_written) {
    {
        outbound_call view(call, 0);
        view.state = str("connected");
        cobjs.delete_row(call);
    }
    EXPECT_FALSE(cobjs.exists(call));
    // Missing rows read as empty.
    outbound_call gone(call, 0);
    EXPECT_EQ(gone.leg_id, 0);
    EXPECT_TRUE(gone.port.empty());
    EXPECT_TRUE(gone.number.empty());
}

}  // namespace
