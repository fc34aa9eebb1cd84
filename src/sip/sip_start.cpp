#include "sip/sip_start.h"
#include "config/endpoints.h"
#include "config/event_log.h"
#include "config/settings.h"
#include "config/settings_hooks.h"
#include "core/str.h"
#include "sip/listen_ports.h"
#include "sip/packet_log.h"
#include "sip/pending_packets.h"
#include "sip/registration_report.h"
#include "sip/sip_clients.h"
#include "net/descriptor_table.h"

namespace {

// The tunnel client connects again to a changed server.
void tunnel_server_changed(int, const str&, const str&) { tunnel_set_server(); }

}  // namespace

void sip_start() {
    registration_event_report.provide(registration_status_changed);
    packet_filter_forget.provide(packet_log_forget_domain);
    domain_log_settings_store.provide(set_domain_rx_log_filter);
    pending_packets_register_callbacks();
    setting_watch(setting_tunnel_server, tunnel_server_changed);
    server_loop_before_poll.subscribe(sip_clients_remove_closed);
}
