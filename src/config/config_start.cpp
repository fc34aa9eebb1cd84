#include "config/config_start.h"
#include "config/accounts.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/syslog_client.h"
#include "crypto/tls.h"
#include "storage/storage_config.h"

void config_start() {
    storage_setting.provide(settings_value_for_storage);
    syslog_domain_name.provide(domain_name);
    syslog_domain_display_name.provide(domain_display_name);
    // Both at once: with the settings but without the tenants' names, an
    // ignore_wrong_domain of "true" would refuse every tenant's Client Hello.
    tls_setting.provide(setting_value_by_name);
    tls_server_name_known.provide(domain_name_known);
    settings_register_effects();
}
