#include "sip/sip_start.h"
#include "config/endpoints.h"
#include "config/event_log.h"
#include "config/settings.h"
#include "config/settings_hooks.h"
#include "core/str.h"
#include "sip/app_calls.h"
#include "sip/call_ports.h"
#include "sip/listen_ports.h"
#include "sip/packet_log.h"
#include "sip/pending_packets.h"
#include "sip/registrar.h"
#include "sip/registration_report.h"
#include "sip/registration_statistics.h"
#include "sip/sip_clients.h"
#include "sip/sip_stream.h"
#include "sip/stream_connections.h"
#include "net/descriptor_table.h"
#include "net/dhcp_monitor.h"
#include "sip/request_routing.h"
#include "sip/registrations.h"
#include "sip/ua_profile.h"
#include "config/account_change.h"
#include "config/change_feed.h"
#include "config/tenant_delete.h"
#include "config/trunk_activation.h"
#include "core/callback.h"
#include "core/clock.h"
#include "sip/trunk_runtime.h"
#include "sip/tunnel_server.h"
#include "sip/sip_udp.h"
#include "sip/transmit.h"
#include "sip/transport_receive.h"
#include "net/blocking.h"
#include "net/snmp_agent.h"
#include "net/tcp_ports.h"
#include "net/tcp_socket.h"

namespace {

// The tunnel client connects again to a changed server.
void tunnel_server_changed(int, const str&, const str&) { tunnel_set_server(); }

// A TCP port a changed setting opened, moved or closed says so as a start does.
void tcp_ports_changed() { listening_changes_log(listening_scope::tcp_ports); }

}  // namespace

void sip_start() {
    sip_stream_protocol_register();
    tcp_ports_register(connection_kind::sip,
                       {.plain = {.setting = setting_ip_sip_tcp_port, .name = "SIP", .replacement = 5060},
                        .tls = {.setting = setting_ip_sip_tls_port, .name = "SIPS", .replacement = 5061}});
    tcp_ports_reconciled.subscribe(tcp_ports_changed);
    // The relay tunnel carries SIP datagrams and the streams a relay accepted.
    tunnel_protocol_register();
    tunnel_server_send.provide(tunnel_send_stream);
    tunnel_udp_send.provide(tunnel_send_udp);
    websocket_connection_exists.provide(stream_connection_websocket);
    registration_event_report.provide(registration_status_changed);
    packet_filter_forget.provide(packet_log_forget_domain);
    domain_log_settings_store.provide(set_domain_rx_log_filter);
    pending_packets_register_callbacks();
    app_calls_register_callbacks();
    registrations_register_callbacks();
    ua_profile_register_callbacks();
    registration_history_add.provide(registration_history_removed);
    registration_timeline_update.provide(registration_snapshot);
    callback_function_register("registration_snapshot_tick", callback_function_id(registration_snapshot_tick));
    registrations_update_credentials.provide(account_credentials_refresh);
    setting_watch(setting_tunnel_server, tunnel_server_changed);
    server_loop_before_poll.subscribe(sip_clients_remove_closed);
    server_loop_before_poll.subscribe(erase_pending_call_ports);
    trunk_load.provide(trunk_runtime_load);
    trunk_remove.provide(trunk_record_remove);
    // A phone asking for its provisioning address is learnt as the DHCP
    // monitor learns devices; the address made from its template answers the
    // waiting subscription.
    pnp_device_seen.provide(mac_lease_learn_sip);
    sip_profile_notify.provide([](const str& mac, const str& url, bool contact) { ua_profile_notify(mac, url, contact); });
    // What the network layer shows of SIP: the packet counters of the SNMP
    // agent and the comment a block of a SIP sender gets.
    snmp_sip_packet_count.provide(
        [](bool transmit) { return int64_t(transmit ? sip_packets_sent() : sip_received_count()); });
    describe_sip_packet.provide(sip_packet_description);
}
