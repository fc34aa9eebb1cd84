#include "provisioning/buttons.h"
#include "provisioning/dialog/pickup_groups.h"
#include "config/catalogue.h"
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
    str pass = macs.get(id, str("pass"));
    if (!is_valid_utf8(pass)) macs.set(id, str("pass"), random_base36_string(16), true, true);
    user2mac_replace(id, str(), macs.get(id, str("user")));
    mac_buttons_profile_load(id, macs.get(id, str("buttons")));
}

void load_template_row(int id, int tenant) {
    buttons_template_profile(id, btmpl.get(id, str("buttons")));
    buttons_model_defaults(tenant, id, btmpl.get(id, str("defaults")));
}

}  // namespace

void load_buttons() {
    resource_scope scope("load_buttons");
    for (int id : macs.all_ids()) load_mac_row(id);
    std::vector<int> ipei_ids;
    for (int id : ipeis.all_ids()) ipei_ids.push_back(id);
    for (auto it = ipei_ids.rbegin(); it != ipei_ids.rend(); ++it)
        ipei_buttons_profile_load(*it, ipeis.get(*it, str("buttons")));
    for (int id : btmpl.all_ids()) {
        int tenant = btmpl.get(id, str("domain")).to_int();
        if (domains.exists(tenant)) load_template_row(id, tenant);
    }
    pickup_groups_load_all();
}

void load_buttons_for_domain(int tenant) {
    str key(tenant);
    for (int id : macs.find_all(str("domain"), key)) load_mac_row(id);
    std::vector<int> ipei_ids;
    for (int id : ipeis.find_all(str("domain"), key)) ipei_ids.push_back(id);
    for (auto it = ipei_ids.rbegin(); it != ipei_ids.rend(); ++it)
        ipei_buttons_profile_load(*it, ipeis.get(*it, str("buttons")));
    for (int id : btmpl.find_all(str("domain"), key)) load_template_row(id, tenant);
}
