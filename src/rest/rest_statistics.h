// The counts of REST requests per path as the dispatcher received it, with the
// report of the ten most requested ("Top %d REST out of %d requests") every
// 10000 requests or when 1000 distinct paths pile up.
#pragma once
#include <vector>

class str;

void rest_count_request(const str& path);
// The lines the counts so far would give, for tests.
std::vector<str> rest_count_top_lines();
void rest_counts_clear();
