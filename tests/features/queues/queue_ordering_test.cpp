// The agents a stage rings: the limit of agents at once, the idle, list and
// random orders, the caller's former agent first; and the usage list the
// idle order reads.
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/adrbook.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_ordering.h"
#include "tests/features/queues/queue_fixture.h"
#include "util/random.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace queue_ordering_test {

namespace {

// Runs the selection on a queued call and a hand-made set of available agents, so no agent needs a
// registered phone. Some tests even use plain numbers that belong to no account.
class queue_ordering_test : public queue_test {
protected:
    int_set set_of(std::initializer_list<int> ids) {
        int_set s;
        for (int id : ids) s.insert(id);
        return s;
    }
    // Gives the chosen ids as text in ascending order, so it tells who is chosen but not who came
    // first. In the random test 11 has a lower key than 10, and the text is still "10 11".
    std::string chosen(int call, const int_set& available) {
        acd_call view(*cobjs.record(call));
        return test_log::text(acd_select_agents(view, queue, available).to_text());
    }
};

// Only a positive number before the slash counts, so "3/10" gives 3. Zero, a negative number, an
// empty text and a word all fall back to 1, so at least one agent can be rung.
TEST_F(queue_ordering_test, speed_limit_reads_the_part_before_the_slash) {
    struct {
        const char* text;
        int limit;
    } cases[] = {{"3/10", 3}, {"2", 2}, {"abc", 1}, {"0", 1}, {"", 1}, {"-2/4", 1}};
    for (const auto& c : cases) EXPECT_EQ(acd_speed_limit(str(c.text)), c.limit) << c.text;
}

TEST_F(queue_ordering_test, idle_order_puts_agents_missing_from_usage_first) {
    queue_set("algorithm", "idle");
    // The list runs from the agent idle longest to the one used last. 12 is not available and is
    // passed over, so a limit of 1 takes 7. 15 and 20 are not in the list and rank before both 7
    // and 9, so a limit of 2 takes just them.
    queue_set("usage", "12 7 9");
    int call = add_queued_call("waiting");
    struct {
        const char* limit;
        std::initializer_list<int> available;
        const char* result;
    } cases[] = {
        {"2", {7, 9, 15, 20}, "15 20"},
        {"2", {7, 9}, "7 9"},
        {"1", {7, 9}, "7"},
        {"4", {7, 9, 15, 20}, "7 9 15 20"},
    };
    for (const auto& c : cases) {
        queue_set("speed_limit", c.limit);
        EXPECT_EQ(chosen(call, set_of(c.available)), c.result) << c.limit;
    }
}

TEST_F(queue_ordering_test, list_order_and_the_preferred_agent) {
    int a201 = add_extension({"201"});
    int a202 = add_extension({"202"});
    int a203 = add_extension({"203"});
    // No user is called 999. The name is logged and skipped, and the agents after it are still
    // considered.
    queue_set("all_agents", "201 999 202");
    queue_set("pool1", "203");
    queue_set("algorithm", "list");
    int call = add_queued_call("waiting");
    EXPECT_EQ(chosen(call, set_of({a202, a203})), std::to_string(a202));
    EXPECT_TRUE(logged("[ACD 300] User 999 not found"));
    queue_set("speed_limit", "2");
    // 201 comes first, 202 is not available, and the second place goes to 203 from pool1, which
    // follows the agents of all_agents.
    EXPECT_EQ(chosen(call, set_of({a201, a203})), std::to_string(a201) + " " + std::to_string(a203));
    queue_set("speed_limit", "1");

    int entry = adrbook::rows.new_row(false);
    adrbook::rows.set(entry, adrbook::agent, str("203"), false, false);
    // The call refers to an address book row whose agent is 203, and this makes 203 the preferred
    // agent for all the checks that follow.
    cobjs.set_named(call, str("i4"), str(entry));
    // With a limit of 1 the preferred agent takes the only place. The list order alone would
    // choose 202, as it did above, and the random order becomes predictable.
    for (const char* algorithm : {"list", "idle", "random"}) {
        queue_set("algorithm", algorithm);
        EXPECT_EQ(chosen(call, set_of({a202, a203})), std::to_string(a203)) << algorithm;
    }
    // Not available: the algorithm alone decides.
    queue_set("algorithm", "list");
    EXPECT_EQ(chosen(call, set_of({a201, a202})), std::to_string(a201));
    // With room for two, the preferred agent and another one.
    queue_set("speed_limit", "2");
    EXPECT_EQ(chosen(call, set_of({a202, a203})), std::to_string(a202) + " " + std::to_string(a203));
}

TEST_F(queue_ordering_test, random_order_takes_distinct_keys) {
    queue_set("algorithm", "");
    int call = add_queued_call("waiting");
    // One agent is available, so the result is the same whatever is drawn, and the real random
    // source can stay in use here.
    EXPECT_EQ(chosen(call, set_of({42})), "42");
    static int draws[] = {5, 5, 3, 9};
    static int next = 0;
    // The initialiser of a static runs once per process, so the index is reset here in case the
    // test is repeated. Being static, both variables can be used by the lambda without a capture.
    next = 0;
    random_set_test_source([] { return draws[next++ % 4]; });
    queue_set("speed_limit", "2");
    // 10 draws 5, 11 draws 5 again and then 3, 12 draws 9: keys 3 and 5 first.
    EXPECT_EQ(chosen(call, set_of({10, 11, 12})), "10 11");
    // The source is global: left in place, it would go on feeding these four numbers to later
    // random choices.
    random_set_test_source(nullptr);
}

// The accounts are real ones here because the log line shows their names, 212 209 207, while the
// setting itself holds their ids.
TEST_F(queue_ordering_test, usage_list_moves_the_agent_to_its_end) {
    int a12 = add_extension({"212"});
    int a7 = add_extension({"207"});
    int a9 = add_extension({"209"});
    auto ids = [](std::initializer_list<int> list) {
        std::string s;
        for (int id : list) s += (s.empty() ? "" : " ") + std::to_string(id);
        return s;
    };
    queue_set("usage", ids({a12, a7, a9}).c_str());
    int call = add_queued_call("waiting");
    {
        acd_call view(*cobjs.record(call));
        acd_usage_move_to_end(view, queue, a7);
    }
    EXPECT_EQ(test_log::text(acd_setting(queue, acds::usage)), ids({a12, a9, a7}));
    EXPECT_TRUE(logged("[ACD 300] Putting 207 to the end of the list, list now is: 212 209 207"));
    // 99999 belongs to no account and "x" is no number. Both disappear when the list is written
    // back, and only the two real agents remain, with the moved one last.
    queue_set("usage", (ids({a7}) + " 99999 x " + ids({a9})).c_str());
    {
        acd_call view(*cobjs.record(call));
        acd_usage_move_to_end(view, queue, a7);
    }
    EXPECT_EQ(test_log::text(acd_setting(queue, acds::usage)), ids({a9, a7}));
}

}  // namespace

}  // namespace queue_ordering_test
