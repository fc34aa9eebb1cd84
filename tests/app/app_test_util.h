// Shared by the app tests: a fresh root directory per test with a first-start
// settings file and loaded tables, the platform operations replaced by
// recorders (no test may reboot or reconfigure the host), and the log lines.
#pragma once
#include "app/call_ports.h"
#include "app/http_connections.h"
#include "app/listen_ports.h"
#include "app/media_engine.h"
#include "app/media_event_handlers.h"
#include "app/options.h"
#include "app/platform.h"
#include "app/resource_usage.h"
#include "app/server_loop.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/log.h"
#include "core/str.h"
#include "core/timer.h"
#include "storage/object_store.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace app_test {

inline std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// What the replaced platform operations were asked to do.
struct platform_record {
    int reboots = 0;
    bool reboot_result = false;
    std::vector<std::string> swappiness_writes;
    std::string swappiness_content = "60\n";
    std::vector<uint32_t> affinity_masks;
    bool affinity_result = true;
    int realtime_priority = -1;
    int memory_locks = 0;
    std::vector<std::pair<int, uint64_t>> limits;
    std::vector<int> sleeps;
    std::vector<std::pair<int, bool>> exits;
};

inline platform_record& record() {
    static platform_record r;
    return r;
}

inline void install_recorders() {
    record() = platform_record();
    platform_ops ops{};
    ops.reboot_machine = [] { record().reboots++; return record().reboot_result; };
    ops.read_swappiness = [] { return str(record().swappiness_content.c_str()); };
    ops.write_swappiness = [](const str& n) { record().swappiness_writes.push_back(s(n)); return true; };
    ops.set_realtime_scheduling = [] { return record().realtime_priority; };
    ops.set_thread_affinity = [](uint32_t m) { record().affinity_masks.push_back(m); return record().affinity_result; };
    ops.lock_all_memory = [] { record().memory_locks++; return true; };
    ops.set_resource_limit = [](int r, uint64_t v) { record().limits.push_back({r, v}); return true; };
    ops.sleep_seconds = [](int n) { record().sleeps.push_back(n); };
    ops.end_process = [](int status, bool handlers) { record().exits.push_back({status, handlers}); };
    platform_install(ops);
}

// The texts of the system log records, oldest first.
inline std::vector<std::string> log_texts() {
    std::vector<std::string> out;
    for (const log_record& r : log_buffer_global().records) out.push_back(s(r.text));
    return out;
}

inline bool logged(const std::string& text) {
    for (const std::string& t : log_texts())
        if (t == text) return true;
    return false;
}

inline bool logged_prefix(const std::string& prefix) {
    for (const std::string& t : log_texts())
        if (t.rfind(prefix, 0) == 0) return true;
    return false;
}

// Every test runs in a fresh root directory with the settings of a first start
// and all tables loaded, logging everything.
class app_dir_test : public ::testing::Test {
protected:
    std::string dir, old_cwd;

    void SetUp() override {
        install_recorders();
        char tmpl[] = "/tmp/quilm_app_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        options_reset();
        log_start();
        log_set_stderr(false);
        log_set_length(-1);
        for (int c = 0; c < log_category_count; c++) log_set_level(c, str("9"));
        settings_clear();
        settings_load();
        schema_load_tables();
        for (int c = 0; c < log_category_count; c++) log_set_level(c, str("9"));
        log_clear();
        reset_runtime();
    }

    void TearDown() override {
        reset_runtime();
        if (!old_cwd.empty()) {
            ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        }
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        platform_restore();
        install_recorders();
    }

    static void reset_runtime() {
        call_ports_drop_all();
        http_requests_clear();
        listen_ports_close();
        pipes_close();
        resource_usage_clear();
        media_handlers_set_clocks(nullptr, nullptr);
        server_loop_set_clock(nullptr);
        performance_statistics_reset();
        cobjs.clear();
        legs.clear();
    }
};

}  // namespace app_test
