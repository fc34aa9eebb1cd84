// Groups of saves (the saves of one request, one call's records): they reach
// the log together when the group closes, in both classes of durability. A
// process killed after a group closed keeps all of its saves, one killed
// while it was open none of them; in the synchronous mode the group costs one
// sync of each log it wrote to, and a failing sync still leaves every row in
// its file and is logged.
#include "core/file.h"
#include "core/file_flusher.h"
#include "storage/disk_row_cache.h"
#include "storage/disk_table.h"
#include "storage/save_log.h"
#include "storage/table.h"
#include "storage_fixture.h"
#include <algorithm>
#include <atomic>
#include <climits>
#include <random>
#include <vector>
#include <cstring>
#include <cerrno>
#include <csignal>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace save_group_test {

using namespace storage_test;

namespace {

void declare(table& tb) {
    tb.declare_column(str("name"), true);
    tb.declare_column(str("note"));
}

void declare(disk_table& tb) {
    tb.declare_column(str("name"), true);
    tb.declare_column(str("note"), false);
}

// The two classes of durability: on stable storage within the window, or
// before the group's close returns.
enum class durability { window, at_once };

struct tables {
    table memory{true};
    disk_table disk;
    tables() {
        declare(memory);
        memory.load(str("t"));
        declare(disk);
        disk.open(str("d"));
    }
    void add(const char* name) {
        memory.set(memory.new_row(false), column_named(memory, str("name")), str(name), true, false);
        int id = disk.new_row(false);
        disk.set(id, column_named(disk, str("name")), str(name), false);
        disk.set(id, column_named(disk, str("note")), str("note of ") + str(name), true);
    }
};

// What a fresh opening of both tables finds: the names of their rows.
std::string opened_names() {
    tables again;
    std::string out = "memory:";
    for (int id = again.memory.first(); id > 0; id = again.memory.next(id))
        out += " " + s(again.memory.get(id, column_named(again.memory, str("name"))));
    out += "; disk:";
    for (int id : again.disk.all_ids())
        out += " " + s(again.disk.get(id, column_named(again.disk, str("name")))) + "/" +
               s(again.disk.get(id, column_named(again.disk, str("note"))));
    return out;
}

// Runs the saves in a forked child with the log in use (its applier held, so
// that what returned is only in the log files), waits for it to report, and
// kills it.
void killed_after(durability d, const std::function<void(tables&)>& saves) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        save_log_set_enabled(true);
        file_flusher_set_synchronous(d == durability::at_once);
        save_log_hold_applier(true);
        // Kept to the end, as the daemon's tables are.
        auto* tb = new tables;
        saves(*tb);
        if (write(fds[1], "d", 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(fds[1]);
    char byte;
    ASSERT_EQ(read(fds[0], &byte, 1), 1);
    close(fds[0]);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
}

class save_group_test : public storage_dir_test, public ::testing::WithParamInterface<durability> {
protected:
    void SetUp() override {
        storage_dir_test::SetUp();
        set_server_start_time(usec_time(1));
    }
    void TearDown() override {
        save_log_hold_applier(false);
        save_log_set_enabled(false);
        file_flusher_set_synchronous(false);
        file_sync_restore();
        set_server_start_time(usec_time());
        storage_dir_test::TearDown();
    }
};

// A writer that holds a save back until the log asks for it (as the
// last-call stamps are).
tables* held_back_tables = nullptr;
void hand_over_held_back() {
    if (!held_back_tables) return;
    held_back_tables->add("held");
    held_back_tables = nullptr;
}

struct kill_case {
    const char* name;
    std::function<void(tables&)> saves;
    const char* kept;
};

}  // namespace

TEST_P(save_group_test, a_killed_process_keeps_closed_groups_whole_and_no_part_of_an_open_one) {
    const kill_case cases[] = {
        {"one group closed",
         [](tables& tb) {
             save_group g;
             tb.add("a");
             tb.add("b");
         },
         "memory: a b; disk: a/note of a b/note of b"},
        {"killed while a group is open",
         [](tables& tb) {
             save_group_open();
             tb.add("a");
             tb.add("b");
         },
         "memory:; disk:"},
        {"a closed group, then an open one",
         [](tables& tb) {
             {
                 save_group g;
                 tb.add("a");
             }
             save_group_open();
             tb.add("b");
             tb.add("c");
         },
         "memory: a; disk: a/note of a"},
        {"nested groups close with the outermost",
         [](tables& tb) {
             save_group_open();
             {
                 save_group inner;
                 tb.add("a");
             }
             tb.add("b");
         },
         "memory:; disk:"},
        {"a save outside any group",
         [](tables& tb) {
             tb.add("a");
             save_group_open();
             tb.add("b");
         },
         "memory: a; disk: a/note of a"},
        {"committed before a reply leaves",
         [](tables& tb) {
             save_group_open();
             tb.add("a");
             save_group_commit();
             tb.add("b");
         },
         "memory: a; disk: a/note of a"},
        {"a row changed within its group",
         [](tables& tb) {
             save_group g;
             tb.add("a");
             tb.memory.set(1, column_named(tb.memory, str("name")), str("a2"), true, false);
             tb.disk.set(1, column_named(tb.disk, str("note")), str("changed"), true);
         },
         "memory: a2; disk: a/changed"},
        {"a row made and deleted within its group",
         [](tables& tb) {
             save_group g;
             tb.add("a");
             tb.add("b");
             tb.memory.delete_row(1);
             tb.disk.delete_row(1);
         },
         "memory: b; disk: b/note of b"},
        {"a stop while a group is open and a writer holds a save back",
         [](tables& tb) {
             held_back_tables = &tb;
             save_log_before_settle(hand_over_held_back);
             tb.add("a");
             save_group_open();
             tb.add("b");
             // The process ends after this without exit handlers.
             save_log_finish();
         },
         "memory: a b held; disk: a/note of a b/note of b held/note of held"},
    };
    for (const kill_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(system("rm -rf t d"), 0);
        killed_after(GetParam(), c.saves);
        EXPECT_EQ(opened_names(), c.kept);
    }
}

// Within its group a save reads back as saved: the disk table's rows and a
// table file read by name.
TEST_P(save_group_test, an_open_group_reads_back_its_saves) {
    save_log_set_enabled(true);
    file_flusher_set_synchronous(GetParam() == durability::at_once);
    tables tb;
    tb.add("a");
    save_log_settle();
    {
        save_group g;
        tb.disk.set(1, column_named(tb.disk, str("note")), str("in the group"), true);
        tb.disk.new_row(true);
        disk_row_cache_next_turn();
        EXPECT_EQ(s(tb.disk.get(1, column_named(tb.disk, str("note")))), "in the group");
        str text = table_file_read(table_directory_absolute(str("d")), "1.xml", true);
        EXPECT_NE(s(text).find("in the group"), std::string::npos);
        EXPECT_EQ(s(table_file_read(table_directory_absolute(str("d")), "index.txt", true)), "3");
    }
    save_log_settle();
    EXPECT_NE(s(load_file(str("d/1.xml"), true)).find("in the group"), std::string::npos);
    EXPECT_EQ(s(load_file(str("d/index.txt"), true)), "3");
}


namespace {

pthread_t saving_thread;
std::atomic<int> log_syncs{0};
std::atomic<int> failing_syncs{0};

// Whether the descriptor is one of the save logs.
bool is_save_log(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = 0;
    return strstr(target, "/saves-") != nullptr;
}

// The syncs of the save logs on the saving thread, counted, the first
// failing_syncs of them failing.
int counted_sync(int fd) {
    if (pthread_equal(pthread_self(), saving_thread) && is_save_log(fd)) {
        log_syncs++;
        if (failing_syncs > 0) {
            failing_syncs--;
            errno = EIO;
            return -1;
        }
    }
    return fdatasync(fd);
}

class save_group_sync_test : public storage_dir_test {
protected:
    void SetUp() override {
        storage_dir_test::SetUp();
        set_server_start_time(usec_time(1));
        saving_thread = pthread_self();
        log_syncs = 0;
        failing_syncs = 0;
        file_sync_ops ops{};
        ops.sync_file = counted_sync;
        file_sync_install(ops);
        save_log_set_enabled(true);
        file_flusher_set_synchronous(true);
    }
    void TearDown() override {
        save_log_set_enabled(false);
        file_flusher_set_synchronous(false);
        file_sync_restore();
        set_server_start_time(usec_time());
        storage_dir_test::TearDown();
    }
};

}  // namespace

// In the synchronous mode a group's saves are on stable storage when it
// closes, at the cost of one sync of each directory's log, where each save
// alone syncs its log.
TEST_F(save_group_sync_test, a_group_syncs_each_log_once) {
    tables tb;
    tb.add("warm");
    int before = log_syncs;
    tb.add("alone");
    EXPECT_EQ(log_syncs - before, 4);   // each save syncs: the memory row, its next id, the disk row's next id, its file
    before = log_syncs;
    {
        save_group g;
        for (const char* name : {"a", "b", "c", "d"}) tb.add(name);
        EXPECT_EQ(log_syncs - before, 0);
    }
    EXPECT_EQ(log_syncs - before, 2);   // "t" and "d"
    save_log_settle();
    EXPECT_EQ(opened_names(), "memory: warm alone a b c d; disk: warm/note of warm alone/note of alone a/note of a "
                              "b/note of b c/note of c d/note of d");
}

// A group whose log sync fails still puts every row into its file (synced
// there by the flusher, tried until it succeeds), and the failure is logged.
TEST_F(save_group_sync_test, a_failing_sync_keeps_the_rows_and_says_so) {
    tables tb;
    tb.add("warm");
    failing_syncs = 1;
    {
        save_group g;
        tb.add("a");
        tb.add("b");
    }
    save_log_settle();
    file_flusher_finish();
    tb.add("after");   // logs what failed on this thread
    EXPECT_TRUE(logged("Could not sync saves-")) << [] {
        std::string all;
        for (const std::string& l : log_texts()) all += l + "\n";
        return all;
    }();
    EXPECT_EQ(failing_syncs.load(), 0);
    save_log_settle();
    EXPECT_EQ(opened_names(),
              "memory: warm a b after; disk: warm/note of warm a/note of a b/note of b after/note of after");
}

namespace {

constexpr int group_rows = 12;

// Writes every row of the table with one version per group, group after
// group, and tells the parent the version of each group once it closed. First
// it tells the newest version every row of the table holds as it opened it
// (the last trial's last closed group): the numbering goes on from there, so
// that a kill before this trial's first group closed finds the table as the
// last trial left it, and that version counts as closed.
[[noreturn]] void grouped_child(int report, durability d) {
    save_log_set_enabled(true);
    file_flusher_set_synchronous(d == durability::at_once);
    auto* tb = new table(true);
    declare(*tb);
    tb->load(str("t"));
    int32_t version = INT32_MAX;
    for (int id = 1; id <= group_rows; id++) {
        str note = tb->get(id, column_named(*tb, str("note")));
        version = std::min(version, note.starts_with("version ") ? int32_t(note.substr(8).to_int()) : 0);
    }
    if (write(report, &version, sizeof version) != sizeof version) _exit(1);
    for (;;) {
        version++;
        {
            save_group g;
            for (int id = 1; id <= group_rows; id++)
                tb->set(id, column_named(*tb, str("note")), str("version ") + str(version), true, false);
        }
        if (write(report, &version, sizeof version) != sizeof version) _exit(1);
        usleep(500);
    }
}

}  // namespace

// As the store's crash test: a writer killed at any moment. Every group that
// closed is there whole; of the group open at the kill nothing is, or, when
// the kill fell inside its one append to the log, its first rows in order:
// never a later row of a group without the rows before it.
TEST_P(save_group_test, groups_survive_a_kill_at_any_moment) {
    {
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        for (int i = 0; i < group_rows; i++) {
            int id = tb.new_row(false);
            tb.set(id, column_named(tb, str("note")), str("version 0"), true, false);
        }
    }
    log_set_level(log_general, str("0"));
    std::mt19937 rng(5);
    int reported = 0;
    for (int trial = 0; trial < 60; trial++) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            grouped_child(fds[1], GetParam());
        }
        close(fds[1]);
        int32_t version = 0, closed = 0;
        ASSERT_EQ(read(fds[0], &version, sizeof version), ssize_t(sizeof version));
        closed = version;
        usleep(useconds_t(rng() % 20000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        while (read(fds[0], &version, sizeof version) == sizeof version) {
            closed = std::max(closed, version);
            reported++;
        }
        close(fds[0]);
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        int newest = 0, previous = INT32_MAX;
        std::vector<int> versions;
        for (int id = 1; id <= group_rows; id++) {
            str note = tb.get(id, column_named(tb, str("note")));
            ASSERT_TRUE(note.starts_with("version ")) << id;
            versions.push_back(note.substr(8).to_int());
        }
        for (int v : versions) newest = std::max(newest, v);
        // The rows of the closed groups, then maybe a prefix of the next one.
        for (int v : versions) {
            ASSERT_GE(v, newest - 1);
            ASSERT_LE(v, previous);
            previous = v;
        }
        int oldest = *std::min_element(versions.begin(), versions.end());
        ASSERT_GE(oldest, closed) << "a group that closed lost a row";
        ASSERT_LE(newest, closed + 1) << "versions " << ::testing::PrintToString(versions);
        // The next trial starts from what this one left.
        (void)version;
    }
    EXPECT_GT(reported, 60);   // the children did close groups while being killed
}

INSTANTIATE_TEST_SUITE_P(durability, save_group_test, ::testing::Values(durability::window, durability::at_once),
                         [](const ::testing::TestParamInfo<durability>& p) {
                             return p.param == durability::window ? "within_the_window" : "at_once";
                         });

}  // namespace save_group_test
