#include "core/file.h"
#include "core/file_flusher.h"
#include "storage/disk_table.h"
#include "storage/save_log.h"
#include "storage/table.h"
#include "storage_fixture.h"
#include <atomic>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace save_log_test {

using namespace storage_test;

namespace {

class save_log_test : public storage_dir_test {
protected:
    void SetUp() override {
        storage_dir_test::SetUp();
        save_log_set_enabled(true);
    }
    void TearDown() override {
        save_log_hold_applier(false);
        save_log_set_enabled(false);
        storage_dir_test::TearDown();
    }
};

void declare(table& tb) {
    tb.declare_column(str("name"), true);
    tb.declare_column(str("note"));
}

std::string file_text(const std::string& path) {
    str v = load_file(t(path), true);
    return s(v);
}

// Forks a writer that saves through the log with the applier held (unless the
// saves hold and release it themselves), so that its saves live only in the
// log files, reports through the pipe that they all returned, and waits to be
// killed.
void killed_after(const std::function<void()>& saves, bool held = true) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        save_log_set_enabled(true);
        save_log_hold_applier(held);
        saves();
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

// The same with the saves made on a memory table of the directory "t".
void saves_then_killed(const std::function<void(table&)>& saves, bool held = true) {
    killed_after(
        [&] {
            table tb(true);
            declare(tb);
            tb.load(str("t"));
            saves(tb);
        },
        held);
}

// Rows 1 to 3 named old0 to old2, saved and written, through a table that is
// gone again.
void three_old_rows() {
    table tb(true);
    declare(tb);
    tb.load(str("t"));
    for (int i = 0; i < 3; i++) tb.set(tb.new_row(false), column_named(tb, str("name")), str("old") + str(i), true, false);
    save_log_settle();
}

// Row 1 renamed new1 and noted twice, row 2 removed, a row "added".
void change_update_remove_add(table& tb) {
    tb.set(1, column_named(tb, str("name")), str("new1"), true, false);
    tb.set(1, column_named(tb, str("note")), str("twice"), true, false);
    tb.delete_row(2);
    tb.set(tb.new_row(false), column_named(tb, str("name")), str("added"), true, false);
}

// An opening applied change_update_remove_add over three_old_rows, once: the
// logs are empty, and the files hold the rows.
void expect_changes_applied() {
    table tb(true);
    declare(tb);
    tb.load(str("t"));
    EXPECT_EQ(s(tb.get(1, column_named(tb, str("name")))), "new1");
    EXPECT_EQ(s(tb.get(1, column_named(tb, str("note")))), "twice");
    EXPECT_FALSE(tb.exists(2));
    EXPECT_EQ(s(tb.get(3, column_named(tb, str("name")))), "old2");
    EXPECT_EQ(s(tb.get(4, column_named(tb, str("name")))), "added");
    EXPECT_EQ(tb.next_id(), 5);
    EXPECT_FALSE(file_not_empty(str("t/saves-0.log")));
    EXPECT_FALSE(file_not_empty(str("t/saves-1.log")));
    EXPECT_NE(file_text("t/1.xml").find("twice"), std::string::npos);
}

}  // namespace

// A save returns once its record is in the log; the applier then writes the
// row file, and settling waits for it.
TEST_F(save_log_test, saves_reach_their_row_files) {
    {
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        int id = tb.new_row(false);
        tb.set(id, column_named(tb, str("name")), str("alice"), true, false);
        tb.set(id, column_named(tb, str("note")), str("first"), true, false);
        tb.set(id, column_named(tb, str("note")), str("second"), true, false);
        int gone = tb.new_row(false);
        tb.set(gone, column_named(tb, str("name")), str("bob"), true, false);
        tb.delete_row(gone);
        save_log_settle();
        EXPECT_NE(file_text("t/1.xml").find("second"), std::string::npos);
        EXPECT_FALSE(file_not_empty(str("t/2.xml")));
        EXPECT_EQ(file_text("t/index.txt"), "3");
        EXPECT_GE(save_log_counts_now().records, 5u);
    }
    table again(true);
    declare(again);
    again.load(str("t"));
    EXPECT_EQ(again.size(), 1);
    EXPECT_EQ(again.find(column_named(again, str("name")), str("alice")), 1);
    EXPECT_EQ(s(again.get(1, column_named(again, str("note")))), "second");
    EXPECT_EQ(again.next_id(), 3);
}

// A process killed before its applier wrote anything loses no save that
// returned: opening the directory applies the log, newest record last, and a
// removal stays a removal.
TEST_F(save_log_test, opening_applies_what_a_killed_writer_logged) {
    save_log_set_enabled(false);   // only the killed writer logs
    three_old_rows();
    saves_then_killed(change_update_remove_add);
    EXPECT_EQ(file_text("t/1.xml").find("new1"), std::string::npos);   // the applier was held
    expect_changes_applied();
}

// A group of saves too large to copy into the log's mapping is written to the
// log in one write: a writer killed after the group closed loses none of it,
// whether the group was small or large.
TEST_F(save_log_test, a_killed_writer_loses_no_save_of_a_closed_group_small_or_large) {
    save_log_set_enabled(false);   // only the killed writer logs
    for (int rows : {3, 200}) {
        SCOPED_TRACE(rows);
        const std::string d = rows == 3 ? "t" : "u";
        std::string note(1000, 'n');
        killed_after([&] {
            table tb(true);
            declare(tb);
            tb.load(t(d));
            save_group group;
            for (int i = 0; i < rows; i++) {
                int id = tb.new_row(false);
                tb.set(id, column_named(tb, str("note")), t(note), false, false);
                tb.set(id, column_named(tb, str("name")), str("g") + str(i), true, false);
            }
        });
        table tb(true);
        declare(tb);
        tb.load(t(d));
        EXPECT_EQ(tb.size(), rows);
        for (int id = 1; id <= rows; id++) {
            EXPECT_EQ(s(tb.get(id, column_named(tb, str("name")))), "g" + std::to_string(id - 1)) << id;
            EXPECT_EQ(s(tb.get(id, column_named(tb, str("note")))), note) << id;
        }
    }
}

// A log an earlier build left has its records summed byte by byte (FNV-1a)
// under their own magic: opening still applies them.
TEST_F(save_log_test, records_of_the_bytewise_form_are_applied) {
    save_log_set_enabled(false);   // only the killed writer logs
    three_old_rows();
    saves_then_killed(change_update_remove_add);
    int converted = 0;
    for (const char* name : {"t/saves-0.log", "t/saves-1.log"}) {
        std::string log = file_text(name);
        size_t at = 16;   // the file's header
        while (at + 24 <= log.size() && log.compare(at, 4, "QLS2") == 0) {
            uint32_t body = 0;
            memcpy(&body, log.data() + at + 4, 4);
            size_t total = 24 + size_t(body);
            ASSERT_LE(at + total, log.size());
            log.replace(at, 4, "QLS1");
            uint64_t h = 1469598103934665603ull;
            for (size_t i = at; i < at + total - 8; i++) h = (h ^ static_cast<unsigned char>(log[i])) * 1099511628211ull;
            memcpy(&log[at + total - 8], &h, 8);
            at += total;
            converted++;
        }
        if (!log.empty()) write_file_atomic(t(log), t(name), false);
    }
    ASSERT_GE(converted, 4);
    expect_changes_applied();
}

// Appends go into room the log file takes ahead; where the file may not grow
// (here a size limit, as a full disk would refuse it), the records are written
// while they fit and then each save writes its own file: none is lost, and no
// copy into the file's pages faults the process.
TEST_F(save_log_test, a_log_that_cannot_grow_leaves_saves_to_their_files) {
    save_log_set_enabled(false);   // only the child logs
    std::string note(1000, 'n');
    ASSERT_EQ(in_child([&] {
        if (!limit_file_size(100 * 1024)) return 2;
        save_log_set_enabled(true);
        save_log_hold_applier(true);   // nothing is emptied: the log only grows
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        for (int i = 0; i < 300; i++) {
            int row = tb.new_row(false);
            tb.set(row, column_named(tb, str("note")), t(note), false, false);
            tb.set(row, column_named(tb, str("name")), str("r") + str(i), true, false);
        }
        save_log_hold_applier(false);
        save_log_settle();
        return 0;
    }), "exit 0");
    table tb(true);
    declare(tb);
    tb.load(str("t"));
    EXPECT_EQ(tb.size(), 300);
    for (int i = 0; i < 300; i += 37) {
        int row = tb.find(column_named(tb, str("name")), str("r") + str(i));
        ASSERT_GT(row, 0) << i;
        EXPECT_EQ(s(tb.get(row, column_named(tb, str("note")))), note);
    }
}

