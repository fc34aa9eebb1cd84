// A child process changes a disk table without pause and is killed at a random
// moment; the index files it leaves hold whole records, at most the last one
// cut short, and a table opened on them agrees with the row files.
#include "disk_table_fixture.h"
#include "storage/row_file.h"
#include "storage/save_log.h"
#include <chrono>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace disk_table_crash_test {

using namespace disk_table_test;
using namespace storage_test;

namespace {

// Every value names its row, so a value read under another row, or bytes that
// are no value at all, stand out.
str value_for(char column, int id, unsigned seq) {
    return t(std::string(1, column) + std::to_string(id) + "-" + std::to_string(seq));
}

bool value_names_row(const str& value, char column, int id) {
    if (value.empty()) return true;
    std::string v = s(value);
    std::string prefix = std::string(1, column) + std::to_string(id) + "-";
    if (v.compare(0, prefix.size(), prefix) != 0 || v.size() == prefix.size()) return false;
    for (size_t i = prefix.size(); i < v.size(); i++)
        if (v[i] < '0' || v[i] > '9') return false;
    return true;
}

// With ready_fd, the child says once through it that its table is open. Logged:
// its row files and next-id file go through the table's log of saves, as in
// the daemon.
[[noreturn]] void child_loop(unsigned seed, int ready_fd = -1, bool logged = false) {
    std::mt19937 rng(seed);
    if (logged) save_log_set_enabled(true);
    auto tb = open_table();
    if (ready_fd >= 0 && write(ready_fd, "r", 1) != 1) _exit(1);
    for (unsigned seq = 0;; seq++) {
        std::vector<int> ids;
        for (int id : tb->all_ids()) ids.push_back(id);
        unsigned op = rng() % 100;
        if (op < 25 || ids.size() < 5) {
            int id = tb->new_row(true);
            tb->set(id, column_named(*tb, S("name")), value_for('n', id, seq), false);
            tb->set(id, column_named(*tb, S("kind")), value_for('k', id, seq), true);
        } else if (op < 75) {
            int id = ids[rng() % ids.size()];
            tb->set(id, column_named(*tb, S("note")), value_for('o', id, seq), false);
            bool name = rng() % 2;
            tb->set(id, column_named(*tb, name ? S("name") : S("kind")), value_for(name ? 'n' : 'k', id, seq), true);
        } else if (op < 95) {
            tb->delete_row(ids[rng() % ids.size()]);
        } else {
            // Enough journal records to compact the block on the way.
            int id = ids[rng() % ids.size()];
            for (int k = 0; k < 2000; k++) tb->set(id, column_named(*tb, S("name")), value_for('n', id, seq + unsigned(k)), false);
            tb->save_row(id);
        }
    }
}

struct file_check {
    int whole = 0;
    bool torn = false;
    bool bad = false;
};

file_check check_records(const std::string& path) {
    file_check c;
    index_file_reader reader(load_file(t(path), true));
    index_record r;
    for (;;) {
        int result = reader.next(r);
        if (result == index_read_record) {
            c.whole++;
            continue;
        }
        c.torn = result == index_read_torn;
        c.bad = result == index_read_bad_tag;
        return c;
    }
}

}  // namespace

class disk_table_crash : public disk_table_dir_test {
protected:
    void kill_writers(bool logged, int round_total);
};

