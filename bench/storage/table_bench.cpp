// The memory table against SQLite on 100,000 account-like rows of 20 columns:
// loading every row into memory, finding a row by an indexed column, and
// changing one cell of a row durably, in two durability classes: on stable
// storage within a second (our save appended to the table's log by the caller,
// the log synced and the row file written by the applier; SQLite in WAL mode
// with synchronous=NORMAL, one transaction per row), and on stable storage
// before the save returns (ours with the log synced by the caller; SQLite WAL
// with synchronous=FULL). The
// longest stalls of the caller per save are printed beside SQLite's commits.
#include "bench/core/pool_locks.h"
#include "bench/storage/sqlite_peer.h"
#include "bench/core/bench_ratio.h"
#include "core/file.h"
#include "core/file_flusher.h"
#include "core/pool.h"
#include "core/str.h"
#include "storage/row_file.h"
#include "storage/save_log.h"
#include "storage/table.h"
#include <array>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>
#include <sqlite3.h>
#include <sys/resource.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const int row_total = bench::sized(100000, 2000);   // make bench's quick mode: 2,000, short runs
constexpr int column_total = 20;

const char* const column_names[column_total] = {
    "name",  "display", "first_name", "last_name", "email",   "alias",    "type",  "domain", "dnd",     "cfa",
    "cfb",   "cfn",     "language",   "timezone",  "mac",     "mb_pin",   "forward", "created", "note", "web_lang"};

