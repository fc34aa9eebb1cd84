// Diagnostic sections: a named scope opened by timer callbacks, socket handlers
// and long operations. On request it records its name as the crash location, and
// it logs a "Resource usage" line when it took more memory or time than allowed.
#pragma once
#include "core/str.h"
#include <cstdint>

class resource_scope {
public:
    explicit resource_scope(const char* name);
    resource_scope(const char* name, const str& detail);
    ~resource_scope();
    resource_scope(const resource_scope&) = delete;
    resource_scope& operator=(const resource_scope&) = delete;

private:
    str name;
    str detail;
    int64_t memory_at_entry;
    uint64_t time_at_entry;
    void open();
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
