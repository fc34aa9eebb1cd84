/*
 * Checks a timer queue that runs callbacks in order of fire time, and in arming order where times
 * are equal. Most tests arm timers at fixed microsecond times and pass run_due a chosen now, so
 * they need not wait for real time. The callbacks are plain functions that append ids to the
 * shared list fired, which a test clears before the pass it examines. Later tests let callbacks
 * change the queue during a pass, and the last one compares the queue with a simple model.
 */
#include "core/timer.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace timer_test {

namespace {

std::string text_of(const str& v) { return std::string(v.data(), size_t(v.length())); }

std::vector<int> fired;
void record_fire(int id) { fired.push_back(id); }
// Adds 1000 so that the list shows which function ran as well as its number: 2 appears as 1002.
void record_other(int id) { fired.push_back(1000 + id); }

usec_time at(uint64_t us) { return usec_time(us); }

TEST(timer, equal_fire_times_run_in_arming_order) {
    timer_queue q;
    timer t1, t2, t3, t4;
    t1.start_at(q, at(5000000), callback_argument(record_fire, 1));
    t2.start_at(q, at(5000000), callback_argument(record_fire, 2));
    t3.start_at(q, at(4999990), callback_argument(record_fire, 3));   // later, but earlier time
    t4.start_at(q, at(5000000), callback_argument(record_fire, 4));
    fired.clear();
    // One microsecond past the shared fire time, because a timer whose time equals now does not
    // run yet.
    EXPECT_TRUE(q.run_due(at(5000001)));
    EXPECT_EQ(fired, (std::vector<int>{3, 1, 2, 4}));
    EXPECT_EQ(q.size(), 0u);
    EXPECT_FALSE(t1.is_armed());
}

TEST(timer, only_strictly_earlier_timers_run) {
    timer_queue q;
    timer t;
    t.start_at(q, at(7000000), callback_argument(record_fire, 1));
    fired.clear();
    EXPECT_FALSE(q.run_due(at(6999999)));
    // The boundary case: now equals the fire time, so nothing runs and the timer stays armed for a
    // later pass.
    EXPECT_FALSE(q.run_due(at(7000000)));
    EXPECT_TRUE(fired.empty());
    EXPECT_TRUE(t.is_armed());
    EXPECT_TRUE(q.run_due(at(7000001)));
    EXPECT_EQ(fired, (std::vector<int>{1}));
    EXPECT_FALSE(q.run_due(at(9000000)));
}

TEST(timer, size_counts_distinct_seconds) {
    timer_queue q;
    timer a, b, c, d;
    // The first three times all fall in second 5, from 5000000 to 5999999, so size is 1 until a
    // timer in second 6 adds another. A second stops counting once its last timer is cancelled.
    a.start_at(q, at(5000100), callback_argument(record_fire, 1));
    b.start_at(q, at(5999999), callback_argument(record_fire, 2));
    c.start_at(q, at(5000000), callback_argument(record_fire, 3));
    EXPECT_EQ(q.size(), 1u);
    d.start_at(q, at(6000000), callback_argument(record_fire, 4));
    EXPECT_EQ(q.size(), 2u);
    d.cancel();
    EXPECT_EQ(q.size(), 1u);
    a.cancel();
    b.cancel();
    c.cancel();
    EXPECT_EQ(q.size(), 0u);
}

// The count follows arming, re-arming, cancelling and running, whatever the
// fire times share.
TEST(timer, count_follows_the_armed_timers) {
    timer_queue q;
    EXPECT_EQ(q.count(), 0u);
    timer a, b, c;
    a.start_at(q, at(5000100), callback_argument(record_fire, 1));
    b.start_at(q, at(5000100), callback_argument(record_fire, 2));
    c.start_at(q, at(8000000), callback_argument(record_fire, 3));
    EXPECT_EQ(q.count(), 3u);
    b.start_at(q, at(9000000), callback_argument(record_fire, 2));   // re-armed: still one
    EXPECT_EQ(q.count(), 3u);
    {
        // Copying an armed timer arms the copy in the same queue, and its destructor at the end of
        // the block takes it out again.
        timer copy(a);
        EXPECT_EQ(q.count(), 4u);
    }
    EXPECT_EQ(q.count(), 3u);
    a.cancel();
    // The second cancel finds the timer disarmed and must not lower the count again.
    a.cancel();
    EXPECT_EQ(q.count(), 2u);
    fired.clear();
    // At 8.5 s only the timer for 8 s is due. The one moved from 5000100 to 9000000 stays, which
    // shows that its first arming is gone.
    q.run_due(at(8500000));
    EXPECT_EQ(fired, std::vector<int>{3});
    EXPECT_EQ(q.count(), 1u);
}

TEST(timer, cancel_disarms_and_clears) {
    timer_queue q;
    timer t;
    t.cancel();   // not armed: only clears
    EXPECT_FALSE(t.is_armed());
    t.start(q, usec_from_seconds(100), callback_argument(record_fire, 1));
    EXPECT_TRUE(t.is_armed());
    EXPECT_TRUE(t.callback.function != nullptr);
    t.cancel();
    t.cancel();
    EXPECT_FALSE(t.is_armed());
    EXPECT_TRUE(t.callback.function == nullptr);
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(t.seconds_until_due(scheduler_now()), 0);
    fired.clear();
    // The largest possible now would run whatever was still queued, so an empty list proves that
    // cancel removed the timer.
    q.run_due(at(UINT64_MAX));
    EXPECT_TRUE(fired.empty());
}

TEST(timer, arming_again_replaces_the_earlier_arming) {
    timer_queue q;
    timer t;
    t.start_at(q, at(3000000), callback_argument(record_fire, 1));
    t.start_at(q, at(9000000), callback_argument(record_other, 2));
    EXPECT_EQ(q.size(), 1u);
    // Re-arming with the callback it already holds keeps that callback.
    t.start_at(q, at(8000000), t.callback);
    fired.clear();
    // The result 1002 rules out the other armings: the one for 3 s would have added 1, and the one
    // for 9 s would not be due at 8.5 s. It also shows that the function and its number survived
    // being passed back from the timer's own field.
    q.run_due(at(8500000));
    EXPECT_EQ(fired, (std::vector<int>{1002}));
}

// The live count of a named callback function in the registry's statistics.
int live_count_of(const char* name) {
    std::string json = text_of(callback_statistics_json());
    // The quotes and the colon keep a name from matching part of a longer one. atoi stops at the
    // first character that is not a digit, and a name that is absent counts as 0.
    std::string key = std::string("\"") + name + "\":";
    size_t p = json.find(key);
    return p == std::string::npos ? 0 : std::atoi(json.c_str() + p + key.size());
}

// These are kept apart from record_fire and record_other so that timers using those do not enter
// the counts. record_other must also stay unregistered, because the queue JSON test expects it to
// appear as unknown.
void counted_fire(int id) { fired.push_back(id); }
void counted_other(int id) { fired.push_back(1000 + id); }

// Arming, arming again with another function or the same one, cancelling and
// running leave the registry counting the callbacks the timers hold.
TEST(timer, arming_moves_the_callback_counts) {
    ASSERT_TRUE(callback_function_register("pending_packet_timeout", callback_function_id(counted_fire)));
    ASSERT_TRUE(callback_function_register("route_pending_packet", callback_function_id(counted_other)));
    // The registry is shared by the whole process, so the test takes the counts as they stand and
    // checks only the changes from them.
    int fire = live_count_of("pending_packet_timeout"), other = live_count_of("route_pending_packet");
    int none = live_count_of("none");
    timer_queue q;
    auto t = std::make_unique<timer>();
    // A timer that has not been armed still holds an empty callback, which is counted under none.
    // Arming moves that count to the function's name, and cancelling or firing moves it back.
    EXPECT_EQ(live_count_of("none"), none + 1);
    t->start_at(q, at(3000000), callback_argument(counted_fire, 1));
    EXPECT_EQ(live_count_of("pending_packet_timeout"), fire + 1);
    EXPECT_EQ(live_count_of("none"), none);
    t->start_at(q, at(4000000), callback_argument(counted_other, 2));
    EXPECT_EQ(live_count_of("pending_packet_timeout"), fire);
    EXPECT_EQ(live_count_of("route_pending_packet"), other + 1);
    // The function is the same and only the number changes, so the count must neither rise nor
    // fall.
    t->start_at(q, at(5000000), callback_argument(counted_other, 3));
    EXPECT_EQ(live_count_of("route_pending_packet"), other + 1);
    t->cancel();
    EXPECT_EQ(live_count_of("route_pending_packet"), other);
    EXPECT_EQ(live_count_of("none"), none + 1);
    t->start_at(q, at(6000000), callback_argument(counted_fire, 4));
    fired.clear();
    q.run_due(at(7000000));
    EXPECT_EQ(fired, (std::vector<int>{4}));
    EXPECT_EQ(live_count_of("pending_packet_timeout"), fire);
    EXPECT_EQ(live_count_of("none"), none + 1);
    // Destroying an idle timer takes one from none, since that is where its empty callback was
    // counted.
    t.reset();
    EXPECT_EQ(live_count_of("none"), none);
    // A timer that goes while armed takes its callback's count with it.
    t = std::make_unique<timer>();
    t->start_at(q, at(8000000), callback_argument(counted_other, 5));
    EXPECT_EQ(live_count_of("route_pending_packet"), other + 1);
    t.reset();
    EXPECT_EQ(live_count_of("route_pending_packet"), other);
    EXPECT_EQ(live_count_of("none"), none);
    EXPECT_EQ(q.count(), 0u);
}

TEST(timer, copies_fire_after_their_source) {
    timer_queue q;
    timer source;
    source.start_at(q, at(4000000), callback_argument(record_fire, 1));
    timer other;
    other.start_at(q, at(4000000), callback_argument(record_fire, 2));
    timer copy(source);
    EXPECT_TRUE(copy.is_armed());
    EXPECT_EQ(copy.callback.function, source.callback.function);
    EXPECT_EQ(copy.callback.number, 1);
    timer assigned;
    assigned.start_at(q, at(1000000), callback_argument(record_fire, 9));
    // Assignment drops the arming for 1 s with id 9 and takes over the time and callback of the
    // copy, placed last among the timers for 4 s.
    assigned = copy;
    timer unarmed_source;
    timer cleared;
    cleared.start_at(q, at(2000000), callback_argument(record_fire, 8));
    // Assigning from an unarmed timer disarms the target, so id 8 never fires.
    cleared = unarmed_source;
    EXPECT_FALSE(cleared.is_armed());
    EXPECT_EQ(copy.seconds_until_due(at(1000000)), source.seconds_until_due(at(1000000)));
    fired.clear();
    q.run_due(at(4000001));
    // All four share 4000000 and so run in arming order: the source, the other timer, the copy and
    // then the assigned one.
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 1, 1}));
}

