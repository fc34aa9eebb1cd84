// The queue's list worked by itself and by an agent: call-up within the
// allowance of waiting callers, "hold" callbacks once their place was served,
// and the agent's keys for the number being dialled or talked to.
#include "config/columns/outbounds.h"
#include "features/queues/queue_callback_notify.h"
#include "features/queues/queue_keys.h"
#include "features/queues/queue_login.h"
#include "features/queues/queue_outbound.h"
#include "storage/disk_table.h"
#include "tests/features/queues/queue_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace queue_outbound_test {

// Gives the queue one registered agent, so that dialling is held back by the rule under test and
// not by a lack of agents.
class queue_outbound_test : public queue_test {
protected:
    int agent = 0;
    void SetUp() override {
        queue_test::SetUp();
        acd_callback_notifications_clear();
        agent = add_extension({"201"});
        queue_set("all_agents", "201");
        add_registration(agent);
        // With "false" stored here the queue may dial; the call-up test later empties the setting,
        // and then nothing is dialled.
        queue_set("cudis", "false");
    }
    void TearDown() override {
        // The entries are kept in a table that outlives the test, and one left behind could be
        // dialled in the next.
        outbounds::rows.delete_all_rows();
        acd_callback_notifications_clear();
        queue_test::TearDown();
    }
    // The entry belongs to the queue through its user cell. An empty status means not tried yet,
    // and pos is the place in line that matters to "hold" callbacks.
    int add_entry(const char* number, const char* status = "", const char* pos = "") {
        int row = outbounds::rows.new_row(false);
        outbounds::rows.set(row, outbounds::number, str(number), false);
        outbounds::rows.set(row, outbounds::user, str(queue), false);
        outbounds::rows.set(row, outbounds::status, str(status), false);
        outbounds::rows.set(row, outbounds::pos, str(pos), true);
        return row;
    }
    std::string row_cell(int row, const char* column) { return test_log::text(outbounds::rows.get(row, column_named(outbounds::rows, str(column)))); }
};

TEST_F(queue_outbound_test, call_up_dials_within_the_allowance_of_waiting_callers) {
    queue_set("callup", "true");
    queue_set("cuma", "1");
    queue_set("cumw", "2");
    int first = add_entry("15550001"), second = add_entry("15550002");
    // One caller waits where two are allowed, which leaves room for one. Only the first entry is
    // dialled, although both are open, and its status, attempts and time are filled in.
    add_queued_call("waiting");
    acd_keep_alive_outbound();
    EXPECT_EQ(row_cell(first, "status"), "Trying");
    EXPECT_EQ(row_cell(first, "atts"), "1");
    EXPECT_FALSE(row_cell(first, "time").empty());
    EXPECT_EQ(row_cell(second, "status"), "");
    EXPECT_TRUE(logged("ACD 300: 1 available, 1 required"));
    // With two waiting: nothing.
    add_queued_call("next");
    acd_keep_alive_outbound();
    EXPECT_EQ(row_cell(second, "status"), "");
    // Not enabled: never dialled.
    queue_set("cudis", "");
    // Removes the waiting callers, so that the full allowance cannot be what holds the second
    // entry back; only the emptied setting can.
    cobjs.clear();
    acd_keep_alive_outbound();
    EXPECT_EQ(row_cell(second, "status"), "");
}

TEST_F(queue_outbound_test, hold_callbacks_wait_for_their_place_in_line) {
    queue_set("offer_callback", "5");
    queue_set("callback_method", "hold");
    // The places in line are compared with the time 1709639500 of the served call below. The early
    // entry, at 1709639000, lies before it and is called back; the late one, at 1709639900, has to
    // wait until callers from its own time are served.
    int early = add_entry("15550001", "", "1709639000.000000"), late = add_entry("15550002", "", "1709639900.000000");
    int served = add_queued_call("connected");
    cobjs.set_named(served, str("i7"), str("1709639500.000000"));
    acd_keep_alive_outbound();
    EXPECT_EQ(row_cell(early, "status"), "Trying");
    EXPECT_EQ(row_cell(late, "status"), "");
}

TEST_F(queue_outbound_test, the_agents_keys_close_the_number) {
    struct {
        const char* state;
        const char* key;
        bool kept;
    } cases[] = {{"obc", "#", false}, {"obc", "*", true}, {"obs", "#", false}, {"obp", "1", true}};
    // "#" removes the entry both in state obc and in state obs, while the other keys tried leave
    // it in the list. Rows are deleted before each case so that only the new entry is present.
    for (const auto& c : cases) {
        outbounds::rows.delete_all_rows();
        int row = add_entry("15550001");
        int call = add_queued_call(c.state);
        int own = cobjs.get(call, cobj_col::primary_leg);
        // Makes the primary leg the agent's own. The key is then sent as coming from this leg,
        // while the leg added below stands for the far side.
        legs.set(own, leg_col::account, agent);
        cobjs.set(call, cobj_col::outbound_entry, row);
        int far = add_leg(call, 8);
        (void)far;
        {
            acd_call view(*cobjs.record(call));
            acd_caller_dtmf(view, str(c.key), own);
        }
        EXPECT_EQ(outbounds::rows.exists(row), c.kept) << c.state << " " << c.key;
    }
}

}  // namespace queue_outbound_test
