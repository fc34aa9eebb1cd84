#include "sip/sip_services.h"
#include "clients/plain_client.h"
#include "config/settings.h"
#include "util/address.h"
#include "config/catalogue.h"
#include "core/str.h"
#include "sip/publish_state.h"
#include "sip/trunks.h"
#include "storage/table.h"

void trunks_reregister_check() {}

void trunk_reregister(const str&) {}

void user2mac_replace(int, const str&, const str&) {}

void ua_profile_subscribe(const str&, sip_message&, const str&) {}

int registrar_instance_count() { return 0; }

int registrar_address_count() { return 0; }

int trunk_object_count() { return int(trunk_map().size()); }

str registration_statistics_json() { return str("{}"); }
