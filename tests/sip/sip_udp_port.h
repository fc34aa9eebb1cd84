// Shared by the tests that run the system's own SIP UDP socket: it opens on a
// port of the address through the setting, as the daemon opens it, tried on
// another port while another program takes the one tried first.
#pragma once
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "net/ip_port.h"
#include "sip/listen_ports.h"
#include "tests/common/loopback.h"
#include <string>

namespace sip_test {

// The port the socket opened on, 0 when none.
inline int open_sip_udp_port(const char* adr = "127.0.0.1") {
    return test_loopback::bind_retrying(adr, SOCK_DGRAM, [adr](int port) {
        ctrl_write_setting(setting_ip_sip_udp_port, str((std::string(adr) + "/" + std::to_string(port)).c_str()));
        sip_udp_set_port();
        if (sip_udp_socket_for_family(ip_adr_from_text(str(adr))) >= 0) return true;
        sip_udp_sockets_close();
        return false;
    });
}

}  // namespace sip_test
