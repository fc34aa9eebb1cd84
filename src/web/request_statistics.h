// How often each path is asked for (the ten most requested go to the log
// every 10000 requests, or at once when 1000 distinct paths pile up), and
// which paths a phone's provisioning request may have.
#pragma once
#include <map>
#include <utility>
#include <vector>

class str;

void count_http_uri(const str& path);
// The lines of the report the counts so far would give ("%d: %s", highest
// count first), for tests.
std::vector<str> http_uri_top_lines();
void http_uri_statistics_clear();
bool may_be_provisioning_path(const str& path);
