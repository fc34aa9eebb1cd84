// The disk table against SQLite on 100,000 call-record-like rows: opening the
// table (our index files read into memory, building both directions of every
// index; SQLite only reading the indexed columns of every row), searching by
// indexed values, and appending a row durably as the daemon does (our next-id
// file and row file appended to the table's log of saves, written into place by
// the log's applier, and the journal appended), in two durability classes: on
// stable storage within a second (the log synced by its applier, the journal
// by the background flusher; SQLite in WAL mode with synchronous=NORMAL, one
// transaction per row) and before the append returns (ours synchronous: the log
// and the journal synced by the caller; SQLite WAL with synchronous=FULL, one
// sync per row). Our rates count until the applier has written the last row
// file. The opening's target allows for the index built at opening, which
// SQLite does not do.
#include "bench/storage/sqlite_peer.h"
#include "bench/core/bench_ratio.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/file_flusher.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "storage/row_file.h"
#include "storage/save_log.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sqlite3.h>
#include <sys/resource.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int row_total = bench::sized(100000, 2000);

// Columns in name order; "caller" and "domain" are indexed.
const char* const column_names[] = {"callee", "caller", "domain", "duration", "start"};
constexpr int column_total = 5;

std::string cell_value(int row, int column) {
    switch (column) {
    case 0: return std::to_string(2000 + row % 500);
    case 1: return std::to_string(100 + row % 1000);
    case 2: return "tenant" + std::to_string(row % 20) + ".example.com";
    case 3: return std::to_string(row % 3600);
    default: return "2024-03-" + std::to_string(10 + row % 19) + " 12:00:00";
    }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class F>
double rate_for(double min_seconds, F&& op) {
    auto t0 = std::chrono::steady_clock::now();
    long n = 0;
    double elapsed;
    do {
        op(n++);
    } while ((elapsed = seconds_since(t0)) * 1000 < bench::loop_ms(min_seconds * 1000, 50));
    return double(n) / elapsed;
}

void declare(disk_table& tb) {
    for (int c = 0; c < column_total; c++) tb.declare_column(str(column_names[c]), c == 1 || c == 2);
}

void write_row_files(const char* directory) {
    // Without fsync: this is only the setup.
    for (int id = 1; id <= row_total; id++) {
        row_file_writer w(true);
        for (int c = 0; c < column_total; c++) {
            std::string v = cell_value(id, c);
            w.add_cell(str(column_names[c]), str(v.data(), int(v.size())), false);
        }
        write_file_atomic(w.finish(), str(directory) + str("/") + str(id) + str(".xml"), false);
    }
    write_file_atomic(str(row_total + 1), str(directory) + str("/index.txt"), false);
}


void create_sqlite(const char* path) {
    sqlite3* db;
    sqlite3_open(path, &db);
    sqlite_exec(db, "PRAGMA journal_mode=WAL");
    sqlite_exec(db, "CREATE TABLE cdr(id INTEGER PRIMARY KEY, callee TEXT, caller TEXT, domain TEXT, duration TEXT, "
             "start TEXT)");
    sqlite_exec(db, "CREATE INDEX cdr_caller ON cdr(caller)");
    sqlite_exec(db, "CREATE INDEX cdr_domain ON cdr(domain)");
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "INSERT INTO cdr VALUES(?,?,?,?,?,?)", -1, &st, nullptr);
    sqlite_exec(db, "BEGIN");
    for (int id = 1; id <= row_total; id++) {
        sqlite3_bind_int(st, 1, id);
        for (int c = 0; c < column_total; c++) {
            std::string v = cell_value(id, c);
            sqlite3_bind_text(st, c + 2, v.data(), int(v.size()), SQLITE_TRANSIENT);
        }
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite_exec(db, "COMMIT");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// The least an append to a file of its own does: each new row's text written
// into an unnamed file and linked under the row's name, one sync of the file
// system at the end. Its rate bounds any table that keeps a file for each row.
double least_new_row_files(const std::string& directory) {
    const int rows = bench::sized(30000, 1000);
    mkdir(directory.c_str(), 0755);
    const std::string text(200, 'x');
    auto t0 = std::chrono::steady_clock::now();
    for (int id = 1; id <= rows; id++) {
        int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0640);
        if (fd < 0) return 0;
        if (write(fd, text.data(), text.size()) < 0) {}
        std::string self = "/proc/self/fd/" + std::to_string(fd), name = directory + "/" + std::to_string(id) + ".xml";
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {}
        close(fd);
    }
    return synced_rate_and_remove(directory, rows, t0);
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/quilm_disk_table_bench_XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) bench::fail("no scratch folder under /tmp");
    // The open-file limit the daemon sets for itself at start-up.
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 16384) {
        files.rlim_cur = files.rlim_max < 16384 ? files.rlim_max : 16384;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    set_server_start_time(usec_time(1));   // no progress lines on standard output
    write_row_files("cdr");
    create_sqlite("cdr.db");
    {
        disk_table first;   // builds the index files from the row files
        declare(first);
        first.open(str("cdr"));
        if (first.row_count() != row_total) {
            fprintf(stderr, "rebuilt %d rows\n", first.row_count());
            return 1;
        }
    }

    // ---- opening: the index files into memory ----
    double ours_open = 0, peer_open = 0;
    disk_table* tb = nullptr;
    for (int round = 0; round < 3; round++) {
        delete tb;
        tb = new disk_table;
        declare(*tb);
        auto t0 = std::chrono::steady_clock::now();
        tb->open(str("cdr"));
        ours_open = std::max(ours_open, row_total / seconds_since(t0));
        if (tb->row_count() != row_total) {
            fprintf(stderr, "opened %d rows\n", tb->row_count());
            return 1;
        }
    }
    for (int round = 0; round < 3; round++) {
        auto t0 = std::chrono::steady_clock::now();
        sqlite3* db;
        sqlite3_open("cdr.db", &db);
        sqlite3_stmt* st;
        sqlite3_prepare_v2(db, "SELECT id, caller, domain FROM cdr", -1, &st, nullptr);
        std::vector<std::pair<std::string, std::string>> rows;
        rows.reserve(row_total);
        while (sqlite3_step(st) == SQLITE_ROW)
            rows.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))),
                              std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 2))));
        sqlite3_finalize(st);
        sqlite3_close(db);
        peer_open = std::max(peer_open, row_total / seconds_since(t0));
    }
    bench::print_ratio("disk_table_open_100k", ours_open, "sqlite-select-indexed-columns", peer_open, "rows/s", 0.15);

    // ---- search by two indexed values: the first match and the count ----
    std::mt19937 rng(42);
    std::vector<str> callers, domains;
    std::vector<std::string> plain_callers, plain_domains;
    for (int i = 0; i < 4096; i++) {
        int id = 1 + int(rng() % row_total);
        plain_callers.push_back(cell_value(id, 1));
        plain_domains.push_back(cell_value(id, 2));
        callers.push_back(str(plain_callers.back().c_str()));
        domains.push_back(str(plain_domains.back().c_str()));
    }
    const str caller_text("caller"), domain_text("domain");
    const column caller_column = column_named(*tb, caller_text), domain_column = column_named(*tb, domain_text);
    double ours_find = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            size_t k = size_t(i & 4095);
            benchmark::DoNotOptimize(tb->find(caller_column, callers[k], domain_column, domains[k]));
            benchmark::DoNotOptimize(tb->count(caller_column, callers[k]));
        }
    });
    sqlite3* db;
    sqlite3_open("cdr.db", &db);
    sqlite3_stmt* find;
    sqlite3_stmt* count;
    sqlite3_prepare_v2(db, "SELECT min(id) FROM cdr WHERE caller=? AND domain=?", -1, &find, nullptr);
    sqlite3_prepare_v2(db, "SELECT count(*) FROM cdr WHERE caller=?", -1, &count, nullptr);
    double peer_find = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            size_t k = size_t(i & 4095);
            sqlite3_bind_text(find, 1, plain_callers[k].data(), int(plain_callers[k].size()), SQLITE_STATIC);
            sqlite3_bind_text(find, 2, plain_domains[k].data(), int(plain_domains[k].size()), SQLITE_STATIC);
            if (sqlite3_step(find) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int(find, 0));
            sqlite3_reset(find);
            sqlite3_bind_text(count, 1, plain_callers[k].data(), int(plain_callers[k].size()), SQLITE_STATIC);
            if (sqlite3_step(count) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int(count, 0));
            sqlite3_reset(count);
        }
    });
    sqlite3_finalize(find);
    sqlite3_finalize(count);
    bench::print_ratio("disk_table_find_and_count_100k", ours_find, "sqlite-indexed-select", peer_find, "searches/s",
                       1.0);

    // ---- appending a row durably ----
    std::vector<str> column_texts;
    for (int c = 0; c < column_total; c++) column_texts.push_back(str(column_names[c]));
    std::vector<column> columns;
    for (const str& t : column_texts) columns.push_back(column_named(*tb, t));
    auto our_append = [&](long i) {
        int id = tb->new_row(false);
        for (int c = 0; c < column_total; c++) {
            std::string v = cell_value(int(i), c);
            tb->set(id, columns[size_t(c)], str(v.data(), int(v.size())), c == column_total - 1);
        }
    };
    sqlite_exec(db, "PRAGMA journal_mode=WAL");
    sqlite3_stmt* insert;
    sqlite3_prepare_v2(db, "INSERT INTO cdr(callee, caller, domain, duration, start) VALUES(?,?,?,?,?)", -1, &insert,
                       nullptr);
    auto peer_append = [&](long i) {
        for (int c = 0; c < column_total; c++) {
            std::string v = cell_value(int(i), c);
            sqlite3_bind_text(insert, c + 1, v.data(), int(v.size()), SQLITE_TRANSIENT);
        }
        sqlite3_step(insert);   // autocommit: one transaction per row
        sqlite3_reset(insert);
    };
    // The rate of appends until the applier has written the last of their
    // files: what the whole path sustains, not only what the caller feels.
    auto settled_rate_for = [&](double min_seconds) {
        long n = 0;
        auto t0 = std::chrono::steady_clock::now();
        rate_for(min_seconds, [&](long i) {
            our_append(i);
            n++;
        });
        save_log_settle();
        return double(n) / seconds_since(t0);
    };
    file_flusher_set_synchronous(false);
    save_log_set_enabled(true);
    double ours_window = settled_rate_for(3.0);
    save_log_set_enabled(false);
    file_flusher_finish();
    sqlite_exec(db, "PRAGMA synchronous=NORMAL");
    double peer_window = rate_for(3.0, peer_append);
    file_flusher_set_synchronous(true);
    save_log_set_enabled(true);
    double ours_now = settled_rate_for(3.0);
    save_log_set_enabled(false);
    file_flusher_set_synchronous(false);
    sqlite_exec(db, "PRAGMA synchronous=FULL");
    double peer_now = rate_for(3.0, peer_append);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    bench::print_ratio("disk_table_append_row_durable_within_1s", ours_window, "sqlite-wal-normal", peer_window,
                       "rows/s", 2.0);
    double least = least_new_row_files("least_appends");
    printf("disk_table_append: a new row's file written alone (an unnamed file linked under its name, one syncfs "
           "at the end): %.0f rows/s, %.2f times sqlite-wal-normal's\n",
           least, least / peer_window);
    bench::print_ratio("disk_table_append_row_synchronous", ours_now, "sqlite-wal-full", peer_now, "rows/s", 0.08);

    delete tb;
    bench::remove_folder(tmpl);
    return 0;
}
