// The address-book step of a queue call: a tenant's book of 100,000 entries
// (numbers, some with a mobile or a fax number) and 1,000 personal entries of
// the queue's account; each call looks its caller up in the account's book,
// then in the tenant's by number, mobile and fax. The callers are in the
// tenant's book, found by each of the three columns in turn. The figure is
// the time per call; no peer keeps this book, so it is printed against a
// budget. Also shown: the time of a new caller, whose entry is added and its
// row file written durably.
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "calls/caller_address_book.h"
#include "config/columns/adrbook.h"
#include "core/clock.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "storage/storage_config.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int tenant = 1;
constexpr int account = 7;
constexpr int tenant_entries = 100000;
constexpr int personal_entries = 1000;
constexpr int calls = 20000;
constexpr double budget_us = 20;

// The book is filled as a standby fills its tables (no row files written);
// the measured calls save the rows they add, as a running server does.
bool filling = false;
bool while_filling() { return filling; }

str text(const std::string& s) { return str(s.data(), int(s.size())); }

std::string number_of(int i) { return "+4930" + std::to_string(1000000 + i); }

void fill() {
    const str domain(tenant), user(account);
    for (int i = 0; i < tenant_entries; i++) {
        int id = adrbook::rows.new_row(false);
        adrbook::rows.set(id, adrbook::domain, domain, false, false);
        adrbook::rows.set(id, adrbook::number, text(number_of(i)), false, false);
        if (i % 3 == 1) adrbook::rows.set(id, adrbook::mobile, text("+49170" + std::to_string(1000000 + i)), false, false);
        if (i % 3 == 2) adrbook::rows.set(id, adrbook::fax, text("+49300" + std::to_string(1000000 + i)), false, false);
        adrbook::rows.set(id, adrbook::name, text("Name" + std::to_string(i)), false, false);
    }
    for (int i = 0; i < personal_entries; i++) {
        int id = adrbook::rows.new_row(false);
        adrbook::rows.set(id, adrbook::domain, domain, false, false);
        adrbook::rows.set(id, adrbook::user, user, false, false);
        adrbook::rows.set(id, adrbook::number, text("+4940" + std::to_string(1000000 + i)), false, false);
    }
}

// The From of the i-th call: a number of the tenant's book by number, by
// mobile or by fax.
std::string from_of(int i) {
    int entry = (i * 7919) % (tenant_entries - 3) / 3 * 3;
    switch (i % 3) {
    case 0: return "\"Anna Smith\" <sip:" + number_of(entry) + "@pbx.test>";
    case 1: return "<sip:+49170" + std::to_string(1000000 + entry + 1) + "@pbx.test>";
    default: return "<sip:+49300" + std::to_string(1000000 + entry + 2) + "@pbx.test>";
    }
}

}  // namespace

int main() {
    std::string folder = bench::scratch_tables("quilm_adrbook_caller_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");
    storage_failover_checking.provide(while_filling);
    storage_failover_waiting.provide(while_filling);
    filling = true;
    fill();
    filling = false;
    std::vector<int> call_objects, new_callers;
    for (int i = 0; i < calls; i++) {
        int c = cobjs.new_row();
        cobjs.set(c, cobj_col::from, text(from_of(i)));
        call_objects.push_back(c);
    }
    for (int i = 0; i < calls / 10; i++) {
        int c = cobjs.new_row();
        cobjs.set(c, cobj_col::from, text("\"New Caller\" <sip:+4989" + std::to_string(1000000 + i) + "@pbx.test>"));
        new_callers.push_back(c);
    }
    // The callers are all in the tenant's book: the check before the timing.
    int rows_before = adrbook::rows.row_count();
    for (int c : call_objects)
        if (adrbook_add_caller(c, account, tenant, 0) == 0 || adrbook::rows.row_count() != rows_before) {
            fprintf(stderr, "a caller of the book was not found\n");
            return 1;
        }
    auto start = std::chrono::steady_clock::now();
    long found = 0;
    for (int c : call_objects) found += adrbook_add_caller(c, account, tenant, 0) != 0;
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / calls;
    // New callers: each adds its entry, whose row file is written durably.
    start = std::chrono::steady_clock::now();
    for (int c : new_callers) found += adrbook_add_caller(c, account, tenant, 0) != 0;
    double new_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / double(new_callers.size());
    if (found != long(call_objects.size() + new_callers.size()) ||
        adrbook::rows.row_count() - rows_before != int(new_callers.size())) {
        fprintf(stderr, "%ld callers had an entry, %d rows were added\n", found, adrbook::rows.row_count() - rows_before);
        return 1;
    }
    printf("adrbook_add_caller: a caller found among %d tenant entries %.2f us, a new caller added %.1f us\n",
           tenant_entries, us, new_us);
    // Time: lower is better, so the ratio is budget / ours.
    printf("bench-ratio: adrbook_add_caller ours=%.2f peer=budget:%.0f unit=us/call ratio=%.3f target=1\n", us,
           budget_us, us > 0 ? budget_us / us : 0.0);
    fflush(stdout);
    return 0;
}
