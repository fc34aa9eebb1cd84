// Diagnostic sections: a named scope opened by timer callbacks, socket handlers
// and long operations. On request it records its name as the crash location, and
// it logs a "Resource usage" line when it took more memory or time than allowed.
// Scopes open around every SIP datagram: with no threshold and no crash
// location set a scope costs two tests, and never takes the string mutex.
#pragma once
#include "core/str.h"
#include <cstdint>

class resource_scope {
public:
    // The name is kept, not copied: a literal, or text outliving the scope.
    explicit resource_scope(const char* name);
    resource_scope(const char* name, const str& detail);
    ~resource_scope();
    resource_scope(const resource_scope&) = delete;
    resource_scope& operator=(const resource_scope&) = delete;

private:
    const char* name;
    str detail;                 // kept only while a threshold is set
    int64_t memory_at_entry;    // -1: memory not measured (no threshold at entry)
    uint64_t time_at_entry;     // 0: time not measured
    void open(const str* d);
};

// The process-wide switches, from the command line and the system REST resource.
void resource_scope_set_crash_location(bool on);
void resource_scope_set_memory_threshold(int64_t bytes);
void resource_scope_set_time_threshold(int64_t ms);
bool resource_scope_crash_location();
int64_t resource_scope_memory_threshold();
int64_t resource_scope_time_threshold();

// The extra text a resource-usage line carries for a detail.
str printable_detail(const str& detail);

// The stack path, kept while stack-path recording is on.
class stack_monitor {
public:
    explicit stack_monitor(const char* name);
    ~stack_monitor();
    stack_monitor(const stack_monitor&) = delete;
    stack_monitor& operator=(const stack_monitor&) = delete;
};
void stack_monitor_set_recording(bool on);
str stack_path_text(int n);
int stack_path_depth();
