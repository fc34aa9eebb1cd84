#include "config/config_start.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/syslog_client.h"
#include "storage/storage_config.h"

void config_start() {
    storage_setting.provide(settings_value_for_storage);
    syslog_domain_name.provide(domain_name);
    syslog_domain_display_name.provide(domain_display_name);
    settings_register_effects();
}