// A record cut at any byte is a save whose append never finished (it never
// returned): opening ignores it and keeps every whole record before it.
TEST_F(save_log_test, a_torn_last_record_is_ignored) {
    save_log_set_enabled(false);   // only the killed writer logs
    {
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        tb.set(tb.new_row(false), column_named(tb, str("name")), str("v0"), true, false);
        save_log_settle();
    }
    saves_then_killed([](table& tb) {
        tb.set(1, column_named(tb, str("name")), str("v1"), true, false);
        tb.set(1, column_named(tb, str("name")), str("v2"), true, false);
    });
    std::string log = file_text("t/saves-0.log");
    if (log.empty()) log = file_text("t/saves-1.log");
    ASSERT_FALSE(log.empty());
    std::string whole = file_text("t/1.xml");
    // The last record is the second save; find where it starts by its magic.
    size_t last = log.rfind("QLS2");
    ASSERT_NE(last, std::string::npos);
    ASSERT_GT(last, 0u);
    // The file may be longer than its records (room taken ahead for appends,
    // zero bytes): the cuts go up to the last record's end.
    uint32_t body = 0;
    ASSERT_LE(last + 8, log.size());
    memcpy(&body, log.data() + last + 4, 4);
    ASSERT_LE(last + 24 + body, log.size());
    log.resize(last + 24 + body);
    for (size_t cut = last; cut < log.size(); cut++) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        ASSERT_EQ(system("rm -f t/saves-0.log t/saves-1.log"), 0);
        write_file_atomic(t(log.substr(0, cut)), str("t/saves-0.log"), false);
        write_file_atomic(t(whole), str("t/1.xml"), false);
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        EXPECT_EQ(s(tb.get(1, column_named(tb, str("name")))), "v1");
        EXPECT_EQ(tb.find(column_named(tb, str("name")), str("v1")), 1);
        EXPECT_EQ(tb.find(column_named(tb, str("name")), str("v2")), 0);
    }
    // A damaged byte inside the last record is the same as a cut.
    std::string damaged = log;
    damaged[last + 30] ^= 0x55;
    ASSERT_EQ(system("rm -f t/saves-0.log t/saves-1.log"), 0);
    write_file_atomic(t(damaged), str("t/saves-0.log"), false);
    write_file_atomic(t(whole), str("t/1.xml"), false);
    table tb(true);
    declare(tb);
    tb.load(str("t"));
    EXPECT_EQ(s(tb.get(1, column_named(tb, str("name")))), "v1");
}

// No sync runs on the saving thread while the log is on: the applier writes
// the files and the flusher syncs them (counted through the platform seam).
TEST_F(save_log_test, no_sync_on_the_saving_thread) {
    static pthread_t saver;
    static std::atomic<int> on_saver{0}, elsewhere{0};
    saver = pthread_self();
    on_saver = 0;
    elsewhere = 0;
    auto count = [] {
        if (pthread_equal(pthread_self(), saver)) on_saver++;
        else elsewhere++;
    };
    static void (*counter)() = nullptr;
    counter = +count;
    file_sync_ops ops{};
    ops.sync_file = [](int fd) {
        counter();
        return fdatasync(fd);
    };
    ops.sync_directory = [](int fd) {
        counter();
        return fsync(fd);
    };
    file_sync_install(ops);
    {
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        for (int i = 0; i < 50; i++) tb.set(tb.new_row(false), column_named(tb, str("name")), str("n") + str(i), true, false);
        save_log_settle();
        file_flusher_finish();
    }
    file_sync_restore();
    file_flusher_set_synchronous(false);
    EXPECT_EQ(on_saver.load(), 0);
    EXPECT_GT(elsewhere.load(), 0);
    EXPECT_TRUE(file_not_empty(str("t/50.xml")));
}

// Where a pass could not sync its log, the applier starts each new file's
// writeback while the file is not yet under its name (as ext4 does by itself
// only for a rename over a file): a rename made durable before the data would
// leave an empty row file after a power loss. With the log synced, a power
// loss before the pass's file-system sync replays the log: a small pass
// starts no file's writeback alone, and a burst starts each one's to keep the
// disk busy meanwhile.
bool is_log_file(int fd) {
    struct stat own, log;
    if (fstat(fd, &own) != 0) return false;
    for (const char* name : {"t/saves-0.log", "t/saves-1.log", "u/saves-0.log", "u/saves-1.log",
                             "v/saves-0.log", "v/saves-1.log"})
        if (stat(name, &log) == 0 && log.st_ino == own.st_ino && log.st_dev == own.st_dev) return true;
    return false;
}

TEST_F(save_log_test, writeback_starts_before_the_file_takes_its_name_unless_the_log_is_durable) {
    // A file's writeback starts before its name when the file has none yet
    // (linked later) or another inode is under its name (renamed later).
    static std::atomic<int> before_name{0};
    static std::atomic<bool> log_fails{false};
    static std::string d;
    file_sync_ops ops{};
    ops.start_writeback = [](int fd) {
        struct stat own, named;
        if (fstat(fd, &own) == 0 && S_ISREG(own.st_mode) && !is_log_file(fd)) {
            bool placed = false;
            if (own.st_nlink > 0)
                for (int id = 1; id <= 20; id++)
                    if (stat((d + "/" + std::to_string(id) + ".xml").c_str(), &named) == 0 &&
                        named.st_ino == own.st_ino && named.st_dev == own.st_dev)
                        placed = true;
            if (!placed) before_name++;
        }
        return sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    };
    ops.sync_file = [](int fd) {
        if (log_fails && is_log_file(fd)) {
            errno = EIO;
            return -1;
        }
        return fdatasync(fd);
    };
    enum round_kind { durable_small, not_durable, durable_burst };
    for (round_kind round : {durable_small, not_durable, durable_burst}) {
        SCOPED_TRACE(round == durable_small ? "log synced" : round == not_durable ? "log not synced" : "burst");
        d = round == durable_small ? "t" : round == not_durable ? "u" : "v";
        before_name = 0;
        log_fails = round == not_durable;
        int rows = round == durable_burst ? 1100 : 20;
        file_sync_install(ops);
        {
            table tb(true);
            declare(tb);
            tb.load(t(d));
            save_log_settle();
            // One pass takes the burst's new rows together.
            if (round == durable_burst) save_log_hold_applier(true);
            for (int i = 0; i < rows; i++) tb.set(tb.new_row(false), column_named(tb, str("name")), str("n") + str(i), true, false);
            save_log_hold_applier(false);
            save_log_settle();
            // Saved again: now each replaces a file that exists.
            if (round != durable_burst)
                for (int id = 1; id <= 20; id++) tb.set(id, column_named(tb, str("note")), str("again"), true, false);
            save_log_settle();
            file_flusher_finish();
        }
        file_sync_restore();
        file_flusher_set_synchronous(false);
        // Without the log, forty row files written by the applier, each
        // started before its rename or link; the flusher's own passes may
        // start some again once they are in place.
        if (round == durable_small) { EXPECT_EQ(before_name.load(), 0); }
        if (round == not_durable) { EXPECT_GE(before_name.load(), 40); }
        if (round == durable_burst) { EXPECT_GE(before_name.load(), 1100); }
        if (round != durable_burst) { EXPECT_NE(file_text(d + "/20.xml").find("again"), std::string::npos); }
        EXPECT_NE(file_text(d + "/" + std::to_string(rows) + ".xml").find("n" + std::to_string(rows - 1) + "<"),
                  std::string::npos);
    }
    log_fails = false;
}

// A file the applier cannot write is logged and tried again, not dropped:
// here a directory stands where the row file goes until the test removes it.
TEST_F(save_log_test, a_failed_write_is_tried_again) {
    table tb(true);
    declare(tb);
    tb.load(str("t"));
    int id = tb.new_row(false);
    mkdir("t", 0755);
    ASSERT_EQ(mkdir("t/1.xml", 0755), 0);
    ASSERT_EQ(mkdir("t/1.xml/inside", 0755), 0);
    tb.set(id, column_named(tb, str("name")), str("kept"), true, false);
    save_log_settle();
    EXPECT_GE(save_log_counts_now().failures, 1u);
    tb.set(tb.new_row(false), column_named(tb, str("name")), str("other"), true, false);   // logs the failure on this thread
    save_log_settle();
    EXPECT_TRUE(logged("t/1.xml"));
    ASSERT_EQ(system("rm -rf t/1.xml"), 0);
    for (int i = 0; i < 100 && file_text("t/1.xml").find("kept") == std::string::npos; i++) usleep(50000);
    EXPECT_NE(file_text("t/1.xml").find("kept"), std::string::npos);
}

