#include "net/network_services.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/syslog_collector.h"
#include "net/access_list.h"
#include "net/blocking.h"
#include "net/descriptor_table.h"
#include "net/dns_resolver.h"
#include "net/interfaces.h"
#include "net/udp_socket.h"

namespace {

udp_socket ntp4, ntp6;
udp_socket syslog_socket;
udp_socket dhcp_socket;

str ipv6_any_address() { return str('\0', 16); }

// One datagram off the socket, dropped: the service that reads it is not there
// yet, and the socket must not stay readable. Nothing was handled.
int drain_one(udp_socket& socket, const descriptor_ready& ready) {
    if (!socket.is_open() || !ready.readable) return 0;
    str data;
    ip_port source;
    socket.receive(data, source);
    return 0;
}

int ntp_ready(int, int ipv6, const descriptor_ready& ready) { return drain_one(ipv6 ? ntp6 : ntp4, ready); }

int syslog_ready(int, int, const descriptor_ready& ready) {
    if (!syslog_socket.is_open() || !ready.readable) return 0;
    str data;
    ip_port source;
    if (!syslog_socket.receive(data, source) || data.empty()) return 0;
    syslog_collector_receive(source.adr, data);
    return 1;
}

int dhcp_ready(int, int, const descriptor_ready& ready) { return drain_one(dhcp_socket, ready); }

// Opening again closes the socket first: its old descriptor leaves the table.
void close_socket(udp_socket& socket) {
    descriptor_remove(socket.descriptor());
    socket.close();
}

}  // namespace

bool dns_socket_open(bool ipv6) { return dns_resolver_instance().open_socket(ipv6); }

void dns_sockets_close() { dns_resolver_instance().close_sockets(); }

void ntp_open_sockets() {
    str port = setting_value(setting_ip_ntp_port);
    if (!port.is_integer()) return;
    if (net_ipv4_in_use()) {
        close_socket(ntp4);
        if (ntp4.open(str("NTP"), port.to_int(), str(), true, true))
            descriptor_add(ntp4.descriptor(),
                           {.group = service_group::ntp, .owner = "ntp_server4", .handler = ntp_ready, .key = 0});
    }
    if (net_ipv6_in_use()) {
        close_socket(ntp6);
        if (ntp6.open(str("NTP"), port.to_int(), ipv6_any_address(), true, true))
            descriptor_add(ntp6.descriptor(),
                           {.group = service_group::ntp, .owner = "ntp_server6", .handler = ntp_ready, .key = 1});
    }
}

void snmp_open_ports() {}

void syslog_ports_open() {
    int port = setting_value(setting_ip_syslog_port).to_int();
    if (port <= 0 || port > 65535) return;
    close_socket(syslog_socket);
    if (syslog_socket.open(str("syslog"), port, str(), true, true))
        descriptor_add(syslog_socket.descriptor(),
                       {.group = service_group::syslog, .owner = "syslog_port", .handler = syslog_ready});
}

void syslog_ports_close() { close_socket(syslog_socket); }

void open_dhcp_monitor() {
    str port = setting_value(setting_ip_dhcp_monitor);
    if (!port.is_integer() || port.to_int() == 0) return;
    close_socket(dhcp_socket);
    if (dhcp_socket.open_broadcast(port.to_int()))
        descriptor_add(dhcp_socket.descriptor(),
                       {.group = service_group::dhcp_monitor, .owner = "monitor_dhcp", .handler = dhcp_ready});
}

void dhcp_monitor_close() { close_socket(dhcp_socket); }

int authentication_failures_count() { return int(access_list_failure_count()); }

int authentication_list_count() { return int(access_list_failure_list_count()); }

void tunnel_client_connect(const str& host, int) {
    if (host.empty()) LOG_AT(log_webclient, 2, 0, str("Tunnel: Address is empty"));
}
