// The dial plan and billing paths that run for every outside call: a 50-rule
// plan (40 simple patterns, 10 regular expressions, the match at rule 45), a
// rate lookup in a 20,000-line rates text, a money amount parsed, added and
// written, and the CO-line choice on a trunk of 200 lines whose last alone is
// free. No outside program does this same work, so each line compares with a
// fixed budget per operation.
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "calls/co_lines.h"
#include "calls/dial_plans.h"
#include "calls/money_amount.h"
#include "calls/rate_tables.h"
#include "config/catalogue.h"
#include "config/columns/billcfg.h"
#include "config/columns/colines.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/trunk_activation.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

double per_operation_us(double ops_per_second) { return ops_per_second > 0 ? 1e6 / ops_per_second : 0; }

int tenant = 0, account = 0, trunk = 0;

void setup_tables() {
    // The folder goes with the program, whichever way it ends.
    if (bench::enter_scratch_folder("quilm_dial_plan_bench_").empty()) bench::fail("no scratch folder under /tmp");
    settings_file_name = str("pbx.xml");
    log_start();
    log_set_stderr(false);
    settings_clear();
    settings_load();
    schema_load_tables();
    for (int c = 0; c < log_category_count; c++) log_set_level(c, str("1"));
    tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("example.com"), false, false);
    account = users::rows.new_row(false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    users::rows.set(account, users::type, str("extensions"), false, false);
    trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::name, str("Carrier"), false, false);
    trunks::rows.set(trunk, trunks::domain, str(tenant), false, false);
    trunks::rows.set(trunk, trunks::type, str("gateway"), false, false);
    trunks::rows.set(trunk, trunks::reg_registrar, str("gw.example.com"), false, false);
}

void dial_plan_route_bench() {
    int plan = dial_plan::rows.new_row(false);
    dial_plan::rows.set(plan, dial_plan::name, str("Bench"), false, false);
    dial_plan::rows.set(plan, dial_plan::domain, str(tenant), false, false);
    for (int i = 1; i <= 40; i++) dial_plan_entry_add(plan, i, trunk, str("9") + str(i) + "xxxx|" + str(i) + "99*", str());
    for (int i = 41; i <= 50; i++) {
        str first = i == 45 ? str("0") : str(i);
        dial_plan_entry_add(plan, i, trunk, str("^") + first + "([1-9][0-9]*)@", str("sip:\\1@\\r;user=phone"));
    }
    str number("0301234567");
    const dial_plan_request request{plan, 0, tenant, account, number, 0, INT_MIN};
    dial_plan_route_result check = dial_plan_route(request);
    if (check.code != 0 || check.preference != 45) {
        fprintf(stderr, "dial_plan_route: code %d at rule %d\n", check.code, check.preference);
        exit(1);
    }
    double ops = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) dial_plan_route(request);
    });
    bench::print_budget("dial_plan_route", per_operation_us(ops), 20, "us");
}

void rate_lookup_bench() {
    int plan = billcfg::rows.new_row(false);
    domains::rows.set(tenant, domains::bill_plan, str(plan), false, false);
    std::string text = "# 20000 destinations\n";
    srand(7);
    for (int i = 0; i < 20000; i++) {
        // Appended, not "+" + a temporary: gcc 12 warns (-Wrestrict) on that form.
        std::string prefix = "+";
        prefix += std::to_string(1 + rand() % 99);
        prefix += std::to_string(rand() % 100000);
        text += "Dest" + std::to_string(i) + "," + prefix + ",0." + std::to_string(rand() % 100) + ",60,0.01\n";
    }
    text += "Other,*,1.5\n";
    auto t0 = std::chrono::steady_clock::now();
    rate_table_build(plan, str(text.data(), int(text.size())));
    double build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    printf("rate_table_build: %.1f ms for 20000 lines (%zu entries)\n", build_ms, rate_tables[plan].entries.size());
    str destinations[16];
    for (int i = 0; i < 16; i++) {
        std::string number = "+";
        number += std::to_string(1 + rand() % 99);
        number += std::to_string(10000000 + rand() % 90000000);
        destinations[i] = str(number.c_str());
    }
    money_amount connect, price;
    int increment = 0;
    str name;
    double ops = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++)
            rate_lookup(tenant, true, destinations[i & 15], connect, increment, price, name);
    });
    bench::print_budget("rate_lookup", per_operation_us(ops), 2, "us");
}

void money_amount_bench() {
    const str texts[4] = {str("12.34"), str("0.066"), str("1.5"), str("-0.25")};
    volatile int sink = 0;
    double ops = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) {
            money_amount a = money_amount::parse(texts[i & 3]) + money_amount::parse(texts[(i + 1) & 3]);
            sink = sink + a.to_text().length();
        }
    });
    bench::print_budget("money_amount", per_operation_us(ops) * 1000, 300, "ns");
}

void coline_allocate_bench() {
    int lines_trunk = trunks::rows.new_row(false);
    trunks::rows.set(lines_trunk, trunks::domain, str(tenant), false, false);
    int last = 0;
    for (int i = 0; i < 200; i++) {
        last = colines::rows.new_row(false);
        colines::rows.set(last, colines::trunk, str(lines_trunk), false, false);
        if (i < 199) colines::rows.set(last, colines::leg, str(1000 + i), false, false);
    }
    int line = 0;
    if (!coline_allocate(lines_trunk, str("i"), account, str(), str(), str(), line) || line != last) {
        fprintf(stderr, "coline_allocate: line %d, not %d\n", line, last);
        exit(1);
    }
    double ops = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) coline_allocate(lines_trunk, str("i"), account, str(), str(), str(), line);
    });
    bench::print_budget("coline_allocate", per_operation_us(ops), 50, "us");
}

}  // namespace

int main() {
    setup_tables();
    dial_plan_route_bench();
    rate_lookup_bench();
    money_amount_bench();
    coline_allocate_bench();
    return 0;
}
