#include "sip/sip_start.h"
#include "config/endpoints.h"
#include "config/settings.h"
#include "core/str.h"
#include "sip/registration_report.h"
#include "sip/sip_services.h"

namespace {

// The tunnel client connects again to a changed server.
void tunnel_server_changed(int, const str&, const str&) { tunnel_client_configure(); }

}  // namespace

void sip_start() {
    registration_event_report.provide(registration_status_changed);
    setting_watch(setting_tunnel_server, tunnel_server_changed);
}
