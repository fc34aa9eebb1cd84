#include "web/listen_ports.h"
#include "config/settings.h"
#include "net/descriptor_table.h"
#include "net/interfaces.h"
#include "web/connection_accept.h"

namespace {

std::list<listen_port_entry> entries;

void open_setting(int setting, int kind, bool tls, const char* name) {
    int port = setting_value(setting).to_int();
    if (port <= 0 || port > 65535) return;
    if (net_ipv4_in_use()) listen_port_open(port, str(), kind, tls, name);
    if (net_ipv6_in_use()) listen_port_open(port, str('\0', 16), kind, tls, name);
}

}  // namespace

std::list<listen_port_entry>& listen_ports() { return entries; }

bool listen_port_open(int port, const str& address, int kind, bool tls, const char* name) {
    entries.emplace_back();
    listen_port_entry& e = entries.back();
    e.tls = tls;
    e.kind = kind;
    e.name = str(name);
    if (!e.listener.open(port, address) || e.listener.descriptor() < 0) {
        entries.pop_back();
        return false;
    }
    descriptor_add(e.listener.descriptor(),
                   {.group = service_group::listener, .owner = "http_socket", .handler = listen_port_ready});
    return true;
}

void listen_ports_close() {
    for (const listen_port_entry& e : entries) descriptor_remove(e.listener.descriptor());
    entries.clear();
}

void http_set_port() {
    listen_ports_close();
    open_setting(setting_ip_http_port, listen_kind_http, false, "HTTP");
    open_setting(setting_ip_https_port, listen_kind_https, true, "HTTPS");
    open_setting(setting_ip_ldap_port, listen_kind_ldap, false, "LDAP");
    open_setting(setting_ip_ldaps_port, listen_kind_ldap, true, "LDAPS");
    open_setting(setting_ip_sip_tcp_port, listen_kind_sip, false, "SIP");
    open_setting(setting_ip_sip_tls_port, listen_kind_sip, true, "SIPS");
    open_setting(setting_ip_ftp_port, listen_kind_ftp, false, "FTP");
}
