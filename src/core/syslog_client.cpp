#include "core/syslog_client.h"
#include "core/log.h"
#include "core/str.h"
#include <ctime>

// The datagram sender needs the network layer's UDP socket, which sits above the
// core; until it is wired in, a configured destination leaves the client disabled
// so that no record is half-sent.
void syslog_client::configure(const str& destination) {
    if (destination.empty()) {
        is_enabled = false;
        if (log_enabled(log_app, 7)) log_message(log_app, 7, 0, str("syslog is disabled on the PBX"));
        return;
    }
    is_enabled = false;
}

void syslog_client::send(int, int, const str&, const str&, const tm&) {
    if (!is_enabled) return;
}
