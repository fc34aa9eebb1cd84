// The parsed rows a disk table keeps in memory: after every kind of change (a
// save through the store, a row file replaced or rewritten behind it, a row
// deleted, the bound reached, the table opened anew) each read answers what a
// fresh read of the files answers, with the save log on and off.
#include "storage/disk_row_cache.h"
#include "storage/row_file.h"
#include "storage/save_log.h"
#include "disk_table_fixture.h"
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/stat.h>

namespace disk_row_cache_test {

using namespace disk_table_test;

namespace {

constexpr int rows = 12;

// What the files (or a save the log still holds) say of a row: every declared
// column, as get_row lists them, and the plain column once more.
std::string fresh_read(disk_table& tb, int id) {
    str text = table_file_read(table_directory_absolute(tb.directory()), row_file_name(id), true);
    std::map<str, str> parsed = row_file_parse(text);
    std::string out;
    for (const char* c : {"kind", "name", "note"}) {
        auto it = parsed.find(S(c));
        out += std::string(c) + "=" + (it == parsed.end() ? std::string() : s(it->second)) + ";";
    }
    auto note = parsed.find(S("note"));
    return out + " note " + (note == parsed.end() ? std::string() : s(note->second));
}

// What the table answers of a row: the whole row, and the plain column by
// itself (an indexed column's cell is the index's, whatever its file says).
std::string table_read(disk_table& tb, int id) {
    if (!tb.exists(id)) return std::string();
    std::map<str, str> row;
    tb.get_row(id, row);
    std::string out;
    for (const auto& [name, value] : row) out += s(name) + "=" + s(value) + ";";
    return out + " note " + s(tb.get(id, column_named(tb, S("note"))));
}

// Every save handed to the log so far in its file, and the log emptied.
void settle_whole() {
    bool logged = save_log_enabled();
    save_log_set_enabled(false);
    save_log_set_enabled(logged);
}

// A row file written behind the store, as another program would: whole under
// a new name and renamed over the old one (a new inode), or rewritten in
// place with a time stamp of its own (the same inode).
void write_behind(const std::string& path, const std::string& note, bool in_place) {
    row_file_writer w(true);
    w.add_cell(S("kind"), S("outside"), false);
    w.add_cell(S("name"), S("n-outside"), false);
    w.add_cell(S("note"), t(note), false);
    str text = w.finish();
    if (in_place) {
        int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), size_t(text.length())), ssize_t(text.length()));
        timespec times[2] = {{1000000000, 1}, {1000000000, 1}};
        ASSERT_EQ(futimens(fd, times), 0);
        close(fd);
    } else {
        std::string tmp = path + ".new";
        ASSERT_TRUE(write_file(text, t(tmp)));
        ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
    }
}

struct cache_case {
    const char* name;
    std::function<void(disk_table&, std::vector<int>&)> change;
};

// Saves through the log or written by the caller; changes told by the
// kernel's watch of the directory or found by a look at each file.
struct cache_mode {
    bool logged;
    bool watched;
};

class disk_row_cache_test : public disk_table_dir_test, public ::testing::WithParamInterface<cache_mode> {
protected:
    void SetUp() override {
        disk_table_dir_test::SetUp();
        save_log_set_enabled(GetParam().logged);
        disk_row_cache_watch_directories(GetParam().watched);
        disk_row_cache_set_bound(disk_row_cache_default_bound);
    }
    void TearDown() override {
        save_log_set_enabled(false);
        disk_row_cache_watch_directories(true);
        disk_row_cache_set_bound(disk_row_cache_default_bound);
        disk_table_dir_test::TearDown();
    }
    // Every row read as the table answers it and as the files do.
    void expect_reads_match(disk_table& tb, const std::vector<int>& ids, const char* when) {
        SCOPED_TRACE(when);
        for (int id : ids) {
            SCOPED_TRACE(id);
            EXPECT_EQ(table_read(tb, id), tb.exists(id) ? fresh_read(tb, id) : std::string());
        }
    }
};

std::vector<int> fill(disk_table& tb) {
    std::vector<int> ids;
    for (int i = 0; i < rows; i++) {
        int id = tb.new_row(false);
        tb.set(id, column_named(tb, S("name")), str("n") + str(i), false);
        tb.set(id, column_named(tb, S("kind")), str(i % 2 ? "odd" : "even"), false);
        tb.set(id, column_named(tb, S("note")), str("note of row ") + str(i), true);
        ids.push_back(id);
    }
    return ids;
}

}  // namespace

