// The feature-code matcher: a dial that matches none of the tenant's default
// codes passes every step of the chain; the figure is microseconds of thread
// CPU per match_code call, against a budget of 5.
#include "bench/core/bench_ratio.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/feature_codes.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/str.h"
#include "features/codes/starcode_call.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main() {
    char dir[] = "/tmp/quilm_starcode_bench_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) bench::fail("no scratch folder under /tmp");
    settings_file_name = str("pbx.xml");
    settings_load();
    schema_load_tables();
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("bench.example"), false, false);
    domain_set_default_codes(tenant);
    int call = cobjs.new_row();
    cobjs.set(call, cobj_col::domain, tenant);
    cobjs.set(call, cobj_col::app_name, str("starcode"));
    long calls = 0, unmatched = 0;
    str dial("#12345");
    starcode_call view(*cobjs.record(call));
    double us = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++)
            if (view.match_code(dial, true) == starcode_phase::unavail) unmatched++;
        calls += n;
    });
    view.call = 0;
    if (unmatched != calls) {
        fprintf(stderr, "a code matched the dial\n");
        return 1;
    }
    bench::print_budget("starcode_match_nomatch", us, 5, "us");
    bench::remove_folder(dir);
    return 0;
}
