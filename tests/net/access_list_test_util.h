// Helpers of the access-list and blocking tests: senders from text, a fixture
// with the default settings, the list tables declared in memory only (no row
// file is written) and every list and counter emptied around each test.
#pragma once
#include "config/columns/accesslist.h"
#include "config/columns/blocklist.h"
#include "config/columns/connections.h"
#include "config/settings.h"
#include "dns_test_util.h"
#include "net/access_list.h"
#include "net/blocking.h"
#include "net/ip_port.h"
#include "storage/table.h"
#include "util/timezone.h"
#include <string>

namespace access_test {

// "a.b.c.d:port" or "[v6]:port".
inline ip_port ep(const std::string& text) {
    size_t colon = text.rfind(':');
    std::string host = text.substr(0, colon);
    if (!host.empty() && host[0] == '[') host = host.substr(1, host.size() - 2);
    return ip_port(net_test::raw(host.c_str()), std::stoi(text.substr(colon + 1)));
}

inline void declare(table& t, std::initializer_list<std::pair<const char*, bool>> columns) {
    for (const auto& [name, indexed] : columns)
        if (t.column_index(str(name)) < 0) t.declare_column(str(name), indexed);
}

class fixture : public net_test::log_capture {
protected:
    void SetUp() override {
        log_capture::SetUp();
        log_set_level(log_app, str("9"));
        settings_clear();
        settings_apply_defaults();
        // The history buckets are in the system's zone; with no zone file that is GMT.
        timezones_read(str());
        declare(accesslist::rows, {{"adr", false}, {"mask", false}, {"type", false}, {"comment", false}});
        declare(blocklist::rows, {{"type", false}, {"remote", false}, {"local", false}, {"duration", false},
                            {"attempts", false}, {"stamp", false}});
        declare(connections::rows, {{"remote", true}, {"local", true}, {"count", false}, {"time", true}});
        clear_all();
    }
    void TearDown() override {
        clear_all();
        settings_clear();
        log_set_level(log_app, str("0"));
        log_capture::TearDown();
    }
    static void clear_all() {
        access_list_reset();
        blocking_reset();
        admin_notification_send.provide(nullptr);
        describe_sip_packet.provide(nullptr);
        blocking_set_wall_clock(nullptr);
        accesslist::rows.delete_all_rows();
        blocklist::rows.delete_all_rows();
        connections::rows.delete_all_rows();
    }
    static void set(int index, const char* value) { settings_store_value(index, str(value)); }
    static std::string entries() { return net_test::text(access_list_entries_json()); }
    static std::string counts() { return net_test::text(access_list_counts_json()); }
};

}  // namespace access_test
