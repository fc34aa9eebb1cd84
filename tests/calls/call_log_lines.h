// The lines of the call-object log as they reach the system log ("Call %d: "
// before the text), for the tests that look for them.
#pragma once
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "tests/common/loaded_dir.h"
#include <string>

namespace call_log_lines {

// The line itself, or the line of some call's own log.
inline bool logged(const std::string& line) {
    for (const std::string& t : test_log::texts()) {
        if (t == line) return true;
        if (t.rfind("Call ", 0) == 0 && t.size() > line.size() + 2 &&
            t.compare(t.size() - line.size() - 2, line.size() + 2, ": " + line) == 0)
            return true;
    }
    return false;
}

// The call-object log goes to the system log while the test runs.
struct scope {
    scope() { cobj_log.provide(call_object_log); }
    ~scope() { cobj_log.provide(nullptr); }
};

}  // namespace call_log_lines
