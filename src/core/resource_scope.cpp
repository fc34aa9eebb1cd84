/*
 * Measures a section between a scope's constructor and destructor and logs what it cost, with
 * process-wide switches choosing what is measured. Both constructors go through open, which takes
 * the starting values; the destructor takes the difference and compares it with the threshold in
 * force at that moment. Apart from this, stack monitors push and pop names on one shared path that
 * can be read out as text.
 */
#include "core/resource_scope.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/pool.h"
#include <vector>

namespace {
bool crash_location = false;
int64_t memory_threshold = 0;
int64_t time_threshold = 0;
bool stack_recording = false;
std::vector<str> stack_path;
}  // namespace

void resource_scope_set_crash_location(bool on) { crash_location = on; }
void resource_scope_set_memory_threshold(int64_t bytes) { memory_threshold = bytes; }
void resource_scope_set_time_threshold(int64_t ms) { time_threshold = ms; }
bool resource_scope_crash_location() { return crash_location; }
int64_t resource_scope_memory_threshold() { return memory_threshold; }
int64_t resource_scope_time_threshold() { return time_threshold; }

resource_scope::resource_scope(const char* n) : name(n ? n : "") { open(nullptr); }

resource_scope::resource_scope(const char* n, const str& d) : name(n ? n : "") { open(&d); }

// The pool's byte count takes the string mutex (it sums every thread's
// count), and copying a long detail does too: both only while a threshold
// asks for them. A threshold set while a scope is open applies from the next.
void resource_scope::open(const str* d) {
    bool memory = memory_threshold > 0;
    time_at_entry = time_threshold > 0 ? usec_time::monotonic_now().v : 0;
    // Copied before the memory reading below, so the copy's own block is not counted as growth of
    // the section.
    if (d && (memory || time_at_entry != 0)) detail = *d;
    memory_at_entry = memory ? str_pool_bytes_in_use() : -1;
    // Written on entry only: after a nested scope closes, the inner name is still the last one
    // written.
    if (crash_location)
        write_file(format_text("{\"reason\":\"crash\",\"location\":%j}", {format_arg_str(str(name))}), str("reboot.txt"));
}

resource_scope::~resource_scope() {
    // Both tests matter: the threshold may have been switched on or off since entry, and -1 is no
    // base to subtract from.
    if (memory_threshold > 0 && memory_at_entry >= 0) {
        int64_t growth = str_pool_bytes_in_use() - memory_at_entry;
        if (growth > memory_threshold && log_enabled(log_general, 1))
            log_message(log_general, 1, 0,
                        format_text("Resource usage: %s added %d bytes", {format_arg_str(str(name)), format_arg_int64(growth)}),
                        detail.empty() ? str() : printable_detail(detail));
    }
    if (time_threshold > 0 && time_at_entry != 0) {
        int64_t ms = usec_time::diff_ms(usec_time::monotonic_now(), usec_time(time_at_entry));
        // Strictly more: with a threshold of 100, a run of 100 ms logs nothing and 101 ms does.
        if (ms > time_threshold && log_enabled(log_general, 1))
            log_message(log_general, 1, 0,
                        format_text("Resource usage: %s ran for %dms", {format_arg_str(str(name)), format_arg_int64(ms)}),
                        detail.empty() ? str() : printable_detail(detail));
    }
}

str printable_detail(const str& detail) {
    int n = detail.length();
    if (n > 4096) return format_text("(%d bytes)", {format_arg_int(n)});
    bool printable = true;
    for (int i = 0; i < n && printable; i++) {
        int c = detail.at(i);
        printable = (c >= 32 && c <= 127) || c == 7 || c == 10 || c == 13;
    }
    if (printable) return detail;
    static const char digits[] = "0123456789abcdef";
    str hex;
    char* p = hex.writable(2 * n);
    for (int i = 0; i < n; i++) {
        // High half first: byte 31 gives digits[1] and digits[15], so "1f".
        p[2 * i] = digits[detail.at(i) >> 4];
        p[2 * i + 1] = digits[detail.at(i) & 15];
    }
    return hex;
}

stack_monitor::stack_monitor(const char* name) {
    if (stack_recording) stack_path.push_back(str(name));
}

stack_monitor::~stack_monitor() {
    // A monitor opened before recording was switched on pushed nothing, so the path can be empty
    // here, and pop_back on an empty vector is undefined.
    if (stack_recording && !stack_path.empty()) stack_path.pop_back();
}

void stack_monitor_set_recording(bool on) { stack_recording = on; }

str stack_path_text(int n) {
    // Leaves out the n innermost names: depth 5 and n 2 give the three outermost. A negative n
    // counts as 0, and n at or above the depth gives an empty text.
    int count = int(stack_path.size()) - (n > 0 ? n : 0);
    str out;
    for (int i = 0; i < count; i++) {
        if (i) out += ' ';
        out += stack_path[size_t(i)];
    }
    return out;
}

int stack_path_depth() { return int(stack_path.size()); }
