/*
 * Keeps a running tally of requested paths in one shared counter and turns it into a short
 * ranking. Counting a request can itself set off the report, so no timer is involved: the lines
 * are built, logged if the level is on, and the tally starts again from nothing. A separate check
 * sorts paths by fixed names, prefixes and endings.
 */
#include "web/request_statistics.h"
#include "core/format.h"
#include "core/log.h"
#include <algorithm>

namespace {

constexpr int report_every = 10000;
constexpr size_t path_limit = 1000;
constexpr size_t top_count = 10;

// Built on first use, so a count made during program start already finds it ready.
path_counter& http_uris() {
    static path_counter counter("Top %d HTTP URI out of %d requests");
    return counter;
}

}  // namespace

std::vector<str> path_counter::top_lines() const {
    // The selection keeps the order of joining, so the smallest that joined
    // first is the one dropped among equals.
    std::vector<std::pair<str, int>> top;
    for (const auto& [path, count] : counts) {
        if (top.size() >= top_count) {
            int smallest = top.front().second;
            for (const auto& e : top) smallest = std::min(smallest, e.second);
            // With ten entries held, a path must beat the smallest count: if that is 5, another 5
            // is skipped, while a 6 enters as the eleventh and one entry is then dropped.
            if (count <= smallest) continue;
        }
        top.emplace_back(path, count);
        if (top.size() > top_count) {
            size_t drop = 0;
            for (size_t i = 1; i < top.size(); i++)
                if (top[i].second < top[drop].second) drop = i;
            top.erase(top.begin() + long(drop));
        }
    }
    // Highest count first; equal counts in reverse path order.
    std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : b.first < a.first;
    });
    std::vector<str> lines;
    for (const auto& [path, count] : top)
        lines.push_back(format_text("%d: %s", {format_arg_int(count), format_arg_str(path)}));
    return lines;
}

void path_counter::count(const str& path) {
    counts[path]++;
    requests++;
    if (requests % report_every != 0 && counts.size() < path_limit) return;
    if (log_enabled(log_webserver, 3)) {
        std::vector<str> lines = top_lines();
        str detail;
        for (const str& line : lines) {
            if (!detail.empty()) detail += "\n";
            detail += line;
        }
        log_message(log_webserver, 3, 0,
                    format_text(title, {format_arg_int(int(lines.size())), format_arg_int(requests)}), detail);
    }
    // Cleared even when the log level is off; otherwise the map would grow past the path limit.
    clear();
}

void path_counter::clear() {
    counts.clear();
    requests = 0;
}

std::vector<str> http_uri_top_lines() { return http_uris().top_lines(); }

void count_http_uri(const str& path) { http_uris().count(path); }

void http_uri_statistics_clear() { http_uris().clear(); }

bool may_be_provisioning_path(const str& path) {
    // Tested before the endings, so "prov/a.js" passes while "a.js" does not.
    if (path.starts_with("prov/")) return true;
    for (const char* name : {"", "welcome.htm", "rawlogin.htm", "makecall.htm", "favicon.ico", "dict.json", "websocket"})
        if (path == name) return false;
    for (const char* prefix : {"dom_", "reg_", "usr_", "rest/", "img/", "css/", "js/", "fonts/", "assets/"})
        if (path.starts_with(prefix)) return false;
    return !(path.ends_with(".js") || path.ends_with(".css") || path.ends_with(".js.map"));
}
