// One keep-alive tick of the service flags: 200 clock flags evaluated against
// their week schedules and the cell-phone availability of 5,000 of 10,000
// extensions whose rule is "specify", spread over 20 time zones. The tick runs
// on the control thread between calls; no program does the same work, so it
// gets a budget: 50 ms of CPU per tick.
#include "bench/core/bench_ratio.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/srvflags.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/format.h"
#include "core/str.h"
#include "features/service_flags.h"
#include "storage/table.h"
#include "util/timezone.h"
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr int flag_count = 200, extension_count = 10000, zone_count = 20;

int add_account(int tenant, const char* type, int row, const str& name) {
    int account = users::rows.new_row(false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    users::rows.set(account, users::type, str(type), false, false);
    users::rows.set(account, users::id, str(row), false, false);
    int alias = user_alias::rows.new_row(false);
    user_alias::rows.set(alias, user_alias::domain, str(tenant), false, false);
    user_alias::rows.set(alias, user_alias::name, name, false, false);
    user_alias::rows.set(alias, user_alias::type, str("acc"), false, false);
    user_alias::rows.set(alias, user_alias::user, str(account), false, false);
    users::rows.set(account, users::alias, str(alias), false, false);
    return account;
}

str zone_name(int n) { return format_text("Bench/Zone%d", {format_arg_int(n)}); }

void load_zones() {
    str xml("<timezones>");
    for (int z = 0; z < zone_count; z++)
        xml += format_text("<zone name=\"%s\"><gmt_offset>%d</gmt_offset><dst_offset>0</dst_offset></zone>",
                           {format_arg_str(zone_name(z)), format_arg_int((z - 10) * 3600)});
    xml += "</timezones>";
    timezones_read(xml);
}

void make_tenant() {
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("tick.bench"), false, false);
    for (int f = 0; f < flag_count; f++) {
        int row = srvflags::rows.new_row(false);
        srvflags::rows.set(row, srvflags::mode, str("clock"), false, false);
        for (const char* day : {"mon", "tue", "wed", "thu", "fri"}) srvflags::rows.set(row, column_named(srvflags::rows, str(day)), str("8am-12pm 1pm-6pm"), false, false);
        srvflags::rows.set(row, srvflags::sat, str("9am-1pm"), false, false);
        srvflags::rows.set(row, srvflags::tz, zone_name(f % zone_count), false, false);
        add_account(tenant, "srvflags", row, format_text("flag%d", {format_arg_int(f)}));
    }
    for (int e = 0; e < extension_count; e++) {
        int row = extensions::rows.new_row(false);
        if (e % 2 == 0) extensions::rows.set(row, extensions::cell_night, str("specify"), false, false);
        extensions::rows.set(row, extensions::tz, zone_name(e % zone_count), false, false);
        add_account(tenant, "extensions", row, str(1000 + e));
    }
}

}  // namespace

int main() {
    char dir[] = "/tmp/quilm_flag_tick_bench_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) bench::fail("no scratch folder under /tmp");
    settings_file_name = str("pbx.xml");
    settings_load();
    schema_load_tables();
    load_zones();
    make_tenant();
    // The first tick records every flag's value; the measured ones find no change.
    service_flag_clock_tick(false);
    double us = bench::cpu_us_per_operation([](long n) {
        for (long i = 0; i < n; i++) service_flag_clock_tick(false);
    }, 1000);
    bench::print_budget("service_flag_tick", us / 1000.0, 50, "ms");
    bench::remove_folder(dir);
    return 0;
}