TEST_P(disk_row_cache_test, every_read_answers_what_the_files_do) {
    const cache_case cases[] = {
        {"a row saved through the store",
         [](disk_table& tb, std::vector<int>& ids) {
             tb.set(ids[3], column_named(tb, S("note")), S("changed through the store"), true);
             tb.set(ids[4], column_named(tb, S("name")), S("renamed"), true);
         }},
        {"changed and saved several times",
         [](disk_table& tb, std::vector<int>& ids) {
             for (int k = 0; k < 5; k++)
                 for (int id : {ids[1], ids[2], ids[1]})
                     tb.set(id, column_named(tb, S("note")), str("pass ") + str(k), true);
         }},
        {"a row file replaced behind the store",
         [](disk_table& tb, std::vector<int>& ids) {
             settle_whole();
             write_behind(s(row_file_path(tb.directory(), ids[5])), "replaced behind", false);
             disk_row_cache_next_turn();
         }},
        {"a row file rewritten in place behind the store",
         [](disk_table& tb, std::vector<int>& ids) {
             settle_whole();
             write_behind(s(row_file_path(tb.directory(), ids[6])), "rewritten behind", true);
             disk_row_cache_next_turn();
         }},
        {"a row file removed behind the store",
         [](disk_table& tb, std::vector<int>& ids) {
             settle_whole();
             ASSERT_EQ(unlink(s(row_file_path(tb.directory(), ids[7])).c_str()), 0);
             disk_row_cache_next_turn();
         }},
        {"a row deleted",
         [](disk_table& tb, std::vector<int>& ids) {
             tb.delete_row(ids[8]);
             tb.delete_row(ids[0]);
         }},
        {"a new row over an old row's id",
         [](disk_table& tb, std::vector<int>& ids) {
             int id = tb.new_row(true);
             tb.set(id, column_named(tb, S("note")), S("new"), true);
             ids.push_back(id);
         }},
        {"the bound reached",
         [](disk_table&, std::vector<int>&) { disk_row_cache_set_bound(3 * 400); }},
        {"nothing kept at all", [](disk_table&, std::vector<int>&) { disk_row_cache_set_bound(0); }},
    };
    for (const cache_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(system("rm -rf t"), 0);
        disk_row_cache_set_bound(disk_row_cache_default_bound);
        auto tb = open_table();
        std::vector<int> ids = fill(*tb);
        expect_reads_match(*tb, ids, "before");   // keeps every row
        EXPECT_EQ(tb->kept_row_count(), rows);
        c.change(*tb, ids);
        expect_reads_match(*tb, ids, "after");
        expect_reads_match(*tb, ids, "read again");
        settle_whole();
        disk_row_cache_next_turn();
        expect_reads_match(*tb, ids, "with every save in its file");
        EXPECT_LE(disk_row_cache_counts_now().bytes, disk_row_cache_bound());
        // The same files opened anew, as after a restart.
        tb.reset();
        tb = open_table();
        expect_reads_match(*tb, ids, "opened again");
    }
}

