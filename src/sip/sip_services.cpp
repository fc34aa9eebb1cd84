#include "sip/sip_services.h"
#include "config/catalogue.h"
#include "core/str.h"
#include "sip/publish_state.h"
#include "storage/table.h"

// The status cells describe a running trunk; a new process starts with none.
void trunks_start_all() {
    for (int id : trunks.all_ids()) {
        trunks.set(id, str("status"), str(), false, false);
        trunks.set(id, str("minor"), str(), false, false);
        trunks.set(id, str("staadr"), str(), false, false);
    }
}

void trunks_reregister_check() {}

void ua_profile_subscribe(const str&, sip_message&, const str&) {}

int registrar_instance_count() { return 0; }

int registrar_address_count() { return 0; }

int trunk_object_count() { return 0; }

str registration_statistics_json() { return str("{}"); }
