// The UDP side of the remote syslog client: one socket towards the configured
// syslog server, registered with the logging core by net_start.
#pragma once

class str;

// Opens the socket towards "host" or "host:port" (port 514 when absent or 0);
// false for a host that is no address literal, which is never resolved.
bool syslog_udp_open(const str& destination);
// One datagram on that socket.
void syslog_udp_send(const str& datagram);
