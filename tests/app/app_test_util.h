// Shared by the app tests: a fresh root directory per test with a first-start
// settings file and loaded tables, every area's registrations made as the
// daemon makes them, the platform operations replaced by recorders (no test
// may reboot or reconfigure the host), and the log lines.
#pragma once
#include "app/options.h"
#include "app/platform.h"
#include "app/resource_usage.h"
#include "app/server_loop.h"
#include "app/startup.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/str.h"
#include "core/timer.h"
#include "media/media_engine.h"
#include "media/media_event_handlers.h"
#include "sip/call_port_rows.h"
#include "sip/call_ports.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/str_text.h"
#include "web/http_connections.h"
#include "net/connection_protocols.h"
#include "net/tcp_ports.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>

namespace app_test {

using ::s;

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

using test_log::logged;
using test_log::logged_prefix;
inline std::vector<std::string> log_texts() { return test_log::texts(); }

// The areas start again as at a start of the daemon: they register their
// protocol rows, ports and call port rows once per start, so those of the
// start before go first.
inline void restart_areas() {
    connection_protocols_clear();
    tcp_ports_registrations_clear();
    call_port_media_withdraw();
    call_port_events_withdraw();
    areas_start();
}

// Every test runs in a fresh root directory with the settings of a first start
// and all tables loaded, logging everything.
class app_dir_test : public loaded_dir_test {
protected:
    void SetUp() override {
        install_recorders();
        options_reset();
        restart_areas();
        loaded_dir_test::SetUp();
        reset_runtime();
    }

    void TearDown() override {
        reset_runtime();
        loaded_dir_test::TearDown();
        platform_restore();
        install_recorders();
    }

    static void reset_runtime() {
        call_ports_shutdown();
        http_requests_clear();
        listen_ports_close();
        close_thread_pipes();
        resource_usage_clear();
        media_handlers_set_clocks(nullptr, nullptr);
        server_loop_set_clock(nullptr);
        performance_statistics_reset();
        cobjs.clear();
        legs.clear();
    }
};

}  // namespace app_test