// An emptied log file is filled again from its start, over the records of its
// last filling: those are older than the file's new start and are not applied
// again, even where a new record ends just where an old one begins.
TEST_F(save_log_test, records_of_an_earlier_filling_are_not_applied_again) {
    save_log_set_enabled(false);   // only the killed writer logs
    {
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        for (int i = 0; i < 3; i++) tb.set(tb.new_row(false), column_named(tb, str("name")), str("r") + str(i), true, false);
        save_log_settle();
    }
    saves_then_killed(
        [](table& tb) {
            // One filling of a file, applied and emptied; then one of the other.
            // Held, so that no pass takes the first record alone before the second.
            save_log_hold_applier(true);
            tb.set(3, column_named(tb, str("name")), str("aaaa"), true, false);
            tb.set(1, column_named(tb, str("name")), str("v1"), true, false);
            save_log_hold_applier(false);
            save_log_settle();
            tb.set(1, column_named(tb, str("name")), str("v2"), true, false);
            save_log_settle();
            // The first file again: a record as long as the first one above.
            save_log_hold_applier(true);
            tb.set(3, column_named(tb, str("name")), str("bbbb"), true, false);
        },
        false);
    // The other file holds only records of its own earlier filling; as if
    // emptied, it is taken away, so that nothing newer there hides an old
    // record of the first file that would be applied again.
    bool first_holds_new = file_text("t/saves-0.log").find("bbbb") != std::string::npos;
    ASSERT_NE(file_text(first_holds_new ? "t/saves-0.log" : "t/saves-1.log").find("v1"), std::string::npos);
    ASSERT_EQ(unlink(first_holds_new ? "t/saves-1.log" : "t/saves-0.log"), 0);
    table tb(true);
    declare(tb);
    tb.load(str("t"));
    EXPECT_EQ(s(tb.get(1, column_named(tb, str("name")))), "v2");
    EXPECT_EQ(s(tb.get(3, column_named(tb, str("name")))), "bbbb");
    EXPECT_EQ(tb.find(column_named(tb, str("name")), str("v1")), 0);
}

// The log is where a save becomes durable: after a power loss its record may
// have reached the disk while the row file it was applied to is still old,
// empty or cut short (the file's own data is synced only later, once per pass).
// Opening applies the record over whatever the file holds.
TEST_F(save_log_test, a_logged_save_mends_an_old_or_torn_row_file) {
    save_log_set_enabled(false);   // only the killed writer logs
    {
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        tb.set(tb.new_row(false), column_named(tb, str("name")), str("before"), true, false);
        tb.set(tb.new_row(false), column_named(tb, str("name")), str("other"), true, false);
        save_log_settle();
    }
    saves_then_killed([](table& tb) {
        tb.set(1, column_named(tb, str("name")), str("after"), true, false);
        tb.set(1, column_named(tb, str("note")), str("kept"), true, false);
    });
    const std::string logs[2] = {file_text("t/saves-0.log"), file_text("t/saves-1.log")};
    ASSERT_FALSE(logs[0].empty() && logs[1].empty());
    const std::string old_text = file_text("t/1.xml");
    ASSERT_NE(old_text.find("before"), std::string::npos);
    struct {
        const char* what;
        std::string row_file;   // what the power loss left of t/1.xml
        bool present;
    } cases[] = {
        {"old", old_text, true},
        {"empty", "", true},
        {"cut short", old_text.substr(0, old_text.size() / 2), true},
        {"missing", "", false},
        // Written over in place in part: a head of other bytes, the old tail,
        // and more behind it than the new text has.
        {"written over in part", std::string(old_text.size() / 2, 'x') + old_text.substr(old_text.size() / 2) +
                                     std::string(old_text.size(), 'y'),
         true},
    };
    std::string mended;   // the row file as the first case leaves it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system("rm -f t/saves-0.log t/saves-1.log t/1.xml"), 0);
        for (int i = 0; i < 2; i++)
            if (!logs[i].empty()) write_file_atomic(t(logs[i]), str(i ? "t/saves-1.log" : "t/saves-0.log"), false);
        if (c.present) write_file_atomic(t(c.row_file), str("t/1.xml"), false);
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        EXPECT_EQ(s(tb.get(1, column_named(tb, str("name")))), "after");
        EXPECT_EQ(s(tb.get(1, column_named(tb, str("note")))), "kept");
        EXPECT_EQ(tb.find(column_named(tb, str("name")), str("after")), 1);
        EXPECT_EQ(tb.find(column_named(tb, str("name")), str("before")), 0);
        EXPECT_EQ(tb.find(column_named(tb, str("name")), str("other")), 2);
        EXPECT_NE(file_text("t/1.xml").find("after"), std::string::npos);
        if (mended.empty()) mended = file_text("t/1.xml");
        EXPECT_EQ(file_text("t/1.xml"), mended);
    }
}

// In the synchronous mode a log file is emptied only once the row files
// written from it are on stable storage: while the file system's sync fails, a
// copy of the directory without the row file (what a power loss could leave)
// still gets the save from its log, and the failure is logged; once the sync
// works the log is emptied, so such a copy has nothing left to replay.
TEST_F(save_log_test, the_log_is_emptied_only_after_the_row_files_are_synced) {
    static std::atomic<bool> failing{false};
    static std::atomic<int> refused{0};
    failing = true;
    refused = 0;
    file_sync_ops ops{};
    ops.sync_file_system = [](int fd) {
        if (failing) {
            refused++;
            errno = EIO;
            return -1;
        }
        return syncfs(fd);
    };
    file_sync_install(ops);
    file_flusher_set_synchronous(true);
    table tb(true);
    declare(tb);
    tb.load(str("t"));
    int id = tb.new_row(false);
    tb.set(id, column_named(tb, str("name")), str("kept"), true, false);
    save_log_settle();
    EXPECT_GE(refused.load(), 1);
    EXPECT_GE(save_log_counts_now().failures, 1u);
    auto replayed_copy = [](const char* copy) {
        std::string cmd = std::string("rm -rf ") + copy + " && cp -r t " + copy + " && rm -f " + copy + "/1.xml";
        EXPECT_EQ(system(cmd.c_str()), 0);
        table other(true);
        declare(other);
        other.load(str(copy));
        return s(other.get(1, column_named(other, str("name"))));
    };
    EXPECT_EQ(replayed_copy("while_failing"), "kept");
    tb.set(tb.new_row(false), column_named(tb, str("name")), str("other"), true, false);   // logs the failure on this thread
    save_log_settle();
    EXPECT_TRUE(logged("Could not sync the file system of"));
    failing = false;
    uint64_t batches = save_log_counts_now().batches;
    for (int i = 0; i < 100 && save_log_counts_now().batches < batches + 1; i++) usleep(50000);
    save_log_settle();
    EXPECT_NE(file_text("t/1.xml").find("kept"), std::string::npos);
    EXPECT_EQ(replayed_copy("once_synced"), "");
    file_flusher_set_synchronous(false);
    file_sync_restore();
}

namespace {

// The name cell of row 1 as an opening of a copy of t without its row file
// finds it: what a power loss could leave, with what the log still holds
// applied.
std::string replayed_copy(const char* copy) {
    std::string cmd = std::string("rm -rf ") + copy + " && cp -r t " + copy + " && rm -rf " + copy + "/1.xml";
    EXPECT_EQ(system(cmd.c_str()), 0);
    table other(true);
    declare(other);
    other.load(str(copy));
    return s(other.get(1, column_named(other, str("name"))));
}

}  // namespace

// A stop waits for the pass under way to its end, the row files synced and
// the log emptied, not only until the files are written: the next start has
// nothing to write again.
TEST_F(save_log_test, a_stop_waits_for_the_pass_under_way) {
    file_sync_ops ops{};
    ops.sync_file_system = [](int fd) {
        usleep(300 * 1000);   // the pass is still syncing when its files are written
        return syncfs(fd);
    };
    file_sync_install(ops);
    table tb(true);
    declare(tb);
    tb.load(str("t"));
    tb.set(tb.new_row(false), column_named(tb, str("name")), str("saved"), true, false);
    save_log_finish();
    EXPECT_NE(file_text("t/1.xml").find("saved"), std::string::npos);
    EXPECT_EQ(replayed_copy("copy"), "");
    file_sync_restore();
}

