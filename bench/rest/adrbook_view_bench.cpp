// The merged address book of one extension over a large tenant: 10,000 shared
// entries with UTF-8 names and numbers and 200 extensions, the tables in a
// temporary directory. No outside program merges and searches books alike, so
// each line is a budget:
// - adrbook_view_search: one filtered page (size 25, the filter matching
//   about 1%), microseconds;
// - adrbook_tenant_search: one search of the tenant's shared book over its
//   searched fields (lower-cased per entry at each search), microseconds;
// - adrbook_view_build: rebuilding the view after a drop, milliseconds;
// - adrbook_entry_bytes: resident growth per entry, row plus view item.
// The times are this thread's CPU time: others share the machine.
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "config/account_create.h"
#include "config/adrbook_list.h"
#include "config/columns/adrbook.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "core/clock.h"
#include "core/str.h"
#include "rest/adrbook_view.h"
#include "storage/disk_table.h"
#include "storage/storage_config.h"
#include "storage/table.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

namespace {

constexpr int entry_total = 10000;
constexpr int extension_total = 200;

const char* const firsts[] = {"Anna", "Björn", "Çelik", "Dörte", "Émile", "Fjodor", "Gül", "Håkon", "Ilse", "Jürgen",
                              "Kätchen", "Łukasz", "Mónica", "Nuño", "Øystein", "Pál", "Renée", "Søren", "Tomás",
                              "Ülkü"};
const char* const lasts[] = {"Müller", "Schröder", "Weiß", "Łódź", "Öztürk", "García", "Dvořák", "Ångström",
                             "Brown", "Núñez", "Ferré", "Kowalski", "Søndergaard", "Jäger", "Bauer", "Lindqvist",
                             "Çakır", "Novák", "Åberg", "Fischer"};

long resident_bytes() {
    FILE* f = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

void set(int row, const char* column, const std::string& value) {
    if (!value.empty()) adrbook::rows.set(row, column_named(adrbook::rows, str(column)), str(value.data(), int(value.size())), false, false);
}

}  // namespace

int main() {
    std::string folder = bench::scratch_tables("quilm_rest_adrbook_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");
    if (domain_create({str("bench.test")}) != "ok") bench::fail("the tenant bench.test could not be made");
    int tenant = domain_find_by_name_exact(str("bench.test"));
    int viewer = 0;
    for (int i = 0; i < extension_total; i++) {
        int account = account_create(tenant, 0, {str(1000 + i)}, str("extensions"), true, false).to_int();
        int row = extensions::rows.new_row(true);
        account_init_type_defaults(account, row, str("extensions"));
        extensions::rows.set(row, extensions::first_name, str(firsts[i % 20]), false, false);
        extensions::rows.set(row, extensions::display_name, str(lasts[(i / 20) % 20]), false, false);
        if (!viewer) viewer = account;
    }

    std::mt19937 rng(23);
    long before = resident_bytes();
    std::string t = std::to_string(tenant);
    for (int i = 0; i < entry_total; i++) {
        int row = adrbook::rows.new_row(false);
        std::string number = "+4930" + std::to_string(1000000 + rng() % 9000000);
        set(row, "domain", t);
        set(row, "first", firsts[rng() % 20]);
        set(row, "name", std::string(lasts[rng() % 20]) + " zq" + std::to_string(i % 100));
        set(row, "number", number);
        set(row, "display_number", "030 " + number.substr(5));
        if (i % 3 == 0) set(row, "mobile", "+49170" + std::to_string(1000000 + rng() % 9000000));
        if (i % 7 == 0) set(row, "company", "Bäckerei Groß");
        if (i % 11 == 0) set(row, "comment", "met at the fair");
    }
    adrbook_cache_load(viewer);
    long after = resident_bytes();
    double bytes_per_entry = double(after - before) / entry_total;

    // About 1%: the last names end in "zq0" to "zq99", so "zq42" matches one in a hundred.
    const str filter("ZQ42");
    str page = adrbook_page_for_account(viewer, 0, 25, filter);
    if (page.find(str("\"total\":")) < 0 || page.length() < 100) {
        fprintf(stderr, "unexpected page: %.200s\n", page.data());
        return 1;
    }
    volatile size_t sink = 0;
    double view_rate = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) sink = sink + size_t(adrbook_page_for_account(viewer, 1, 25, filter).length());
    });
    double tenant_rate = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) sink = sink + size_t(adrbook_list_json(tenant, 0, filter, 25, 0, true).length());
    });
    double build_rate = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) {
            adrbook_view_drop(viewer);
            adrbook_cache_load(viewer);
        }
    });
    double view_us = 1e6 / view_rate, tenant_us = 1e6 / tenant_rate, build_ms = 1e3 / build_rate;
    // Lower is better for all four: the ratio is budget / ours.
    printf("bench-ratio: adrbook_view_search ours=%.1f peer=budget:1000 unit=us ratio=%.3f target=1\n", view_us,
           1000 / view_us);
    printf("bench-ratio: adrbook_tenant_search ours=%.1f peer=budget:10000 unit=us ratio=%.3f target=1\n",
           tenant_us, 10000 / tenant_us);
    printf("bench-ratio: adrbook_view_build ours=%.2f peer=budget:50 unit=ms ratio=%.3f target=1\n", build_ms,
           50 / build_ms);
    printf("bench-ratio: adrbook_entry_bytes ours=%.0f peer=budget:1024 unit=bytes ratio=%.3f target=1\n",
           bytes_per_entry, bytes_per_entry > 0 ? 1024.0 / bytes_per_entry : 99.0);
    fflush(stdout);
    return 0;
}
