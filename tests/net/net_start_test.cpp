// The network area's registrations are in force in its tests as in the daemon:
// the configuration's first, then the network's own.
#include "config/config_start.h"
#include "config/settings.h"
#include "core/syslog_client.h"
#include "net/dns_config.h"
#include "net/interfaces.h"
#include "net/net_start.h"
#include "net/syslog_transport.h"
#include "net/time_server.h"
#include "util/tz_values.h"
#include <gtest/gtest.h>
#include <string>

namespace net_start_test {

namespace {

class net_start_environment : public ::testing::Environment {
public:
    void SetUp() override {
        config_start();
        net_start();
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new net_start_environment);

}  // namespace

TEST(net_start, registers_what_the_network_provides) {
    EXPECT_EQ(syslog_transport_open.current(), &syslog_udp_open);
    EXPECT_EQ(syslog_transport_send.current(), &syslog_udp_send);
    EXPECT_EQ(ntp_server_address.current(), &ntp_server_address_for_phone);
}

// The two network settings take effect when written.
TEST(net_start, network_settings_reach_the_network_layer) {
    settings_clear();
    ctrl_write_registry(setting_dns_server, str("192.0.2.53 198.51.100.53"), false);
    EXPECT_EQ(get_dns_servers().size(), 2u);
    ctrl_write_registry(setting_ip_routing_list, str("10.0.0.0/255.0.0.0/10.1.2.3"), false);
    EXPECT_EQ(get_ip_routes().size(), 1u);
    ctrl_write_registry(setting_ip_routing_list, str(), false);
    ctrl_write_registry(setting_dns_server, str(), false);
    settings_clear();
    network_config_clear();
}

}  // namespace net_start_test
