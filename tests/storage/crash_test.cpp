#include "core/file_flusher.h"
#include "storage/save_log.h"
#include "storage/table.h"
#include "storage_fixture.h"
#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace crash_test {

using namespace storage_test;

namespace {

// Every cell of a row is derived from (id, version), so a row read back either
// matches one version throughout or was torn.
str payload(int id, int version) {
    std::string p = "row " + std::to_string(id) + " version " + std::to_string(version) + " ";
    while (p.size() < 3000) p += char('a' + (id * 31 + version * 7 + int(p.size())) % 26);
    return t(p);
}

void declare(table& tb, bool binary) {
    tb.declare_column(str("version"), true);
    tb.declare_column(str("payload"));
    tb.declare_column(str("secret"), false, true);
    if (binary) tb.set_binary_rows();
}

void write_version(table& tb, int id, int version) {
    tb.set(id, column_named(tb, str("version")), str(version), false, false);
    tb.set(id, column_named(tb, str("payload")), payload(id, version), false, false);
    tb.set(id, column_named(tb, str("secret")), str("pin-") + str(version), true, false);
}

// Says once through ready_fd that its table is open and its first row saved
// (so that every round makes progress however slow the machine), then saves
// for ever.
[[noreturn]] void child_loop(bool binary, int ready_fd) {
    table tb(true);
    declare(tb, binary);
    tb.load(str("t"));
    bool told = false;
    for (int round = 0;; round++) {
        for (int id = tb.first(); id; id = tb.next(id)) {
            write_version(tb, id, tb.get(id, column_named(tb, str("version"))).to_int() + 1);
            if (!told && write(ready_fd, "r", 1) != 1) _exit(1);
            told = true;
        }
        if (round % 3 == 0) write_version(tb, tb.new_row(false), 1);
    }
}

}  // namespace

class crash_safety : public storage_dir_test {};

// A process killed at any moment while it saves rows leaves every row either in
// its old or its new version: never lost, never older, never torn.
TEST_F(crash_safety, killed_writer_leaves_whole_rows) {
    settings()["random"] = "Y3Jhc2gtdGVzdC1zZWNyZXQ=";
    log_set_level(log_general, str("0"));
    std::mt19937 rng(2024);
    int progress = 0;   // versions written by the children and read back
    for (bool binary : {true, false}) {
        ASSERT_EQ(system("rm -rf t"), 0);
        {
            table tb(true);
            declare(tb, binary);
            tb.load(str("t"));
            for (int i = 0; i < 8; i++) write_version(tb, tb.new_row(false), 0);
        }
        std::map<int, int> known;   // id -> lowest version it may still have
        for (int i = 1; i <= 8; i++) known[i] = 0;
        // A fixed number of rounds, each killing a writer that has its table
        // open: a slow machine (a sanitizer build under load) tests as much as
        // a fast one.
        for (int round = 0; round < 60; round++) {
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            // The flusher's helper threads go idle first: one of them inside the
            // allocator at the fork would leave the child a lock that no thread
            // of its own releases (the sanitizers' allocator has no fork
            // handler), and the child would hang before its first save.
            file_flusher_finish();
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(ready[0]);
                child_loop(binary, ready[1]);
            }
            close(ready[1]);
            char byte;
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
            close(ready[0]);
            usleep(useconds_t(rng() % 12000));
            kill(pid, SIGKILL);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status));

            table tb(true);
            declare(tb, binary);
            tb.load(str("t"));
            for (const auto& [id, version] : known) ASSERT_TRUE(tb.exists(id)) << "row " << id << " lost";
            for (int id = tb.first(); id; id = tb.next(id)) {
                int v = tb.get(id, column_named(tb, str("version"))).to_int();
                ASSERT_EQ(s(tb.get(id, column_named(tb, str("payload")))), s(payload(id, v))) << "row " << id << " torn";
                ASSERT_EQ(s(tb.get(id, column_named(tb, str("secret")))), "pin-" + std::to_string(v)) << "row " << id << " torn";
                auto it = known.find(id);
                if (it != known.end()) {
                    ASSERT_GE(v, it->second) << "row " << id << " went back";
                }
                if (it != known.end()) progress += v - it->second;
                known[id] = v;
                ASSERT_LT(id, tb.next_id());
            }
        }
    }
    EXPECT_GT(progress, 20);   // the children did write while being killed
}

