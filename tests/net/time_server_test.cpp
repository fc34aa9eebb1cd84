#include "net/time_server.h"
#include "config/settings.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include <gtest/gtest.h>
#include <string>

namespace time_server_test {

namespace {
std::string text(const str& v) { return std::string(v.data(), size_t(v.length())); }
}  // namespace

// The phones are told this system's address on their side when it serves NTP
// itself (explicit routes pin that address here), else the configured host.
TEST(time_server, by_the_ntp_settings_and_the_address_facing_the_phone) {
    settings_clear();
    network_config_clear();
    update_ip_routing_list(str("10.0.0.0/255.0.0.0/10.1.2.3 2001:db8::/ffff:ffff::/2001:db8::1"));
    settings_store_value(setting_ntp_host, str("pool.ntp.example"));
    const str phone4 = ip_adr_from_text(str("10.0.0.7"));
    const str phone6 = ip_adr_from_text(str("2001:db8::9"));
    struct {
        const char* port;
        bool v6;
        const char* want;
    } cases[] = {
        {"", false, "pool.ntp.example"},
        {"ntp", false, "pool.ntp.example"},
        {"123", false, "10.1.2.3"},
        {"123", true, "2001:db8::1"},
        {"1123", false, "10.1.2.3:1123"},
        {"1123", true, "[2001:db8::1]:1123"},
    };
    for (const auto& c : cases) {
        settings_store_value(setting_ip_ntp_port, str(c.port));
        EXPECT_EQ(text(ntp_server_address_for_phone(c.v6 ? phone6 : phone4)), c.want) << c.port << " " << c.v6;
    }
    settings_clear();
    network_config_clear();
}

}  // namespace time_server_test
