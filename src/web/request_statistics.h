// How often each path is asked for (the ten most requested go to the log
// every 10000 requests, or at once when 1000 distinct paths pile up), and
// which paths a phone's provisioning request may have.
#pragma once
#include "core/str.h"
#include <map>
#include <utility>
#include <vector>

// The counts of one kind of request (web pages, REST paths) since the last
// report, and the report itself: "%d: %s" per path in the ten highest counts,
// logged (WEBSERVER, level 3, system log) under the title format, filled with
// the number of lines and the requests counted.
class path_counter {
public:
    explicit path_counter(const char* title_format) : title(title_format) {}
    void count(const str& path);
    // The lines the counts so far would give, highest count first; of equal
    // counts the greater path first.
    std::vector<str> top_lines() const;
    void clear();

private:
    const char* title;
    std::map<str, int> counts;
    int requests = 0;
};

void count_http_uri(const str& path);
// The lines of the report the counts so far would give ("%d: %s", highest
// count first), for tests.
std::vector<str> http_uri_top_lines();
void http_uri_statistics_clear();
bool may_be_provisioning_path(const str& path);
