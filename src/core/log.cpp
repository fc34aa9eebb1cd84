#include "core/log.h"
#include "core/callback.h"
#include "core/escape.h"
#include "core/file.h"
#include "core/str.h"
#include "core/syslog_client.h"
#include "core/timer.h"
#include <atomic>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <utility>
#include <vector>
#include <unistd.h>

namespace {

// Facility state. Only the control thread reaches it: every log site passes
// log_enabled or log_enabled_for_domain first, and those refuse other threads.
struct log_state {
    log_buffer system;
    std::map<int, log_buffer> tenants;
    str file_pattern;             // empty: no log file
    bool echo_stderr = false;
    int keep_days = 3;
    int file_fd = -1;
    str file_name;                // name the file was last opened under
    syslog_client syslog;
    usec_time (*time_source)() = nullptr;
};
log_state g;

// The control thread's identity as a token: log_start draws a fresh one and
// gives it to the calling thread, log_end withdraws it. One relaxed load and
// one compare answer "started, and on the control thread".
std::atomic<uint32_t> control_token{0};
std::atomic<uint32_t> token_source{0};
thread_local uint32_t thread_token = 0;

inline bool on_control_thread() {
    uint32_t t = control_token.load(std::memory_order_relaxed);
    return t != 0 && t == thread_token;
}

inline bool valid_category(int category) { return unsigned(category) < unsigned(log_category_count); }

usec_time wall_now() { return g.time_source ? g.time_source() : usec_time::now(); }

// ---- line layout: digits written directly, as every system record passes here ----

void append_decimal(str& out, int64_t v) {
    char buf[24];
    int n = 0;
    uint64_t u = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    do { buf[n++] = char('0' + u % 10); u /= 10; } while (u);
    if (v < 0) buf[n++] = '-';
    char* w = out.writable(n);
    for (int i = 0; i < n; i++) w[i] = buf[n - 1 - i];
}

void put2(char* w, int v) { w[0] = char('0' + (v / 10) % 10); w[1] = char('0' + v % 10); }

void put4(char* w, int v) {
    w[0] = char('0' + (v / 1000) % 10); w[1] = char('0' + (v / 100) % 10);
    w[2] = char('0' + (v / 10) % 10); w[3] = char('0' + v % 10);
}

void local_fields(uint64_t seconds, tm& out) {
    time_t t = time_t(seconds);
    if (!localtime_r(&t, &out)) memset(&out, 0, sizeof out);
}

// YYYY-MM-DD, the stand-in for "$" in daily file names.
str date_text(const tm& lt) {
    char b[10];
    put4(b, lt.tm_year + 1900); b[4] = '-'; put2(b + 5, lt.tm_mon + 1); b[7] = '-'; put2(b + 8, lt.tm_mday);
    return str(b, 10);
}

str format_line(const log_record& r, const tm& lt) {
    str line;
    line.reserve(24 + r.text.length() + (r.attachment.empty() ? 0 : 1 + r.attachment.length()));
    line += '[';
    append_decimal(line, r.level);
    char* w = line.writable(18);
    w[0] = ']'; w[1] = ' ';
    put4(w + 2, lt.tm_year + 1900); put2(w + 6, lt.tm_mon + 1); put2(w + 8, lt.tm_mday);
    put2(w + 10, lt.tm_hour); put2(w + 12, lt.tm_min); put2(w + 14, lt.tm_sec);
    w[16] = ':'; w[17] = ' ';
    line += r.text;
    if (!r.attachment.empty()) {
        line += '\n';
        line += r.attachment;
    }
    return line;
}

// ---- masking of secrets ----

const char mask_text[] = "********";

inline unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c | 0x20 : c; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// `word` is lower case.
bool matches_nocase(const char* p, int n, int at, const char* word) {
    for (int k = 0; word[k]; k++) {
        if (at + k >= n || lower(static_cast<unsigned char>(p[at + k])) != static_cast<unsigned char>(word[k]))
            return false;
    }
    return true;
}

int line_end(const char* p, int n, int from) {
    while (from < n && p[from] != '\r' && p[from] != '\n') from++;
    return from;
}

struct span { int start = -1, end = -1; };

// The value that follows a secret's key at p[key_start, key_end): a header value
// (to the end of the line and its continuation lines), a quoted value (inside
// the quotes), a parameter value (to a blank or "&") or XML element content.
span secret_value(const char* p, int n, int key_start, int key_end) {
    span v;
    int j = key_end;
    bool quoted_key = false;
    if (j < n && (p[j] == '"' || p[j] == '\'')) { quoted_key = true; j++; }
    while (j < n && is_blank(p[j])) j++;
    if (j >= n) return v;
    char sep = p[j];
    if (sep == '>') {
        if (quoted_key || key_start == 0 || p[key_start - 1] != '<') return v;
        int k = j + 1;
        while (k < n && p[k] != '<') k++;
        v.start = j + 1; v.end = k;
        return v;
    }
    if (sep != ':' && sep != '=') return v;
    j++;
    while (j < n && is_blank(p[j])) j++;
    if (j < n && (p[j] == '"' || p[j] == '\'')) {
        char q = p[j];
        int k = j + 1;
        while (k < n && p[k] != q && p[k] != '\r' && p[k] != '\n') k += (q == '"' && p[k] == '\\' && k + 1 < n) ? 2 : 1;
        v.start = j + 1; v.end = k;
        return v;
    }
    int k = j;
    if (sep == ':' && !quoted_key) {
        for (;;) {
            k = line_end(p, n, k);
            int m = k;
            if (m < n && p[m] == '\r') m++;
            if (m < n && p[m] == '\n') m++;
            if (m > k && m < n && is_blank(p[m])) { k = m; continue; }
            break;
        }
    } else if (quoted_key) {
        while (k < n && !is_space(p[k]) && p[k] != ',' && p[k] != '}' && p[k] != ']') k++;
    } else {
        while (k < n && !is_space(p[k]) && p[k] != '&') k++;
    }
    v.start = j; v.end = k;
    return v;
}

// The secret starting at position i, if any; `resume` is where scanning goes on.
span secret_at(const char* p, int n, int i, int& resume) {
    span none;
    resume = i + 1;
    unsigned char c = lower(static_cast<unsigned char>(p[i]));
    if (c == 'a') {
        if (matches_nocase(p, n, i, "a=crypto:")) {
            int value = i + 9;
            int end = line_end(p, n, value);
            for (int k = value; k + 7 <= end; k++) {
                if (lower(static_cast<unsigned char>(p[k])) == 'i' && matches_nocase(p, n, k, "inline:")) {
                    value = k + 7;
                    break;
                }
            }
            resume = end;
            span v;
            v.start = value; v.end = end;
            return v;
        }
        if (!matches_nocase(p, n, i, "authorization")) return none;
        int key_end = i + 13;
        if (key_end < n && is_word_char(p[key_end])) return none;
        int key_start = i;
        while (key_start > 0 && is_word_char(p[key_start - 1])) key_start--;
        resume = key_end;
        return secret_value(p, n, key_start, key_end);
    }
    if (c == 's') {
        // The "session" cookie (Cookie and Set-Cookie headers, URLs) and a
        // JSON member of that name: the key of a signed-in web session.
        if (!matches_nocase(p, n, i, "session")) return none;
        int key_end = i + 7;
        if ((key_end < n && is_word_char(p[key_end])) || (i > 0 && is_word_char(p[i - 1]))) return none;
        resume = key_end;
        if (key_end < n && p[key_end] == '"') return secret_value(p, n, i, key_end);
        if (key_end >= n || p[key_end] != '=') return none;
        span v;
        int k = key_end + 1;
        while (k < n && !is_space(p[k]) && p[k] != ';' && p[k] != '&' && p[k] != ',') k++;
        v.start = key_end + 1;
        v.end = k;
        return v;
    }
    if (c == 'p') {
        if (!matches_nocase(p, n, i, "passw")) return none;
        int key_end = i + 5;
        while (key_end < n && is_word_char(p[key_end])) key_end++;
        int key_start = i;
        while (key_start > 0 && is_word_char(p[key_start - 1])) key_start--;
        resume = key_end;
        return secret_value(p, n, key_start, key_end);
    }
    return none;
}

// Every secret begins with "aut", "a=c", "pas" or "ses" in any letter case.
// Blocks of 16 positions are tested at once (vector extensions: SSE2 or NEON);
// only those three-byte starts get the full look.
typedef unsigned char bytes16 __attribute__((vector_size(16)));

inline bool starts_candidate(const char* p, int i) {
    unsigned char x = static_cast<unsigned char>(p[i]) | 0x20;
    unsigned char y = static_cast<unsigned char>(p[i + 1]) | 0x20;
    unsigned char z = static_cast<unsigned char>(p[i + 2]) | 0x20;
    return (x == 'a' && ((y == 'u' && z == 't') || (y == '=' && z == 'c'))) || (x == 'p' && y == 'a' && z == 's') ||
           (x == 's' && y == 'e' && z == 's');
}

int next_candidate(const char* p, int n, int from) {
    int i = from;
    for (; i + 18 <= n; i += 16) {
        bytes16 x, y, z;
        memcpy(&x, p + i, 16);
        memcpy(&y, p + i + 1, 16);
        memcpy(&z, p + i + 2, 16);
        x |= 0x20;
        y |= 0x20;
        z |= 0x20;
        auto hit = ((x == 'a') & (((y == 'u') & (z == 't')) | ((y == '=') & (z == 'c')))) |
                   ((x == 'p') & (y == 'a') & (z == 's')) | ((x == 's') & (y == 'e') & (z == 's'));
        uint64_t lo, hi;
        memcpy(&lo, &hit, 8);
        memcpy(&hi, reinterpret_cast<const char*>(&hit) + 8, 8);
        if (lo) return i + __builtin_ctzll(lo) / 8;
        if (hi) return i + 8 + __builtin_ctzll(hi) / 8;
    }
    for (; i + 3 <= n; i++) {
        if (starts_candidate(p, i)) return i;
    }
    return -1;
}

// Copies only when a secret is found.
str mask_secrets(const str& text) {
    const char* p = text.data();
    int n = text.length();
    str out;
    int copied = 0;
    bool masked = false;
    for (int i = next_candidate(p, n, 0); i >= 0; i = next_candidate(p, n, i)) {
        int resume;
        span v = secret_at(p, n, i, resume);
        if (v.start < 0 || v.end <= v.start) { i = resume; continue; }
        if (!masked) { out.reserve(n + 8); masked = true; }
        out.append(p + copied, v.start - copied);
        out.append(mask_text, 8);
        copied = v.end;
        i = v.end > resume ? v.end : resume;
    }
    if (!masked) return text;
    out.append(p + copied, n - copied);
    return out;
}

// ---- recording ----

bool is_system(const log_buffer& b) { return &b == &g.system; }

void write_all(int fd, const str& s) {
    const char* p = s.data();
    int left = s.length();
    while (left > 0) {
        ssize_t w = ::write(fd, p, size_t(left));
        if (w <= 0) return;   // write errors of a log sink are ignored
        p += w;
        left -= int(w);
    }
}

bool valid_date_text(const char* d) {
    for (int i = 0; i < 10; i++) {
        bool dash = i == 4 || i == 7;
        if (dash ? d[i] != '-' : (d[i] < '0' || d[i] > '9')) return false;
    }
    return true;
}

// Removes every daily file of the pattern whose date lies on or before the keep
// boundary. The boundary is taken an hour after the record's time less the kept
// days, which keeps a day whose length changed with daylight saving; today's
// file is never removed.
void remove_old_files(const str& pattern, int dollar, uint64_t record_seconds) {
    int64_t boundary = int64_t(record_seconds) - int64_t(g.keep_days) * 86400 + 3600;
    if (boundary < 0) return;
    tm lt;
    local_fields(uint64_t(boundary), lt);
    str cutoff = date_text(lt);
    local_fields(record_seconds, lt);
    str today = date_text(lt);

    str before = pattern.left(dollar);
    str after = pattern.substr(dollar + 1);
    int slash = -1;
    for (int i = before.length() - 1; i >= 0; i--) {
        if (before.data()[i] == '/') { slash = i; break; }
    }
    str dir = slash >= 0 ? before.left(slash + 1) : str();
    str prefix = before.substr(slash + 1);
    // A "$" inside a directory name: the entries to match are those directories.
    str entry_rest = after;
    for (int i = 0; i < after.length(); i++) {
        if (after.data()[i] == '/') { entry_rest = after.left(i); break; }
    }

    std::vector<dir_entry> entries;
    list_directory(entries, dir.empty() ? str(".") : dir);
    const int want = prefix.length() + 10 + entry_rest.length();
    for (const dir_entry& e : entries) {
        const str& name = e.name;
        if (name.length() != want || !name.starts_with(prefix)) continue;
        if (!name.substr(prefix.length() + 10).equals(entry_rest)) continue;
        const char* date = name.data() + prefix.length();
        if (!valid_date_text(date)) continue;
        str day(date, 10);
        if (day > cutoff || day >= today) continue;
        str path = before;
        path += day;
        path += after;
        remove_file(path, true);
    }
}

void file_and_syslog_sink(const log_record& r, const tm& lt, const str& line) {
    const str& pattern = g.file_pattern;
    int dollar = -1;
    for (int i = 0; i < pattern.length(); i++) {
        if (pattern.data()[i] == '$') { dollar = i; break; }
    }
    str name = pattern;
    if (dollar >= 0) {
        name = pattern.left(dollar);
        name += date_text(lt);
        name += pattern.substr(dollar + 1);
    }
    if (name != g.file_name) {
        // A new day or a changed setting. Clearing old files also on the first
        // open after start-up keeps a server that restarts often from piling
        // them up.
        if (g.file_fd >= 0) ::close(g.file_fd);
        g.file_fd = -1;
        g.file_name.clear();
        if (dollar >= 0 && g.keep_days > 0) remove_old_files(pattern, dollar, r.time.seconds());
    }
    if (!name.empty() && g.file_fd < 0) {
        g.file_name = name;   // also when the open fails: it is tried again with the next record
        g.file_fd = open_file_create(name, O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (g.file_fd >= 0) {
        str out = line;
        out += '\n';
        write_all(g.file_fd, out);
    }
    g.syslog.send(r.tenant, r.level, r.text, r.attachment, lt);
}

void system_sinks(const log_record& r) {
    bool file_or_syslog = !g.file_pattern.empty() || g.syslog.enabled();
    if (!g.echo_stderr && !file_or_syslog) return;
    tm lt;
    local_fields(r.time.seconds(), lt);
    str line = format_line(r, lt);
    if (g.echo_stderr) {
        str out = line;
        out += '\n';
        write_all(2, out);
    }
    // File access logs its own failures; those records must not come back here
    // while this record is half-way through the sink.
    static bool in_file_sink = false;
    if (file_or_syslog && !in_file_sink) {
        in_file_sink = true;
        // Those records may also push this one out of the list.
        log_record own = r;
        file_and_syslog_sink(own, lt, line);
        in_file_sink = false;
    }
}

void append_record(log_buffer& b, log_record&& r) {
    if (b.length_limit == 0) {
        b.records.clear();
        if (is_system(b)) system_sinks(r);
        return;
    }
    b.records.push_back(std::move(r));
    if (b.length_limit > 0) {
        while (int64_t(b.records.size()) > b.length_limit) b.records.pop_front();
    }
    // The newest record survives any limit of one or more.
    if (is_system(b)) system_sinks(b.records.back());
}

log_record repeat_record(const log_buffer& b) {
    log_record r;
    r.level = b.last_level;
    r.category = b.last_category;
    r.tenant = b.last_tenant;
    r.text = "Last message repeated ";
    append_decimal(r.text, int64_t(b.repeat_count) + 1);
    r.text += " times";
    return r;
}

void fold_run_ended();

void record(log_buffer& b, log_record&& r) {
    if (b.stopped) return;
    r.time = wall_now();
    if (!b.stop_time.is_zero() && r.time > b.stop_time) {
        // The period is over: what was pending is still told, this record is not.
        b.stop_time.zero_u();
        if (b.repeat_count > 0) {
            log_record rep = repeat_record(b);
            rep.time = r.time;
            b.repeat_count = 0;
            fold_run_ended();
            append_record(b, std::move(rep));
        }
        b.stopped = true;
        return;
    }
    append_record(b, std::move(r));
}

// A record's text is one line of printable text whatever bytes of a peer it
// carries: a line feed could forge another line, a terminal's escape rewrite
// the screen of whoever reads the log. A line feed that ends the text (a few
// of the system's own texts end so) stays: nothing follows it. The shown text
// is cut to log_text_bytes, before the summary of a limited line, so that no
// one message makes a line of any length. The attachment (a packet, a body)
// is shown below the line as it came.
str line_text(const str& text, const str& summary) {
    bool line_feed = text.ends_with("\n");
    if (!line_feed && summary.empty()) return printable_line_within(text, log_text_bytes);
    str body = line_feed ? text.left(text.length() - 1) : text;
    if (line_feed && summary.empty() && body.length() < log_text_bytes && is_printable_line(body)) return text;
    str after = printable_line_within(summary, log_text_bytes / 4);   // it names a source
    str shown = printable_line_within(body, log_text_bytes - int(line_feed) - after.length());
    shown += after;
    if (line_feed) shown += '\n';
    return shown;
}

void fold_run_began(log_buffer& b);

// Whether the folding of a message applies: folded, the record would carry
// the time of the next other line rather than its own. A limited line keeps
// its record, its budget bounds it already.
enum fold_mode { fold_repeats, keep_apart };

void fold_and_record(log_buffer& b, int category, int level, int domain_id, const str& raw_text,
                     const str& raw_attachment, fold_mode mode = fold_repeats, const str& summary = empty_str) {
    log_record r;
    r.level = level;
    r.category = category;
    r.tenant = domain_id;
    r.text = line_text(mask_secrets(raw_text), summary);
    r.attachment = mask_secrets(raw_attachment);
    if (mode == fold_repeats && !r.text.empty() && r.text == b.last_text && r.attachment == b.last_attachment &&
        domain_id == b.last_tenant && category == b.last_category && level == b.last_level) {
        if (b.repeat_count++ == 0) fold_run_began(b);
        return;
    }
    if (b.repeat_count > 0) {
        // A log whose period is over writes the count as its last record,
        // and ends the run itself.
        record(b, repeat_record(b));
        if (b.repeat_count > 0) {
            b.repeat_count = 0;
            fold_run_ended();
        }
    }
    if (r.text.empty()) return;
    b.last_text = r.text;
    b.last_attachment = r.attachment;
    b.last_tenant = domain_id;
    b.last_category = category;
    b.last_level = level;
    record(b, std::move(r));
}

// ---- the counts of repeats that no other line has written yet ----

constexpr int64_t fold_interval_us = int64_t(log_fold_seconds) * 1000000;

struct fold_state {
    timer flush_timer;
    usec_time due;            // scheduler clock: when the timer is due
    int pending = 0;          // logs with a count not written yet
};
fold_state& folds() {
    static fold_state state;
    return state;
}

bool fold_over(const log_buffer& b, usec_time now) {
    // A clock that went back ends the run too, rather than stretching it.
    return now < b.repeat_start || usec_time::diff_us(now, b.repeat_start) >= fold_interval_us;
}

// The run's count goes out, and the run ends with it: the message's next
// occurrence is written in full (a count after it would otherwise claim the
// written one again).
void flush_fold(log_buffer& b, usec_time now) {
    if (b.repeat_count <= 0 || !fold_over(b, now)) return;
    record(b, repeat_record(b));
    b.repeat_count = 0;
    b.last_text.clear();
    b.last_attachment.clear();
}

// The earliest first repeat of a pending count, and how many logs have one.
int pending_folds(usec_time& first) {
    int pending = 0;
    auto consider = [&](const log_buffer& b) {
        if (b.repeat_count <= 0) return;
        if (!pending || b.repeat_start < first) first = b.repeat_start;
        pending++;
    };
    consider(g.system);
    for (const auto& [id, b] : g.tenants) consider(b);
    return pending;
}

void fold_timer_fired();

void arm_fold_timer(int64_t delay) {
    fold_state& f = folds();
    usec_time now = scheduler_now();
    if (delay < 1000) delay = 1000;
    f.due = usec_time(now.v + uint64_t(delay));
    f.flush_timer.start(control_timer_queue, delay, callback_argument(&fold_timer_fired));
}

// An armed timer is due for a run that began earlier, so no later than this
// one's end: the logs are looked through only when it fires.
void fold_run_began(log_buffer& b) {
    b.repeat_start = scheduler_now();
    folds().pending++;
    if (!folds().flush_timer.is_armed()) arm_fold_timer(fold_interval_us);
}

// A count went out: the timer goes with the last one. (A count cleared
// elsewhere leaves the timer armed; it finds nothing and stops.)
void fold_run_ended() {
    fold_state& f = folds();
    if (--f.pending > 0) return;
    f.pending = 0;
    f.flush_timer.cancel();
}

// As the sweep of the limited lines: the time the timer was due, should the
// queue run it while the clock still reads earlier.
void fold_timer_fired() {
    if (!on_control_thread()) return;
    fold_state& f = folds();
    usec_time now = scheduler_now();
    if (f.due > now) now = f.due;
    flush_fold(g.system, now);
    for (auto& [id, b] : g.tenants) flush_fold(b, now);
    usec_time first, clock = scheduler_now();
    f.pending = pending_folds(first);
    if (f.pending == 0) return;
    arm_fold_timer(fold_interval_us - (clock < first ? 0 : usec_time::diff_us(clock, first)));
}

int threshold_from_text(const str& text) {
    if (text.is_integer()) return text.to_int();
    if (text.equals_nocase("true")) return 5;
    return 0;
}

void set_duration(log_buffer& b, const str& text) {
    if (text.empty() || text == "never") {
        b.stop_time.zero_u();
        b.stopped = false;
        return;
    }
    b.stopped = false;
    usec_time stop = wall_now();
    stop.v += uint64_t(int64_t(text.to_int()) * 1000000);
    b.stop_time = stop.is_zero() ? usec_time(1) : stop;
}

log_buffer* find_tenant(int domain_id) {
    if (g.tenants.empty()) return nullptr;
    auto it = g.tenants.find(domain_id);
    return it == g.tenants.end() ? nullptr : &it->second;
}

struct category_setting { const char* name; const char* setting; };
const category_setting category_table[log_category_count] = {
    {"GENERAL", "log_event_general"}, {"SIP", "log_event_sip"},         {"MEDIA", "log_event_media"},
    {"APP", "log_event_app"},         {"EMAIL", "log_event_email"},     {"WEBSERVER", "log_event_webserver"},
    {"REGISTER", "log_event_register"}, {"SNMP", "log_event_snmp"},     {"TRUNK", "log_event_trunk"},
    {"SOAP", "log_event_soap"},       {"PROV", "log_event_tftp"},       {"WEBCLIENT", "log_event_webclient"},
    {"PSTN", "log_event_pstn"},       {"TLS", "log_event_tls"},         {"LDAP", "log_event_ldap"},
    {"PACKETS", ""},                  {"CONFIG", "log_event_config"},   {"ACME", "log_event_acme"},
    {"DNS", "log_event_dns"},         {"BILL", "log_event_billing"},    {"SCRIPT", "log_event_script"},
    {"CSTA", "log_event_csta"},       {"CRM", "log_event_crm"},         {"", "log_event_rps"},
    {"", "log_event_mongodb"},
};

// Keys of a tenant's log settings and the categories they set.
struct domain_key { const char* key; int category; };
const domain_key domain_keys[] = {
    {"general", log_general}, {"sip", log_sip},         {"media", log_media},         {"app", log_app},
    {"email", log_email},     {"webserver", log_webserver}, {"webclient", log_webclient},
    {"register", log_register}, {"snmp", log_snmp},     {"ldap", log_ldap},           {"config", log_config},
    {"trunk", log_trunk},     {"soap", log_soap},       {"tftp", log_prov},           {"pstn", log_pstn},
    {"tls", log_tls},
};

// The most records a tenant's own log keeps.
constexpr int domain_length_cap = 500;

}  // namespace

// ---- log statements ----

bool log_enabled(int category, int level) {
    if (!on_control_thread() || !valid_category(category)) return false;
    const log_buffer& b = g.system;
    if (b.stopped) return false;
    return category == log_packets || b.thresholds[category] >= level;
}

bool log_enabled_for_domain(int category, int level, int domain_id) {
    if (!on_control_thread() || !valid_category(category)) return false;
    const log_buffer* b = find_tenant(domain_id);
    if (!b || b->stopped) return false;
    return category == log_packets || b->thresholds[category] >= level;
}

void log_message(int category, int level, int domain_id, const str& text, const str& attachment) {
    fold_and_record(g.system, category, level, domain_id, text, attachment);
}

void log_message_for_domain(int category, int level, int domain_id, const str& text, const str& attachment) {
    if (domain_id <= 0) return;
    fold_and_record(g.tenants[domain_id], category, level, domain_id, text, attachment);
}

int log_level(int category) { return valid_category(category) ? g.system.thresholds[category] : 0; }

void log_limited_record(int sinks, int category, int level, int domain_id, const str& text,
                        const str& attachment, const str& summary) {
    if (sinks & log_limit_system)
        fold_and_record(g.system, category, level, domain_id, text, attachment, keep_apart, summary);
    if ((sinks & log_limit_tenant) && domain_id > 0)
        fold_and_record(g.tenants[domain_id], category, level, domain_id, text, attachment, keep_apart, summary);
}

str log_quote(const str& peer_text) { return quote_within(peer_text, log_quote_bytes); }

int log_level_for_domain(int category, int domain_id) {
    if (!valid_category(category)) return 0;
    int level = g.system.thresholds[category];
    if (const log_buffer* b = find_tenant(domain_id)) {
        if (b->thresholds[category] > level) level = b->thresholds[category];
    }
    return level;
}

// ---- life cycle ----

namespace {

// The lines log_start_line kept before logging ran. Only the thread that
// starts the areas writes them, before any other thread exists.
std::vector<log_record>& kept_start_lines() {
    static auto* lines = new std::vector<log_record>;
    return *lines;
}

void start_lines_record() {
    std::vector<log_record> lines;
    lines.swap(kept_start_lines());
    for (const log_record& r : lines)
        if (log_enabled(r.category, r.level)) log_message(r.category, r.level, 0, r.text);
}

}  // namespace

void log_start() {
    uint32_t t = token_source.fetch_add(1) + 1;
    if (t == 0) t = token_source.fetch_add(1) + 1;
    thread_token = t;
    control_token.store(t);
    // A new start counts anew: nothing held back belongs to the new period,
    // and a count of repeats is timed from the new period's clock.
    log_limit_start();
    callback_function_register("log_fold_flush", callback_function_id(&fold_timer_fired));
    folds().flush_timer.cancel();
    usec_time first;
    folds().pending = pending_folds(first);
    if (folds().pending > 0) arm_fold_timer(fold_interval_us);
    start_lines_record();
}

void log_end() { control_token.store(0); }

void log_start_line(int category, int level, const str& text) {
    if (control_token.load() != 0) {
        LOG_AT(category, level, 0, text);
        return;
    }
    str line = printable_line_within(text, log_text_bytes);
    line += '\n';
    write_all(2, line);
    log_record r;
    r.level = level;
    r.category = category;
    r.text = text;
    kept_start_lines().push_back(std::move(r));
}

// ---- configuration ----

void log_set_level(int category, const str& text) {
    if (valid_category(category)) g.system.thresholds[category] = threshold_from_text(text);
}

void log_set_level_for_domain(int domain_id, int category, const str& text) {
    if (valid_category(category)) g.tenants[domain_id].thresholds[category] = threshold_from_text(text);
}

void log_set_length(int limit) { g.system.length_limit = limit; }

void log_set_length_for_domain(int domain_id, int limit) { g.tenants[domain_id].length_limit = limit; }

void log_set_duration(const str& text) { set_duration(g.system, text); }

void log_set_duration_for_domain(int domain_id, const str& text) { set_duration(g.tenants[domain_id], text); }

void log_set_filename(const str& pattern) {
    if (pattern == g.file_pattern) return;
    g.file_pattern = pattern;
    // Let go of the old file now: with the name cleared no record would reach
    // the sink that closes it.
    if (g.file_fd >= 0) ::close(g.file_fd);
    g.file_fd = -1;
    g.file_name.clear();
}

void log_set_keep(const str& days) { g.keep_days = days.to_int(); }

void log_set_stderr(bool on) { g.echo_stderr = on; }

void log_set_syslog(const str& destination) { g.syslog.configure(destination); }

void log_apply_domain_settings(int domain_id, const str& settings) {
    const char* p = settings.data();
    int n = settings.length();
    for (int i = 0; i < n;) {
        while (i < n && is_blank(p[i])) i++;
        int start = i;
        while (i < n && !is_blank(p[i])) i++;
        if (i == start) break;
        str item(p + start, i - start);
        int eq = item.find('=');
        str key = eq >= 0 ? item.left(eq) : item;
        str value = eq >= 0 ? item.substr(eq + 1) : str();
        if (key == "length") {
            // Capped so that no tenant can make its list grow without bound;
            // "keep all" (a negative limit) is the cap as well.
            int limit = value.to_int();
            if (limit > domain_length_cap || limit < 0) limit = domain_length_cap;
            log_set_length_for_domain(domain_id, limit);
        } else if (key == "duration") {
            log_set_duration_for_domain(domain_id, value);
        } else {
            for (const domain_key& k : domain_keys) {
                if (key == k.key) {
                    log_set_level_for_domain(domain_id, k.category, value);
                    break;
                }
            }
        }
    }
}

const char* log_level_setting_name(int category) {
    return valid_category(category) ? category_table[category].setting : "";
}

// ---- access ----

log_buffer& log_buffer_global() { return g.system; }

log_buffer& log_buffer_for_domain(int domain_id) { return g.tenants[domain_id]; }

void log_clear() { g.system.records.clear(); }

void log_clear_for_domain(int domain_id) { g.tenants[domain_id].records.clear(); }

void log_remove_domain(int domain_id) { g.tenants.erase(domain_id); }

const str& log_category_names(int category) {
    static const str* names = [] {
        static str table[log_category_count];
        for (int i = 0; i < log_category_count; i++) table[i] = str(category_table[i].name);
        return table;
    }();
    return names[valid_category(category) ? category : 0];
}

str log_format_line(const log_record& record) {
    tm lt;
    local_fields(record.time.seconds(), lt);
    return format_line(record, lt);
}

str log_mask_secrets(const str& text) { return mask_secrets(text); }

str packet_log_text(bool tls, const str& message) {
    if (!tls || !message.starts_with("NOTIFY ") || message.find(str("Event: refer")) <= 0) return message;
    // The sipfrag of a NOTIFY for a transfer is shown as a plain 200 Ok, with
    // the length header saying so.
    str out;
    const char* d = message.data();
    int n = message.length(), start = 0;
    while (start < n) {
        int end = start;
        while (end < n && d[end] != '\n') end++;
        int stop = end;
        while (stop > start && d[stop - 1] == '\r') stop--;
        if (stop == start) {
            out.append("\r\nSIP/2.0 200 Ok\r\n", 18);
            return out;
        }
        str line = message.substr(start, stop - start);
        int colon = line.find(':');
        str name = colon > 0 ? line.left(colon).to_lower() : str();
        if (name == "content-length" || name == "l") {
            out += line.left(colon);
            out.append(": 16", 4);
        } else {
            out += line;
        }
        out.append("\r\n", 2);
        start = end + 1;
    }
    return message;
}

void log_set_time_source(usec_time (*now)()) { g.time_source = now; }
