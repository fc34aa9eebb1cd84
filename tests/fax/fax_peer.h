// Shared by the fax tests: the hooks of the fax engine caught in memory, a
// test clock, and text-like page bitmaps.
#pragma once
#include "core/str.h"
#include "fax/fax_hooks.h"
#include <cstdint>
#include <string>
#include <vector>

namespace fax_test {

// What the hooks recorded since the last hooks_in_memory(). The clock in now counts microseconds
// and moves only when a test adds to it.
struct caught {
    std::vector<std::string> lines;      // every log line
    std::vector<std::string> progress;   // "state page pages percent"
    std::string file;                    // the chunks of the written file
    std::vector<std::string> chunk_flags;   // "first", "last", "first last", ""
    uint32_t tenant = 0;
    std::string pages;
    int64_t now = 1000000;
};

// s and t convert by length, not up to a zero byte, so binary packets and PDF text survive both
// ways.
inline std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
inline str t(const std::string& v) { return str(v.data(), int(v.size())); }

// An inline variable is one object for the whole program, shared by the hooks and the tests.
inline caught store;
namespace detail {

inline bool log_enabled(int port, int) { return port >= 0; }
// Extra text is joined behind a newline but stays in the same entry, so count_lines counts such a
// message once.
inline void log(int, int, const str& text, const str& extra) {
    store.lines.push_back(s(text) + (extra.empty() ? "" : "\n" + s(extra)));
}
inline void progress(int, const str& state, const str& page, const str& pages, const str& percent, const str&) {
    store.progress.push_back(s(state) + " " + s(page) + " " + s(pages) + " " + s(percent));
}
// A first chunk starts the file afresh and later ones append. A file written in one piece leaves
// the single flag entry "first last"; a second delivery would add another.
inline void write_chunk(uint32_t tenant, const str& pages, const str&, const str& chunk, bool first, bool last) {
    if (first) store.file.clear();
    store.file += s(chunk);
    store.tenant = tenant;
    store.pages = s(pages);
    store.chunk_flags.push_back(std::string(first ? "first" : "") + (first && last ? " " : "") + (last ? "last" : ""));
}
inline int64_t now() { return store.now; }

}  // namespace detail

// Assigns a fresh store, so references handed out earlier stay valid but see it emptied. The modem
// and session hooks are left as they were.
inline caught& hooks_in_memory() {
    store = caught();
    fax_hooks.log_enabled = detail::log_enabled;
    fax_hooks.log = detail::log;
    fax_hooks.progress = detail::progress;
    fax_hooks.write_chunk = detail::write_chunk;
    fax_hooks.now_usec = detail::now;
    return store;
}

// The same height and seed give the same page. A row is 216 bytes, with 4 white bytes at either
// edge.
inline std::string text_page(int height, unsigned seed) {
    std::string page(size_t(216 * height), '\0');
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x]() {
        x = x * 1103515245u + 12345u;
        return (x >> 16) & 0x7FFF;
    };
    for (int y = 0; y < height; y++) {
        // Of every 36 rows the last 12 stay white, and so do the first 8 rows of the page.
        if ((y / 12) % 3 == 2 || y < 8) continue;   // gaps between text rows
        for (int b = 4; b < 212; b++) {
            if (((b / 2) + y / 36) % 7 == 0) continue;   // gaps between words
            // The last two rows of a 12-row band keep just the bits 0x18, two thin strokes per
            // byte, which gives short and long runs to code.
            page[size_t(y * 216 + b)] = char(next() & 0xFF & ((y % 12) < 10 ? 0xFF : 0x18));
        }
    }
    return page;
}

inline int count_lines(const caught& c, const std::string& part) {
    int n = 0;
    for (const std::string& line : c.lines)
        if (line.find(part) != std::string::npos) n++;
    return n;
}

inline bool has_line(const caught& c, const std::string& part) { return count_lines(c, part) > 0; }

}  // namespace fax_test
