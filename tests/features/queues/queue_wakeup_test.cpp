// A room's wake-up call as a task of the queue: the room as caller with the
// translated wake-up text, the queue as callee, and the task waiting like a
// caller for an agent.
#include "features/queues/queue_wakeup.h"
#include "util/timezone.h"
#include "tests/features/queues/queue_fixture.h"
#include "config/call_records.h"
#include <gtest/gtest.h>

namespace {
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
