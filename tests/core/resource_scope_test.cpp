#include "core/resource_scope.h"
#include "core/file.h"
#include "core/log.h"
#include "tests/common/work_dir.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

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
        EXPECT_EQ(s(stack_path_text(1)), "main");
        EXPECT_EQ(stack_path_depth(), 2);
    }
    EXPECT_EQ(stack_path_depth(), 0);
    stack_monitor_set_recording(false);
}
