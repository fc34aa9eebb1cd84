#include "sip/listen_ports.h"
#include "clients/plain_client.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "net/descriptor_table.h"
#include "net/ip_port.h"
#include "net/loop_pass.h"
#include "net/network_services.h"
#include "net/tcp_ports.h"
#include "net/udp_socket.h"
#include "sip/char_classes.h"
#include "sip/sip_udp.h"
#include "sip/transmit.h"
#include <sys/socket.h>
#include <vector>

namespace {

// A burst of requests (a trunk's calls arriving together, every phone
// registering again after a restart) outruns a loop pass; the kernel's default
// queue of about 200 KB then drops datagrams, and each drop comes back as a
// retransmission that costs more than the first copy would have.
constexpr int sip_receive_buffer = 4 * 1024 * 1024;

void enlarge_receive_buffer(int fd) {
    int size = sip_receive_buffer;
    // The forced form passes the system's ceiling where the process may.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}
std::map<int, udp_socket> udp_sockets;
// "udp:<index>" of each socket, the key its datagrams' answers go back on:
// made once when the socket opens, not in every receive pass.
std::vector<str> udp_keys;
str udp_setting_applied;
// A failed join of the SIP multicast group is told once a run: every whole
// import opens the SIP sockets again, and a machine without a multicast
// route fails the same way each time.
bool sip_group_failure_told = false;
const char* const sip_group_missed =
    "phones that ask for their provisioning address by SIP multicast (plug and play) get no answer from this "
    "system; phones given the address another way work as before. Said once until the next start";

const str blanks(" \t\r\n");

void log_line(int level, const str& text) { LOG_AT(log_general, level, 0, text); }

// Reads every datagram waiting on the socket of the index, up to the pass's share.
struct udp_reader {
    int index;
    str key;
};

void datagram_arrived(void* context, udp_socket& socket, const str& data, const ip_port& source) {
    if (data.empty() || source.adr.empty()) return;
    const udp_reader& reader = *static_cast<udp_reader*>(context);
    on_sip_packet(reader.index, reader.key, data, source, socket.local_address_for(source));
}

int sip_udp_ready(int fd, int index, const descriptor_ready& ready) {
    if (!ready.readable) return 0;
    auto it = udp_sockets.find(index);
    if (it == udp_sockets.end() || it->second.descriptor() != fd) return 0;
    if (size_t(index) >= udp_keys.size()) return 0;
    udp_reader reader{index, udp_keys[size_t(index)]};
    sip_udp_answers_wait();
    int n = it->second.receive_some(udp_datagrams_per_pass, datagram_arrived, &reader);
    sip_udp_answers_send();
    return n;
}

// The bind-list item as address and port text.
void split_item(const str& item, str& address, str& port) {
    int slash = item.rfind('/');
    address = slash < 0 ? str() : item.left(slash);
    port = slash < 0 ? item : item.substr(slash + 1);
}

}  // namespace

// ---- SIP over UDP ----

void sip_udp_set_port() {
    str text = setting_value(setting_ip_sip_udp_port);
    if (text == udp_setting_applied) return;
    udp_setting_applied = text;
    sip_udp_sockets_close();
    int index = 0;
    for (const str& item : listen_address_list(text)) {
        str address_text, port_text;
        split_item(item, address_text, port_text);
        str address = ip_adr_from_text(address_text);
        int port = setting_port(setting_ip_sip_udp_port, port_text, 5060);
        udp_socket& socket = udp_sockets[index];
        if (!socket.open(str("SIP"), port, address, true, true))
            log_line(0, format_text("Could not open UDP port %d for SIP", {format_arg_int(port)}));
        if (socket.descriptor() < 0) {
            udp_sockets.erase(index++);
            continue;
        }
        socket.set_tos(setting_value(setting_tos_sip));
        enlarge_receive_buffer(socket.descriptor());
        if (port == 5060 && setting_value(setting_ip_dhcp_monitor) == "67" && address.length() == 4 &&
            !socket.join_multicast(ip_adr_from_text(str("224.0.1.75")), address,
                                   sip_group_failure_told ? udp_socket::failure_line::left_out
                                                          : udp_socket::failure_line::written,
                                   sip_group_missed))
            sip_group_failure_told = true;
        if (size_t(index) >= udp_keys.size()) udp_keys.resize(size_t(index) + 1);
        udp_keys[size_t(index)] = format_text("udp:%d", {format_arg_int(index)});
        descriptor_add(socket.descriptor(),
                       {.group = service_group::sip_udp, .owner = "sip_udp", .handler = sip_udp_ready, .key = index});
        index++;
    }
}

udp_socket* sip_udp_socket(int index) {
    auto it = udp_sockets.find(index);
    return it == udp_sockets.end() ? nullptr : &it->second;
}

const std::map<int, udp_socket>& sip_udp_sockets() { return udp_sockets; }

int sip_udp_socket_for_family(const str& address) {
    bool v6 = address.length() == 16;
    for (const auto& [index, socket] : udp_sockets)
        if (socket.is_ipv6() == v6) return index;
    return -1;
}

void sip_udp_sockets_close() {
    for (auto& [index, socket] : udp_sockets) descriptor_remove(socket.descriptor());
    udp_sockets.clear();
    udp_keys.clear();
    udp_setting_applied = str();
}

// ---- tunnel ----

void tunnel_set_server() {
    str text = setting_value(setting_tunnel_server).trim(blanks);
    if (text.empty()) return;
    str host = address_host_part(text);
    if (host.empty()) return;
    int port = address_port_part(text).to_int();
    if (port < 1 || port > 65535) port = 80;
    tunnel_client_start(host, port);
}

namespace {

str listening_address_text(const str& raw, bool ipv6, int port) {
    str host = raw.empty() ? str(ipv6 ? "[::]" : "0.0.0.0") : ip_adr_to_text(raw, true);
    return host + str(":") + str(port);
}

void add(str& list, const str& item) {
    if (!list.empty()) list += ' ';
    list += item;
}

// The TCP listeners of one kind and TLS flag.
str tcp_addresses(connection_kind kind, bool tls) {
    str out;
    for (const listen_port_entry& e : listen_ports())
        if (e.kind == kind && e.tls == tls && e.descriptor() >= 0)
            add(out, listening_address_text(e.address(), e.listener.is_ipv6(), e.port()));
    return out;
}

str udp_addresses() {
    str out;
    for (const auto& [index, socket] : sip_udp_sockets())
        if (socket.is_open())
            add(out, listening_address_text(socket.local_address().adr, socket.is_ipv6(), socket.local_port()));
    return out;
}

// The sockets a service of another area entered into the server loop's table.
str group_addresses(service_group group) {
    str out;
    for (int fd : descriptor_group_members(group)) {
        ip_port bound = socket_bound_address(fd);
        if (!bound.adr.empty()) add(out, listening_address_text(bound.adr, bound.adr.length() == 16, bound.port));
    }
    return out;
}

// Whether a port setting asks for a port at all: an empty one, and "0" (or
// any text without a port) for the DHCP monitor, leave the service closed.
bool port_asked(int setting) { return !setting_value(setting).trim(blanks).empty(); }
bool port_number_asked(int setting) { return setting_value(setting).trim(blanks).to_int() > 0; }

}  // namespace

str listening_line(const char* what, const str& addresses) {
    if (addresses.empty()) return format_text("Not listening for %s: no port could be opened", {format_arg_cstr(what)});
    return format_text("Listening for %s on %s", {format_arg_cstr(what), format_arg_str(addresses)});
}

namespace {

// What opens a service's ports again after the start: the reconcile of the
// TCP ports, an in-process restart (an imported configuration), or nothing:
// SNMP, syslog, DHCP and NTP keep the sockets of the start until the next.
enum class opened_again : uint8_t { by_reconcile, by_restart, never };

// One service's ports as they are now: whether its setting asks for a port,
// whether a start always shows its line, and what reopens them.
struct service_ports {
    const char* what;
    bool always_shown;
    bool asked;
    opened_again reopened;
    str addresses;
};

std::vector<service_ports> services() {
    const opened_again tcp = opened_again::by_reconcile, restart = opened_again::by_restart,
                       start_only = opened_again::never;
    return {
        {"SIP on UDP", true, port_asked(setting_ip_sip_udp_port), restart, udp_addresses()},
        {"SIP on TCP", true, port_asked(setting_ip_sip_tcp_port), tcp, tcp_addresses(connection_kind::sip, false)},
        {"SIP on TLS", true, port_asked(setting_ip_sip_tls_port), tcp, tcp_addresses(connection_kind::sip, true)},
        {"HTTP", true, port_asked(setting_ip_http_port), tcp, tcp_addresses(connection_kind::web, false)},
        {"HTTPS", true, port_asked(setting_ip_https_port), tcp, tcp_addresses(connection_kind::web, true)},
        // Every other service that opens a port says where, once its setting
        // asks for one: what listens on a machine is no secret to its operator.
        {"LDAP", false, port_asked(setting_ip_ldap_port), tcp, tcp_addresses(connection_kind::ldap, false)},
        {"LDAPS", false, port_asked(setting_ip_ldaps_port), tcp, tcp_addresses(connection_kind::ldap, true)},
        {"FTP", false, port_asked(setting_ip_ftp_port), tcp, tcp_addresses(connection_kind::ftp, false)},
        {"TFTP", false, port_asked(setting_ip_tftp_port), restart, group_addresses(service_group::tftp_request)},
        {"SNMP", false, port_asked(setting_ip_snmp_port), start_only, group_addresses(service_group::snmp)},
        {"syslog", false, port_number_asked(setting_ip_syslog_port), start_only, group_addresses(service_group::syslog)},
        {"DHCP", false, port_number_asked(setting_ip_dhcp_monitor), start_only,
         group_addresses(service_group::dhcp_monitor)},
        {"NTP", false, setting_value(setting_ip_ntp_port).trim(blanks).is_integer(), start_only,
         group_addresses(service_group::ntp)},
    };
}

// What a service's line says now for the lines of a change: nothing for one
// that neither listens nor is asked to.
str current_line(const service_ports& s) {
    return s.addresses.empty() && !s.asked ? str() : listening_line(s.what, s.addresses);
}

// By service, in the order of services(): the line written last, empty for
// none; no entry before the start wrote its lines.
std::vector<str> written;

}  // namespace

void listening_lines_log() {
    written.clear();
    for (const service_ports& s : services()) {
        if (s.always_shown || s.asked) LOG_AT(log_general, 1, 0, listening_line(s.what, s.addresses));
        written.push_back(current_line(s));
    }
}

void listening_changes_log(listening_scope scope) {
    if (written.empty()) return;
    std::vector<service_ports> now = services();
    for (size_t i = 0; i < now.size() && i < written.size(); i++) {
        const service_ports& s = now[i];
        bool reopened = s.reopened == opened_again::by_reconcile ||
                        (s.reopened == opened_again::by_restart && scope == listening_scope::every_port);
        if (!reopened) continue;
        str line = current_line(s);
        if (line == written[i]) continue;
        LOG_AT(log_general, 1, 0,
               line.empty() ? format_text("Not listening for %s: its port setting is empty", {format_arg_cstr(s.what)})
                            : line);
        written[i] = line;
    }
}
