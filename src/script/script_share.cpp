/*
 * Meters script time per tenant with buckets that are refilled on demand: no timer runs, and
 * admitting, taking or asking what is left first credits the time earned since the bucket's stamp.
 * A run is admitted, limited by what is left, and then charged with take, or closed with run_out
 * when it was cut. Tenant ids of zero or less pass without a bucket. Callers supply the time, so
 * all of it must come from the same monotonic clock.
 */
#include "script/script_share.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include <algorithm>
#include <map>

namespace {

struct bucket {
    int64_t left_us = script_share_burst_us;
    int64_t stamp_us = 0;
    int64_t paused_until_us = 0;
};

std::map<int, bucket>& buckets() {
    static std::map<int, bucket> m;
    return m;
}

// Finds or makes the tenant's bucket and credits it up to now. A new one starts full and stamped
// with the present time, so it earns nothing for the time before it existed.
bucket& filled(int tenant, int64_t now_us) {
    auto [it, made] = buckets().try_emplace(tenant);
    bucket& b = it->second;
    if (made) b.stamp_us = now_us;
    int64_t elapsed = now_us - b.stamp_us;
    if (elapsed <= 0) return b;
    // An hour fills any bucket; the product stays far from overflowing.
    if (elapsed > 3600LL * 1000000) {
        b.left_us = script_share_burst_us;
        b.stamp_us = now_us;
        return b;
    }
    // The stamp moves only by the time the whole microseconds earned stand
    // for: entries a few microseconds apart must not each lose their fraction.
    int64_t earned = elapsed * script_share_rate_us / 1000000;
    // After 7 us one microsecond is earned and the stamp moves by 5, leaving 2 to count next time;
    // after 4 us nothing is earned and the stamp stays.
    b.left_us = std::min(script_share_burst_us, b.left_us + earned);
    b.stamp_us += earned * 1000000 / script_share_rate_us;
    return b;
}

void start_pause(int tenant, bucket& b, int64_t now_us) {
    b.paused_until_us = now_us + script_share_pause_us;
    LOG_AT_WITH_DOMAIN(log_script, 2, tenant,
                       format_text("Scripts of tenant %s used up their share of script time: refused for %d s",
                                   {format_arg_str(domain_name(tenant)),
                                    format_arg_int(int(script_share_pause_us / 1000000))}));
}

}  // namespace

bool script_share_admit(int tenant, int64_t now_us) {
    if (tenant <= 0) return true;
    bucket& b = filled(tenant, now_us);
    if (now_us < b.paused_until_us) return false;
    // The refill pays off a debt first. One too large for the pause brings another pause: a bucket
    // 3 s below zero has earned 2 s after 10 s and is still dry.
    if (b.left_us > 0) return true;
    start_pause(tenant, b, now_us);
    return false;
}

int64_t script_share_left(int tenant, int64_t now_us) {
    if (tenant <= 0) return script_share_burst_us;
    bucket& b = filled(tenant, now_us);
    return now_us < b.paused_until_us ? 0 : std::max<int64_t>(b.left_us, 0);
}

void script_share_take(int tenant, int64_t used_us, int64_t now_us) {
    if (tenant <= 0 || used_us <= 0) return;
    bucket& b = filled(tenant, now_us);
    // Remembered before the charge, so that only the take that crosses zero starts a pause; a
    // bucket that was dry already gets its next one from admit.
    bool dry = b.left_us <= 0;
    b.left_us -= used_us;
    if (!dry && b.left_us <= 0 && now_us >= b.paused_until_us) start_pause(tenant, b, now_us);
}

void script_share_run_out(int tenant, int64_t now_us) {
    if (tenant <= 0) return;
    bucket& b = filled(tenant, now_us);
    // Drops time that is left but keeps a debt: 5000 becomes 0, while -5000 stays.
    b.left_us = std::min<int64_t>(b.left_us, 0);
    if (now_us >= b.paused_until_us) start_pause(tenant, b, now_us);
}

bool script_share_paused(int tenant, int64_t now_us) {
    if (tenant <= 0) return false;
    // Looks the bucket up without making or refilling it, so asking about a tenant changes
    // nothing.
    auto it = buckets().find(tenant);
    return it != buckets().end() && now_us < it->second.paused_until_us;
}

void script_share_forget(int tenant) { buckets().erase(tenant); }

void script_shares_clear() { buckets().clear(); }
