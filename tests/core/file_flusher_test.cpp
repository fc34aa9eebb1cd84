#include "core/file.h"
#include "core/file_flusher.h"
#include "core/log.h"
#include "tests/common/work_dir.h"
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace file_flusher_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str t(const std::string& v) { return str(v.data(), int(v.size())); }

// Calls of the platform seam, by the thread that made them.
std::atomic<int> calls_here{0}, calls_elsewhere{0};
std::atomic<bool> failing{false};
pthread_t test_thread;

void count_call() {
    if (pthread_equal(pthread_self(), test_thread)) calls_here++;
    else calls_elsewhere++;
}

int counted_start_writeback(int fd) {
    count_call();
    return sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int counted_sync_file(int fd) {
    count_call();
    if (failing.load()) {
        errno = EIO;
        return -1;
    }
    return fdatasync(fd);
}

int counted_sync_directory(int fd) {
    count_call();
    return fsync(fd);
}

class file_flusher_test : public ::testing::Test {
protected:
    std::unique_ptr<scoped_work_dir> work;

    void SetUp() override {
        work = std::make_unique<scoped_work_dir>("quilm_flusher_test");
        test_thread = pthread_self();
        calls_here = 0;
        calls_elsewhere = 0;
        failing = false;
        file_flusher_finish();
        file_sync_install({counted_start_writeback, counted_sync_file, counted_sync_directory, nullptr});
        log_start();
        log_set_stderr(false);
        log_set_length(-1);
        log_set_level(log_general, str("9"));
        log_clear();
    }
    void TearDown() override {
        failing = false;
        file_flusher_finish();
        file_flusher_set_synchronous(false);
        file_sync_restore();
        log_set_level(log_general, str("0"));
        log_end();
        work.reset();
    }
    static std::string content(const char* path) { return s(load_file(str(path), true)); }
    static std::string content(const str& path) { return s(load_file(path, true)); }
    static std::string line_with(const std::string& needle) {
        for (const auto& r : log_buffer_global().records)
            if (s(r.text).find(needle) != std::string::npos) return s(r.text);
        return std::string();
    }
    static int logged(const std::string& needle) {
        int n = 0;
        for (const auto& r : log_buffer_global().records)
            if (s(r.text).find(needle) != std::string::npos) n++;
        return n;
    }

    // A journal of 300 appends and a piece written over its start, whose
    // syncs fail: its pages are lost (same inode, other bytes), and each pass
    // writes the pieces again from memory. A finish that gives up leaves the
    // file as the pieces make it and names it in its log; once the syncs
    // succeed, the next finish writes it out.
    void appends_written_again(const str& path) {
        ASSERT_TRUE(write_file(str(""), path));
        std::string name = s(path);
        int fd = open(name.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        std::string expected;
        auto hand_over = [&](const std::string& bytes, int64_t at) {
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), ssize_t(bytes.size()));
            file_flusher_hand_over_append(name.c_str(), bytes.data(), int64_t(bytes.size()), at,
                                          uint64_t(st.st_dev), uint64_t(st.st_ino));
            if (expected.size() < size_t(at) + bytes.size()) expected.resize(size_t(at) + bytes.size());
            expected.replace(size_t(at), bytes.size(), bytes);
        };
        failing = true;
        for (int i = 0; i < 300; i++) hand_over("record " + std::to_string(i) + ";", int64_t(expected.size()));
        hand_over("OVERWRITTEN", 7);
        hand_over("tail;", int64_t(expected.size()));
        std::string lost(expected.size(), '#');
        ASSERT_EQ(pwrite(fd, lost.data(), lost.size(), 0), ssize_t(lost.size()));
        close(fd);
        file_flusher_finish();   // gives up after a few failed passes, each writing the file again
        EXPECT_EQ(content(path), expected);
        EXPECT_EQ(logged("1 files or directories could not be synced to disk; giving up for now: " + name), 1);
        failing = false;
        file_flusher_finish();
        EXPECT_EQ(content(path), expected);
        EXPECT_EQ(file_flusher_counts_now().pending, 0u);
    }
};

