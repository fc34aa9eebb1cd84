#include "app/resource_usage.h"
#include "core/clock.h"
#include "core/str.h"
#include <map>

namespace {
std::map<str, int64_t> totals;
}

void resource_usage_count(const char* name) { totals[str(name)]++; }

void resource_usage_count_at(const char* name, usec_time) { totals[str(name)]++; }

void resource_usage_set_calls(int, int) {}

void resource_usage_set_domain_calls(int, int, int) {}

int64_t resource_usage_total(const char* name) {
    auto it = totals.find(str(name));
    return it == totals.end() ? 0 : it->second;
}

void resource_usage_clear() { totals.clear(); }
