#include "net/syslog_transport.h"
#include "core/str.h"
#include "net/udp_socket.h"
#include "util/address.h"

namespace {
udp_socket syslog_socket;
}  // namespace

bool syslog_udp_open(const str& destination) {
    str host = hostport_host(destination);
    // Names are not resolved: the datagrams would go wherever a lookup points.
    if (host.empty() || host_needs_dns(host)) return false;
    int port = int(hostport_port(destination).to_unsigned());
    if (port == 0) port = 514;
    if (port > 65535) return false;
    str adr = ip_adr_from_text(host);
    // Socket errors are logged by the socket; the client is enabled all the same.
    syslog_socket.open("syslog", 0, str('\0', adr.length() == 16 ? 16 : 4));
    syslog_socket.set_destination(ip_port(adr, port));
    return true;
}

void syslog_udp_send(const str& datagram) { syslog_socket.send(datagram); }
