#include "rest/rest_statistics.h"
#include "core/str.h"
#include "web/request_statistics.h"

namespace {

path_counter& rest_path_counters() {
    static path_counter counter("Top %d REST out of %d requests");
    return counter;
}

}  // namespace

void rest_count_request(const str& path) { rest_path_counters().count(path); }

std::vector<str> rest_count_top_lines() { return rest_path_counters().top_lines(); }

void rest_counts_clear() { rest_path_counters().clear(); }