namespace {

constexpr int paced_rows = 20;

// Saves rows at about 1,000 a second and tells the parent, through the pipe,
// every save that has returned: the row's id and the version it wrote (first
// a record of zeros: the table is open).
[[noreturn]] void paced_child(int report, unsigned seed, bool logged) {
    // Logged: each save is a record appended to the directory's log, and its
    // row file is written later by the applier.
    if (logged) save_log_set_enabled(true);
    std::mt19937 rng(seed);
    table tb(true);
    declare(tb, seed % 2);
    tb.load(str("t"));
    int32_t open_now[2] = {0, 0};
    if (write(report, open_now, sizeof open_now) != sizeof open_now) _exit(1);
    for (;;) {
        int id = 1 + int(rng() % paced_rows);
        int version = tb.get(id, column_named(tb, str("version"))).to_int() + 1;
        write_version(tb, id, version);
        int32_t done[2] = {id, version};
        if (write(report, done, sizeof done) != sizeof done) _exit(1);
        usleep(1000);
    }
}

}  // namespace

// The save returns once its row is whole under its final name; the syncs come
// later, from the flusher. A process killed at any moment, with syncs pending,
// loses no save that returned and leaves no row torn, and the temporary files
// it left are gone once the table is opened again.
static void kill_paced_writers(bool logged, int trial_total) {
    settings()["random"] = "Y3Jhc2gtdGVzdC1zZWNyZXQ=";
    log_set_level(log_general, str("0"));
    {
        table tb(true);
        declare(tb, false);
        tb.load(str("t"));
        for (int i = 0; i < paced_rows; i++) write_version(tb, tb.new_row(false), 0);
    }
    std::mt19937 rng(77);
    int trials = 0, reported = 0;
    std::pair<int, int> returned_first;
    for (; trials < trial_total; trials++) {
        SCOPED_TRACE("trial " + std::to_string(trials));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            paced_child(fds[1], unsigned(trials) * 2654435761u + 1u, logged);
        }
        close(fds[1]);
        // The kill falls while the writer works, however long its start and
        // its first save took.
        int32_t done[2];
        ASSERT_EQ(read(fds[0], done, sizeof done), ssize_t(sizeof done));
        ASSERT_EQ(read(fds[0], done, sizeof done), ssize_t(sizeof done));
        returned_first = {done[0], done[1]};
        usleep(useconds_t(rng() % 30000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::map<int, int> returned;   // id -> newest version a returned save wrote
        returned[returned_first.first] = returned_first.second;
        reported++;
        while (read(fds[0], done, sizeof done) == sizeof done) {
            returned[done[0]] = std::max(returned[done[0]], done[1]);
            reported++;
        }
        close(fds[0]);

        table tb(true);
        declare(tb, trials % 2);
        tb.load(str("t"));
        for (const auto& [id, version] : returned) {
            ASSERT_TRUE(tb.exists(id)) << "row " << id << " lost";
            ASSERT_GE(tb.get(id, column_named(tb, str("version"))).to_int(), version) << "row " << id << " lost its save";
        }
        for (int id = tb.first(); id; id = tb.next(id)) {
            int v = tb.get(id, column_named(tb, str("version"))).to_int();
            ASSERT_EQ(s(tb.get(id, column_named(tb, str("payload")))), s(payload(id, v))) << "row " << id << " torn";
            ASSERT_EQ(s(tb.get(id, column_named(tb, str("secret")))), "pin-" + std::to_string(v)) << "row " << id << " torn";
        }
        std::vector<dir_entry> entries;
        list_directory(entries, str("t"));
        for (const auto& e : entries) ASSERT_FALSE(is_atomic_write_leftover(e.name)) << s(e.name);
    }
    EXPECT_EQ(trials, trial_total);
    EXPECT_GT(reported, 100);   // the children did save while being killed
}

TEST_F(crash_safety, returned_saves_survive_a_kill_at_any_moment) { kill_paced_writers(false, 300); }

// The same with the saves going through the log: a save returns once its record
// is appended, and opening the table applies what the applier had not written.
TEST_F(crash_safety, logged_saves_survive_a_kill_at_any_moment) { kill_paced_writers(true, 300); }

}  // namespace crash_test
