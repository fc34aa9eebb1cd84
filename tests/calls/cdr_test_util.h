// Shared by the CDR tests: rows of the disk tables in one call, and a Python
// check run on a file the test wrote.
#pragma once
#include "core/str.h"
#include "storage/disk_table.h"
#include "util/timezone.h"
#include "tests/common/peer.h"
#include "tests/common/shell.h"
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <utility>

namespace cdr_test {

inline int add_row(disk_table& t, std::initializer_list<std::pair<const char*, const char*>> cells) {
    int id = t.new_row(false);
    for (const auto& [column, value] : cells) t.set(id, column_named(t, str(column)), str(value), false);
    t.save_row(id);
    return id;
}

// A zone table of its own (GMT among its zones), as the daemon loads at start.
inline void zones_load(const char* extra = "") {
    timezones_reset();
    timezones_read(str((std::string("<timezones>") + extra + "</timezones>").c_str()));
}

inline std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }

inline void write(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// Runs the Python program with the given arguments under Debian's interpreter;
// its output is returned, and a non-zero exit fails the test with it.
inline std::string python(const std::string& program, const std::string& args = "") {
    EXPECT_TRUE(test_peer::python3());
    std::string script = "cdr_check.py";
    write(script, program);
    std::string out;
    int rc = test_shell::run(std::string(test_peer::python3_path) + " " + script + " " + args, out);
    EXPECT_EQ(rc, 0) << out;
    return out;
}

}  // namespace cdr_test
