// The remote syslog destination of the system log: one global client, owned by
// the logging core, that turns each system record into one syslog datagram.
// Until a destination is configured (and the sending side exists) it does nothing.
#pragma once

class str;
struct tm;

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
