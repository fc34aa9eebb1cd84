#include "calls/last_call.h"
#include "config/catalogue.h"
#include "config/lookup.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "storage/table.h"
#include "util/timezone.h"

void extension_touch_lastcall_run(int account) {
    if (!account_is_extension(account)) return;
    int row = users::rows.get(account, users::id).to_int();
    if (row <= 0) return;
    usec_time now = usec_time::now();
    str old = extensions::rows.get(row, extensions::lastcall);
    int64_t old_us = old.empty() ? 0 : int64_t(usec_time::from_seconds_text(old).v);
    int64_t gap = (int64_t(now.v) - old_us + 500000) / 1000000;
    extensions::rows.set(row, extensions::lastcall, now.to_text(), old.empty() || gap > 3600, true);
}

str cdr_start_day(int account, const str& time) {
    int dot = time.find('.');
    int64_t seconds = (dot < 0 ? time : time.left(dot)).to_long();
    local_time_fields f = time_to_local_fields(seconds, timezone_of_account(account));
    return format_text("%04d%02d%02d", {format_arg_int(f.year), format_arg_int(f.month), format_arg_int(f.day)});
}