TEST(timer, live_count_follows_objects) {
    int before = live_timer_count();
    {
        timer a;
        timer b(a);
        std::unique_ptr<timer> c(new timer);
        EXPECT_EQ(live_timer_count(), before + 3);
    }
    EXPECT_EQ(live_timer_count(), before);
}

TEST(timer, queue_that_goes_away_leaves_its_timers_disarmed) {
    timer t;
    {
        timer_queue q;
        t.start_at(q, at(1000000), callback_argument(record_fire, 1));
    }
    // The queue is destroyed before the timer, so the timer must no longer refer to it. The cancel
    // that follows then has no queue to touch.
    EXPECT_FALSE(t.is_armed());
    t.cancel();
}

// ---- callbacks that change the queue while it runs ----

timer_queue* pass_queue;
// These pointers refer to locals of the running test, so a test must set them before a pass calls
// the callbacks that use them.
timer* self_timer;
int self_runs;
// Re-arms itself twice, then stops.
void rearm_self(int delay_ms) {
    // Runs 1 and 2 arm the timer again and run 3 does not, so even a pass with an unlimited now
    // comes to an end.
    if (++self_runs < 3)
        self_timer->start(*pass_queue, usec_from_ms(delay_ms), callback_argument(rearm_self, delay_ms));
}

