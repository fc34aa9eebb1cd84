#include "provisioning/device_dial_plans.h"
#include "config/columns/domains.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"
#include "util/template_variables.h"
#include "util/xml.h"
#include "web/dictionary.h"
#include <map>
#include <utility>

namespace {

struct device_dial_plan_entry {
    std::vector<std::pair<str, str>> vendors;   // vendor name, plan text
    int style = 0;
};

struct plan_store {
    std::map<str, device_dial_plan_entry> plans;
    str default_name;
};

plan_store& store() {
    static plan_store* s = new plan_store;
    return *s;
}

}  // namespace

void load_device_dial_plans(const str& content) {
    xml_element root(content, 1);
    if (root.tag_name() != "dialplans") return;
    plan_store& s = store();
    s.default_name = root.attribute(str("default"));
    for (const xml_element& plan : xml_child_elements(root)) {
        if (plan.tag_name() != "plan") continue;
        str name = plan.attribute(str("name")).to_lower();
        if (name.empty()) continue;
        device_dial_plan_entry& e = s.plans[name];
        e.vendors.clear();
        str style = plan.attribute(str("style")).to_lower();
        if (style == "nanpa") e.style = 1;
        else if (style == "row") e.style = 2;
        else if (style == "aus") e.style = 3;
        for (const xml_element& v : xml_child_elements(plan))
            if (v.tag_name() == "vendor") e.vendors.emplace_back(v.attribute(str("pattern")), v.content());
    }
}

str device_dial_plan(int tenant, const str& name, const str& vendor) {
    const plan_store& s = store();
    auto it = s.plans.find(name);
    if (it == s.plans.end()) it = s.plans.find(s.default_name);
    if (it == s.plans.end()) return str();
    str wanted = vendor.to_lower();
    for (const auto& [entry_vendor, text] : it->second.vendors) {
        if (entry_vendor.to_lower() != wanted) continue;
        LOG_AT(log_prov, 8, tenant,
               format_text("Device dialplan %s for vendor %s = \"%s\"",
                           {format_arg_str(name), format_arg_str(wanted), format_arg_str(text)}));
        std::map<str, str> values;
        values[str("prefix")] = tenant > 0 ? domains::rows.get(tenant, domains::mb_prefix) : str();
        return expand_template_variables(text, values);
    }
    LOG_AT(log_prov, 7, tenant, format_text("Could not find a dial plan for vendor %s", {format_arg_str(wanted)}));
    return str();
}

void device_dial_plans_json(std::vector<str>& out, const str& language) {
    for (const auto& [name, plan] : store().plans) {
        str text = dict_lookup_in_parent(str("dialplans.xml"), name, language);
        if (text.empty()) text = name;
        out.push_back(format_text("{\"id\":%j,\"name\":%j}", {format_arg_str(name), format_arg_str(text)}));
    }
}

int device_dial_plan_style(const str& name) {
    auto it = store().plans.find(name);
    return it == store().plans.end() ? 0 : it->second.style;
}

void device_dial_plans_clear() {
    store().plans.clear();
    store().default_name = str();
}
