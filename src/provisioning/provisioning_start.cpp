#include "provisioning/provisioning_start.h"
#include "config/account_delete.h"
#include "provisioning/buttons.h"
#include "provisioning/phone_numbers.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/provisioning_services.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/trunk_numbers.h"
#include "web/web_services.h"

void provisioning_start() {
    buttons_load_mac_profile.provide(mac_buttons_profile_load);
    buttons_load_ipei_profile.provide(ipei_buttons_profile_load);
    pnp_definitions_loader.provide(pnp_load_definitions);
    pnp_definitions_file_test.provide(pnp_is_definitions_file);
    ringtones_loader.provide(ringtones_load);
    device_dialplans_loader.provide(device_dialplans_load);
    vendor_parameter_definitions.provide([]() -> const std::map<str, vendor_parameter>* {
        return &pnp_parameter_definitions();
    });
    global_number.provide(phone_number_forms::global_number);
    domain_trunk_global_number.provide(phone_number_forms::domain_trunk_global_number);
    domain_global_number.provide(phone_number_forms::domain_global_number);
    domain_local_number.provide(phone_number_forms::domain_local_number);
}
