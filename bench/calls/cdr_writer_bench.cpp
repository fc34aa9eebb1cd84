// The CDR of an ended extension leg: control-thread CPU time of cdr_write_leg
// for an account with 1,000 earlier cdre rows (so the limit deletes the oldest
// at every leg), duplicate marks of the call's rows, the conversation the call
// is added to and one JSON post queued; and the Prometheus text of one of
// 1,000 trunk MOS histograms. No program does this same work: both lines
// compare with budgets, 300 microseconds per leg and 5 per text.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "calls/cdr_records.h"
#include "calls/mos_histograms.h"
#include "clients/webclient.h"
#include "config/catalogue.h"
#include "config/columns/cdre.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/str.h"
#include "sip/caller_id_rules.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/timezone.h"
#include "calls/call_records.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int earlier_rows = 1000;
constexpr int measured_legs = 400;
constexpr int trunk_histograms = 1000;

int add_extension(int tenant, const std::string& name) {
    int row = extensions::rows.new_row(false);
    int account = users::rows.new_row(false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    users::rows.set(account, users::type, str("extensions"), false, false);
    users::rows.set(account, users::id, str(row), false, false);
    int a = user_alias::rows.new_row(false);
    user_alias::rows.set(a, user_alias::domain, str(tenant), false, false);
    user_alias::rows.set(a, user_alias::name, str(name.c_str()), false, false);
    user_alias::rows.set(a, user_alias::type, str("acc"), false, false);
    user_alias::rows.set(a, user_alias::user, str(account), false, false);
    users::rows.set(account, users::alias, str(a), false, false);
    return account;
}

double thread_seconds(bool system) {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    const timeval& t = system ? u.ru_stime : u.ru_utime;
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double cdr_write_leg_us() {
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("bench.test"), false, false);
    domains::rows.set(tenant, domains::cdr_adr, str("json:127.0.0.1:9/cdr"), false, false);
    int alias = domain_alias::rows.new_row(false);
    domain_alias::rows.set(alias, domain_alias::domain, str(tenant), false, false);
    domain_alias::rows.set(alias, domain_alias::name, str("bench.test"), false, false);
    int ext = add_extension(tenant, "201");
    str account = str(long(ext));
    for (int i = 0; i < earlier_rows; i++) {
        std::vector<disk_cell> cells = {{"cid", str(("old" + std::to_string(i) + "@bench").c_str())},
                                        {"u", account},
                                        {"f", str("<sip:+12125550100@bench.test>")},
                                        {"t", str("<sip:201@bench.test>")},
                                        {"o", str("O")},
                                        {"s", str("1710000000.000000")},
                                        {"c", str("1710000001.000000")},
                                        {"e", str("1710000060.000000")},
                                        {"ct", str("r")},
                                        {"rp", str("+12125550100")}};
        cdre::rows.add_row(cells.data(), int(cells.size()));
    }
    std::vector<disk_cell> history = {{"n", str("+12125550100")}, {"e", str("@201")}, {"u", account},
                                      {"d", str(tenant)}};
    chist::rows.add_row(history.data(), int(history.size()));
    std::vector<double> us;
    double kernel = 0, user = 0;
    for (int i = 0; i < measured_legs; i++) {
        std::string id = "leg" + std::to_string(i) + "@bench";
        int call = cobjs.new_row();
        cobjs.set(call, cobj_col::domain, tenant);
        cobjs.set(call, cobj_col::call_id, str(id.c_str()));
        cobjs.set(call, cobj_col::app_name, str("attendant"));
        cobjs.set(call, cobj_col::from, str("\"Smith, John\" <sip:+12125550100@bench.test>"));
        cobjs.set(call, cobj_col::to, str("<sip:201@bench.test>"));
        int leg = legs.new_row();
        legs.set(leg, leg_col::call, call);
        legs.set(leg, leg_col::account, ext);
        legs.set(leg, leg_col::sip_call_id, str(id.c_str()));
        legs.set(leg, leg_col::start_time, usec_time(usec_time::now().v - 65000000u));
        legs.set(leg, leg_col::connect_time, usec_time(usec_time::now().v - 60000000u));
        legs.set(leg, leg_col::quality_report, str("LocalMetrics:\r\nQualityEst:MOSCQ=4.1\r\n"));
        legs.set(leg, leg_col::cdr_snapshot, cdr_call_snapshot(call));
        double start = bench::thread_cpu_seconds();
        double k0 = thread_seconds(true), u0 = thread_seconds(false);
        cdr_write_leg(call, leg);
        us.push_back((bench::thread_cpu_seconds() - start) * 1e6);
        kernel += thread_seconds(true) - k0;
        user += thread_seconds(false) - u0;
        legs.delete_row(leg);
        cobjs.delete_row(call);
        webclient_reset_all();
    }
    if (cdre::rows.count(cdre::u, account) != earlier_rows || chat::rows.row_count() != measured_legs) {
        fprintf(stderr, "rows: %d cdre, %d chat entries\n", cdre::rows.count(cdre::u, account), chat::rows.row_count());
        exit(1);
    }
    // The share of the kernel (the row files' creation and removal) beside.
    fprintf(stderr, "cdr_write_leg: %.0f us user, %.0f us system per leg on average\n", user * 1e6 / measured_legs,
            kernel * 1e6 / measured_legs);
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

double mos_prometheus_us() {
    uint64_t now = usec_time::now().seconds();
    for (int t = 1; t <= trunk_histograms; t++)
        mos_trunk_histograms()[t].add_call(30 + t % 15, now - 600, now);
    std::string name;
    double best = 1e9;
    for (int round = 0; round < 5; round++) {
        double start = bench::thread_cpu_seconds();
        size_t bytes = 0;
        for (int t = 1; t <= trunk_histograms; t++)
            bytes += size_t(mos_prometheus_trunk(t, str("trunk_mos"), str("MOS"), now).length());
        benchmark::DoNotOptimize(bytes);
        best = std::min(best, (bench::thread_cpu_seconds() - start) * 1e6 / trunk_histograms);
        if (bytes == 0) bench::fail("the trunks' MOS histograms gave no text");
    }
    return best;
}

}  // namespace

int main() {
    char dir[] = "/tmp/quilm_cdr_bench_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) bench::fail("no scratch folder under /tmp");
    settings_file_name = str("pbx.xml");
    settings_load();
    schema_load_tables();
    timezones_read(str("<timezones></timezones>"));

    bench::print_budget("cdr_write_leg", cdr_write_leg_us(), 300, "us");
    bench::print_budget("mos_prometheus", mos_prometheus_us(), 5, "us");
    bench::remove_folder(dir);
    return 0;
}
