// Time-zone conversions and the HTTP date against the C library on the same
// zone (Europe/Berlin from the machine's tz database): UTC to local fields,
// local fields to UTC, and formatting the HTTP date.
#include "bench/core/bench_ratio.h"
#include "core/file.h"
#include "core/str.h"
#include "util/date_format.h"
#include "util/timezone.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

int main() {
    timezones_read(load_file(str(QUILM_BENCH_SOURCE_DIR "/tests/fixtures/timezones.xml"), true));
    const str zone("Europe/Berlin");
    if (!timezone_find(zone)) {
        fprintf(stderr, "timezone_bench: the zone fixture did not load\n");
        return 1;
    }
    setenv("TZ", "Europe/Berlin", 1);
    tzset();

    // Times spread over a few years, stepping an odd number of seconds.
    const int64_t first = 1704067200;   // 2024-01-01
    const int64_t step = 7919;
    const int count = 4096;

    // Both sides must agree before they are timed.
    for (int i = 0; i < count; i++) {
        time_t t = time_t(first + i * step * 7);
        tm c;
        localtime_r(&t, &c);
        local_time_fields f = time_to_local_fields(t, zone);
        if (f.hour != c.tm_hour || f.day != c.tm_mday || f.offset != c.tm_gmtoff) {
            fprintf(stderr, "timezone_bench: conversions disagree at %lld\n", (long long)t);
            return 1;
        }
    }

    double ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            local_time_fields f = time_to_local_fields(first + (i % count) * step * 7, zone);
            benchmark::DoNotOptimize(f);
        }
    });
    double libc = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            time_t t = time_t(first + (i % count) * step * 7);
            tm c;
            localtime_r(&t, &c);
            benchmark::DoNotOptimize(c);
        }
    });
    // The C library converts in its one preset zone; ours looks the zone up by name on every call.
    bench::print_ratio("tz_utc_to_local", ours / 1e6, "glibc-localtime_r", libc / 1e6, "Mops/s", 0.5);

    ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            int k = int(i % count);
            int64_t t = local_time_to_epoch(zone, 2024, 1 + k % 12, 1 + k % 28, k % 24, k % 60, 30);
            benchmark::DoNotOptimize(t);
        }
    });
    libc = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            int k = int(i % count);
            tm c{};
            c.tm_year = 124;
            c.tm_mon = k % 12;
            c.tm_mday = 1 + k % 28;
            c.tm_hour = k % 24;
            c.tm_min = k % 60;
            c.tm_sec = 30;
            c.tm_isdst = -1;
            time_t t = mktime(&c);
            benchmark::DoNotOptimize(t);
        }
    });
    bench::print_ratio("tz_local_to_utc", ours / 1e6, "glibc-mktime", libc / 1e6, "Mops/s", 1);

    ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            str d = format_http_date(first + (i % count) * step);
            benchmark::DoNotOptimize(d);
        }
    });
    libc = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            time_t t = time_t(first + (i % count) * step);
            tm c;
            gmtime_r(&t, &c);
            char buf[64];
            size_t len = strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &c);
            std::string s(buf, len);
            benchmark::DoNotOptimize(s);
        }
    });
    // Ours composes through the formatter's argument slots.
    bench::print_ratio("http_date", ours / 1e6, "glibc-strftime", libc / 1e6, "Mops/s", 0.3);
    return 0;
}
