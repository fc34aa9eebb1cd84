/*
 * Applies process-wide settings by checking or converting their values and passing them to the
 * replaceable operations of platform() or to the system log. Only the swappiness path reads a
 * setting itself; the other functions act on arguments or fixed values. The outcome of an affinity
 * change is posted to the main thread as text.
 */
#include "app/process_settings.h"
#include "app/platform.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "media/media_engine.h"
#include "util/random.h"
#include "util/text.h"
#include <sys/resource.h>
#include <syslog.h>

namespace {

// The kernel accepts 0 to 200.
bool is_swappiness_number(const str& value) {
    // The length check comes first, so to_int sees at most three digits: "200" passes, while "",
    // "201", "-1" and "0060" are refused.
    int n = value.length();
    if (n < 1 || n > 3) return false;
    for (int i = 0; i < n; i++)
        if (value.at(i) < '0' || value.at(i) > '9') return false;
    return value.to_int() <= 200;
}

}  // namespace

void seed_random_from_urandom() { seed_random_generator(); }

void apply_swappiness() {
    // A setting that does not split into exactly two pieces is ignored silently; a wrong path or
    // number is logged.
    str setting = setting_value(setting_swappiness);
    std::vector<str> pieces = str_split(setting, '=', -1);
    if (pieces.size() != 2) return;
    if (pieces[0] != swappiness_path || !is_swappiness_number(pieces[1])) {
        LOG_AT(log_general, 2, 0,
               format_text("Swappiness setting %s refused: only a number for %s is written",
               {format_arg_str(setting), format_arg_cstr(swappiness_path)}));
        return;
    }
    str current = platform().read_swappiness();
    // An unreadable file ends the attempt before any write.
    if (current.empty()) return;
    // Trimmed because the kernel ends its text with a newline: "60\n" then matches "60". The
    // comparison is textual, so "060" is written even over 60.
    if (current.trim(blank_chars) == pieces[1]) return;
    if (!platform().write_swappiness(pieces[1]) && log_enabled(log_general, 2))
        log_message(log_general, 2, 0, format_text("Cannot write %s", {format_arg_cstr(swappiness_path)}));
}

void set_cpu_affinity(const str& mask_text) {
    // Bit i stands for CPU i: "6" is binary 110 and selects CPUs 1 and 2.
    uint32_t mask = mask_text.is_integer() ? mask_text.to_unsigned() : 1;
    if (platform().set_thread_affinity(mask))
        post_port_text_to_main(5, format_text("Set process affinity to %d", {format_arg_int64(mask)}));
    else
        post_port_text_to_main(2, format_text("Set process affinity to %d failed", {format_arg_int64(mask)}));
}

int set_realtime_scheduling() { return platform().set_realtime_scheduling(); }

bool enable_core_dumps() { return platform().set_resource_limit(RLIMIT_CORE, ~uint64_t(0)); }

void set_process_limits() {
    // The real operation only raises limits, so larger inherited values survive these calls.
    platform().set_resource_limit(RLIMIT_STACK, 67108864ULL);
    platform().set_resource_limit(RLIMIT_DATA, 34359738368ULL);
    platform().set_resource_limit(RLIMIT_NOFILE, 16384);
}

void syslog_open() { openlog("PBX", LOG_PID, LOG_DAEMON); }

void syslog_pbx_notice(const str& text) {
    // The %s below reads up to a zero byte, so the terminator is appended to a copy and the
    // caller's text stays unchanged.
    str z = text;
    z += zero_byte_str;
    syslog(LOG_NOTICE, "PBX: %s", z.data());
}
