// One system status snapshot with 1,000 tenants, 100,000 accounts and
// 1,000,000 call records: the page polls it, so every figure must be a count
// that is read, never walked. Budget 2 ms of CPU per snapshot.
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "config/columns/cdr.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "core/clock.h"
#include "core/str.h"
#include "rest/system_status.h"
#include "storage/disk_table.h"
#include "storage/storage_config.h"
#include "storage/table.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// make bench's quick mode: 20 tenants, 200 accounts, 2,000 records.
const int tenants = bench::sized(1000, 20), accounts = bench::sized(100000, 200), call_records = bench::sized(1000000, 2000);

}  // namespace

int main() {
    std::string folder = bench::scratch_tables("quilm_system_status_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");
    for (int t = 0; t < tenants; t++) {
        int row = domains::rows.new_row(false);
        domains::rows.set(row, domains::name, str("t") + str(t) + str(".test"), false, false);
    }
    for (int a = 0; a < accounts; a++) {
        int row = users::rows.new_row(false);
        users::rows.set(row, users::domain, str(1 + a % tenants), false, false);
        users::rows.set(row, users::type, str("extensions"), false, false);
    }
    // Held in memory only: the snapshot reads the counts, which do not depend
    // on the records being on disk. The table is opened without a directory
    // for that: in its folder each new row wrote the next id to its file, a
    // million file writes and syncs that took over a minute.
    cdr::rows.open(str());
    for (int k = 0; k < call_records; k++) cdr::rows.new_row(false);
    str snapshot = system_status_json();
    std::string first(snapshot.data(), size_t(snapshot.length()));
    if (first.find("\"obj_cdrs\":" + std::to_string(call_records)) == std::string::npos ||
        first.find("\"users\":" + std::to_string(accounts)) == std::string::npos) {
        fprintf(stderr, "unexpected snapshot: %s\n", first.c_str());
        return 1;
    }
    double us = bench::cpu_us_per_operation([](long n) {
        for (long i = 0; i < n; i++) (void)system_status_json();
    });
    bench::print_budget("system_status", us / 1000.0, 2, "ms");
    return 0;
}
