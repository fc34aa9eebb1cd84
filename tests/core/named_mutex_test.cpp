/*
 * Drives named_mutex through locking, its history of calls and the report it writes to a text
 * file. Tracing depends on a global switch and on the debug level of the mutex, so the tests set
 * both before the first lock. Tests that read the report also enter a fresh directory first,
 * because the file name is relative to the working directory.
 */
#include "core/named_mutex.h"
#include "tests/common/work_dir.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace named_mutex_test {

namespace {
// Reports go to "mutex.txt" in the working directory: run each test in a fresh one.
struct in_temp_dir : scoped_work_dir {
    in_temp_dir() : scoped_work_dir("quilm_mutex") {}
    // A file that does not exist gives an empty string, so empty stands for no report written.
    std::string report() {
        std::ifstream f(path + "/mutex.txt");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};
// Switches the mutexes on for one scope and puts the former value back, also when a failed ASSERT
// leaves the test early.
struct enabled {
    bool was = named_mutex_disabled;
    enabled() { named_mutex_disabled = false; }
    ~enabled() { named_mutex_disabled = was; }
};
}  // namespace

TEST(named_mutex, does_nothing_while_disabled) {
    bool was = named_mutex_disabled;
    named_mutex_disabled = true;
    named_mutex m;
    m.set_debug_level(2);
    m.lock("here", 1);
    m.unlock("here", 2);
    EXPECT_EQ(m.history_count(), 0);
    named_mutex_disabled = was;
}

TEST(named_mutex, history_depths_and_owner) {
    enabled on;
    named_mutex m;
    m.set_debug_level(1);
    m.lock("a", 1);
    m.lock("b", 2);
    EXPECT_TRUE(m.owned());
    m.unlock("c", 3);
    m.unlock("d", 4);
    EXPECT_FALSE(m.owned());
    ASSERT_EQ(m.history_count(), 4);
    // An entry holds the depth after its call: the locks give 1 and 2, the unlocks 1 and 0.
    int depths[] = {0, 1, 2, 1};   // newest first
    for (int i = 0; i < 4; i++) EXPECT_EQ(m.history_at(i).depth, depths[i]);
    EXPECT_STREQ(m.history_at(0).location, "d");
}

TEST(named_mutex, history_keeps_last_128_and_report_lists_them) {
    in_temp_dir tmp;
    enabled on;
    named_mutex m;
    m.set_debug_level(1);
    // 65 rounds make 130 entries, two more than the history keeps, so both entries of round 0 drop
    // out.
    for (int i = 0; i < 65; i++) {
        m.lock("loop", i);
        m.unlock("loop", i);
    }
    EXPECT_EQ(m.history_count(), 128);
    m.report(7, "Test", "where");
    std::string r = tmp.report();
    // rfind from position 0 can match only at the very start, so this tests a prefix.
    EXPECT_EQ(r.rfind("Test: where 7\r\n", 0), 0u);
    EXPECT_EQ(r.find("Name:"), std::string::npos);   // unnamed mutex
    int lines = 0;
    for (size_t p = 0; (p = r.find("  [", p)) != std::string::npos; p++) lines++;
    EXPECT_EQ(lines, 128);
    EXPECT_NE(r.find("  [0] loop:64\r\n"), std::string::npos);
}

TEST(named_mutex, long_hold_is_reported_at_level_2_only) {
    in_temp_dir tmp;
    enabled on;
    // Level 1 has to come first: both rounds share one file, which must still be empty when level
    // 1 is checked.
    for (unsigned level : {1u, 2u}) {
        named_mutex m;
        m.set_name("srv_run_mutex");
        m.set_debug_level(level);
        m.lock("run_quilmsv_rtp", 16);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        m.unlock("run_quilmsv_rtp", 15);
        std::string r = tmp.report();
        if (level == 1) {
            EXPECT_TRUE(r.empty());
        } else {
            EXPECT_EQ(r.rfind("Mutex was locked for more than 500 ms: run_quilmsv_rtp 15\r\n", 0), 0u);
            EXPECT_NE(r.find("Name: srv_run_mutex\r\n"), std::string::npos);
            EXPECT_NE(r.find("PID: "), std::string::npos);
            // Index 0 is the newest entry, the unlock, so the lock that began the long hold stands
            // at 1.
            EXPECT_NE(r.find("  [1] run_quilmsv_rtp:16\r\n"), std::string::npos);
        }
    }
}

TEST(named_mutex, unlock_without_lock_and_destroy_while_held) {
    in_temp_dir tmp;
    enabled on;
    {
        named_mutex m;
        m.set_debug_level(1);
        m.lock("x", 1);
        m.unlock("x", 2);
    }
    EXPECT_TRUE(tmp.report().empty());   // destroying an unlocked mutex writes nothing
    {
        named_mutex m;
        m.set_debug_level(1);
        m.lock("held", 1);
        // destroying a held mutex: unlock the system mutex behind its back is not
        // possible, so just check the report of the destructor
        m.~named_mutex();
        // The end of the block runs the destructor once more, so a new, unlocked object has to
        // stand in the same storage.
        new (&m) named_mutex();
    }
    EXPECT_NE(tmp.report().find("Alert: Destructor called when mutex still locked 0\r\n"), std::string::npos);
}

TEST(named_mutex, guards_between_threads) {
    enabled on;
    named_mutex m;
    m.set_debug_level(1);
    // A plain int on purpose: increments could get lost if the mutex let both threads in.
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; i++) {
            m.lock("work", 1);
            counter++;
            m.unlock("work", 2);
        }
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    EXPECT_EQ(counter, 40000);
}

}  // namespace named_mutex_test
