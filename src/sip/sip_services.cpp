#include "sip/sip_services.h"
#include "config/catalogue.h"
#include "core/str.h"
#include "sip/publish_state.h"
#include "storage/table.h"

void trunks_reregister_check() {}

void ua_profile_subscribe(const str&, sip_message&, const str&) {}

int registrar_instance_count() { return 0; }

int registrar_address_count() { return 0; }

int trunk_object_count() { return 0; }

str registration_statistics_json() { return str("{}"); }
