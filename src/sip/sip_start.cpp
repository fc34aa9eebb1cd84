#include "sip/sip_start.h"
#include "config/endpoints.h"
#include "config/settings.h"
#include "core/str.h"
#include "sip/listen_ports.h"
#include "sip/registration_report.h"

namespace {

// The tunnel client connects again to a changed server.
void tunnel_server_changed(int, const str&, const str&) { tunnel_set_server(); }

}  // namespace

void sip_start() {
    registration_event_report.provide(registration_status_changed);
    setting_watch(setting_tunnel_server, tunnel_server_changed);
}
