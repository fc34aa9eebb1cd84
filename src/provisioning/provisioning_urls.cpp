/*
 * Builds the addresses a phone is given for reaching the system: host name, file URLs, listening
 * address and SIP transport. Each answer comes from walking an ordered list of sources until one
 * yields something usable, so the order of the tests is the precedence. The host name is the base
 * for URLs when the request's own host cannot serve, and the phone's address decides which local
 * address and port fit. Apart from log lines the functions change nothing but their output
 * arguments.
 */
#include "provisioning/provisioning_urls.h"
#include "calls/web_links.h"
#include "config/account_settings.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/macs.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "sip/address_representation.h"
#include "storage/table.h"
#include "util/address.h"
#include "util/text.h"
#include "net/tcp_ports.h"
#include "web/web_services.h"
#include <vector>

namespace {

// A missing key and an empty value look the same to the callers, and the lookup adds no entry to
// the request's map.
str param(const std::map<str, str>& p, const char* key) {
    auto it = p.find(str(key));
    return it == p.end() ? str() : it->second;
}

// The slash before the path is written here, so the path comes without one. For https, port 8443
// gives "host:8443/cfg.xml", while 443 or 0 gives "host/cfg.xml".
str with_port(const char* scheme, const str& host, int port, int default_port, const str& path) {
    if (port == default_port || port == 0)
        return format_text("%s://%s/%s", {format_arg_cstr(scheme), format_arg_str(host), format_arg_str(path)});
    return format_text("%s://%s:%d/%s",
                       {format_arg_cstr(scheme), format_arg_str(host), format_arg_int(port), format_arg_str(path)});
}

bool is_unspecified(const str& raw) { return is_unspecified_adr(raw); }

void transport_line(int tenant, const char* format, const str& transport) {
    LOG_AT_WITH_DOMAIN(log_prov, 9, tenant, format_text(format, {format_arg_str(transport)}));
}

}  // namespace

str provisioning_host_name(int tenant, const str& phone_address) {
    if (setting_value(setting_provision_domain_name) == "true") {
        // An empty provaddress does not end the search; the web link host is tried next.
        str address = setting_value(setting_provaddress);
        if (!address.empty()) return address;
    }
    str scheme, host, port;
    web_link_address(tenant, scheme, host, port);
    if (!host.empty()) return host;
    str redirect = setting_value(setting_provredirect).trim_left(':');
    int colon = redirect.find(':');
    if (colon >= 0) {
        // Cuts the text up to the first colon as the scheme, then the colon and slashes after it.
        // A setting without a colon is passed over.
        str rest = redirect.substr(colon).trim_left(':').trim_left('/');
        if (!rest.empty()) return rest;
    }
    str local = get_ip_adr(phone_address);
    str plain = ip_adr_to_text(local, false);
    // An unchanged text means that no replacement applies; the address is then written again with
    // the flag set to true.
    str replaced = sip_address_representation(plain);
    return replaced == plain ? ip_adr_to_text(local, true) : replaced;
}

str provisioning_url(int tenant, const std::map<str, str>& p, const str& path, bool https) {
    str scheme = param(p, "http_scheme");
    str phone = param(p, "ip");
    // A request already on HTTPS keeps its scheme whatever the flag says. http_host goes in as
    // given, so a port other than the default has to be part of it already.
    if (scheme == "https://")
        return format_text("https://%s/%s", {format_arg_str(param(p, "http_host")), format_arg_str(path)});
    if (scheme == "http://" && https) {
        str host = param(p, "host");
        // A host given as a specific IP address is exchanged for the provisioning host name; a
        // name, or an unspecified address, stays as the request had it.
        if (is_ip_literal(host) && !is_unspecified(ip_adr_from_text(host))) host = provisioning_host_name(tenant, phone);
        return with_port("https", host, tcp_port_for(connection_kind::web, port_tls::tls, phone), 443, path);
    }
    if (scheme == "http://")
        return format_text("http://%s/%s", {format_arg_str(param(p, "http_host")), format_arg_str(path)});
    str host = provisioning_host_name(tenant, phone);
    return https ? with_port("https", host, tcp_port_for(connection_kind::web, port_tls::tls, phone), 443, path)
                 : with_port("http", host, tcp_port_for(connection_kind::web, port_tls::plain, phone), 80, path);
}