TEST(timer, callback_may_rearm_its_own_timer) {
    timer_queue q;
    timer t;
    pass_queue = &q;
    self_timer = &t;
    self_runs = 0;
    t.start_at(q, at(1), callback_argument(rearm_self, 50));
    // Read before the pass, so the new fire time, 50 ms after a later clock reading, cannot be due
    // in it.
    usec_time now = scheduler_now();
    EXPECT_TRUE(q.run_due(now));
    EXPECT_EQ(self_runs, 1);   // the new fire time is not before this pass's now
    EXPECT_TRUE(t.is_armed());
    EXPECT_EQ(q.size(), 1u);
    // With this now the new arming is due at once, so runs 2 and 3 both happen inside the one
    // call. A pass therefore also picks up timers armed while it is running.
    EXPECT_TRUE(q.run_due(at(UINT64_MAX)));
    EXPECT_EQ(self_runs, 3);
    EXPECT_FALSE(t.is_armed());
    EXPECT_EQ(q.size(), 0u);
}

timer* late_timer;
void arm_with_no_delay(int) {
    // The fire time is the clock at this moment, which is no earlier than the now of the pass. As
    // only strictly earlier timers run, a zero delay cannot keep a pass going forever.
    late_timer->start(*pass_queue, 0, callback_argument(record_fire, 77));
}

