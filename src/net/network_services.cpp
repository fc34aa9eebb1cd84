#include "net/network_services.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/syslog_collector.h"
#include "net/access_list.h"
#include "net/blocking.h"
#include "net/descriptor_table.h"
#include "net/dns_resolver.h"
#include "net/interfaces.h"
#include "net/udp_socket.h"

namespace {

udp_socket syslog_socket;

int syslog_ready(int, int, const descriptor_ready& ready) {
    if (!syslog_socket.is_open() || !ready.readable) return 0;
    str data;
    ip_port source;
    if (!syslog_socket.receive(data, source) || data.empty()) return 0;
    syslog_collector_receive(source.adr, data);
    return 1;
}

// Opening again closes the socket first: its old descriptor leaves the table.
void close_socket(udp_socket& socket) {
    descriptor_remove(socket.descriptor());
    socket.close();
}

}  // namespace

bool dns_socket_open(bool ipv6) { return dns_resolver_instance().open_socket(ipv6); }

void dns_sockets_close() { dns_resolver_instance().close_sockets(); }

void syslog_ports_open() {
    // Empty: no syslog port; anything else that is no port is reported, and
    // the standard one taken.
    str text = setting_value(setting_ip_syslog_port);
    if (text.empty()) return;
    int port = setting_port(setting_ip_syslog_port, text, 514);
    close_socket(syslog_socket);
    if (!syslog_socket.open(str("syslog"), port, str(), true, true) || syslog_socket.descriptor() < 0) {
        LOG_AT(log_general, 0, 0, format_text("Could not open UDP port %d for SYSLOG", {format_arg_int(port)}));
        return;
    }
    descriptor_add(syslog_socket.descriptor(),
                   {.group = service_group::syslog, .owner = "syslog_port", .handler = syslog_ready});
}

void syslog_ports_close() { close_socket(syslog_socket); }

int authentication_failures_count() { return int(access_list_failure_count()); }

int authentication_list_count() { return int(access_list_failure_list_count()); }