ip_port listen_address_for_phone(int setting_index, const str& phone_address) {
    std::vector<ip_port> candidates;
    std::vector<str> entries;
    for (const str& e : str_split(setting_value(setting_index), ' ', -1))
        if (!e.empty()) entries.push_back(e);
    for (const str& entry : entries) {
        str port_text = hostport_port(entry);
        if (port_text.empty()) {
            int port = entry.to_int();
            // A bare port stands for all local addresses, held as 4 zero bytes for IPv4 and 16 for
            // IPv6. The length tells the families apart further down.
            if (net_ipv4_in_use()) candidates.push_back(ip_port(str('\0', 4), port));
            if (net_ipv6_in_use()) candidates.push_back(ip_port(str('\0', 16), port));
            continue;
        }
        ip_port a(ip_adr_from_text(hostport_host(entry)), port_text.to_int());
        // A single entry with an explicit address is the answer whatever the phone's address; a
        // single bare port still has to be resolved below.
        if (entries.size() == 1) return a;
        candidates.push_back(a);
    }
    str local = get_ip_adr(phone_address);
    // An entry naming the very address that faces the phone beats a wildcard, even one listed
    // earlier.
    for (const ip_port& c : candidates)
        if (!is_unspecified(c.adr) && c.adr == local) return c;
    // A wildcard becomes the concrete local address. With the list "5060 5070" and a 4-byte local
    // address, the result is that address with port 5060.
    for (const ip_port& c : candidates)
        if (is_unspecified(c.adr) && c.adr.length() == local.length()) return ip_port(local, c.port);
    return candidates.empty() ? ip_port() : candidates.front();
}

ip_port sip_listen_address_for_transport(const str& transport, const str& phone_address) {
    // The comparison is case-sensitive and an empty transport means UDP;
    // select_provisioning_transport delivers lower case.
    int list = transport == "tls" ? setting_ip_sip_tls_port : transport == "tcp" ? setting_ip_sip_tcp_port
                                                                                 : setting_ip_sip_udp_port;
    return listen_address_for_phone(list, phone_address);
}

bool select_provisioning_transport(int tenant, int account, int mac_row, const str& phone_address, str& proxy_host,
                                   str& proxy_port, str& transport) {
    for (const str& rule : str_split(domains::rows.get(tenant, domains::prov_proxy).trim(str(" \t\r\n")), ' ', -1)) {
        std::vector<str> parts = str_split(rule, '/', -1);
        // A rule reads network/mask/host:port/transport, the last part optional.
        // "net/24/proxy:5061/TLS" is checked as "net/24" and gives host "proxy", port "5061" and
        // transport "tls".
        if (parts.size() < 3) continue;
        if (!ip_matches_net_list(phone_address, parts[0] + str("/") + parts[1])) continue;
        proxy_host = hostport_host(parts[2]);
        proxy_port = hostport_port(parts[2]);
        // A matching rule without a fourth part empties the transport, and the siptrans columns
        // are not consulted.
        transport = parts.size() > 3 ? parts[3].to_lower() : str();
        transport_line(tenant, "Setting transport layer to %s", transport);
        return true;
    }
    struct source { str value; const char* line; };
    // The order of the rows is the precedence. All values are read before the loop, so the row
    // tests guard the table reads for a missing device, account or tenant.
    source sources[] = {
        {mac_row > 0 ? macs::rows.get(mac_row, macs::siptrans) : str(), "Setting MAC transport layer to %s"},
        {account_is_extension(account) ? account_setting(account, extensions::siptrans) : str(),
         "Setting user transport layer to %s"},
        {tenant > 0 ? domains::rows.get(tenant, domains::siptrans) : str(), "Setting domain transport layer to %s"},
        {setting_value(setting_siptrans), "Setting system transport layer to %s"},
    };
    for (const source& s : sources) {
        if (s.value.empty()) continue;
        transport = s.value.to_lower();
        transport_line(tenant, s.line, transport);
        return false;
    }
    return false;
}