TEST(timer, zero_delay_waits_for_the_next_pass) {
    timer_queue q;
    timer first, late;
    pass_queue = &q;
    late_timer = &late;
    first.start_at(q, at(1), callback_argument(arm_with_no_delay, 0));
    fired.clear();
    usec_time now = scheduler_now();
    q.run_due(now);
    EXPECT_TRUE(fired.empty());
    EXPECT_TRUE(late.is_armed());
    // The extra microsecond puts now after the fire time even if the clock has not moved since the
    // arming.
    q.run_due(at(scheduler_now().v + 1));
    EXPECT_EQ(fired, (std::vector<int>{77}));
}

struct owner {
    timer t;
    int id;
};
owner* victim;
void destroy_owner(void* p, int) {
    fired.push_back(-1);
    // This frees the timer whose callback is executing, so the pass must not use that timer after
    // the call returns.
    delete static_cast<owner*>(p);   // the owner of the running timer
    delete victim;                   // and another owner whose timer was due too
    victim = nullptr;
}

TEST(timer, callback_may_destroy_timers) {
    timer_queue q;
    owner* a = new owner{timer(), 1};
    victim = new owner{timer(), 2};
    timer after;
    a->t.start_at(q, at(100), callback_argument(destroy_owner, a, 0));
    victim->t.start_at(q, at(200), callback_argument(record_fire, 2));
    after.start_at(q, at(300), callback_argument(record_fire, 3));
    fired.clear();
    EXPECT_TRUE(q.run_due(at(1000)));
    // Owner 2 was due in this pass too, but its destructor took the timer out before its turn. The
    // timer at 300 still runs, so the pass goes on correctly after both deletions.
    EXPECT_EQ(fired, (std::vector<int>{-1, 3}));
    EXPECT_EQ(q.size(), 0u);
}

TEST(timer, next_due_ms) {
    timer_queue q;
    usec_time now;
    // An empty queue gives -1, and now is filled in all the same.
    EXPECT_EQ(q.next_due_ms(now), -1);
    EXPECT_FALSE(now.is_zero());

    timer overdue;
    overdue.start_at(q, at(scheduler_now().v - 2000), callback_argument(record_fire, 1));
    // A timer 2 ms overdue gives 0 and not a negative wait.
    EXPECT_EQ(q.next_due_ms(now), 0);
    overdue.cancel();

    timer ahead;
    uint64_t fire = scheduler_now().v + 1400;
    ahead.start_at(q, at(fire), callback_argument(record_fire, 2));
    int32_t ms = q.next_due_ms(now);
    // The expected value uses the now that the call reported, since the clock moves between arming
    // and asking. The 1400 microseconds can only have shrunk by then, so the rounded result is at
    // most 1.
    int64_t want = usec_time::diff_ms(at(fire), now);
    EXPECT_EQ(ms, want < 0 ? 0 : want);
    EXPECT_LE(ms, 1);

    ahead.start_at(q, at(now.v + 60000000), callback_argument(record_fire, 2));
    usec_time now2;
    ms = q.next_due_ms(now2);
    EXPECT_EQ(ms, usec_time::diff_ms(at(now.v + 60000000), now2));
}

usec_time pinned_now() { return usec_time(50000000); }

// A first timer that rounds to 0 ms without being due yet gives a wait of
// 1 ms, so that a loop waits for it instead of spinning until it is due; a
// timer run_due would run now gives 0.
TEST(timer, wait_ms_never_skips_the_wait_for_a_timer_not_yet_due) {
    // A fixed clock makes the rounding cases exact, as no time passes between arming, asking and
    // running.
    scheduler_set_test_source(pinned_now);
    timer_queue q;
    usec_time now;
    EXPECT_EQ(q.wait_ms(now), -1);
    timer t;
    struct {
        int64_t ahead_us;
        int32_t next_due, wait;
    } cases[] = {{-2000, 0, 0}, {-1, 0, 0}, {0, 0, 1},    {300, 0, 1},
                 {499, 0, 1},   {500, 1, 1}, {1400, 1, 1}, {2600, 3, 3}};
    for (const auto& c : cases) {
        // A negative offset wraps when cast to unsigned and the addition wraps it back: -2000
        // gives 49998000.
        t.start_at(q, at(pinned_now().v + uint64_t(c.ahead_us)), callback_argument(record_fire, 1));
        EXPECT_EQ(q.next_due_ms(now), c.next_due) << c.ahead_us;
        EXPECT_EQ(q.wait_ms(now), c.wait) << c.ahead_us;
        EXPECT_EQ(now.v, pinned_now().v);
        fired.clear();
        // Ties the two methods together: a wait of 0 is reported exactly when a pass at the same
        // now would run something.
        EXPECT_EQ(q.run_due(now), c.wait == 0) << c.ahead_us;
    }
    t.cancel();
    // The clock source is global, so it is reset here for the tests that follow.
    scheduler_set_test_source(nullptr);
}