// A kept row is read again from its file only once its stamp changed: rows
// read over and over answer from memory, and within one turn a change behind
// the store is not looked for.
TEST_P(disk_row_cache_test, kept_rows_are_read_from_memory) {
    auto tb = open_table();
    std::vector<int> ids = fill(*tb);
    settle_whole();
    disk_row_cache_next_turn();
    expect_reads_match(*tb, ids, "first");
    // The first turn kept the rows; the second reads the kernel's backlog,
    // which may hold an overflow an earlier table caused (every kept row is
    // then looked at once), so the counting starts after it.
    disk_row_cache_next_turn();
    expect_reads_match(*tb, ids, "kept");
    disk_row_cache_counts before = disk_row_cache_counts_now();
    for (int turn = 0; turn < 3; turn++) {
        disk_row_cache_next_turn();
        expect_reads_match(*tb, ids, "again");
    }
    disk_row_cache_counts after = disk_row_cache_counts_now();
    EXPECT_EQ(after.misses, before.misses);
    EXPECT_GT(after.hits, before.hits);
    // Watched, an unchanged row's file is not looked at; else once a turn.
    if (GetParam().watched) EXPECT_EQ(after.looks, before.looks);
    else EXPECT_EQ(after.looks - before.looks, uint64_t(3 * rows));
    // What a reader derived of a row stays right while its version is the same.
    uint64_t version = tb->row_version(ids[2]);
    EXPECT_NE(version, 0u);
    disk_row_cache_next_turn();
    EXPECT_EQ(tb->row_version(ids[2]), version);
    write_behind(s(row_file_path(tb->directory(), ids[2])), "behind", false);
    EXPECT_EQ(s(tb->get(ids[2], column_named(*tb, S("note")))), "note of row 2");
    disk_row_cache_next_turn();
    EXPECT_EQ(s(tb->get(ids[2], column_named(*tb, S("note")))), "behind");
    EXPECT_EQ(disk_row_cache_counts_now().stale, after.stale + 1);
    EXPECT_NE(tb->row_version(ids[2]), version);
    version = tb->row_version(ids[2]);
    tb->set(ids[2], column_named(*tb, S("note")), S("changed"), false);
    EXPECT_EQ(tb->row_version(ids[2]), 0u);   // changed, not saved
    tb->save_row(ids[2]);
    EXPECT_NE(tb->row_version(ids[2]), version);
    EXPECT_NE(tb->row_version(ids[2]), 0u);
    EXPECT_EQ(tb->row_version(999), 0u);
}

// The rows of every table together stay under the bound, the least recently
// used dropped first.
TEST_P(disk_row_cache_test, the_bound_drops_the_least_recently_used_rows) {
    auto a = open_table("a");
    auto b = open_table("b");
    std::vector<int> in_a = fill(*a), in_b = fill(*b);
    settle_whole();
    expect_reads_match(*a, in_a, "a");
    int64_t per_row = disk_row_cache_counts_now().bytes / rows;
    ASSERT_GT(per_row, 0);
    disk_row_cache_set_bound(per_row * rows);
    expect_reads_match(*b, in_b, "b");
    EXPECT_LE(disk_row_cache_counts_now().bytes, per_row * rows);
    EXPECT_EQ(a->kept_row_count() + b->kept_row_count(), int(disk_row_cache_counts_now().rows));
    EXPECT_LT(a->kept_row_count(), rows);
    EXPECT_GT(b->kept_row_count(), 0);
    // A row read now is kept ahead of the rows read before it.
    a->get(in_a[0], column_named(*a, S("note")));
    EXPECT_GE(a->kept_row_count(), 1);
    expect_reads_match(*a, in_a, "a again");
    expect_reads_match(*b, in_b, "b again");
}

INSTANTIATE_TEST_SUITE_P(modes, disk_row_cache_test,
                         ::testing::Values(cache_mode{false, true}, cache_mode{true, true}, cache_mode{false, false},
                                           cache_mode{true, false}),
                         [](const ::testing::TestParamInfo<cache_mode>& p) {
                             return std::string(p.param.logged ? "logged" : "direct") +
                                    (p.param.watched ? "_watched" : "_looked_at");
                         });

// Rows read back while their saves are still in the log (a call's records read
// by its own hang-up) are mostly never read again: only the newest few stay
// kept. Read again once the saves are in their files, they are kept as any.
class disk_row_cache_transient : public disk_table_dir_test {};

TEST_F(disk_row_cache_transient, rows_read_while_their_saves_are_in_the_log_are_kept_only_a_few) {
    save_log_set_enabled(true);
    save_log_hold_applier(true);
    {
        auto tb = open_table();
        std::vector<int> ids;
        for (int i = 0; i < 300; i++) {
            int id = tb->new_row(false);
            tb->set(id, column_named(*tb, S("note")), str("row ") + str(i), true);
            ids.push_back(id);
        }
        for (int id : ids) EXPECT_EQ(s(tb->get(id, column_named(*tb, S("note")))), "row " + std::to_string(id - 1));
        EXPECT_LE(tb->kept_row_count(), 64);
        EXPECT_GT(tb->kept_row_count(), 0);
        save_log_hold_applier(false);
        save_log_set_enabled(false);
        disk_row_cache_next_turn();
        for (int id : ids) EXPECT_EQ(s(tb->get(id, column_named(*tb, S("note")))), "row " + std::to_string(id - 1));
        EXPECT_EQ(tb->kept_row_count(), 300);
    }
}

}  // namespace disk_row_cache_test
