#include "net/net_start.h"
#include "config/mac_assign.h"
#include "config/settings.h"
#include "core/syslog_client.h"
#include "net/access_list.h"
#include "net/dhcp_monitor.h"
#include "net/dns_config.h"
#include "net/dns_resolver.h"
#include "net/interfaces.h"
#include "net/syslog_transport.h"
#include "net/tcp_connection.h"
#include "net/time_server.h"
#include "util/tz_values.h"

void net_start() {
    syslog_transport_open.provide(syslog_udp_open);
    syslog_transport_send.provide(syslog_udp_send);
    ntp_server_address.provide(ntp_server_address_for_phone);
    setting_watch(setting_dns_server, [](int, const str&, const str& value) { set_dns_servers(value); });
    setting_watch(setting_ip_routing_list, [](int, const str&, const str& value) { update_ip_routing_list(value); });
    dns_resolver_register_callbacks();
    access_list_register_callbacks();
    phone_forgotten.subscribe(dhcp_forget_phone);
    tcp_connections_start();
}
