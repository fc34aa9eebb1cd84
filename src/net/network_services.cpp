#include "net/network_services.h"
#include "config/settings.h"
#include "core/syslog_collector.h"
#include "net/access_list.h"
#include "net/blocking.h"
#include "net/dns_resolver.h"
#include "net/interfaces.h"
#include "net/poll_set.h"
#include "net/udp_socket.h"

namespace {

udp_socket ntp4, ntp6;
udp_socket syslog_socket;
udp_socket dhcp_socket;

str ipv6_any_address() { return str('\0', 16); }

// One datagram off the socket, dropped: the service that reads it is not there
// yet, and the socket must not stay readable.
int drain_one(poll_set& set, udp_socket& socket) {
    if (!socket.is_open() || !set.is_readable(socket.descriptor())) return 0;
    str data;
    ip_port source;
    socket.receive(data, source);
    return 0;
}

}  // namespace

// The resolver owns its sockets; the loop only polls them and hands it the
// readable ones.
bool dns_socket_open(bool ipv6) { return dns_resolver_instance().open_socket(ipv6); }

void dns_sockets_close() { dns_resolver_instance().close_sockets(); }

int dns_socket_descriptor(bool ipv6) { return dns_resolver_instance().socket_descriptor(ipv6); }

void dns_sockets_poll_add(poll_set& set) {
    set.add(dns_socket_descriptor(false), true, false);
    set.add(dns_socket_descriptor(true), true, false);
}

// Each readable socket counts as one handled item.
int dns_sockets_serve(poll_set& set) {
    int handled = 0;
    for (bool ipv6 : {false, true}) {
        int fd = dns_socket_descriptor(ipv6);
        if (fd < 0 || !set.is_readable(fd)) continue;
        dns_resolver_instance().serve_socket(ipv6);
        handled++;
    }
    return handled;
}

void ntp_open_sockets() {
    str port = setting_value(setting_ip_ntp_port);
    if (!port.is_integer()) return;
    if (net_ipv4_in_use()) ntp4.open(str("NTP"), port.to_int(), str(), true, true);
    if (net_ipv6_in_use()) ntp6.open(str("NTP"), port.to_int(), ipv6_any_address(), true, true);
}

int ntp_socket_descriptor(bool ipv6) { return (ipv6 ? ntp6 : ntp4).descriptor(); }

void ntp_sockets_poll_add(poll_set& set) {
    set.add(ntp4.descriptor(), true, false);
    set.add(ntp6.descriptor(), true, false);
}

int ntp_sockets_serve(poll_set& set) { return drain_one(set, ntp4) + drain_one(set, ntp6); }

void snmp_open_ports() {}

void snmp_sockets_poll_add(poll_set&) {}

int snmp_sockets_serve(poll_set&) { return 0; }

bool snmp_sockets_have(int) { return false; }

void syslog_ports_open() {
    int port = setting_value(setting_ip_syslog_port).to_int();
    if (port <= 0 || port > 65535) return;
    syslog_socket.open(str("syslog"), port, str(), true, true);
}

void syslog_ports_close() { syslog_socket.close(); }

void syslog_sockets_poll_add(poll_set& set) { set.add(syslog_socket.descriptor(), true, false); }

int syslog_sockets_serve(poll_set& set) {
    if (!syslog_socket.is_open() || !set.is_readable(syslog_socket.descriptor())) return 0;
    str data;
    ip_port source;
    if (!syslog_socket.receive(data, source) || data.empty()) return 0;
    syslog_collector_receive(source.adr, data);
    return 1;
}

bool syslog_sockets_have(int fd) { return fd >= 0 && fd == syslog_socket.descriptor(); }

void open_dhcp_monitor() {
    str port = setting_value(setting_ip_dhcp_monitor);
    if (!port.is_integer() || port.to_int() == 0) return;
    dhcp_socket.open_broadcast(port.to_int());
}

udp_socket& dhcp_monitor_socket() { return dhcp_socket; }

void dhcp_monitor_poll_add(poll_set& set) { set.add(dhcp_socket.descriptor(), true, false); }

int dhcp_monitor_serve(poll_set& set) {
    if (!dhcp_socket.is_open() || !set.is_readable(dhcp_socket.descriptor())) return 0;
    drain_one(set, dhcp_socket);
    return 1;
}

int authentication_failures_count() { return int(access_list_failure_count()); }

int authentication_list_count() { return int(access_list_failure_list_count()); }