// A stop leaves no save only in memory or in a log no one synced: the saves
// the applier had not come to (held here) or could not write (a directory
// stands where the row file goes) are in a log synced on the stopping thread,
// the stop's line counts them and names their directory, and an opening
// applies them.
TEST_F(save_log_test, a_stop_leaves_what_it_could_not_write_in_a_synced_log) {
    static std::atomic<int> log_syncs_here{0};
    static pthread_t stopping_thread;
    stopping_thread = pthread_self();
    log_syncs_here = 0;
    file_sync_ops ops{};
    ops.sync_file = [](int fd) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0 && pthread_equal(pthread_self(), stopping_thread)) {
            target[n] = 0;
            if (strstr(target, "/saves-")) log_syncs_here++;
        }
        return fdatasync(fd);
    };
    file_sync_install(ops);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string line = std::string(" table saves could not be written to their files; the save logs of their "
                                   "directories keep them for the next start: ") + cwd + "/t";
    {
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        save_log_hold_applier(true);
        tb.set(tb.new_row(false), column_named(tb, str("name")), str("held"), true, false);
        save_log_finish();
        EXPECT_GE(log_syncs_here.load(), 1);
        EXPECT_TRUE(logged(line)) << line;
        EXPECT_FALSE(file_exists("t/1.xml"));
        EXPECT_EQ(replayed_copy("held_copy"), "held");
        save_log_hold_applier(false);
        save_log_finish();
    }
    // Off and on: the log files of t are closed before t goes.
    save_log_set_enabled(false);
    save_log_set_enabled(true);
    ASSERT_EQ(system("rm -rf t held_copy"), 0);
    log_clear();
    {
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        int id = tb.new_row(false);
        mkdir("t", 0755);
        ASSERT_EQ(mkdir("t/1.xml", 0755), 0);
        ASSERT_EQ(mkdir("t/1.xml/inside", 0755), 0);
        tb.set(id, column_named(tb, str("name")), str("kept"), true, false);
        save_log_finish();
        int lines = 0;   // the next id was written: only the row is left
        for (const std::string& l : log_texts()) lines += l == "1" + line;
        EXPECT_EQ(lines, 1) << line;
        EXPECT_EQ(replayed_copy("failed_copy"), "kept");
        // The applier tries the save again until it is written: with the way
        // cleared it must reach its file here, not retry into the tests
        // after this one once the folder is gone.
        ASSERT_EQ(system("rm -rf t/1.xml"), 0);
        str t = table_directory_absolute(str("t"));
        for (int i = 0; i < 1000 && save_log_pending_kind(t, "1.xml") != save_log_nothing_pending; i++) usleep(10000);
        EXPECT_EQ(save_log_pending_kind(t, "1.xml"), save_log_nothing_pending);
        EXPECT_NE(file_text("t/1.xml").find("kept"), std::string::npos);
    }
    file_sync_restore();
}

// In the synchronous mode a save is on stable storage when it returns at the
// cost of one sync of the log on the caller: no row file or directory sync.
TEST_F(save_log_test, a_synchronous_save_syncs_only_the_log) {
    static pthread_t saver;
    static std::atomic<int> files_here{0}, directories_here{0};
    saver = pthread_self();
    files_here = 0;
    directories_here = 0;
    file_sync_ops ops{};
    ops.sync_file = [](int fd) {
        if (pthread_equal(pthread_self(), saver)) files_here++;
        return fdatasync(fd);
    };
    ops.sync_directory = [](int fd) {
        if (pthread_equal(pthread_self(), saver)) directories_here++;
        return fsync(fd);
    };
    file_sync_install(ops);
    {
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        int id = tb.new_row(false);
        tb.set(id, column_named(tb, str("name")), str("n0"), true, false);
        file_flusher_set_synchronous(true);
        int before = files_here.load();
        for (int i = 1; i <= 20; i++) tb.set(id, column_named(tb, str("name")), str("n") + str(i), true, false);
        EXPECT_EQ(files_here.load() - before, 20);
        EXPECT_EQ(directories_here.load(), 0);
        save_log_settle();
        EXPECT_NE(file_text("t/1.xml").find("n20"), std::string::npos);
    }
    file_flusher_set_synchronous(false);
    file_sync_restore();
}

// Whoever opened a row file before later saves (a streamed configuration
// export, a copy of the directory) reads the content it opened, whole: later
// saves, of that row, of others and removals, in pass after pass, never write
// over a replaced file. Both modes of durability, since the synchronous one
// makes the pass's file-system sync on the caller's behalf too.
TEST_F(save_log_test, a_row_file_held_open_keeps_its_content_through_later_saves) {
    for (bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "within a second");
        const std::string d = synchronous ? "u" : "t";
        file_flusher_set_synchronous(synchronous);
        {
            table tb(true);
            declare(tb);
            tb.load(t(d));
            for (int i = 0; i < 4; i++) tb.set(tb.new_row(false), column_named(tb, str("name")), str("first ") + str(i), true, false);
            save_log_settle();
            std::string opened = file_text(d + "/1.xml");
            ASSERT_NE(opened.find("first 0"), std::string::npos);
            int held = open((d + "/1.xml").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(held, 0);
            for (int round = 0; round < 6; round++) {
                tb.set(1, column_named(tb, str("name")), str("round ") + str(round), true, false);
                tb.set(2, column_named(tb, str("note")), str("a longer note than any before, round ") + str(round), true, false);
                int added = tb.new_row(false);
                tb.set(added, column_named(tb, str("name")), str("added ") + str(round), true, false);
                tb.delete_row(added);
                save_log_settle();
            }
            std::string read_back(opened.size() + 64, '\0');
            ssize_t n = pread(held, read_back.data(), read_back.size(), 0);
            close(held);
            ASSERT_GE(n, 0);
            read_back.resize(size_t(n));
            EXPECT_EQ(read_back, opened);
            EXPECT_NE(file_text(d + "/1.xml").find("round 5"), std::string::npos);
        }
        save_log_set_enabled(false);
        file_flusher_set_synchronous(false);
        table tb(true);
        declare(tb);
        tb.load(t(d));
        EXPECT_EQ(s(tb.get(1, column_named(tb, str("name")))), "round 5");
        EXPECT_EQ(tb.size(), 4);
        save_log_set_enabled(true);
    }
}

// Names in a directory that a write left under a temporary name.
int temporary_names(const std::string& d) {
    std::vector<dir_entry> list;
    list_directory(list, t(d));
    int n = 0;
    for (const dir_entry& e : list)
        if (s(e.name).find(".tmp-") != std::string::npos) n++;
    return n;
}

// With the log synced, a file that exists trades places with its new text and
// the old one goes; without the log's sync, or where the file system cannot
// exchange names, it is renamed over. Either way the name holds the newest
// save whole, a reader of the old file keeps reading it, nothing is left under
// a temporary name, and a table opened again reads the new rows.
TEST_F(save_log_test, a_file_that_exists_trades_places_with_its_new_text_behind_a_synced_log) {
    static std::atomic<bool> log_fails{false};
    file_sync_ops ops{};
    ops.start_writeback = [](int fd) { return sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); };
    ops.sync_file = [](int fd) {
        if (log_fails && is_log_file(fd)) {
            errno = EIO;
            return -1;
        }
        return fdatasync(fd);
    };
    struct round {
        const char* dir;
        bool log_synced;
        bool exchange_refused;
        uint64_t exchanged;
    } rounds[] = {{"t", true, false, 10}, {"u", true, true, 0}, {"v", false, false, 0}};
    for (const round& r : rounds) {
        SCOPED_TRACE(r.dir);
        log_fails = !r.log_synced;
        save_log_refuse_exchange(r.exchange_refused);
        file_sync_install(ops);
        uint64_t exchanged = 0, renamed = 0;
        std::string old_text;
        int held = -1;
        {
            table tb(true);
            declare(tb);
            tb.load(t(r.dir));
            for (int i = 0; i < 10; i++)
                tb.set(tb.new_row(false), column_named(tb, str("name")), str("first ") + str(i), true, false);
            save_log_settle();
            old_text = file_text(std::string(r.dir) + "/1.xml");
            held = open((std::string(r.dir) + "/1.xml").c_str(), O_RDONLY | O_CLOEXEC);
            save_log_counts before = save_log_counts_now();
            for (int id = 1; id <= 10; id++)
                tb.set(id, column_named(tb, str("note")), str("second ") + str(id), true, false);
            save_log_settle();
            file_flusher_finish();
            exchanged = save_log_counts_now().files_exchanged - before.files_exchanged;
            renamed = save_log_counts_now().files_renamed - before.files_renamed;
        }
        file_sync_restore();
        file_flusher_set_synchronous(false);
        save_log_refuse_exchange(false);
        EXPECT_EQ(exchanged, r.exchanged);
        EXPECT_EQ(renamed, 10u);
        EXPECT_EQ(temporary_names(r.dir), 0);
        ASSERT_GE(held, 0);
        std::string read_back(old_text.size() + 64, '\0');
        ssize_t n = pread(held, read_back.data(), read_back.size(), 0);
        close(held);
        ASSERT_GE(n, 0);
        read_back.resize(size_t(n));
        EXPECT_EQ(read_back, old_text);
        table tb(true);
        declare(tb);
        tb.load(t(r.dir));
        EXPECT_EQ(tb.size(), 10);
        for (int id = 1; id <= 10; id++) {
            EXPECT_EQ(s(tb.get(id, column_named(tb, str("name")))), "first " + std::to_string(id - 1)) << id;
            EXPECT_EQ(s(tb.get(id, column_named(tb, str("note")))), "second " + std::to_string(id)) << id;
        }
    }
    log_fails = false;
}

ino_t inode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// New files the applier linked from unnamed ones, and files it renamed into
// place, since a count taken before.
struct written_since {
    save_log_counts before = save_log_counts_now();
    uint64_t linked() const { return save_log_counts_now().files_linked - before.files_linked; }
    uint64_t renamed() const { return save_log_counts_now().files_renamed - before.files_renamed; }
};

