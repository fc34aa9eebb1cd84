#include "integrations/tenant_start.h"
#include "clients/recording_locations.h"
#include "config/catalogue.h"
#include "config/groups.h"
#include "config/tenant_delete.h"
#include "core/str.h"
#include "provisioning/buttons.h"
#include "rest/chat_index.h"
#include "rest/tenant_settings.h"
#include "storage/disk_table.h"
#include "storage/table.h"

namespace {

void chat_history_index_load(int tenant) {
    for (int id : chist::rows.find_all(chist::d, str(tenant))) {
        str number = chist::rows.get(id, chist::n);
        int64_t time = chist::rows.get(id, chist::s).to_long();
        if (!number.starts_with("+") || time == 0) continue;
        chat_index_remove_run(tenant, id, time);
        chat_index_add_run(tenant, id, time);
    }
}

}  // namespace

void tenant_start(int tenant) {
    str hotel = domains::rows.get(tenant, domains::uhll_type);
    if (!hotel.empty() && hotel != "uhll" && hotel != "gcpabx") pms_script_init(tenant);
    load_buttons_for_domain(tenant);
    group_cache_rebuild(tenant);
    integrations_init_domain(tenant);
    cloud_providers_load(tenant, domains::rows.get(tenant, domains::cloud_provider_public),
                         domains::rows.get(tenant, domains::cloud_provider_private));
    chat_history_index_load(tenant);
}
