// Start-up load of a large installation and the account look-up that every SIP
// request makes. The benchmark writes the row files of 1,000 tenants with 100
// extensions each (a users row, a number alias and an extensions row with
// two encrypted passwords per extension), loads the whole catalogue as the
// start-up does, and then resolves "user@host" of SIP URIs to accounts.
// There is no peer program to compare with: the lines compare against fixed
// references, 1 microsecond per look-up and 4 KB of memory per extension.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "config/catalogue.h"
#include "config/columns/domain_alias.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/pool.h"
#include "core/str.h"
#include "storage/cell_crypt.h"
#include "storage/disk_table.h"
#include "storage/row_file.h"
#include "storage/storage_config.h"
#include "storage/table.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// make bench's quick mode: 20 tenants of 100 extensions.
const int tenant_total = bench::sized(1000, 20);
constexpr int extensions_per_tenant = 100;
const int extension_total = tenant_total * extensions_per_tenant;

str bench_setting(const str& name) {
    static const str random_value("MDEyMzQ1Njc4OWFiY2RlZg==");
    return name.equals("random") ? random_value : str();
}

str tenant_name(int tenant) { return str("t") + str(tenant) + str(".example.com"); }

struct cell {
    const char* name;
    str value;
    bool encrypted;
};

// Cells in ascending name order, as row files list them. Written without
// fsync: this is only the setup of the load.
void write_row(const char* table_name, int id, std::vector<cell> cells) {
    std::sort(cells.begin(), cells.end(), [](const cell& a, const cell& b) { return strcmp(a.name, b.name) < 0; });
    row_file_writer w(false);
    for (const cell& c : cells)
        w.add_cell(str(c.name), c.encrypted ? cell_encrypt(c.value) : c.value, c.encrypted);
    write_file_atomic(w.finish(), row_file_path(str(table_name), id), false);
}

void write_installation() {
    for (int d = 1; d <= tenant_total; d++) {
        write_row("domains", d, {{"name", tenant_name(d), false}, {"display", str("Tenant ") + str(d), false}});
        write_row("domain_alias", d, {{"domain", str(d), false}, {"name", tenant_name(d), false}});
    }
    int id = 0;
    for (int d = 1; d <= tenant_total; d++) {
        for (int e = 0; e < extensions_per_tenant; e++) {
            id++;
            str number(100 + e);
            write_row("users", id,
                      {{"alias", str(id), false}, {"domain", str(d), false}, {"type", str("extensions"), false},
                       {"id", str(id), false}});
            write_row("user_alias", id,
                      {{"user", str(id), false}, {"domain", str(d), false}, {"name", number, false},
                       {"type", str("acc"), false}});
            write_row("extensions", id,
                      {{"first_name", str("First") + str(id % 997), false},
                       {"display_name", str("Extension ") + number, false},
                       {"password", str("Pw-") + str(id * 7919 % 1000003), true},
                       {"web_pass", str("Web-") + str(id * 104729 % 1000003), true},
                       {"email_address", str("user") + str(id) + str("@example.com"), false},
                       {"lang_audio", str("en"), false},
                       {"tz", str("Europe/Berlin"), false},
                       {"mb_enable", str("true"), false}});
        }
    }
    for (const char* t : {"domains", "domain_alias"})
        write_file_atomic(str(tenant_total + 1), str(t) + str("/index.txt"), false);
    for (const char* t : {"users", "user_alias", "extensions"})
        write_file_atomic(str(extension_total + 1), str(t) + str("/index.txt"), false);
}

long resident_kb() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) kb = atol(line + 6);
    fclose(f);
    return kb;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/quilm_lookup_bench_XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) bench::fail("no scratch folder under /tmp");
    storage_setting.provide(bench_setting);
    // Not a start-up: keeps the disk tables' progress lines off standard output.
    set_server_start_time(usec_time(1));
    write_installation();

    long rss_before = resident_kb();
    int64_t pool_before = str_pool_bytes_in_use();
    auto t0 = std::chrono::steady_clock::now();
    load_tables();
    double load_seconds = seconds_since(t0);
    long rss_after = resident_kb();
    int64_t pool_after = str_pool_bytes_in_use();
    if (users::rows.row_count() != extension_total || user_alias::rows.row_count() != extension_total ||
        domain_alias::rows.row_count() != tenant_total) {
        fprintf(stderr, "loaded %d users, %d aliases, %d tenant names\n", users::rows.row_count(), user_alias::rows.row_count(),
                domain_alias::rows.row_count());
        return 1;
    }
    double bytes_per_extension = double(rss_after - rss_before) * 1024.0 / extension_total;
    printf("lookup-load: %d tenants, %d extensions: %.2f s to load, resident %.1f MB before and %.1f MB after "
           "(%.0f bytes per extension; %.0f of them allocated and in use)\n",
           tenant_total, extension_total, load_seconds, rss_before / 1024.0, rss_after / 1024.0,
           bytes_per_extension, double(pool_after - pool_before) / extension_total);

    // "user@host" of request URIs, hosts in the case phones send them.
    std::mt19937 rng(7);
    std::vector<str> addresses;
    std::vector<int> expected;
    for (int i = 0; i < 4096; i++) {
        int d = 1 + int(rng() % tenant_total);
        int e = int(rng() % extensions_per_tenant);
        str host = tenant_name(d);
        if (i % 2) host = host.to_upper();
        addresses.push_back(str(100 + e) + str("@") + host);
        expected.push_back((d - 1) * extensions_per_tenant + e + 1);
    }
    for (size_t i = 0; i < addresses.size(); i++) {
        if (account_find_by_address(addresses[i]) != expected[i]) {
            fprintf(stderr, "wrong account for address %zu\n", i);
            return 1;
        }
    }
    // The median of the CPU time of many short batches, so that a stray
    // interruption does not count: over all 4,096 addresses, and over 64 of them, as when a few
    // busy tenants make most of the requests and their rows stay in the caches.
    auto median_ns = [&](size_t mask) {
        constexpr int batches = 400, batch = 1000;
        std::vector<double> ns;
        size_t next = 0;
        for (int b = 0; b < batches; b++) {
            double start = bench::thread_cpu_seconds();
            for (int i = 0; i < batch; i++) benchmark::DoNotOptimize(account_find_by_address(addresses[next++ & mask]));
            ns.push_back((bench::thread_cpu_seconds() - start) * 1e9 / batch);
        }
        std::sort(ns.begin(), ns.end());
        return ns[ns.size() / 2];
    };
    double all_ns = median_ns(4095);
    double hot_ns = median_ns(63);
    printf("lookup-by-uri: median %.0f ns per look-up over 4096 addresses (%.0f per second); %.0f ns over 64\n", all_ns,
           1e9 / all_ns, hot_ns);

    bench::print_ratio("account_lookup_by_sip_uri", 1e9 / all_ns, "none", 1e6, "lookups/s", 1.0);
    // Lower is better: the reference over ours.
    printf("bench-ratio: memory_per_extension ours=%.0f peer=none:4096 unit=bytes ratio=%.3f target=1\n",
           bytes_per_extension, bytes_per_extension > 0 ? 4096.0 / bytes_per_extension : 0.0);
    fflush(stdout);

    bench::remove_folder(tmpl);
    return 0;
}
