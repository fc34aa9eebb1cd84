#include "sip/sip_services.h"
#include "clients/plain_client.h"
#include "config/settings.h"
#include "util/address.h"
#include "config/catalogue.h"
#include "core/str.h"
#include "sip/publish_state.h"
#include "storage/table.h"

void sip_udp_set_port() {}

bool sip_watchlist_contains(const str&) { return false; }

void trunks_reregister_check() {}

void trunk_reregister(const str&) {}

void user2mac_replace(int, const str&, const str&) {}

// An empty setting starts nothing and leaves a running tunnel as it is.
void tunnel_client_configure() {
    str server = setting_value(setting_tunnel_server);
    if (server.empty()) return;
    str host = hostport_host(server);
    if (host.empty()) return;
    int port = hostport_port(server).to_int();
    if (port < 1 || port > 65535) port = 80;
    tunnel_client_start(host, port);
}

int registrar_instance_count() { return 0; }

int registrar_address_count() { return 0; }

int trunk_object_count() { return 0; }

int pending_callid_count() { return 0; }

int pending_packet_count() { return 0; }

str registration_statistics_json() { return str("{}"); }