std::string cell_value(int row, int column) {
    std::string n = std::to_string(row);
    switch (column) {
    case 0: return "ext" + n;
    case 1: return "Extension " + n;
    case 2: return "First" + std::to_string(row % 997);
    case 3: return "Last" + std::to_string(row % 1009);
    case 4: return "user" + n + "@example.com";
    case 5: return std::to_string(1000 + row);
    case 6: return "extensions";
    case 7: return std::to_string(1 + row % 50);
    case 8: return row % 3 ? "false" : "true";
    case 9: return row % 5 ? "" : "sip:" + std::to_string(2000 + row % 100) + "@example.com";
    case 10: return "";
    case 11: return row % 7 ? "" : "20";
    case 12: return "en";
    case 13: return row % 2 ? "Europe/Berlin" : "America/New_York";
    case 14: return "00:04:f2:" + std::to_string(10 + row % 89) + ":" + std::to_string(10 + row % 71) + ":1c";
    case 15: return std::to_string(1000 + row * 7 % 9000);
    case 16: return row % 11 ? "" : "voicemail";
    case 17: return "2024-01-" + std::to_string(10 + row % 19) + " 10:00:00";
    case 18: return row % 13 ? "" : "Reception desk, second floor";
    default: return "de";
    }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Operations per second over at least min_seconds (for slow, durable
// operations), with the caller's wait for each operation.
struct save_figures {
    double rate = 0;
    long count = 0;
    double seconds = 0;
    double p99_us = 0;
    double max_us = 0;
};

template <class F>
save_figures saves_for(double min_seconds, F&& op) {
    std::vector<double> waits;
    auto t0 = std::chrono::steady_clock::now();
    long n = 0;
    double elapsed;
    do {
        auto start = std::chrono::steady_clock::now();
        op(n++);
        waits.push_back(seconds_since(start) * 1e6);
    } while ((elapsed = seconds_since(t0)) * 1000 < bench::loop_ms(min_seconds * 1000, 50));
    std::sort(waits.begin(), waits.end());
    save_figures f;
    f.rate = double(n) / elapsed;
    f.count = n;
    f.seconds = elapsed;
    f.p99_us = waits[waits.size() * 99 / 100];
    f.max_us = waits.back();
    return f;
}

// The least a save to a file of its own does: the row's new text written to a
// new file and renamed over the old one, the replaced file let go on another
// thread (freeing its blocks is slow where the file system discards them),
// one sync of the file system at the end. Its rate bounds any table that keeps
// a file for each row and replaces it whole.
// With synced_log another thread meanwhile writes each save's record over an
// earlier one in a log file filled beforehand and syncs it, one save at a time:
// the least a save on stable storage when it returns adds, the data alone
// through the file system, as in SQLite's reused WAL.
double least_row_file_saves(const std::string& directory, bool synced_log) {
    const int rows = bench::sized(20000, 200), saves = bench::sized(synced_log ? 10000 : 30000, 200);
    mkdir(directory.c_str(), 0755);
    const std::string text(300, 'x');
    constexpr off_t log_slots = 1024, slot_bytes = 512;
    int log = -1;
    if (synced_log) {
        log = open((directory + "/saves.log").c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0640);
        const std::string zeros(size_t(log_slots * slot_bytes), '\0');
        if (log < 0 || write(log, zeros.data(), zeros.size()) != ssize_t(zeros.size()) || fsync(log) != 0) {
            fprintf(stderr, "could not fill the log\n");
            exit(1);
        }
    }
    auto path_of = [&](int id) { return directory + "/" + std::to_string(id) + ".xml"; };
    auto write_new = [&](const std::string& path) {
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0640);
        if (fd < 0) return;
        if (write(fd, text.data(), text.size()) < 0) {}
        close(fd);
    };
    for (int id = 1; id <= rows; id++) write_new(path_of(id));
    sync();
    std::mutex lock;
    std::vector<int> held;
    std::atomic<bool> done{false};
    std::thread releaser([&] {
        for (;;) {
            std::vector<int> batch;
            {
                std::lock_guard<std::mutex> g(lock);
                batch.swap(held);
            }
            for (int fd : batch) close(fd);
            if (batch.empty() && done) return;
            usleep(1000);
        }
    });
    std::mt19937 rng(7);
    auto t0 = std::chrono::steady_clock::now();
    std::thread syncer;
    if (log >= 0)
        syncer = std::thread([&] {
            for (int k = 0; k < saves; k++) {
                if (pwrite(log, text.data(), text.size(), (k % log_slots) * slot_bytes) < 0 || fdatasync(log) != 0) {
                    fprintf(stderr, "could not sync the log\n");
                    exit(1);
                }
            }
        });
    for (int k = 0; k < saves; k++) {
        std::string target = path_of(1 + int(rng() % rows)), temporary = target + ".tmp";
        write_new(temporary);
        int old = open(target.c_str(), O_PATH | O_CLOEXEC);
        if (rename(temporary.c_str(), target.c_str()) != 0) unlink(temporary.c_str());
        if (old >= 0) {
            std::lock_guard<std::mutex> g(lock);
            held.push_back(old);
        }
    }
    done = true;
    releaser.join();
    if (log >= 0) {
        syncer.join();
        close(log);
    }
    return synced_rate_and_remove(directory, saves, t0);
}

void declare(table& tb, bool binary) {
    for (int c = 0; c < column_total; c++) tb.declare_column(str(column_names[c]), c == 0);
    if (binary) tb.set_binary_rows();
}

void write_row_files(const char* directory, bool binary) {
    // Written without fsync: this is only the setup of the load.
    std::vector<int> order(column_total);
    for (int c = 0; c < column_total; c++) order[c] = c;
    std::sort(order.begin(), order.end(), [](int a, int b) { return strcmp(column_names[a], column_names[b]) < 0; });
    for (int id = 1; id <= row_total; id++) {
        row_file_writer w(binary);
        for (int c : order) {
            std::string v = cell_value(id, c);
            if (!v.empty()) w.add_cell(str(column_names[c]), str(v.data(), int(v.size())), false);
        }
        write_file_atomic(w.finish(), str(directory) + str("/") + str(id) + str(".xml"), false);
    }
    write_file_atomic(str(row_total + 1), str(directory) + str("/index.txt"), false);
}


void create_sqlite(const char* path) {
    sqlite3* db;
    sqlite3_open(path, &db);
    sqlite_exec(db, "PRAGMA journal_mode=WAL");
    std::string create = "CREATE TABLE accounts(id INTEGER PRIMARY KEY";
    for (const char* c : column_names) create += std::string(",") + c + " TEXT";
    create += ")";
    sqlite_exec(db, create.c_str());
    sqlite_exec(db, "CREATE INDEX accounts_name ON accounts(name)");
    std::string insert = "INSERT INTO accounts VALUES(?";
    for (int c = 0; c < column_total; c++) insert += ",?";
    insert += ")";
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr);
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

using sqlite_row = std::array<std::string, column_total>;

// SQLite's load: open the database and bring every row into memory.
void sqlite_load(const char* path, std::vector<sqlite_row>& rows) {
    sqlite3* db;
    sqlite3_open(path, &db);
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "SELECT * FROM accounts", -1, &st, nullptr);
    rows.clear();
    rows.reserve(row_total);
    while (sqlite3_step(st) == SQLITE_ROW) {
        sqlite_row r;
        for (int c = 0; c < column_total; c++) {
            const unsigned char* text = sqlite3_column_text(st, c + 1);
            if (text) r[size_t(c)].assign(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(st, c + 1)));
        }
        rows.push_back(std::move(r));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace

int main() {
    bench::lock_pool_for_threads();
    char tmpl[] = "/tmp/quilm_table_bench_XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) bench::fail("no scratch folder under /tmp");
    // The open-file limit the daemon sets for itself at start-up.
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 16384) {
        files.rlim_cur = files.rlim_max < 16384 ? files.rlim_max : 16384;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    write_row_files("accounts", false);
    write_row_files("binrows", true);
    create_sqlite("accounts.db");
    // The set-up's own writes reach the disk before anything is timed, so that
    // neither side's saves pay for writing them back.
    sync();

    // ---- load: a fresh table each round, as at start-up ----
    double ours_xml = 0, ours_bin = 0, peer_load = 0;
    int64_t bytes_per_row = 0;
    table_memory parts;
    table* tb = nullptr;
    for (int round = 0; round < 3; round++) {
        delete tb;
        int64_t bytes_before = str_pool_bytes_in_use();
        tb = new table(true);
        declare(*tb, false);
        auto t0 = std::chrono::steady_clock::now();
        tb->load(str("accounts"));
        ours_xml = std::max(ours_xml, row_total / seconds_since(t0));
        bytes_per_row = (str_pool_bytes_in_use() - bytes_before) / row_total;
        parts = tb->memory_use();
        if (tb->size() != row_total) {
            fprintf(stderr, "loaded %d rows\n", tb->size());
            return 1;
        }
    }
    for (int round = 0; round < 3; round++) {
        table bin(true);
        declare(bin, true);
        auto t0 = std::chrono::steady_clock::now();
        bin.load(str("binrows"));
        ours_bin = std::max(ours_bin, row_total / seconds_since(t0));
    }
    std::vector<sqlite_row> peer_rows;
    for (int round = 0; round < 3; round++) {
        auto t0 = std::chrono::steady_clock::now();
        sqlite_load("accounts.db", peer_rows);
        peer_load = std::max(peer_load, row_total / seconds_since(t0));
    }
    bench::print_ratio("table_load_100k_xml_rows", ours_xml, "sqlite-select-all", peer_load, "rows/s", 0.5);
    bench::print_ratio("table_load_100k_binary_rows", ours_bin, "sqlite-select-all", peer_load, "rows/s", 0.5);

    // ---- look-up by the indexed column ----
    std::mt19937 rng(42);
    std::vector<str> names;
    std::vector<std::string> plain_names;
    for (int i = 0; i < 4096; i++) {
        int id = 1 + int(rng() % row_total);
        names.push_back(str(cell_value(id, 0).c_str()));
        plain_names.push_back(cell_value(id, 0));
    }
    const str name_text("name"), display_text("display");
    const column name_column = column_named(*tb, name_text), display_column = column_named(*tb, display_text);
    double ours_find = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            int id = tb->find(name_column, names[size_t(i & 4095)]);
            benchmark::DoNotOptimize(tb->get(id, display_column));
        }
    });
    sqlite3* db;
    sqlite3_open("accounts.db", &db);
    sqlite3_stmt* select;
    sqlite3_prepare_v2(db, "SELECT id, display FROM accounts WHERE name=?", -1, &select, nullptr);
    double peer_find = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            const std::string& v = plain_names[size_t(i & 4095)];
            sqlite3_bind_text(select, 1, v.data(), int(v.size()), SQLITE_STATIC);
            if (sqlite3_step(select) == SQLITE_ROW) {
                std::string display(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                                    size_t(sqlite3_column_bytes(select, 1)));
                benchmark::DoNotOptimize(display);
            }
            sqlite3_reset(select);
        }
    });
    sqlite3_finalize(select);
    bench::print_ratio("table_find_indexed_100k", ours_find, "sqlite-indexed-select", peer_find, "lookups/s", 1.0);

    // ---- durable update of one cell ----
    sqlite_exec(db, "PRAGMA journal_mode=WAL");
    sqlite3_stmt* update;
    sqlite3_prepare_v2(db, "UPDATE accounts SET display=? WHERE id=?", -1, &update, nullptr);
    auto peer_update = [&](long i) {
        std::string v = "Changed " + std::to_string(i);
        sqlite3_bind_text(update, 1, v.data(), int(v.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(update, 2, 1 + int(rng() % row_total));
        sqlite3_step(update);   // autocommit: one transaction per row
        sqlite3_reset(update);
    };
    auto our_update = [&](long i) {
        int id = 1 + int(rng() % row_total);
        tb->set(id, display_column, str("Changed ") + str(int(i)), true, false);
    };
    file_flusher_set_synchronous(false);
    // Saves append to the table's log and return; the applier writes the row
    // files meanwhile. The rate counts until the last row file is written, so
    // it is what the whole path sustains, not only what the caller feels.
    save_log_set_enabled(true);
    save_figures ours_window = saves_for(3.0, our_update);
    auto settle_start = std::chrono::steady_clock::now();
    save_log_settle();
    ours_window.rate = double(ours_window.count) / (ours_window.seconds + seconds_since(settle_start));
    file_flusher_finish();
    sqlite_exec(db, "PRAGMA synchronous=NORMAL");
    save_figures peer_window = saves_for(3.0, peer_update);
    // Each save syncs the log before it returns, as SQLite's commit syncs its
    // WAL; the rate again counts until the last row file is written.
    file_flusher_set_synchronous(true);
    save_figures ours_now = saves_for(3.0, our_update);
    settle_start = std::chrono::steady_clock::now();
    save_log_settle();
    ours_now.rate = double(ours_now.count) / (ours_now.seconds + seconds_since(settle_start));
    save_log_set_enabled(false);
    file_flusher_set_synchronous(false);
    sqlite_exec(db, "PRAGMA synchronous=FULL");
    save_figures peer_now = saves_for(3.0, peer_update);
    sqlite3_finalize(update);
    sqlite3_close(db);
    bench::print_ratio("table_save_row_durable_within_1s", ours_window.rate, "sqlite-wal-normal", peer_window.rate,
                       "rows/s", 2.0);
    double least = least_row_file_saves("least_saves", false);
    // A save's durable form is its row file, replaced whole: this is the
    // most one folder of row files takes, whatever writes them.
    printf("floor: table_save_row_durable_within_1s %.0f rows/s, a row's file replaced alone (a new file renamed "
           "over it, the old one let go on another thread, one syncfs at the end), %.2f times sqlite-wal-normal's; "
           "ours %.2f of it\n",
           least, least / peer_window.rate, least > 0 ? ours_window.rate / least : 0.0);
    bench::print_ratio("table_save_row_synchronous", ours_now.rate, "sqlite-wal-full", peer_now.rate, "rows/s", 1.0);
    // Information: it writes and syncs the log the way quilmd's synchronous
    // mode does, so it replays the design rather than the least a synced
    // save needs, and is no floor of the line.
    double least_synced = least_row_file_saves("least_synced_saves", true);
    printf("table_save_row_synchronous replayed: %.0f rows/s, a row's file replaced alone while another thread writes "
           "each save's record over an old one in a filled log and syncs it, %.2f times sqlite-wal-full's; ours %.2f "
           "of it\n",
           least_synced, least_synced / peer_now.rate, least_synced > 0 ? ours_now.rate / least_synced : 0.0);
    // Lower is better: the peer's (or the budget's) wait over ours.
    printf("bench-ratio: table_save_caller_stall_p99 ours=%.1f peer=sqlite-wal-normal:%.1f unit=us ratio=%.3f "
           "target=1\n",
           ours_window.p99_us, peer_window.p99_us, peer_window.p99_us / ours_window.p99_us);
    printf("bench-ratio: table_save_caller_stall_p99_budget ours=%.1f peer=budget:100 unit=us ratio=%.3f target=1\n",
           ours_window.p99_us, 100.0 / ours_window.p99_us);
    printf("save-stall: durable within 1 s: ours p99 %.1f us, max %.1f us; sqlite normal p99 %.1f us, max %.1f us\n",
           ours_window.p99_us, ours_window.max_us, peer_window.p99_us, peer_window.max_us);
    printf("save-stall: synchronous: ours p99 %.1f us, max %.1f us; sqlite full p99 %.1f us, max %.1f us\n",
           ours_now.p99_us, ours_now.max_us, peer_now.p99_us, peer_now.max_us);
    fflush(stdout);

    struct stat st;
    int64_t db_bytes = stat("accounts.db", &st) == 0 ? int64_t(st.st_size) : 0;
    printf("memory-per-row: ours=%lld bytes in memory (20 columns, 1 index); sqlite=%lld bytes in its database file\n",
           static_cast<long long>(bytes_per_row), static_cast<long long>(db_bytes / row_total));
    // Where a row's bytes go, as the pool hands its blocks out: the figure
    // above is their sum (the pool's 16-byte headers are not in it).
    const double rows = double(parts.rows);
    printf("memory-per-row-parts: %.1f cells holding %.1f bytes of values; row %.1f, cell block %.1f, long-value "
           "nodes %.1f, page share %.1f, index %.1f, sum %.1f bytes; %.2f pool blocks a row (%.1f bytes of headers "
           "besides)\n",
           double(parts.cells) / rows, double(parts.text_bytes) / rows, double(parts.row_objects) / rows,
           double(parts.cell_blocks) / rows, double(parts.text_nodes) / rows, double(parts.pages) / rows,
           double(parts.indexes) / rows, double(parts.total()) / rows, double(parts.blocks) / rows,
           16.0 * double(parts.blocks) / rows);
    fflush(stdout);

    delete tb;
    bench::remove_folder(tmpl);
    return 0;
}