void disk_table_crash::kill_writers(bool logged, int round_total) {
    std::mt19937 rng(4242);
    int rounds = 0, checked_rows = 0;
    // A fixed number of rounds, each killing a writer that has its table open:
    // a slow machine (a sanitizer build under load) tests as much as a fast one.
    for (; rounds < round_total; rounds++) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            child_loop(unsigned(rounds) * 7919u + 1u, ready[1], logged);
        }
        close(ready[1]);
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        usleep(useconds_t(2000 + rng() % 30000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        SCOPED_TRACE("round " + std::to_string(rounds));

        // Every index file: whole records, and at most the last one cut short.
        std::vector<dir_entry> entries;
        list_directory(entries, S("t/index"));
        for (const auto& e : entries) {
            file_check c = check_records("t/index/" + s(e.name));
            EXPECT_FALSE(c.bad) << s(e.name);
        }

        log_clear();
        auto tb = open_table();
        // Only the row being saved at the kill may differ between its file and
        // the index: its file written and its journal not yet appended, or the
        // other way round after a compaction, or its file removed and its "x"
        // not yet written.
        int differing = 0;
        for (int id : tb->all_ids()) {
            checked_rows++;
            str name = tb->get(id, column_named(*tb, S("name"))), kind = tb->get(id, column_named(*tb, S("kind")));
            EXPECT_TRUE(value_names_row(name, 'n', id)) << id << " " << s(name);
            EXPECT_TRUE(value_names_row(kind, 'k', id)) << id << " " << s(kind);
            str text = load_file(row_file_path(S("t"), id), true);
            auto cells = row_file_parse(text);
            EXPECT_TRUE(value_names_row(cells[S("note")], 'o', id));
            if (text.empty() || !cells[S("name")].equals(name) || !cells[S("kind")].equals(kind)) differing++;
        }
        EXPECT_LE(differing, 1);
        // A rebuild puts index and row files in step for the next round.
        if (differing) tb->rebuild_index();
        std::vector<int> files;
        list_row_file_ids(S("t"), files);
        for (int id : files)
            if (!tb->exists(id)) remove_file(row_file_path(S("t"), id));
        if (HasFailure()) break;
    }
    EXPECT_GT(checked_rows, 100);
}

TEST_F(disk_table_crash, killed_writer_leaves_whole_records) { kill_writers(false, 60); }

// The same with the row files in the log of saves: opening the table applies
// what the killed writer's applier had not written before it reads anything.
TEST_F(disk_table_crash, killed_logged_writer_leaves_whole_records) { kill_writers(true, 60); }

// Killed at random while it changes rows, the writer may leave a row between
// its index records and its file; the next opening brings the two into
// agreement before anything is read. Round after round on the same files,
// without any rebuild in between: no row shows values its file does not hold
// (a missing file holds none), no row file lies outside the index, and no
// temporary file is left.
TEST_F(disk_table_crash, no_mixed_row_survives_an_opening) {
    std::mt19937 rng(9090);
    int rows_checked = 0;
    for (int round = 0; round < 300; round++) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            child_loop(unsigned(round) * 104729u + 7u, ready[1]);
        }
        close(ready[1]);
        // The kill falls while the writer works, however long its start took.
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        usleep(useconds_t(1000 + rng() % 20000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        SCOPED_TRACE("round " + std::to_string(round));

        auto tb = open_table();
        int mixed = 0;
        for (int id : tb->all_ids()) {
            rows_checked++;
            auto cells = row_file_parse(load_file(row_file_path(S("t"), id), true));
            for (const char* column : {"name", "kind"})
                if (!tb->get(id, column_named(*tb, S(column))).equals(cells[S(column)])) {
                    ADD_FAILURE() << "row " << id << " " << column << ": index " << s(tb->get(id, column_named(*tb, S(column))))
                                  << ", file " << s(cells[S(column)]);
                    mixed++;
                }
        }
        EXPECT_EQ(mixed, 0);
        std::vector<int> files;
        list_row_file_ids(S("t"), files);
        for (int id : files) EXPECT_TRUE(tb->exists(id)) << "row file " << id << " is in no index";
        for (const char* directory : {"t", "t/index"}) {
            std::vector<dir_entry> entries;
            list_directory(entries, S(directory));
            for (const auto& e : entries) EXPECT_FALSE(is_atomic_write_leftover(e.name)) << s(e.name);
        }
        if (HasFailure()) break;
    }
    EXPECT_GT(rows_checked, 1000);
}

}  // namespace disk_table_crash_test