// A new row file is written unnamed and takes its name with its whole text (no
// temporary name): its writeback starts while it has no name at all. Where the
// file system makes no unnamed files (the seam) it has a temporary name then.
TEST_F(save_log_test, a_new_row_file_is_written_unnamed_and_linked_under_its_name) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "no unnamed files" : "unnamed files");
        save_log_refuse_unnamed_files(refused);
        const std::string d = refused ? "r" : "t";
        uint64_t linked = 0, renamed = 0;
        {
            table tb(true);
            declare(tb);
            tb.load(t(d));
            save_log_settle();
            written_since counts;
            // One pass: the table's next id is written once, renamed over its file.
            save_log_hold_applier(true);
            for (int i = 0; i < 10; i++) tb.set(tb.new_row(false), column_named(tb, str("name")), str("n") + str(i), true, false);
            save_log_hold_applier(false);
            save_log_settle();
            linked = counts.linked();
            renamed = counts.renamed();
        }
        EXPECT_EQ(linked, refused ? 0u : 10u);
        EXPECT_EQ(renamed, refused ? 11u : 1u);
        for (int id = 1; id <= 10; id++)
            EXPECT_NE(file_text(d + "/" + std::to_string(id) + ".xml").find("n" + std::to_string(id - 1) + "<"),
                      std::string::npos)
                << id;
    }
    save_log_refuse_unnamed_files(false);
}

// A disk table's new rows, made whole or cell by cell, have their first file
// written unnamed too; a later save of a row rewrites it under a temporary name.
TEST_F(save_log_test, a_disk_table_writes_its_new_row_files_unnamed) {
    disk_table dt;
    dt.declare_column(str("name"), true);
    dt.declare_column(str("note"), false);
    dt.open(t("d"));
    dt.add_row(nullptr, 0);   // the table's own files (next id, index) exist from here on
    save_log_settle();
    written_since made;
    for (int i = 0; i < 5; i++) {
        disk_cell cells[] = {{"name", str("a") + str(i)}, {"note", str("x")}};
        dt.add_row(cells, 2);
        save_log_settle();
    }
    for (int i = 0; i < 5; i++) {
        int id = dt.new_row(false);
        dt.set(id, column_named(dt, str("name")), str("b") + str(i), true);
        save_log_settle();
    }
    save_log_settle();
    uint64_t made_unnamed = made.linked();
    written_since rewritten;
    dt.set(2, column_named(dt, str("note")), str("changed"), true);
    save_log_settle();
    EXPECT_EQ(made_unnamed, 10u);
    // The rewrite is renamed into place; the table's own index files may be
    // written meanwhile too, always under a name.
    EXPECT_EQ(rewritten.linked(), 0u);
    EXPECT_GE(rewritten.renamed(), 1u);
    EXPECT_NE(file_text("d/2.xml").find("changed"), std::string::npos);
    EXPECT_NE(file_text("d/7.xml").find("b0"), std::string::npos);
    EXPECT_NE(file_text("d/11.xml").find("b4"), std::string::npos);
}

// Whoever opens a row file while the applier saves it again and again reads
// one whole save, never a mix of two or a longer old tail.
TEST_F(save_log_test, a_reader_opening_a_row_file_meanwhile_reads_one_whole_save) {
    table tb(true);
    declare(tb);
    tb.load(str("t"));
    int id = tb.new_row(false);
    tb.set(id, column_named(tb, str("name")), str("x"), true, false);
    save_log_settle();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            std::string text = file_text("t/1.xml");
            reads++;
            size_t open_tag = text.find("<note>"), close_tag = text.find("</note>");
            bool whole = text.size() >= 6 && text.compare(text.size() - 6, 6, "</row>") == 0;
            if (whole && open_tag != std::string::npos && close_tag != std::string::npos) {
                std::string note = text.substr(open_tag + 6, close_tag - open_tag - 6);
                whole = !note.empty() && note.find_first_not_of(note[0]) == std::string::npos;
            }
            if (!whole) torn++;
        }
    });
    for (int round = 0; round < 300; round++) {
        tb.set(id, column_named(tb, str("note")), t(std::string(round % 2 ? 6000 : 10, char('a' + round % 26))), true, false);
        save_log_settle();
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

// The hint that a file is new only orders the applier's tries: a file written
// as if it existed that is missing is created, one created as if new that
// exists (its unnamed file cannot take the name) is replaced by a rename, in
// both cases with the whole text and nothing else; so also where the file
// system makes no unnamed files (the seam).
TEST_F(save_log_test, a_wrong_hint_of_a_new_file_still_gives_the_whole_text) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "no unnamed files" : "unnamed files");
        save_log_refuse_unnamed_files(refused);
        const std::string d = refused ? "r" : "t";
        ASSERT_EQ(mkdir(d.c_str(), 0750), 0);
        write_file_atomic(str("an old and longer text than the new one"), t(d + "/there.txt"), false);
        ino_t there_before = inode_of(d + "/there.txt");
        struct {
            const char* name;
            bool as_new;
            const char* text;
        } cases[] = {
            {"missing.txt", false, "created"},
            {"there.txt", true, "written over"},
            {"new.txt", true, "new"},
        };
        for (const auto& c : cases) {
            if (c.as_new) { ASSERT_TRUE(table_file_create(t(d), c.name, str(c.text))); }
            else { ASSERT_TRUE(table_file_write(t(d), c.name, str(c.text))); }
        }
        save_log_settle();
        for (const auto& c : cases) EXPECT_EQ(file_text(d + "/" + c.name), c.text) << c.name;
        EXPECT_NE(inode_of(d + "/there.txt"), there_before);
        std::vector<dir_entry> list;
        list_directory(list, t(d));
        for (const dir_entry& e : list) EXPECT_FALSE(is_atomic_write_leftover(e.name)) << s(e.name);
    }
    save_log_refuse_unnamed_files(false);
}

// Within one pass, the saves of a name that its first save made new leave
// nothing to remove when their last one removes it, and a last text written
// unnamed as for a new file; a name that had a file before the pass keeps its
// removal (also when made anew and removed again meanwhile).
TEST_F(save_log_test, a_file_made_within_a_pass_is_written_once_or_not_at_all) {
    enum op_kind { made, saved, removed };
    struct op {
        op_kind kind;
        const char* text;
    };
    struct {
        const char* name;
        bool old;              // a file before the pass
        std::vector<op> ops;   // within the pass
        const char* after;     // null: no file
    } cases[] = {
        {"made_removed.txt", false, {{made, "a"}, {removed, ""}}, nullptr},
        {"made_saved.txt", false, {{made, "a"}, {saved, "b"}, {saved, "c"}}, "c"},
        {"made_removed_made.txt", false, {{made, "a"}, {removed, ""}, {made, "d"}}, "d"},
        {"old_removed.txt", true, {{removed, ""}}, nullptr},
        {"old_removed_made_removed.txt", true, {{removed, ""}, {made, "a"}, {removed, ""}}, nullptr},
        {"old_removed_made.txt", true, {{removed, ""}, {made, "e"}}, "e"},
        {"old_saved.txt", true, {{saved, "f"}}, "f"},
    };
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "no unnamed files" : "unnamed files");
        save_log_refuse_unnamed_files(refused);
        const std::string d = refused ? "r" : "t";
        ASSERT_EQ(mkdir(d.c_str(), 0750), 0);
        for (const auto& c : cases)
            if (c.old) write_file_atomic(str("old"), t(d + "/" + c.name), false);
        save_log_counts before = save_log_counts_now();
        save_log_hold_applier(true);
        for (const auto& c : cases)
            for (const op& o : c.ops) {
                bool handed = true;
                if (o.kind == made) handed = table_file_create(t(d), c.name, str(o.text));
                if (o.kind == saved) handed = table_file_write(t(d), c.name, str(o.text));
                if (o.kind == removed) table_file_remove(t(d), c.name);
                ASSERT_TRUE(handed) << c.name;
            }
        save_log_hold_applier(false);
        // Off and on: settles until the pass is done and counted.
        save_log_set_enabled(false);
        save_log_set_enabled(true);
        save_log_counts after = save_log_counts_now();
        for (const auto& c : cases) {
            struct stat st;
            bool there = stat((d + "/" + c.name).c_str(), &st) == 0;
            EXPECT_EQ(there, c.after != nullptr) << c.name;
            if (c.after) {
                EXPECT_EQ(file_text(d + "/" + c.name), c.after) << c.name;
            }
        }
        EXPECT_EQ(after.moot_removals - before.moot_removals, 1u);
        // Every name but the one made and removed: written or removed once.
        EXPECT_EQ(after.files_written - before.files_written, 6u);
        // Linked: the two names new to the disk. The one whose old file is
        // still there when its new text comes is renamed over it.
        EXPECT_EQ(after.files_linked - before.files_linked, refused ? 0u : 2u);
        EXPECT_EQ(after.files_renamed - before.files_renamed, refused ? 4u : 2u);
        std::vector<dir_entry> list;
        list_directory(list, t(d));
        for (const dir_entry& e : list) EXPECT_FALSE(is_atomic_write_leftover(e.name)) << s(e.name);
    }
    save_log_refuse_unnamed_files(false);
}

