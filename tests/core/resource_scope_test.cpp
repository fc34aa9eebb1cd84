/*
 * Checks that named scopes report what they cost and where they were, and that nested monitors
 * spell out the current path. The switches, thresholds and log buffer are shared by the whole
 * process, so a test that turns one on has it turned off again. The usage tests start the log
 * through log_capture, let a scope open and close, then read the buffered records with
 * usage_lines.
 */
#include "core/resource_scope.h"
#include "core/file.h"
#include "core/log.h"
#include "tests/common/work_dir.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

namespace resource_scope_test {

namespace {
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
}

TEST(resource_scope, printable_detail_forms) {
    EXPECT_EQ(s(printable_detail(str("INVITE sip:1@x SIP/2.0\r\n"))), "INVITE sip:1@x SIP/2.0\r\n");
    EXPECT_EQ(s(printable_detail(str("\x01\xff", 2))), "01ff");
    EXPECT_EQ(s(printable_detail(str('a', 5000))), "(5000 bytes)");
}

TEST(resource_scope, crash_location_is_written_when_asked) {
    scoped_work_dir work("quilm_scope");
    { resource_scope off("quiet"); }
    EXPECT_TRUE(load_file(str("reboot.txt"), true).empty());
    // The scope closes normally before the file is read, so no real crash is needed to get the
    // record. The quotes inside the name must arrive escaped as JSON.
    resource_scope_set_crash_location(true);
    { resource_scope on("Keep \"alive\" timer"); }
    resource_scope_set_crash_location(false);
    EXPECT_EQ(s(load_file(str("reboot.txt"))), "{\"reason\":\"crash\",\"location\":\"Keep \\\"alive\\\" timer\"}");
}

TEST(resource_scope, stack_path) {
    stack_monitor_set_recording(true);
    {
        stack_monitor a("main");
        stack_monitor b("loop");
        EXPECT_EQ(s(stack_path_text(0)), "main loop");
        // The argument leaves out that many innermost names: 1 drops "loop".
        EXPECT_EQ(s(stack_path_text(1)), "main");
        EXPECT_EQ(stack_path_depth(), 2);
    }
    EXPECT_EQ(stack_path_depth(), 0);
    stack_monitor_set_recording(false);
}

namespace {

// Joins text and attachment with "|" so that one search can check both. The rfind from position 0
// accepts the words as a prefix only.
std::vector<std::string> usage_lines() {
    std::vector<std::string> lines;
    for (const auto& r : log_buffer_global().records)
        if (s(r.text).rfind("Resource usage:", 0) == 0) lines.push_back(s(r.text) + "|" + s(r.attachment));
    return lines;
}

// The destructor also runs when an ASSERT returns early, so the thresholds do not leak into later
// tests.
struct log_capture {
    log_capture() {
        log_start();
        log_set_stderr(false);
        log_set_length(-1);
        log_set_level(log_general, str("9"));
        log_clear();
    }
    ~log_capture() {
        resource_scope_set_memory_threshold(0);
        resource_scope_set_time_threshold(0);
        log_set_level(log_general, str("0"));
        log_end();
    }
};

}  // namespace

// The memory a scope added is measured from its entry while a threshold is
// set; a threshold set inside an open scope measures from the next scope, and
// with none set nothing is measured or logged.
TEST(resource_scope, memory_growth_is_logged_with_the_detail_only_when_measured_from_entry) {
    log_capture capture;
    const str detail("OPTIONS sip:100@example.com SIP/2.0");
    // Declared outside the scope so that the 5000 bytes are still held when it closes; a local
    // inside would be freed first.
    str kept;
    resource_scope_set_memory_threshold(1000);
    {
        resource_scope scope("SIP UDP", detail);
        kept = str('x', 5000);
    }
    std::vector<std::string> lines = usage_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Resource usage: SIP UDP added ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("|OPTIONS sip:100@example.com SIP/2.0"), std::string::npos) << lines[0];

    log_clear();
    resource_scope_set_memory_threshold(0);
    {
        resource_scope scope("late", detail);
        resource_scope_set_memory_threshold(1000);
        kept = str('y', 9000);
    }
    {
        resource_scope_set_memory_threshold(0);
        resource_scope scope("off");
        kept = str('z', 20000);
    }
    EXPECT_TRUE(usage_lines().empty());
}

TEST(resource_scope, a_scope_running_past_the_time_threshold_is_logged) {
    log_capture capture;
    resource_scope_set_time_threshold(1);
    {
        resource_scope scope("Keep alive timer");
        // The sleep may overrun, so the check below stops before the measured duration.
        usleep(20000);
    }
    std::vector<std::string> lines = usage_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Resource usage: Keep alive timer ran for ", 0), 0u) << lines[0];
}

}  // namespace resource_scope_test
