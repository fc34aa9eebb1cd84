/*
 * Stamps an extension's row in memory at once and gathers in a shared set the rows whose stamp
 * must also reach the disk. The first row gathered arms a one-second timer, and its callback
 * writes the whole set under one save group; extension_lastcall_stamps_write cancels the timer and
 * does the same work immediately. The day text of a call's start is a separate helper that shares
 * no state with the stamps.
 */
#include "calls/last_call.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/callback.h"
#include "core/timer.h"
#include "storage/save_log.h"
#include "storage/table.h"
#include <set>
#include "util/timezone.h"

namespace {

// The rows whose stamp is due on disk, written together a moment after the
// first of them: not on the path of the request that stamped them (a
// registration, a call), and a row stamped again meanwhile once.
constexpr int64_t stamp_window_us = 1000000;
std::set<int>& stamps_due() {
    static std::set<int> rows;
    return rows;
}
timer stamp_timer;

void write_due_stamps() {
    std::set<int> due;
    // The swap empties the shared set before the saving starts, so a row stamped during the loop
    // waits for the next round instead of changing the set being walked.
    due.swap(stamps_due());
    save_group saves;
    for (int row : due)
        if (extensions::rows.exists(row)) extensions::rows.save_row(row, true);
}

}  // namespace

void extension_touch_lastcall_run(int account) {
    if (!account_is_extension(account)) return;
    int row = users::rows.get(account, users::id).to_int();
    if (row <= 0) return;
    usec_time now = usec_time::now();
    str old = extensions::rows.get(row, extensions::lastcall);
    int64_t old_us = old.empty() ? 0 : int64_t(usec_time::from_seconds_text(old).v);
    // The added half second rounds to whole seconds: 3600.4 s becomes 3600 and is not written,
    // 3600.5 s becomes 3601 and is.
    int64_t gap = (int64_t(now.v) - old_us + 500000) / 1000000;
    extensions::rows.set(row, extensions::lastcall, now.to_text(), false, false);
    if (!old.empty() && gap <= 3600) return;
    stamps_due().insert(row);
    if (!stamp_timer.is_armed()) {
        static bool named = callback_function_register("lastcall_stamps", callback_function_id(write_due_stamps));
        (void)named;
        stamp_timer.start(control_timer_queue, stamp_window_us, callback_argument(write_due_stamps));
    }
}

void extension_lastcall_stamps_write() {
    stamp_timer.cancel();
    if (!stamps_due().empty()) write_due_stamps();
}

str cdr_start_day(int account, const str& time) {
    int dot = time.find('.');
    int64_t seconds = (dot < 0 ? time : time.left(dot)).to_long();
    local_time_fields f = time_to_local_fields(seconds, timezone_of_account(account));
    return format_text("%04d%02d%02d", {format_arg_int(f.year), format_arg_int(f.month), format_arg_int(f.day)});
}