// A table's row made and deleted before the applier's pass never reaches the
// disk, and the next id is still stored.
TEST_F(save_log_test, a_row_made_and_deleted_within_a_pass_never_reaches_the_disk) {
    {
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        tb.set(tb.new_row(false), column_named(tb, str("name")), str("kept"), true, false);
        save_log_settle();
        save_log_counts before = save_log_counts_now();
        save_log_hold_applier(true);
        int id = tb.new_row(true);
        tb.set(id, column_named(tb, str("name")), str("brief"), true, false);
        tb.delete_row(id);
        save_log_hold_applier(false);
        save_log_set_enabled(false);
        EXPECT_EQ(save_log_counts_now().moot_removals - before.moot_removals, 1u);
        EXPECT_TRUE(file_text("t/2.xml").empty());
        EXPECT_EQ(file_text("t/index.txt"), "3");
    }
    save_log_set_enabled(false);
    table tb(true);
    declare(tb);
    tb.load(str("t"));
    EXPECT_EQ(tb.size(), 1);
    EXPECT_EQ(tb.new_row(false), 3);
}

// Without the synchronous mode too, the log is where a save becomes durable:
// the applier syncs the log file before it writes a row file from it, and
// syncs the file system before it empties the log (counted through the
// platform seam).
TEST_F(save_log_test, the_log_is_synced_before_its_row_files_are_written) {
    static std::atomic<int> log_syncs_before{0}, log_syncs_after{0}, file_system_syncs{0};
    log_syncs_before = 0;
    log_syncs_after = 0;
    file_system_syncs = 0;
    file_sync_ops ops{};
    ops.sync_file = [](int fd) {
        struct stat own, log0, log1, row;
        if (fstat(fd, &own) == 0 && ((stat("t/saves-0.log", &log0) == 0 && log0.st_ino == own.st_ino) ||
                                     (stat("t/saves-1.log", &log1) == 0 && log1.st_ino == own.st_ino)))
            (stat("t/1.xml", &row) == 0 ? log_syncs_after : log_syncs_before)++;
        return fdatasync(fd);
    };
    ops.sync_file_system = [](int fd) {
        file_system_syncs++;
        return syncfs(fd);
    };
    file_sync_install(ops);
    {
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        tb.set(tb.new_row(false), column_named(tb, str("name")), str("first"), true, false);
        save_log_settle();
        EXPECT_NE(file_text("t/1.xml").find("first"), std::string::npos);
    }
    save_log_set_enabled(false);   // finishes the pass: the log is emptied
    file_sync_restore();
    EXPECT_GE(log_syncs_before.load(), 1);
    EXPECT_GE(file_system_syncs.load(), 1);
    table tb(true);
    declare(tb);
    tb.load(str("t"));
    EXPECT_EQ(s(tb.get(1, column_named(tb, str("name")))), "first");
}

// A pass with many files shares them out among several writers: every row
// file ends up with its newest save, whatever writer took it, and nothing is
// left behind.
TEST_F(save_log_test, a_large_pass_writes_every_file_once_with_its_newest_save) {
    constexpr int rows = 1100;   // past the count at which helpers join a pass
    {
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        for (int i = 0; i < rows; i++) tb.set(tb.new_row(false), column_named(tb, str("name")), str("a") + str(i), true, false);
        save_log_settle();
        // Held: one pass then takes every save below, two of most rows.
        save_log_hold_applier(true);
        for (int id = 1; id <= rows; id++) tb.set(id, column_named(tb, str("name")), str("b") + str(id), true, false);
        for (int id = 1; id <= rows; id += 3) tb.set(id, column_named(tb, str("note")), str("c") + str(id), true, false);
        for (int id = 2; id <= rows; id += 7) tb.delete_row(id);
        save_log_hold_applier(false);
        save_log_settle();
        for (int id = 1; id <= rows; id++) {
            std::string text = file_text("t/" + std::to_string(id) + ".xml");
            if ((id - 2) % 7 == 0) {
                EXPECT_TRUE(text.empty()) << id;
                continue;
            }
            EXPECT_NE(text.find("b" + std::to_string(id) + "<"), std::string::npos) << id;
            EXPECT_EQ(text.find("c" + std::to_string(id) + "<") != std::string::npos, (id - 1) % 3 == 0) << id;
        }
    }
    save_log_set_enabled(false);
    std::vector<dir_entry> list;
    list_directory(list, str("t"));
    for (const dir_entry& e : list) EXPECT_FALSE(is_atomic_write_leftover(e.name)) << s(e.name);
    table tb(true);
    declare(tb);
    tb.load(str("t"));
    EXPECT_EQ(tb.size(), rows - (rows - 2) / 7 - 1);
    EXPECT_EQ(s(tb.get(rows, column_named(tb, str("name")))), "b" + std::to_string(rows));
}

// Row files the applier writes, new ones and replacements, small passes and
// passes shared with helpers, and the logs that hold their texts take the
// modes of everything the system creates: nothing it saved is readable by
// other users, whatever the umask.
TEST_F(save_log_test, row_files_are_not_readable_by_others) {
    mode_t before = umask(0);
    {
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        int first = tb.new_row(false);
        tb.set(first, column_named(tb, str("name")), str("a"), true, false);
        save_log_settle();
        tb.set(first, column_named(tb, str("note")), str("replaced"), true, false);
        save_log_settle();
        save_log_hold_applier(true);
        // Past the count at which helpers join a pass.
        for (int i = 0; i < 1100; i++) tb.set(tb.new_row(false), column_named(tb, str("name")), str("n") + str(i), true, false);
        save_log_hold_applier(false);
        save_log_settle();
    }
    umask(before);
    std::vector<dir_entry> list;
    list_directory(list, str("t"));
    EXPECT_GE(list.size(), 1100u);
    for (const dir_entry& e : list) {
        struct stat st;
        std::string path = "t/" + s(e.name);
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, file_create_mode) << path;
    }
}

// Saves made while a pass syncs the file system go on to the other log file
// instead of waiting for that sync: the pass's records are in their files by
// then and no longer count against the callers' backlog. Here the sync waits
// until the saves after it have all returned (or gives up after ten seconds,
// which is the fault).
TEST_F(save_log_test, saves_go_on_while_a_pass_syncs_the_file_system) {
    static std::atomic<bool> in_sync{false}, saves_done{false}, released_by_saves{false};
    in_sync = false;
    saves_done = false;
    released_by_saves = false;
    file_sync_ops ops{};
    ops.sync_file_system = [](int fd) {
        if (!saves_done) {
            in_sync = true;
            for (int i = 0; i < 2000 && !saves_done; i++) usleep(5000);
            released_by_saves = saves_done.load();
        }
        return syncfs(fd);
    };
    file_sync_install(ops);
    // The first burst (a next id and a row each) and the second together
    // overfill the backlog of 8192 records.
    constexpr int rows = 3000;
    {
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        save_log_hold_applier(true);
        for (int i = 0; i < rows; i++) tb.set(tb.new_row(false), column_named(tb, str("name")), str("a") + str(i), true, false);
        save_log_hold_applier(false);
        for (int i = 0; i < 2000 && !in_sync; i++) usleep(5000);
        ASSERT_TRUE(in_sync.load());
        for (int id = 1; id <= rows; id++) tb.set(id, column_named(tb, str("note")), str("b") + str(id), true, false);
        saves_done = true;
        save_log_settle();
        file_flusher_finish();
        EXPECT_TRUE(released_by_saves.load());
        for (int id : {1, rows / 2, rows})
            EXPECT_NE(file_text("t/" + std::to_string(id) + ".xml").find("b" + std::to_string(id) + "<"),
                      std::string::npos)
                << id;
    }
    file_sync_restore();
}

