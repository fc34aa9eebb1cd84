#include "core/log.h"
#include "core/str.h"
#include <unistd.h>

// First version: records go to standard error while the system has no log
// settings yet. The logging core replaces the body, keeping these entry points.
namespace {
int thresholds[log_category_count] = {};
}

bool log_enabled(int category, int level) {
    if (category < 0 || category >= log_category_count) return false;
    return category == log_packets || thresholds[category] >= level;
}

bool log_enabled_for_domain(int, int, int) { return false; }

void log_message(int, int level, int, const str& text, const str& attachment) {
    str line;
    line += '[';
    line += char('0' + (level >= 0 && level <= 9 ? level : 9));
    line += "] ";
    line += text;
    line += '\n';
    if (!attachment.empty()) {
        line += attachment;
        line += '\n';
    }
    ssize_t r = ::write(2, line.data(), size_t(line.length()));
    (void)r;
}

void log_message_for_domain(int, int, int, const str&, const str&) {}

int log_level(int category) {
    return category >= 0 && category < log_category_count ? thresholds[category] : 0;
}

int log_level_for_domain(int category, int) { return log_level(category); }
