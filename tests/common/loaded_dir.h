// Shared by the tests that need the system's data: a fresh root directory per
// test (the working directory while the test runs) with the settings of a
// first start and every table loaded, logging everything; and the texts of the
// system log's lines.
#pragma once
#include "config/catalogue.h"
#include "config/email_index.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/log.h"
#include "core/str.h"
#include "tests/common/work_dir.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace test_log {

inline std::string text(const str& v) { return std::string(v.data(), size_t(v.length())); }

// The texts of the system log records, oldest first.
inline std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const log_record& r : log_buffer_global().records) out.push_back(text(r.text));
    return out;
}

inline bool logged(const std::string& line) {
    for (const std::string& t : texts())
        if (t == line) return true;
    return false;
}

inline bool logged_prefix(const std::string& prefix) {
    for (const std::string& t : texts())
        if (t.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace test_log

class loaded_dir_test : public ::testing::Test {
protected:
    std::unique_ptr<scoped_work_dir> work;
    std::string dir;

    void SetUp() override {
        work = std::make_unique<scoped_work_dir>("quilm_loaded_test");
        dir = work->path;
        settings_file_name = str("pbx.xml");
        log_start();
        log_set_stderr(false);
        log_set_length(-1);
        all_levels_nine();
        settings_clear();
        settings_load();
        schema_load_tables();
        // As at a start: the index and the group cache follow the tables just
        // loaded, not what an earlier test left in them.
        email_index_rebuild();
        group_cache_clear();
        // The settings file of a first start sets the levels of its own.
        all_levels_nine();
        log_clear();
    }

    void TearDown() override { work.reset(); }

    static void all_levels_nine() {
        for (int c = 0; c < log_category_count; c++) log_set_level(c, str("9"));
    }
};