TEST_F(file_flusher_test, no_sync_runs_on_the_calling_thread) {
    for (int i = 0; i < 50; i++) ASSERT_TRUE(write_file(t("row " + std::to_string(i)), t("d/" + std::to_string(i))));
    for (int i = 0; i < 20; i++) ASSERT_TRUE(append_file(t("piece " + std::to_string(i) + ";"), str("d/log"), true));
    ASSERT_TRUE(remove_file(str("d/7")));
    // Every save returned whole under its name before any sync ran.
    EXPECT_EQ(content("d/3"), "row 3");
    EXPECT_EQ(calls_here.load(), 0);
    file_flusher_finish();
    EXPECT_EQ(calls_here.load(), 0);
    EXPECT_GT(calls_elsewhere.load(), 50);   // the files, then their directory
    EXPECT_EQ(file_flusher_counts_now().pending, 0u);

    // The synchronous mode syncs on the caller, before the save returns.
    file_flusher_set_synchronous(true);
    int before = calls_here.load();
    ASSERT_TRUE(write_file(str("now"), str("d/now")));
    EXPECT_GE(calls_here.load() - before, 2);   // the file and its directory
}

// A failed sync may have dropped the dirty pages, so the file cannot be
// trusted to hold them: the flusher writes the bytes again from memory, logs
// the failure with the file's name, and tries again on the next pass.
TEST_F(file_flusher_test, a_failed_sync_is_logged_and_the_file_written_again_from_memory) {
    ASSERT_TRUE(write_file(str("the whole row"), str("rows/1.xml")));
    ASSERT_TRUE(append_file(str("first;"), str("rows/journal"), true));
    ASSERT_TRUE(append_file(str("second;"), str("rows/journal"), true));
    failing = true;
    // The pages are lost, as after a write-back error: same inodes, other bytes.
    for (const char* path : {"rows/1.xml", "rows/journal"}) {
        int fd = open(path, O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "#############", 13, 0), 13);
        close(fd);
    }
    file_flusher_finish();   // gives up after a few failed passes
    EXPECT_GT(file_flusher_counts_now().pending, 0u);
    std::string given_up = line_with("could not be synced to disk; giving up for now:");
    EXPECT_EQ(given_up.find("2 files or directories"), 0u) << given_up;
    EXPECT_NE(given_up.find(" rows/1.xml"), std::string::npos) << given_up;
    EXPECT_NE(given_up.find(" rows/journal"), std::string::npos) << given_up;
    EXPECT_GE(logged("Could not sync rows/1.xml to disk (Input/output error)"), 1);
    EXPECT_GE(logged("Could not sync rows/journal to disk"), 1);
    EXPECT_EQ(content("rows/1.xml"), "the whole row");
    EXPECT_EQ(content("rows/journal"), "first;second;");

    failing = false;
    file_flusher_finish();
    file_flusher_counts counts = file_flusher_counts_now();
    EXPECT_EQ(counts.pending, 0u);
    EXPECT_GT(counts.rewrites, 0u);
    EXPECT_EQ(content("rows/1.xml"), "the whole row");
    EXPECT_EQ(content("rows/journal"), "first;second;");
}

// Appends handed over one right behind the other share one copy that grows;
// a piece elsewhere keeps its own, after them. Written again after failed
// syncs, the file gets every byte back in that order.
TEST_F(file_flusher_test, appends_written_again_come_back_whole_and_in_order) {
    appends_written_again(str("j/journal"));
}

// A finish that gives up while syncs fail returns between passes, never in
// one: a pass writes a failed file again piece by piece, and a stop that ended
// the process then would leave the file with older bytes where newer ones
// were. The moment falls inside a pass only now and then, so the scenario runs
// many times over.
TEST_F(file_flusher_test, giving_up_never_leaves_a_file_half_written_again) {
    for (int round = 0; round < 500 && !HasFailure(); round++) {
        log_clear();
        appends_written_again(t("j/journal-" + std::to_string(round)));
    }
}

