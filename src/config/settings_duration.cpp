/*
 * Turns a duration text into seconds by reading its last character as a unit; keep_period_valid
 * then accepts any result above zero.
 */
#include "config/settings_duration.h"
#include "core/str.h"
#include <cstdint>

namespace {

const str duration_trim(" \t\r\n");

int64_t unit_multiplier(int last) {
    switch (last) {
    case 's': return 1;
    case 'm': return 60;
    case 'h': return 3600;
    case 'd': return 86400;
    case 'w': return 604800;
    default: return 0;
    }
}

}  // namespace

int64_t duration_seconds(const str& text) {
    str t = text.trim(duration_trim);
    if (t.empty()) return 0;
    int64_t multiplier = unit_multiplier(t.at(t.length() - 1));
    if (multiplier == 0) return t.to_long();
    int64_t n = t.left(t.length() - 1).trim(duration_trim).to_long();
    // The limit is divided instead of multiplying n first, since the product itself could
    // overflow: for "w" the test is n > INT64_MAX / 604800.
    if (n > INT64_MAX / multiplier) return INT64_MAX;
    if (n < INT64_MIN / multiplier) return INT64_MIN;
    return n * multiplier;
}

bool keep_period_valid(const str& text) { return duration_seconds(text) > 0; }
