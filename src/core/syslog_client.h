// The remote syslog destination of the system log: one global client, owned by
// the logging core, that turns each system record into one BSD-syslog datagram.
// The socket lives in the network layer, which registers itself as the transport.
#pragma once
#include "core/registry.h"

class str;
struct tm;

// What the client needs from the network layer: open a UDP socket towards
// "host" or "host:port" (port 514 when absent or 0; the host an address literal)
// and send one datagram on it. open answers false when the host is no address;
// without a transport the client stays off.
extern provider<bool(const str& destination)> syslog_transport_open;
extern provider<void(const str& datagram)> syslog_transport_send;

// The tenant names placed in datagrams (the name, and the display name of the
// "prefix" mode), registered by the tenant code; without them tenants have
// empty names.
extern provider<str(int tenant)> syslog_domain_name;
extern provider<str(int tenant)> syslog_domain_display_name;

// The setting syslog_prefix ("prefix", "postfix" or anything else); read when
// the client is next configured.
void syslog_set_prefix_setting(const str& value);

class syslog_client {
public:
    // Destination "host" or "host:port" (the setting syslog_server_ip); empty disables.
    void configure(const str& destination);
    // One system record; nothing happens while the client is disabled.
    void send(int domain_id, int level, const str& text, const str& attachment, const tm& local_time);
    bool enabled() const { return is_enabled; }

private:
    bool is_enabled = false;
};

// The datagram for one record (the part of send that needs no socket).
str syslog_datagram(const str& mode, const str& host_name, int domain_id, int level, const str& text,
                    const str& attachment, const tm& local_time);
