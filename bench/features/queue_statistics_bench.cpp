// The wallboards' statistics document of one queue for a day of 10,000 queue
// call records and 50 agents with login rows: milliseconds per document
// computed anew, and per document answered from the cache; and the queue's
// report of seven such days as HTML. No other program builds these, so the
// lines compare with budgets (25 ms, 0.05 ms and 200 ms). The call records
// live in row files, which a running daemon reads once each: the records stay
// parsed in memory until they change, so a document made anew after a
// change reads no file of a record read before. What the first document and
// report after the start cost, reading every file, is shown beside the least
// loop doing that (open, one read, close per file).
#include "bench/core/bench_ratio.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/cdri.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/login.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/clock.h"
#include "core/str.h"
#include "features/queues/queue_records.h"
#include "features/queues/queue_reports.h"
#include "features/queues/queue_statistics.h"
#include "features/queues/queue_call.h"
#include "calls/call_phases.h"
#include "util/timezone.h"
#include "util/date_format.h"
#include "storage/disk_row_cache.h"
#include "storage/disk_table.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include "storage/row_file.h"

namespace {

// One day's share: the fill loop writes seven times as many rows, 70,000 at full size and 2,100
// with the small one.
const int records = bench::sized(10000, 300);   // a day's
constexpr int agents = 50;
constexpr uint64_t day_begin = 1709596800;   // 2024-03-05 00:00 UTC

// Makes one account as three linked rows: the row in the table of its type, the users row whose id
// points to it, and the user_alias row that carries the name. The users row number is returned,
// and it is what the login rows, call records and queries use to name an agent or queue.
int add_account(int tenant, const char* type, table& rows, const std::string& name) {
    int row = rows.new_row(false);
    int account = users::rows.new_row(false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    users::rows.set(account, users::type, str(type), false, false);
    users::rows.set(account, users::id, str(row), false, false);
    int a = user_alias::rows.new_row(false);
    user_alias::rows.set(a, user_alias::domain, str(tenant), false, false);
    user_alias::rows.set(a, user_alias::name, str(name.c_str()), false, false);
    user_alias::rows.set(a, user_alias::type, str("acc"), false, false);
    user_alias::rows.set(a, user_alias::user, str(account), false, false);
    // The link back from account to alias comes last because the alias row number is not known
    // before; the two rows then point at each other.
    users::rows.set(account, users::alias, str(a), false, false);
    return account;
}

}  // namespace

int main() {
    char dir[] = "/tmp/quilm_queue_statistics_bench_XXXXXX";
    // mkdtemp writes the final name into dir, hence the writable array. The change of folder comes
    // before the settings and tables are loaded, so that relative paths resolve inside the scratch
    // folder.
    if (!mkdtemp(dir) || chdir(dir) != 0) bench::fail("no scratch folder under /tmp");
    settings_file_name = str("pbx.xml");
    settings_load();
    schema_load_tables();

    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("stats.test"), false, false);
    int queue = add_account(tenant, "acds", acds::rows, "300");
    std::string list;
    int ids[agents];
    for (int i = 0; i < agents; i++) {
        std::string name = std::to_string(200 + i);
        ids[i] = add_account(tenant, "extensions", extensions::rows, name);
        if (!list.empty()) list += " ";
        list += name;
        // Two shifts per agent, alternating login and logout on the hour: k = 0 to 3 gives in at
        // 08:00, out at 09:00, in at 10:00 and out at 11:00 UTC.
        for (int k = 0; k < 4; k++) {
            int row = login::rows.new_row(false);
            login::rows.set(row, login::e, str(ids[i]), false);
            login::rows.set(row, login::g, str(queue), false);
            login::rows.set(row, login::r, str(k % 2 ? "logout" : "login"), false);
            login::rows.set(row, login::a, str(k % 2 ? "false" : "true"), false);
            login::rows.set(row, login::t, usec_time::from_seconds(day_begin + 3600 * (8 + k)).to_text(), true);
        }
    }
    // The queue's settings live in its acds row, not in the users row that queue names, so the row
    // number is taken from users::id first.
    acds::rows.set(users::rows.get(queue, users::id).to_int(), acds::all_agents, str(list.c_str()), false, false);
    static const char* const reasons[] = {"", "hw", "hr", "rw", "user"};
    str day_key("20240305");
    for (int i = 0; i < records * 7; i++) {
        // Steps to the day before at each multiple of records, in step with the i / records in the
        // start time below. The test for i > 0 keeps the first block on 20240305; at full size i =
        // 10000 begins 20240304 and the last block is 20240228, across the leap day.
        if (i > 0 && i % records == 0) day_key = date_yyyymmdd_previous_day(day_key);
        int row = cdri::rows.new_row(false);
        bool answered = i % 5 == 0;
        cdri::rows.set(row, cdri::u, str(queue), false);
        cdri::rows.set(row, cdri::ds, day_key, false);
        // Calls start at 08:00, three seconds apart: i = 10003 falls on 4 March at 08:00:09. The
        // last call of a full day starts 58,797 s after midnight, before the 60,000 s used as now
        // for the document.
        cdri::rows.set(row, cdri::s,
                 usec_time::from_seconds(day_begin - uint64_t(i / records) * 86400 + 28800 + uint64_t(i % records) * 3)
                     .to_text(),
                 false);
        // Every fifth call is answered and names an agent. As i is then a multiple of 5, the
        // answered calls go in turn to ten of the fifty agents: 0, 5, 10 up to 45.
        cdri::rows.set(row, cdri::e, answered ? str(ids[i % agents]) : str(), false);
        cdri::rows.set(row, cdri::f, str("<sip:+4930123@stats.test>"), false);
        cdri::rows.set(row, cdri::di, str("12000"), false);
        cdri::rows.set(row, cdri::dr, str("4000"), false);
        cdri::rows.set(row, cdri::dt, answered ? str("95000") : str(), false);
        cdri::rows.set(row, cdri::dh, str("0"), false);
        cdri::rows.set(row, cdri::dl, answered ? str("30000") : str(), false);
        // The same remainder that decides answered picks the reason, so reasons[0] goes with
        // answered calls and the other four share the rest evenly, 2,000 each in a full day.
        cdri::rows.set(row, cdri::r, str(reasons[i % 5]), false);
        // The next agent in the list, so never the one who answered; i = 49 wraps round to agent
        // 0.
        cdri::rows.set(row, cdri::im, str(ids[(i + 1) % agents]), false);
        cdri::rows.set(row, cdri::cid, str("call-") + str(i), true);
    }
    int_set queues;
    queues.insert(queue);
    usec_time begin = usec_time::from_seconds(day_begin), end = usec_time::from_seconds(day_begin + 86400);
    usec_time now = usec_time::from_seconds(day_begin + 60000);
    double first_ms = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++) {
            // Both layers are dropped in each round: the finished documents and the parsed
            // records. Clearing only the first would measure the same case as fresh_ms.
            acd_statistics_cache_clear(tenant);
            acd_records_forget();
            benchmark::DoNotOptimize(acd_statistics_feed(tenant, queues, str("20240305"), now, begin, end));
        }
    }) / 1000.0;
    double fresh_ms = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++) {
            // A document is a request of its own, in a turn of the daemon's loop.
            disk_row_cache_next_turn();
            // Only the document is dropped; the records parsed by the loop before stay in memory.
            acd_statistics_cache_clear(tenant);
            benchmark::DoNotOptimize(acd_statistics_feed(tenant, queues, str("20240305"), now, begin, end));
        }
    }) / 1000.0;
    // Nothing is cleared here, and the arguments equal those of the loop above, whose last
    // document is still there to answer from.
    double cached_ms = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++)
            benchmark::DoNotOptimize(acd_statistics_feed(tenant, queues, str("20240305"), now, begin, end));
    }) / 1000.0;
    timezones_read(str());
    // Static, so that the lambda without captures can return it. The time is 01:00 UTC on 6 March,
    // when all seven days of records are complete.
    static usec_time report_now = usec_time::from_seconds(day_begin + 86400 + 3600);
    call_phases_set_clock([] { return report_now; });
    std::vector<int> report_queues{queue};
    acd_records_forget();
    // Holds the starting time until the difference replaces it below. This report is timed once
    // only, because a second run would find the records already parsed.
    double first_report_ms = bench::thread_cpu_ms();
    {
        std::map<str, str> variables;
        acd_queue_report(report_queues, variables, 7, str("html"));
        benchmark::DoNotOptimize(variables);
    }
    first_report_ms = bench::thread_cpu_ms() - first_report_ms;
    double report_ms = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++) {
            disk_row_cache_next_turn();
            // A new map for each round, so no report starts with the variables of the one before;
            // its destruction is timed too, as in the single run above.
            std::map<str, str> variables;
            acd_queue_report(report_queues, variables, 7, str("html"));
            benchmark::DoNotOptimize(variables);
        }
    }, 1000) / 1000.0;
    // The floor: every row file of one day (and of seven) read once.
    auto read_days = [&](int days) {
        // The byte count is returned so that the caller can tell whether anything was read; files
        // that cannot be opened add nothing.
        long bytes = 0;
        str key("20240305");
        char buffer[8192];
        for (int d = 0; d < days; d++, key = date_yyyymmdd_previous_day(key))
            for (int row : cdri::rows.find_all(cdri::ds, key, cdri::u, str(queue))) {
                str path = row_file_path(cdri::rows.directory(), row);
                // A copy, because open needs a terminating zero and the str is taken by pointer
                // and length.
                std::string z(path.data(), size_t(path.length()));
                int fd = open(z.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                ssize_t got = read(fd, buffer, sizeof buffer);
                if (got > 0) bytes += got;
                close(fd);
            }
        return bytes;
    };
    // Without this check, a floor that opened no file would be printed as a very fast one.
    if (read_days(1) == 0) {
        fprintf(stderr, "queue statistics: no row file of the call records read\n");
        return 1;
    }
    volatile long sink = 0;
    double day_floor_ms = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++) sink = sink + read_days(1);
    }) / 1000.0;
    double week_floor_ms = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++) sink = sink + read_days(7);
    }, 1000) / 1000.0;
    printf("queue statistics: row files of a day read in %.1f ms of CPU, of seven days in %.1f ms; the first document "
           "after the start %.1f ms, the first report %.1f ms\n",
           day_floor_ms, week_floor_ms, first_ms, first_report_ms);
    // Only these three figures are held against budgets; the first runs and the floors appear in
    // the line above for comparison.
    bench::print_budget("acd_statistics_feed", fresh_ms, 25, "ms");
    bench::print_budget("acd_statistics_feed_cached", cached_ms, 0.05, "ms");
    bench::print_budget("acd_queue_report", report_ms, 200, "ms");
    bench::remove_folder(dir);
    return 0;
}
