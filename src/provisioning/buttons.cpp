/*
 * Fills the in-memory button stores from the tables, for every tenant or for one. A device or
 * template row hands its key list text to the loader of its kind, and a template row hands over
 * its model defaults as well. Loading a row again replaces the keys it held. Template keys are
 * looked up only when a layout is asked for, so devices may load before templates.
 */
#include "provisioning/buttons.h"
#include "provisioning/dialog/pickup_groups.h"
#include "config/columns/btmpl.h"
#include "config/columns/domains.h"
#include "config/columns/ipeis.h"
#include "config/columns/macs.h"
#include "core/int_set.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "sip/sip_services.h"
#include "storage/table.h"
#include "util/random.h"
#include "util/text.h"
#include <vector>

namespace {

void load_mac_row(int id) {
    str pass = macs::rows.get(id, macs::pass);
    if (!is_valid_utf8(pass)) macs::rows.set(id, macs::pass, random_base36_string(16), true, true);
    user2mac_replace(id, str(), macs::rows.get(id, macs::user));
    mac_buttons_profile_load(id, macs::rows.get(id, macs::buttons));
}

void load_template_row(int id, int tenant) {
    buttons_template_profile(id, btmpl::rows.get(id, btmpl::buttons));
    buttons_model_defaults(tenant, id, btmpl::rows.get(id, btmpl::defaults));
}

}  // namespace

void load_buttons() {
    resource_scope scope("load_buttons");
    for (int id : macs::rows.all_ids()) load_mac_row(id);
    std::vector<int> ipei_ids;
    for (int id : ipeis::rows.all_ids()) ipei_ids.push_back(id);
    for (auto it = ipei_ids.rbegin(); it != ipei_ids.rend(); ++it)
        ipei_buttons_profile_load(*it, ipeis::rows.get(*it, ipeis::buttons));
    for (int id : btmpl::rows.all_ids()) {
        int tenant = btmpl::rows.get(id, btmpl::domain).to_int();
        // A template whose tenant has no row in domains is skipped, so neither its keys nor its
        // model defaults are stored.
        if (domains::rows.exists(tenant)) load_template_row(id, tenant);
    }
    pickup_groups_load_all();
}

void load_buttons_for_domain(int tenant) {
    str key(tenant);
    for (int id : macs::rows.find_all(macs::domain, key)) load_mac_row(id);
    std::vector<int> ipei_ids;
    for (int id : ipeis::rows.find_all(ipeis::domain, key)) ipei_ids.push_back(id);
    for (auto it = ipei_ids.rbegin(); it != ipei_ids.rend(); ++it)
        ipei_buttons_profile_load(*it, ipeis::rows.get(*it, ipeis::buttons));
    // The domains table is not asked here, since the caller names the tenant.
    for (int id : btmpl::rows.find_all(btmpl::domain, key)) load_template_row(id, tenant);
}