TEST(timer, queue_json_lists_timers_in_firing_order) {
    ASSERT_TRUE(callback_function_register("execute_system_timeout", callback_function_id(record_fire)));
    timer_queue q;
    EXPECT_EQ(text_of(timer_queue_json(q)), "{}");
    timer a, b;
    usec_time base = scheduler_now();
    b.start_at(q, at(base.v + 200000000), callback_argument(record_other, 1));
    a.start_at(q, at(base.v + 100000000), callback_argument(record_fire, 1));
    // The seconds left may tick over while the JSON is built. Clock readings on both sides of the
    // call give two acceptable texts.
    usec_time before = scheduler_now();
    std::string json = text_of(timer_queue_json(q));
    usec_time after = scheduler_now();
    std::string want1 = "{\"execute_system_timeout\":" + std::to_string(a.seconds_until_due(before)) +
                        ",\"unknown\":" + std::to_string(b.seconds_until_due(before)) + "}";
    std::string want2 = "{\"execute_system_timeout\":" + std::to_string(a.seconds_until_due(after)) +
                        ",\"unknown\":" + std::to_string(b.seconds_until_due(after)) + "}";
    EXPECT_TRUE(json == want1 || json == want2) << json;
}

// Random arming, re-arming and cancelling against a model queue: each pass must
// run exactly the timers due before its now, by fire time and then arming order.
TEST(timer, random_operations_match_a_model) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937_64 rng(4242);
    constexpr int n = 300;
    timer_queue q;
    std::vector<timer> timers(n);
    std::multimap<std::pair<uint64_t, uint64_t>, int> model;   // (fire, arming sequence) -> id
    // One iterator per timer into the model, with end() meaning not armed. They can be stored
    // because a multimap keeps its iterators valid when other entries are added or erased.
    std::vector<std::multimap<std::pair<uint64_t, uint64_t>, int>::iterator> where(n, model.end());
    uint64_t seq = 0;
    uint64_t now = 1000000;
    for (int round = 0; round < 200; round++) {
        for (int k = 0; k < 40; k++) {
            int id = int(rng() % n);
            if (rng() % 4 == 0) {
                timers[size_t(id)].cancel();
                if (where[size_t(id)] != model.end()) model.erase(where[size_t(id)]);
                where[size_t(id)] = model.end();
            } else {
                // Few distinct times, so equal fire times are common.
                uint64_t fire = now + (rng() % 3000000) / 250000 * 250000 + (rng() % 3);
                // The fire time is one of 12 steps of 250 ms plus 0 to 2 microseconds, which makes
                // 36 values for 300 timers. A timer already armed gets a new sequence number in
                // the model, so it moves behind others with the same time.
                timers[size_t(id)].start_at(q, at(fire), callback_argument(record_fire, id));
                if (where[size_t(id)] != model.end()) model.erase(where[size_t(id)]);
                where[size_t(id)] = model.emplace(std::make_pair(fire, seq++), id);
            }
        }
        // Now advances by less than 0.7 s a round while fire times reach 2.75 s ahead, so many
        // timers stay armed across rounds and can be moved or cancelled there.
        now += rng() % 700000;
        std::vector<int> want;
        // Uses the same strict comparison as run_due, so a timer due exactly at now stays in both.
        while (!model.empty() && model.begin()->first.first < now) {
            int id = model.begin()->second;
            want.push_back(id);
            where[size_t(id)] = model.end();
            model.erase(model.begin());
        }
        fired.clear();
        EXPECT_EQ(q.run_due(at(now)), !want.empty());
        ASSERT_EQ(fired, want) << "round " << round;
        ASSERT_EQ(q.count(), model.size()) << "round " << round;
    }
}

}  // namespace

}  // namespace timer_test