// A row read while its newest save is still in the log is served from there:
// the reader gets the saved text (or no row after a removal) and waits neither
// for a held applier nor for a pass that is syncing its log.
TEST_F(save_log_test, a_read_of_a_row_with_a_pending_save_gets_it_without_waiting) {
    static std::atomic<bool> in_sync{false}, read_done{false}, released_by_read{false};
    static std::atomic<bool> blocking{false};
    file_sync_ops ops{};
    ops.sync_file = [](int fd) {
        if (blocking) {
            in_sync = true;
            for (int i = 0; i < 2000 && !read_done; i++) usleep(5000);
            released_by_read = read_done.load();
            blocking = false;
        }
        return fdatasync(fd);
    };
    file_sync_install(ops);
    enum pending_at { applier_held, pass_syncing_its_log };
    for (pending_at at : {applier_held, pass_syncing_its_log}) {
        SCOPED_TRACE(at == applier_held ? "applier held" : "pass syncing its log");
        // Directories of their own: a live log stays with its directory.
        std::string rows = at == applier_held ? "t1" : "t2";
        std::string cells = at == applier_held ? "d1" : "d2";
        table tb(true);
        declare(tb);
        tb.load(t(rows));
        int kept = tb.new_row(false);
        tb.set(kept, column_named(tb, str("note")), str("first"), true, false);
        int gone = tb.new_row(false);
        tb.set(gone, column_named(tb, str("note")), str("doomed"), true, false);
        disk_table dt;
        dt.declare_column(str("name"), true);
        dt.declare_column(str("note"), false);
        dt.open(t(cells));
        int one = dt.new_row(false);
        dt.set(one, column_named(dt, str("note")), str("first"), true);
        int two = dt.new_row(false);
        dt.set(two, column_named(dt, str("note")), str("other"), true);
        save_log_settle();

        in_sync = read_done = released_by_read = false;
        if (at == applier_held) save_log_hold_applier(true);
        else blocking = true;
        tb.set(kept, column_named(tb, str("note")), str("second"), true, false);
        tb.delete_row(gone);
        dt.set(one, column_named(dt, str("note")), str("second"), true);
        dt.set(two, column_named(dt, str("note")), str("moved"), true);   // row one leaves the cache
        if (at == pass_syncing_its_log) {
            for (int i = 0; i < 2000 && !in_sync; i++) usleep(5000);
            ASSERT_TRUE(in_sync.load());
        }
        EXPECT_EQ(s(tb.read_file_cell(kept, str("note"))), "second");
        EXPECT_EQ(s(tb.read_file_cell(gone, str("note"))), "");
        EXPECT_EQ(s(dt.get(one, column_named(dt, str("note")))), "second");
        std::map<str, str> row;
        dt.get_row(two, row);
        EXPECT_EQ(s(row[str("note")]), "moved");
        read_done = true;
        if (at == applier_held) save_log_hold_applier(false);
        save_log_settle();
        if (at == pass_syncing_its_log) {
            EXPECT_TRUE(released_by_read.load());
        }
        // The files end as the reads saw them.
        EXPECT_NE(file_text(rows + "/" + std::to_string(kept) + ".xml").find("second"), std::string::npos);
        EXPECT_FALSE(file_not_empty(t(rows + "/" + std::to_string(gone) + ".xml")));
        EXPECT_EQ(s(dt.get(one, column_named(dt, str("note")))), "second");
    }
    blocking = false;
    file_sync_restore();
}

// Records a killed writer left are put into their files by the opening, which
// leaves their sync to the applier instead of syncing the file system itself
// (a sync that waits for all the disk's work, of whatever process). Until that
// sync the records stay in the log, and saves meanwhile go behind them: a
// writer killed then loses nothing either, and the next opening applies the
// left records and the newer saves in order. Once synced, the log is emptied.
TEST_F(save_log_test, an_opening_leaves_the_sync_of_left_records_to_the_applier) {
    save_log_set_enabled(false);   // only the killed writers log
    three_old_rows();
    saves_then_killed(change_update_remove_add);
    // Opened again with the applier held: the left records stay in the log,
    // and these saves go behind them.
    saves_then_killed([](table& tb) {
        tb.set(1, column_named(tb, str("name")), str("newer"), true, false);
        tb.set(4, column_named(tb, str("note")), str("later"), true, false);
    });
    static pthread_t opener;
    static std::atomic<int> on_opener{0}, elsewhere{0};
    opener = pthread_self();
    on_opener = elsewhere = 0;
    file_sync_ops ops{};
    ops.sync_file_system = [](int fd) {
        (pthread_equal(pthread_self(), opener) ? on_opener : elsewhere)++;
        return syncfs(fd);
    };
    file_sync_install(ops);
    save_log_set_enabled(true);
    {
        table tb(true);
        declare(tb);
        tb.load(str("t"));
        EXPECT_EQ(on_opener.load(), 0);
        EXPECT_EQ(s(tb.get(1, column_named(tb, str("name")))), "newer");
        EXPECT_EQ(s(tb.get(1, column_named(tb, str("note")))), "twice");
        EXPECT_FALSE(tb.exists(2));
        EXPECT_EQ(s(tb.get(3, column_named(tb, str("name")))), "old2");
        EXPECT_EQ(s(tb.get(4, column_named(tb, str("name")))), "added");
        EXPECT_EQ(s(tb.get(4, column_named(tb, str("note")))), "later");
        tb.set(3, column_named(tb, str("note")), str("behind"), true, false);
        save_log_set_enabled(false);   // settles whole: synced and emptied
    }
    file_sync_restore();
    EXPECT_EQ(on_opener.load(), 0);
    EXPECT_GE(elsewhere.load(), 1);
    EXPECT_NE(file_text("t/3.xml").find("behind"), std::string::npos);
    // Nothing left in the log to bring a removed file back.
    ASSERT_EQ(system("rm -rf copy && cp -r t copy && rm -f copy/1.xml copy/3.xml"), 0);
    table copy(true);
    declare(copy);
    copy.load(str("copy"));
    EXPECT_FALSE(copy.exists(1));
    EXPECT_FALSE(copy.exists(3));
    EXPECT_EQ(s(copy.get(4, column_named(copy, str("note")))), "later");
}

// A row added whole carries its table's next id in the same append: a writer
// killed before its applier wrote anything leaves both in the log, and the
// opening neither loses the rows nor hands the id of the removed last row out
// again.
TEST_F(save_log_test, rows_added_whole_keep_the_next_id_through_a_kill) {
    save_log_set_enabled(false);   // only the killed writer logs
    enum kind { memory_table, disk_table_rows };
    for (kind k : {memory_table, disk_table_rows}) {
        SCOPED_TRACE(k == memory_table ? "memory table" : "disk table");
        std::string dir = k == memory_table ? "m" : "d";
        killed_after([&] {
            if (k == memory_table) {
                table tb(true);
                declare(tb);
                tb.load(t(dir));
                int columns[] = {tb.column_index(str("name")), tb.column_index(str("note"))};
                for (int i = 1; i <= 3; i++) {
                    str values[] = {str("row") + str(i), str("n")};
                    tb.new_row_with(columns, values, 2, true);
                }
                tb.delete_row(3);
            } else {
                disk_table dt;
                dt.declare_column(str("name"), true);
                dt.declare_column(str("note"), false);
                dt.open(t(dir));
                for (int i = 1; i <= 3; i++) {
                    disk_cell cells[] = {{"name", str("row") + str(i)}, {"note", str("n")}};
                    dt.add_row(cells, 2);
                }
                dt.delete_row(3);
            }
        });
        EXPECT_FALSE(file_not_empty(str((dir + "/index.txt").c_str())));   // the applier was held
        if (k == memory_table) {
            table tb(true);
            declare(tb);
            tb.load(t(dir));
            EXPECT_EQ(tb.size(), 2);
            EXPECT_EQ(s(tb.get(2, column_named(tb, str("name")))), "row2");
            EXPECT_FALSE(tb.exists(3));
            EXPECT_EQ(tb.next_id(), 4);
        } else {
            disk_table dt;
            dt.declare_column(str("name"), true);
            dt.declare_column(str("note"), false);
            dt.open(t(dir));
            EXPECT_EQ(dt.find(column_named(dt, str("name")), str("row2")), 2);
            EXPECT_EQ(s(dt.get(2, column_named(dt, str("note")))), "n");   // from the row's file
            EXPECT_FALSE(dt.exists(3));
            EXPECT_EQ(dt.add_row(nullptr, 0), 4);
        }
        EXPECT_EQ(file_text(dir + "/index.txt"), k == memory_table ? "4" : "5");
    }
}

