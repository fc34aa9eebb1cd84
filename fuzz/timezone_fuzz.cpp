// libFuzzer target: "timezones.xml" as arbitrary bytes. Every zone read gives
// day states of one of four kinds for a year's every day, and conversions in
// both directions give fields inside their ranges, whatever the rules say.
#include "core/str.h"
#include "fuzz_check.h"
#include "util/timezone.h"
#include <cstddef>
#include <cstdint>

namespace {

// The month is checked first because month_length takes it as an argument on the next line.
void check_fields(const local_time_fields& f) {
    fuzz_require(f.month >= 1 && f.month <= 12, "month in 1 to 12");
    fuzz_require(f.day >= 1 && f.day <= month_length(f.year, f.month), "day inside the month");
    fuzz_require(f.hour >= 0 && f.hour <= 23, "hour in 0 to 23");
    fuzz_require(f.minute >= 0 && f.minute <= 59, "minute in 0 to 59");
    fuzz_require(f.second >= 0 && f.second <= 59, "second in 0 to 59");
    fuzz_require(f.weekday >= 0 && f.weekday <= 6, "weekday in 0 to 6");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    // The zone table is shared by the whole process, so zones read from an earlier input are
    // dropped before this one is read.
    timezones_reset();
    timezones_read(str(data, int(size)));

    // Seconds since the start of 1970 in UTC; the negative one checks fields before that start.
    const int64_t times[] = {0, 951782400, 1711846800, 1729990800, 4102444799, -86400, 1700000000};
    // Both year lengths occur: 2000 and 2024 have 366 days, the others 365. 2100 divides by 4 but
    // is no leap year, as it divides by 100 and not by 400.
    const int years[] = {1970, 2000, 2023, 2024, 2100};
    int zones = 0;
    for (const auto& entry : timezone_table()) {
        // Bounds the work for an input that defines many zones: the first 32 are checked in full
        // and the loop ends at the next.
        if (++zones > 32) break;
        timezone_record* r = timezone_find(entry.first);
        fuzz_require(r != nullptr, "a zone of the table is found by its name");
        for (int year : years) {
            str days = timezone_dst_days(*r, year);
            fuzz_require(days.length() == (is_leap_year(year) ? 366 : 365), "one state per day of the year");
            const unsigned char* d = days.udata();
            bool known = true;
            // States are the characters '0' to '3', one byte a day. The loop gathers the result so
            // that one check covers the whole year.
            for (int i = 0; i < days.length(); i++) known = known && d[i] >= '0' && d[i] <= '3';
            fuzz_require(known, "day states are 0 to 3");
        }
        for (int64_t t : times) check_fields(time_to_local_fields(t, entry.first));
        // With summer time, a local hour can be skipped or occur twice, so local fields may have
        // no single UTC time to return from.
        if (r->dst_offset == 0) {
            // Without summer time the two conversions undo each other exactly.
            const int32_t fields[][6] = {{2024, 2, 29, 23, 59, 59}, {2000, 1, 1, 0, 0, 0}, {2099, 12, 31, 12, 30, 1}};
            for (const auto& x : fields) {
                // For 2024-02-29 23:59:59 the UTC time may fall on another day, depending on the
                // zone, yet the way back must give 29 February again, with the zone's plain
                // offset.
                int64_t t = local_time_to_epoch(entry.first, x[0], x[1], x[2], x[3], x[4], x[5]);
                local_time_fields f = time_to_local_fields(t, entry.first);
                fuzz_require(f.year == x[0] && f.month == x[1] && f.day == x[2] && f.hour == x[3] && f.minute == x[4] &&
                                 f.second == x[5] && f.offset == r->gmt_offset,
                             "local to UTC and back gives the same fields");
            }
        }
        (void)local_time_to_epoch(entry.first, 2024, 3, 31, 2, 30, 0);
        (void)local_time_to_epoch(entry.first, 2024, 10, 27, 2, 30, 0);
        (void)local_time_to_epoch(entry.first, 2099, 12, 31, 23, 59, 59);
    }
    (void)timezone_list_json(str());
    (void)timezone_list_json(str("en"));
    // Leaves no zones behind for the next input.
    timezones_reset();
    return 0;
}
