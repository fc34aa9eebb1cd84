// A room's wake-up call as a task of the queue: the room as caller with the
// translated wake-up text, the queue as callee, and the task waiting like a
// caller for an agent.
#include "features/queues/queue_wakeup.h"
#include "calls/hand_over.h"
#include "features/codes/scheduled_calls.h"
#include "config/account_settings.h"
#include "util/timezone.h"
#include "tests/features/queues/queue_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace {
usec_time wakeup_clock() { return usec_time::from_seconds(queue_fixture::wall0); }
std::vector<std::string> placed_directly;
void place_directly(const scheduled_call& c, const str&, const str&) { placed_directly.push_back(std::to_string(c.account)); }
str translate(const str& section, const str& item, const str&) {
    return section == "pbxaui" && item == "wakeupcall" ? str("Wake up {name}") : str();
}
}  // namespace

class queue_wakeup_test : public queue_test {
protected:
    void SetUp() override {
        queue_test::SetUp();
        dict_translate.provide(translate);
    }
    void TearDown() override {
        dict_translate.provide(nullptr);
        queue_test::TearDown();
    }
};

TEST_F(queue_wakeup_test, the_task_waits_like_a_caller) {
    int room = add_extension({"101"});
    acd_queue_wakeup_call(tenant, queue, room);
    int task = 0;
    for (int c : cobjs.all_ids()) task = c;
    ASSERT_GT(task, 0);
    EXPECT_EQ(cell(task, "wakeup"), "101");
    EXPECT_EQ(cell(task, "type"), "acd");
    EXPECT_EQ(cell(task, "iu"), std::to_string(queue));
    EXPECT_NE(cell(task, "from").find("Wake up 101"), std::string::npos) << cell(task, "from");
    EXPECT_NE(cell(task, "from").find("sip:101@example.com"), std::string::npos);
    EXPECT_NE(cell(task, "to").find("sip:300@example.com"), std::string::npos);
    EXPECT_EQ(cell(task, "from"), cell(task, "ofrom"));
    EXPECT_NE(cell(task, "is"), "init");   // moved on to waiting and distribution
    EXPECT_FALSE(cell(task, "id").empty());
}

// The scheduler's due wake-up: through the queue the tenant's wakeup_acd
// names, else (also when the alias names no queue) rung directly; the room's
// wake-up time is used up either way.
TEST_F(queue_wakeup_test, a_due_wakeup_goes_through_the_named_queue) {
    int room = add_extension({"101"});
    add_extension({"102"});   // an alias that names no queue
    scheduled_calls_set_clock(wakeup_clock);
    scheduled_calls_start();
    scheduled_call_place.provide(place_directly);
    placed_directly.clear();
    struct {
        const char* alias;
        bool through_queue;
    } rows[] = {{"300", true}, {"102", false}, {"", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.alias);
        for (int c : cobjs.all_ids()) cobjs.delete_row(c);
        placed_directly.clear();
        tenant_set("wakeup_acd", r.alias);
        type_set(room, "wakeup", "7:00");
        scheduled_call_add(wakeup_clock(), room, str("wakeup"), str(), str());
        int task = 0;
        for (int c : cobjs.all_ids()) task = c;
        if (r.through_queue) {
            ASSERT_GT(task, 0);
            EXPECT_EQ(cell(task, "wakeup"), "101");
            EXPECT_EQ(cell(task, "iu"), std::to_string(queue));
            EXPECT_TRUE(placed_directly.empty());
        } else {
            EXPECT_EQ(task, 0);
            EXPECT_EQ(placed_directly, std::vector<std::string>{std::to_string(room)});
        }
        EXPECT_TRUE(account_setting(room, str("wakeup")).empty());
    }
    scheduled_call_place.provide(nullptr);
    scheduled_call_add.provide(nullptr);
    scheduled_calls_set_clock(nullptr);
    scheduled_calls_load_wakeups();
}