// A read asks the log for the newest save of its file: the newest of the
// records still queued, else of those a pass has taken and not yet written,
// else none; a removal is an answer too, and a record a pass could not write
// is found again where it waits for the retry.
TEST_F(save_log_test, a_read_finds_the_newest_pending_save_of_its_file) {
    static std::atomic<bool> in_sync{false}, blocking{false}, release{false};
    in_sync = blocking = release = false;
    file_sync_ops ops{};
    ops.sync_file = [](int fd) {
        if (blocking) {
            in_sync = true;
            for (int i = 0; i < 2000 && !release; i++) usleep(5000);
            blocking = false;
        }
        return fdatasync(fd);
    };
    file_sync_install(ops);
    // A save: its text, or a removal when null.
    using saves = std::vector<const char*>;
    struct pending_case {
        const char* file;
        saves taken;    // before the pass takes the records
        saves queued;   // while the pass syncs its log
        save_log_pending expected;
        const char* text;   // of the pending write; then the file's
    };
    const pending_case cases[] = {
        {"queued_twice.xml", {}, {"a", "b"}, save_log_pending_write, "b"},
        {"taken.xml", {"a"}, {}, save_log_pending_write, "a"},
        {"taken_twice.xml", {"a", "b"}, {}, save_log_pending_write, "b"},
        {"taken_then_queued.xml", {"a"}, {"b"}, save_log_pending_write, "b"},
        {"taken_then_removed.xml", {"a"}, {nullptr}, save_log_pending_removal, ""},
        {"removed_when_taken.xml", {"a", nullptr}, {}, save_log_pending_removal, ""},
        {"removed_then_written.xml", {"a"}, {nullptr, "c"}, save_log_pending_write, "c"},
        {"never_saved.xml", {}, {}, save_log_nothing_pending, ""},
    };
    str dir = t("p");
    auto save = [&](const char* file, const char* text) {
        if (text) ASSERT_TRUE(save_log_write(dir, file, str(text)));
        else ASSERT_TRUE(save_log_remove(dir, file));
    };
    // Another file keeps the log from being empty for the cases of nothing pending.
    ASSERT_TRUE(save_log_write(dir, "other.xml", str("x")));
    save_log_settle();
    blocking = true;
    for (const pending_case& c : cases)
        for (const char* text : c.taken) save(c.file, text);
    for (int i = 0; i < 2000 && !in_sync; i++) usleep(5000);
    ASSERT_TRUE(in_sync.load());
    for (const pending_case& c : cases)
        for (const char* text : c.queued) save(c.file, text);
    for (const pending_case& c : cases) {
        SCOPED_TRACE(c.file);
        str text;
        EXPECT_EQ(save_log_pending_text(dir, c.file, text), c.expected);
        EXPECT_EQ(s(text), c.text);
    }
    release = true;
    // Every pass done to its end (a settle waits only for the files): nothing
    // is pending, and each file is its newest save.
    save_log_set_enabled(false);
    save_log_set_enabled(true);
    for (const pending_case& c : cases) {
        SCOPED_TRACE(c.file);
        str text;
        EXPECT_EQ(save_log_pending_text(dir, c.file, text), save_log_nothing_pending);
        EXPECT_EQ(s(table_file_read(dir, c.file, true)), c.text);
    }
    file_sync_restore();

    // A write that fails waits queued again for its retry, found there.
    ASSERT_EQ(mkdir("p/stuck.xml", 0755), 0);
    ASSERT_EQ(mkdir("p/stuck.xml/inside", 0755), 0);
    uint64_t failures = save_log_counts_now().failures;
    ASSERT_TRUE(save_log_write(dir, "stuck.xml", str("kept")));
    save_log_settle();
    EXPECT_GT(save_log_counts_now().failures, failures);
    str text;
    EXPECT_EQ(save_log_pending_text(dir, "stuck.xml", text), save_log_pending_write);
    EXPECT_EQ(s(text), "kept");
    ASSERT_EQ(system("rm -rf p/stuck.xml"), 0);
    for (int i = 0; i < 100 && file_text("p/stuck.xml") != "kept"; i++) usleep(50000);
    EXPECT_EQ(file_text("p/stuck.xml"), "kept");
    save_log_set_enabled(false);
    EXPECT_EQ(save_log_pending_text(dir, "stuck.xml", text), save_log_nothing_pending);
}

namespace {

// A table directory as a power loss would leave it: each file as its last
// successful sync left it (a log file by its own sync, every file of it by a
// sync of the file system); what was written since is lost. A row file's own
// sync or its directory's is not counted, so that only the log and the file
// system's sync make a save durable here. Each sync adds the picture of that
// moment: a power loss may come after any of them.
struct power_loss_model {
    std::mutex m;
    std::string directory;   // absolute
    std::map<std::string, std::string> durable;
    std::vector<std::map<std::string, std::string>> pictures;
    std::atomic<bool> file_system_fails{false};
    // After each refused sync of the file system, the applier's next sync of
    // a log is refused too.
    std::atomic<bool> log_sync_fails_after{false};
    std::atomic<bool> next_log_sync_fails{false};
    std::atomic<int> file_system_refusals{0};
    std::atomic<int> log_refusals{0};
    pthread_t saver;
};
power_loss_model* model = nullptr;

std::string fd_path(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return std::string();
    return std::string(target, size_t(n));
}

std::string directory_of(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string whole_file(const std::string& path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    close(fd);
    return text;
}

// Every regular file of the directory as it is now.
std::map<std::string, std::string> directory_now(const std::string& directory) {
    std::map<std::string, std::string> files;
    DIR* dir = opendir(directory.c_str());
    if (!dir) return files;
    while (dirent* e = readdir(dir)) {
        std::string path = directory + "/" + e->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[e->d_name] = whole_file(path);
    }
    closedir(dir);
    return files;
}

int model_sync_file(int fd) {
    std::string path = fd_path(fd);
    bool log = directory_of(path) == model->directory && name_of(path).rfind("saves-", 0) == 0;
    if (log && !pthread_equal(pthread_self(), model->saver) && model->next_log_sync_fails.exchange(false)) {
        model->log_refusals++;
        errno = EIO;
        return -1;
    }
    // What the sync puts on the disk is at least what was there when it began.
    std::string text = log ? whole_file(path) : std::string();
    if (fdatasync(fd) != 0) return -1;
    if (log) {
        std::lock_guard<std::mutex> hold(model->m);
        model->durable[name_of(path)] = text;
        model->pictures.push_back(model->durable);
    }
    return 0;
}

int model_sync_file_system(int fd) {
    std::string path = fd_path(fd);
    bool ours = directory_of(path) == model->directory;
    if (ours && model->file_system_fails) {
        model->file_system_refusals++;
        if (model->log_sync_fails_after) model->next_log_sync_fails = true;
        errno = EIO;
        return -1;
    }
    std::map<std::string, std::string> now = ours ? directory_now(model->directory) : std::map<std::string, std::string>();
    if (syncfs(fd) != 0) return -1;
    if (ours) {
        std::lock_guard<std::mutex> hold(model->m);
        model->durable = now;
        model->pictures.push_back(model->durable);
    }
    return 0;
}

// Row 1's name as an opening of the picture finds it.
std::string name_after_power_loss(const std::map<std::string, std::string>& picture, const std::string& copy) {
    EXPECT_EQ(system(("rm -rf " + copy + " && mkdir " + copy).c_str()), 0);
    for (const auto& [name, text] : picture) write_file_atomic(t(text), t(copy + "/" + name), false);
    table other(true);
    declare(other);
    other.load(t(copy));
    return s(other.get(1, column_named(other, str("name"))));
}

}  // namespace

// A save confirmed on stable storage stays there through failed syncs: when
// the file system's sync fails after a pass wrote the row files, the pass's
// records go into the other log file, which is synced before the log that
// held them is emptied; when that sync fails too, the old log is kept until a
// pass has put its records into synced row files. A power loss after any sync
// finds the save.
TEST_F(save_log_test, a_failed_sync_leaves_every_confirmed_save_on_stable_storage) {
    struct {
        const char* what;
        const char* directory;
        bool log_sync_fails;   // the applier's next sync of a log after each
    } cases[] = {
        {"the file system's sync fails", "fs", false},
        {"the applier's next sync of a log fails too", "both", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const str directory(c.directory);
        power_loss_model m;
        model = &m;
        m.saver = pthread_self();
        file_sync_ops ops{};
        ops.sync_file = model_sync_file;
        ops.sync_file_system = model_sync_file_system;
        file_sync_install(ops);
        file_flusher_set_synchronous(true);
        {
            table tb(true);
            declare(tb);
            tb.load(directory);
            int id = tb.new_row(false);
            tb.set(id, column_named(tb, str("name")), str("before"), true, false);
            save_log_settle();
            m.directory = s(table_directory_absolute(directory));
            {
                std::lock_guard<std::mutex> hold(m.m);
                m.durable = directory_now(m.directory);
            }
            m.file_system_fails = true;
            m.log_sync_fails_after = c.log_sync_fails;
            tb.set(id, column_named(tb, str("name")), str("confirmed"), true, false);
            size_t first_after;
            {
                std::lock_guard<std::mutex> hold(m.m);
                first_after = m.pictures.size();
                // The save's own sync of the log: what the disk holds now.
                m.pictures.push_back(m.durable);
            }
            // Several passes meet the failure, each putting the records back.
            for (int i = 0; i < 400 && m.file_system_refusals.load() < 3; i++) usleep(10000);
            EXPECT_GE(m.file_system_refusals.load(), 3);
            if (c.log_sync_fails) {
                EXPECT_GE(m.log_refusals.load(), 1);
            }
            m.file_system_fails = false;
            m.log_sync_fails_after = false;
            m.next_log_sync_fails = false;
            save_log_settle();
            save_log_set_enabled(false);   // every pass to its end, the logs emptied
            save_log_set_enabled(true);
            EXPECT_NE(file_text(std::string(c.directory) + "/1.xml").find("confirmed"), std::string::npos);
            std::vector<std::map<std::string, std::string>> pictures;
            {
                std::lock_guard<std::mutex> hold(m.m);
                pictures.assign(m.pictures.begin() + long(first_after), m.pictures.end());
            }
            file_sync_restore();
            file_flusher_set_synchronous(false);
            EXPECT_GE(pictures.size(), 2u);
            for (size_t i = 0; i < pictures.size(); i++) {
                SCOPED_TRACE("power loss after sync " + std::to_string(i));
                // A directory of its own each: this process's log of a
                // directory it opened goes on writing there.
                EXPECT_EQ(name_after_power_loss(pictures[i], std::string(c.directory) + "_lost_" + std::to_string(i)),
                          "confirmed");
            }
        }
        model = nullptr;
    }
}

}  // namespace save_log_test
