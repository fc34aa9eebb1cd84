#include "provisioning/provisioning_start.h"
#include "config/account_delete.h"
#include "provisioning/buttons.h"
#include "provisioning/phone_numbers.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/trunk_numbers.h"

void provisioning_start() {
    buttons_load_mac_profile.provide(mac_buttons_profile_load);
    buttons_load_ipei_profile.provide(ipei_buttons_profile_load);
    global_number.provide(phone_number_forms::global_number);
    domain_trunk_global_number.provide(phone_number_forms::domain_trunk_global_number);
    domain_global_number.provide(phone_number_forms::domain_global_number);
    domain_local_number.provide(phone_number_forms::domain_local_number);
}
