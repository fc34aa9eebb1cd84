/*
 * Runs the profiler from start to stop and checks the stats it leaves in the log. Most tests block
 * SIGPROF on their own thread and, where they need ticks, call the signal handler themselves,
 * which makes the counts exact; the last two let the timer deliver real ticks. Results travel
 * through the global log buffer: a test empties it, profiles, then splits the attachment of the
 * stats record into lines.
 */
#include "core/profile.h"
#include "core/log.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace profile_test {

namespace {

std::string text_of(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Leaves the log running with an empty buffer, so whatever a test finds there was written after
// this call. It has to come before profiling_start, whose own message one test counts.
void capture_log() {
    log_start();
    log_set_level(log_general, str("9"));
    log_set_length(1000);
    log_message(log_general, 0, 0, str("profile test capture"));
    log_clear();
}

int logged(const char* text) {
    int n = 0;
    for (const log_record& r : log_buffer_global().records)
        if (r.text == text) n++;
    return n;
}

// Lines of several stats records would follow each other in buffer order, so clear the log between
// runs. A text ending in a newline would give one extra empty line, and an empty attachment gives
// none.
std::vector<std::string> stats_lines() {
    std::vector<std::string> lines;
    for (const log_record& r : log_buffer_global().records) {
        if (!(r.text == "Profiling stats")) continue;
        std::string all = text_of(r.attachment);
        size_t start = 0;
        while (!all.empty()) {
            size_t end = all.find('\n', start);
            lines.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

// Counting by hand: the real ticks are held back on this thread, so only the
// handler calls of the test count. A tick left pending is dropped when the
// profiler stops and ignores SIGPROF.
class manual_ticks {
public:
    manual_ticks() {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGPROF);
        pthread_sigmask(SIG_BLOCK, &s, &old);
    }
    // Restores the whole saved mask instead of unblocking SIGPROF, so a thread that had it blocked
    // before keeps it so.
    ~manual_ticks() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    // The handler runs as an ordinary call on this thread, so a tick sees exactly the scopes open
    // at that moment.
    void tick(int n = 1) {
        for (int i = 0; i < n; i++) profiling_signal_handler(SIGPROF);
    }

private:
    sigset_t old;
};

TEST(profile, start_installs_a_restarting_handler_and_stop_removes_it) {
    capture_log();
    manual_ticks ticks;
    profiling_start();
    profiling_start();   // the same as starting once
    EXPECT_EQ(logged("Start profiling"), 1);

    struct sigaction sa = {};
    // With a null new action, sigaction only reads the installed one.
    ASSERT_EQ(sigaction(SIGPROF, nullptr, &sa), 0);
    EXPECT_EQ(sa.sa_handler, profiling_signal_handler);
    EXPECT_TRUE(sa.sa_flags & SA_RESTART);
    itimerval it = {};
    ASSERT_EQ(getitimer(ITIMER_PROF, &it), 0);
    EXPECT_EQ(it.it_interval.tv_sec, 0);
    // 10000 microseconds is one tick per 10 ms of processor time used by the process.
    EXPECT_EQ(it.it_interval.tv_usec, 10000);

    profiling_stop();
    EXPECT_EQ(logged("Profiling stats"), 1);
    ASSERT_EQ(sigaction(SIGPROF, nullptr, &sa), 0);
    // Ignored, not reset to the default: the default action of SIGPROF ends the process, and a
    // tick may still be pending.
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    ASSERT_EQ(getitimer(ITIMER_PROF, &it), 0);
    // A zero it_value means the timer is disarmed.
    EXPECT_EQ(it.it_value.tv_sec, 0);
    EXPECT_EQ(it.it_value.tv_usec, 0);
    EXPECT_EQ(it.it_interval.tv_usec, 0);

    capture_log();
    profiling_stop();   // not running: nothing
    EXPECT_EQ(logged("Profiling stats"), 0);
}

TEST(profile, stats_order_highest_count_then_counter_id) {
    int a, b, c;
    profile_counter_register(a, str("prof_a"));
    profile_counter_register(b, str("prof_b"));
    profile_counter_register(c, str("prof_c"));
    // Ids are handed out in sequence, which the tie between prof_a and prof_c below relies on.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);

    capture_log();
    // Must exist before the start and outlive the stop. If the mask came back while the handler
    // was installed, a pending real tick would be added to the counts.
    manual_ticks ticks;
    profiling_start();
    {
        profile_scope s(a);
        ticks.tick(5);
    }
    {
        profile_scope s(b);
        ticks.tick(9);
    }
    {
        profile_scope s(c);
        ticks.tick(5);
    }
    profiling_stop();
    std::vector<std::string> lines = stats_lines();
    ASSERT_GE(lines.size(), 3u);
    // Counts are padded to five columns. prof_a and prof_c tie at 5, so the lower id comes first.
    EXPECT_EQ(lines[0], "    9: prof_b");
    EXPECT_EQ(lines[1], "    5: prof_a");
    EXPECT_EQ(lines[2], "    5: prof_c");

    // Every start begins from zero.
    capture_log();
    // The log was cleared again just above; otherwise lines[0] would still come from the first
    // run.
    profiling_start();
    {
        profile_scope s(c);
        ticks.tick(1);
    }
    profiling_stop();
    lines = stats_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "    1: prof_c");
}

TEST(profile, stats_hold_at_most_ten_lines) {
    // Twelve counters are more than the ten lines allowed. No tick is made, so counters at zero
    // must fill the list too.
    for (int i = 0; i < 12; i++) {
        int id;
        profile_counter_register(id, str("prof_many"), str(std::to_string(i).c_str()));
        EXPECT_GE(id, 0);
    }
    capture_log();
    manual_ticks ticks;
    profiling_start();
    profiling_stop();
    std::vector<std::string> lines = stats_lines();
    EXPECT_EQ(lines.size(), 10u);
}

TEST(profile, nested_scopes_all_count) {
    int outer, inner;
    profile_counter_register(outer, str("prof_outer"));
    profile_counter_register(inner, str("decode"), str("decode g722"));
    capture_log();
    manual_ticks ticks;
    profiling_start();
    {
        profile_scope o(outer);
        ticks.tick();
        {
            profile_scope i(inner);
            ticks.tick();
        }
    }
    ticks.tick();   // nothing open
    profiling_stop();
    std::vector<std::string> lines = stats_lines();
    // The first tick sees only the outer scope and the second sees both, which gives 2 and 1; the
    // third finds nothing open.
    EXPECT_TRUE(has_line(lines, "    2: prof_outer"));
    EXPECT_TRUE(has_line(lines, "    1: decode decode g722"));
}

TEST(profile, stack_depth_is_limited) {
    int deep, extra;
    profile_counter_register(deep, str("prof_deep"));
    profile_counter_register(extra, str("prof_extra"));
    capture_log();
    manual_ticks ticks;
    profiling_start();
    {
        // Held by pointer so that the scopes can be ended one at a time, newest first, as nested
        // blocks would end.
        std::vector<std::unique_ptr<profile_scope>> scopes;
        for (int i = 0; i < 256; i++) scopes.emplace_back(new profile_scope(deep));
        {
            profile_scope over(extra);   // depth 256: pushes nothing
            ticks.tick();
        }
        // Its end still lowered the depth: 255 scopes of prof_deep count now.
        ticks.tick();
        while (!scopes.empty()) scopes.pop_back();
    }
    profiling_stop();
    std::vector<std::string> lines = stats_lines();
    // A tick counts every stack entry, even repeated ones: 256 at the first tick and 255 at the
    // second make 511.
    EXPECT_TRUE(has_line(lines, "  511: prof_deep"));
    EXPECT_FALSE(has_line(lines, "    1: prof_extra"));
}

TEST(profile, scope_open_across_start_never_underflows) {
    int early, later;
    profile_counter_register(early, str("prof_early"));
    profile_counter_register(later, str("prof_later"));
    capture_log();
    manual_ticks ticks;
    // On the heap because its life has to begin before profiling_start and end after it, which no
    // nested block could express.
    auto* before = new profile_scope(early);   // opened while not running: not pushed
    profiling_start();
    delete before;                             // pops nothing at depth 0
    {
        profile_scope s(later);
        ticks.tick();
    }
    profiling_stop();
    std::vector<std::string> lines = stats_lines();
    // The unmatched end must leave the depth at 0, so that this later scope is pushed and counted
    // as usual.
    EXPECT_TRUE(has_line(lines, "    1: prof_later"));
}

// ---- real ticks ----

void burn_cpu_ms(int ms) {
    // Measures processor time of this thread, not wall time, because the profiling timer advances
    // only while the process uses the processor.
    timespec start, now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    // volatile keeps the compiler from removing a loop whose result nobody uses.
    volatile uint64_t x = 0;
    do {
        for (int i = 0; i < 10000; i++) x = x + uint64_t(i);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < ms);
}

TEST(profile, real_ticks_count_open_scopes) {
    int busy;
    profile_counter_register(busy, str("prof_busy"));
    capture_log();
    profiling_start();
    {
        profile_scope s(busy);
        // 200 ms at one tick per 10 ms gives about 20 ticks.
        burn_cpu_ms(200);
    }
    profiling_stop();
    std::vector<std::string> lines = stats_lines();
    ASSERT_FALSE(lines.empty());
    // The number of real ticks varies from run to run, so only the name and a count other than
    // zero are checked.
    EXPECT_NE(lines[0].find(": prof_busy"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0], "    0: prof_busy");
}

struct burner_args {
    int fd;
};

void* burn_then_write(void* p) {
    // Ticks must land on the reading thread, so this one refuses them.
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPROF);
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    // About 30 ticks fall due while the other thread waits in read, long before the byte it waits
    // for is written.
    burn_cpu_ms(300);
    char c = 'x';
    ssize_t r = write(static_cast<burner_args*>(p)->fd, &c, 1);
    (void)r;
    return nullptr;
}

// While profiling runs, ticks that interrupt a blocking system call restart it
// rather than making it fail with EINTR.
TEST(profile, blocking_calls_survive_ticks) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    capture_log();
    profiling_start();
    burner_args args{fds[1]};
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, nullptr, burn_then_write, &args), 0);
    char c = 0;
    errno = 0;
    ssize_t n = read(fds[0], &c, 1);
    // Saved at once, since the calls that follow may change errno.
    int err = errno;
    pthread_join(th, nullptr);
    profiling_stop();
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(n, 1) << "errno " << err;
    EXPECT_EQ(c, 'x');
}

}  // namespace

}  // namespace profile_test
