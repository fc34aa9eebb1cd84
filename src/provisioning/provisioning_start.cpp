#include "provisioning/provisioning_start.h"
#include "config/account_delete.h"
#include "provisioning/buttons.h"

void provisioning_start() {
    buttons_load_mac_profile.provide(mac_buttons_profile_load);
    buttons_load_ipei_profile.provide(ipei_buttons_profile_load);
}
