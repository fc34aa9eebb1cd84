#include "sip/sip_services.h"
#include "config/catalogue.h"
#include "core/str.h"
#include "sip/publish_state.h"
#include "storage/table.h"

void sip_udp_set_port() {}

bool sip_watchlist_contains(const str&) { return false; }

void trunks_reregister_check() {}

void tunnel_client_configure() {}

int registrar_instance_count() { return 0; }

int registrar_address_count() { return 0; }

int trunk_object_count() { return 0; }

int pending_callid_count() { return 0; }

int pending_packet_count() { return 0; }

str registration_statistics_json() { return str("{}"); }