// A process that ends normally while every sync fails still ends: its exit
// finishes the flusher, which gives up after a few passes as any finish does,
// and then stops it. (A program of its own, started afresh: a forked copy of
// this one would inherit the flusher's state of this process.)
TEST_F(file_flusher_test, an_exit_ends_while_syncs_keep_failing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    failing = true;
    // The child is this program started again, this test's body and all: its
    // own set-up made a work directory that its exit never removes, so it
    // works in the parent's, named by the environment it inherits.
    setenv("QUILM_FLUSHER_TEST_PARENT_DIR", work->path.c_str(), 0);
    const std::string here = getenv("QUILM_FLUSHER_TEST_PARENT_DIR");
    EXPECT_EXIT(
        {
            std::string own = work->path;
            if (chdir(here.c_str()) != 0) exit(2);
            if (own != here && std::system(("rm -rf '" + own + "'").c_str()) != 0) exit(3);
            bool written = write_file(str("row"), str("e/1.xml"));
            exit(written ? 0 : 1);   // the exit handlers finish and stop the flusher
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("QUILM_FLUSHER_TEST_PARENT_DIR");
    failing = false;
}

// A file replaced or removed since its sync failed is not written again: the
// newer state is what counts.
TEST_F(file_flusher_test, a_failed_file_replaced_since_is_left_alone) {
    ASSERT_TRUE(write_file(str("old"), str("f.txt")));
    failing = true;
    file_flusher_finish();
    ASSERT_TRUE(write_file(str("newer"), str("f.txt")));
    failing = false;
    file_flusher_finish();
    EXPECT_EQ(content("f.txt"), "newer");
    EXPECT_EQ(file_flusher_counts_now().pending, 0u);
}

// Saves into a directory in use go into unnamed files a helper made ahead,
// named only once whole; the results are those of the plain atomic write.
TEST_F(file_flusher_test, saves_use_files_made_ahead_and_leave_nothing_behind) {
    ASSERT_TRUE(write_file(str("first"), str("d/0.xml")));
    uint64_t used = file_flusher_counts_now().spares_used;
    for (int i = 1; i < 5000 && file_flusher_counts_now().spares_used < used + 3; i++) {
        ASSERT_TRUE(write_file(t("row " + std::to_string(i)), str("d/1.xml")));
        if (i % 10 == 0) usleep(1000);   // the helper needs a turn
    }
    ASSERT_GE(file_flusher_counts_now().spares_used, used + 3);
    ASSERT_TRUE(write_secret_file(str("secret"), str("d/key")));
    ASSERT_TRUE(write_file(str("last"), str("d/1.xml")));
    EXPECT_EQ(content("d/1.xml"), "last");
    EXPECT_EQ(content("d/key"), "secret");
    struct stat st;
    ASSERT_EQ(stat("d/key", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<dir_entry> list;
    list_directory(list, str("d"));
    std::vector<std::string> names;
    for (const dir_entry& e : list) names.push_back(s(e.name));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0.xml", "1.xml", "key"}));

    // The directory goes with the files made for it; saves still land.
    ASSERT_EQ(system("rm -rf d"), 0);
    ASSERT_TRUE(write_file(str("again"), str("d/2.xml")));
    ASSERT_TRUE(write_file(str("and again"), str("d/2.xml")));
    EXPECT_EQ(content("d/2.xml"), "and again");
    file_flusher_finish();
    EXPECT_EQ(file_flusher_counts_now().pending, 0u);
}

TEST(file_leftovers, the_atomic_write_naming_rule) {
    struct {
        const char* name;
        bool leftover;
    } cases[] = {
        {"12.xml.tmp-4711-0", true},
        {"index.txt.tmp-1-23", true},
        {"pbx.xml.tmp-99-100000", true},
        {".tmp-1-2", false},            // no target name
        {"12.xml.tmp-4711-", false},
        {"12.xml.tmp--3", false},
        {"12.xml.tmp-a-3", false},
        {"12.xml.tmp-4711", false},
        {"12.xml.tmp", false},
        {"12.xml", false},
        {"12.xml.bak", false},
        {"notes.tmp-draft-1", false},
        {"x.tmp-1-2.xml", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_atomic_write_leftover(str(c.name)), c.leftover) << c.name;
}

TEST(file_leftovers, only_leftovers_are_removed) {
    scoped_work_dir work("quilm_leftover_test");
    for (const char* name : {"t/1.xml", "t/1.xml.tmp-5-1", "t/index.txt.tmp-5-2", "t/notes.tmp", "t/index.txt"})
        ASSERT_TRUE(write_file(str("x"), str(name)));
    ASSERT_TRUE(create_directory(str("t/sub.tmp-1-1")));
    EXPECT_EQ(remove_atomic_write_leftovers(str("t")), 2);
    std::vector<dir_entry> list;
    list_directory(list, str("t"));
    std::vector<std::string> names;
    for (const auto& e : list) names.push_back(s(e.name));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1.xml", "index.txt", "notes.tmp", "sub.tmp-1-1"}));
}

}  // namespace

}  // namespace file_flusher_test
