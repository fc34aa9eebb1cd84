/*
 * Runs the loaders of one tenant in a fixed sequence, taking the hotel type and both cloud
 * providers from its domains row.
 */
#include "integrations/tenant_start.h"
#include "clients/recording_locations.h"
#include "config/columns/domains.h"
#include "config/groups.h"
#include "config/tenant_delete.h"
#include "core/str.h"
#include "provisioning/buttons.h"
#include "rest/chat_index.h"
#include "script/js_hooks.h"
#include "storage/disk_table.h"
#include "storage/table.h"

void tenant_start(int tenant) {
    str hotel = domains::rows.get(tenant, domains::uhll_type);
    // An empty type, "uhll" and "gcpabx" start no hotel script here; any other value does.
    if (!hotel.empty() && hotel != "uhll" && hotel != "gcpabx") js_pms_init(tenant);
    load_buttons_for_domain(tenant);
    group_cache_rebuild(tenant);
    integrations_init_domain(tenant);
    cloud_providers_load(tenant, domains::rows.get(tenant, domains::cloud_provider_public),
                         domains::rows.get(tenant, domains::cloud_provider_private));
    chat_index_rebuild(tenant);
}
