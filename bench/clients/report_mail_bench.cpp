// cdr_domain_report_10k: milliseconds of the control thread's CPU to build a
// tenant's call report of 10,000 calls of one day (each with a trunk leg and
// an extension leg) with the table as the HTML attachment "cdr.htm", and to
// queue the mail, against a budget.
#include "bench/core/bench_ratio.h"
#include "clients/email_client.h"
#include "clients/email_template.h"
#include "config/catalogue.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/columns/emails.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/settings_file.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/str.h"
#include "features/report_mails.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/timezone.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Fills the tables with one tenant, one trunk and a day of calls, then times the building and
// queueing of the report. main works in a scratch folder and puts the settings, the schema and the
// web file reader in place before it adds rows. A call is three rows joined by one id: one in cdr,
// one in cdrt and one in cdre. The report then runs seven times over the same rows, with the mail
// queue emptied before each run, and the median is printed against the budget.
const int calls = bench::sized(10000, 200);

std::string source_dir() {
    const char* s = getenv("QUILM_SOURCE_DIR");
    return s ? s : QUILM_BENCH_SOURCE_DIR;
}

// The int parameter is ignored. A file that cannot be opened gives an empty string and no error.
str web_file(const str& name, int) {
    std::ifstream f(source_dir() + "/web/" + std::string(name.data(), size_t(name.length())), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string t = ss.str();
    return str(t.data(), int(t.size()));
}

// Counts only the calling thread's CPU time, so waiting and work done on other threads stay out of
// the figure.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

str cell(int64_t seconds) { return format_text("%d.000000", {format_arg_int64(seconds)}); }

}  // namespace

int main() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char t[] = "/tmp/report_mail_bench_XXXXXX";
    if (!mkdtemp(t) || chdir(t) != 0) bench::fail("no scratch folder under /tmp");
    std::string dir = t;
    settings_file_name = str("pbx.xml");
    settings_load();
    schema_load_tables();
    timezones_read(str());
    domain_file_read.provide(web_file);
    ctrl_write_setting(setting_email_from, str("PBX <pbx@pbx.test>"));
    ctrl_write_setting(setting_email_smtp, str("127.0.0.1:9"));

    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("pbx.test"), false, false);
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::name, str("Carrier"), false, false);
    int64_t now = int64_t(usec_time::now().seconds());
    local_time_fields f = utc_time_fields(now);
    str today = format_text("%04d%02d%02d", {format_arg_int(f.year), format_arg_int(f.month), format_arg_int(f.day)});
    // Midnight UTC of the current day: at 10:30:15 this takes 37815 seconds off now.
    int64_t start = now - f.hour * 3600 - f.minute * 60 - f.second;
    for (int i = 0; i < calls; i++) {
        str id = format_text("call-%d@bench", {format_arg_int(i)});
        // Spreads the calls evenly from midnight up to now, never later. With 37815 seconds gone
        // and 10,000 calls, the last one (i = 9999) starts 9999 * 37816 / 10000 = 37812 seconds
        // after midnight. Multiplying before dividing keeps the spacing exact to the second.
        int64_t t0 = start + int64_t(i) * (f.hour * 3600 + f.minute * 60 + f.second + 1) / calls;
        int row = cdr::rows.new_row(false);
        cdr::rows.set(row, cdr::i, id, false);
        cdr::rows.set(row, cdr::d, str(tenant), false);
        cdr::rows.set(row, cdr::f, format_text("\"Caller %d\" <sip:+1212555%04d@gw.test>", {format_arg_int(i), format_arg_int(i % 10000)}), false);
        cdr::rows.set(row, cdr::t, str("<sip:100@pbx.test>"), false);
        cdr::rows.set(row, cdr::t0, cell(t0), false);
        cdr::rows.set(row, cdr::t1, cell(t0 + 5), false);
        cdr::rows.set(row, cdr::t2, cell(t0 + 65), false);
        cdr::rows.set(row, cdr::y, today, false);
        int leg = cdrt::rows.new_row(false);
        cdrt::rows.set(leg, cdrt::cid, id, false);
        cdrt::rows.set(leg, cdrt::i, str(trunk), false);
        cdrt::rows.set(leg, cdrt::o, str("I"), false);
        int ext = cdre::rows.new_row(false);
        cdre::rows.set(ext, cdre::cid, id, false);
        cdre::rows.set(ext, cdre::u, str("0"), false);
    }

    std::vector<double> runs;
    for (int r = 0; r < 7; r++) {
        // The check below expects exactly one queued mail, so the previous run's mail has to go,
        // and it goes before the clock starts.
        emails::rows.delete_all_rows();
        double t0 = thread_cpu_ms();
        email_domain_cdr_report(tenant, str("admin@x.test"), 1, str("html"), 0);
        runs.push_back(thread_cpu_ms() - t0);
        if (emails::rows.row_count() != 1) {
            fprintf(stderr, "the report was not queued\n");
            return 1;
        }
    }
    std::sort(runs.begin(), runs.end());
    // Seven sorted runs put the median at index 3, so a single slow run does not move the result.
    double ms = runs[runs.size() / 2];
    // Lower is better: the budget over ours.
    printf("bench-ratio: cdr_domain_report_10k ours=%.1f peer=budget:300 unit=ms ratio=%.3f target=1\n", ms,
           ms > 0 ? 300.0 / ms : 0.0);
    fflush(stdout);
    email_clients_clear();
    // Leaves the scratch folder before it is deleted.
    if (chdir("/tmp") != 0) bench::fail("chdir /tmp");
    bench::remove_folder(dir);
    return 0;
}
