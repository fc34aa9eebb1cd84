// The Polycom family: line keys as "lineKey" settings with the watched keys
// also in the attendant resource list, the speed keys as directory entries;
// and the count of line keys that any template can size its lines by.
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "provisioning/buttons/key_labels.h"
#include "provisioning/buttons/renderers/key_render_common.h"
#include "provisioning/buttons/renderers/key_renderers.h"

namespace {

str resource_address(int tenant, const button_entry& e) {
    const str& t = e.type;
    if (t == "group") return tenant_code(tenant, domains::code_pickup);
    if (t == "login" || t == "outbound") return feature_code_target(tenant, e);
    if (t == "cell") return tenant_code(tenant, domains::code_c3);
    int target = account_find_by_alias(tenant, e.parameter);
    if (target <= 0) return str();
    str name = account_name(target);
    if (t == "intercom") return tenant_code(tenant, domains::code_intercom) + name;
    if (t == "vm") return tenant_code(tenant, domains::code_govm) + name;
    return name;
}

}  // namespace

str polycom_buttons(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    if (f.layout.empty()) {
        button_entry first;
        first.number = str("1");
        first.type = str("private");
        f.layout.push_back(first);
    }
    std::vector<str> keys, resources;
    int speed_rank = 1;
    for (const button_entry& e : f.layout) {
        const str& t = e.type;
        const str& n = e.number;
        if (t == "local") continue;
        // The number becomes part of a setting name.
        if (n.empty() || !n.is_digits()) {
            LOG_AT_WITH_DOMAIN(log_prov, 4, f.tenant,
                               format_text("Key %s left out: its number is not decimal digits", {format_arg_str(n)}));
            continue;
        }
        if (t == "none") {
            keys.push_back(format_text("lineKey.%s.category=\"Unassigned\"\n", {format_arg_str(n)}));
        } else if (t == "private" || t == "speed") {
            int index = speed_rank;
            if (t == "private") {
                index = number_of(e.identity);
                if (index < 1) index = 1;
            } else {
                speed_rank++;
            }
            keys.push_back(format_text("lineKey.%s.category=\"%s\"\nlineKey.%s.index=\"%d\"\n",
                                       {format_arg_str(n), format_arg_cstr(t == "private" ? "Line" : "SpeedDial"),
                                        format_arg_str(n), format_arg_int(index)}));
        } else {
            keys.push_back(format_text("lineKey.%s.category=\"BLF\"\n", {format_arg_str(n)}));
            int r = int(resources.size()) + 1;
            resources.push_back(format_text(
                "attendant.resourceList.%d.address=\"%m\"\nattendant.resourceList.%d.label=\"%m\"\n"
                "attendant.resourceList.%d.type=\"normal\"\n",
                {format_arg_int(r), format_arg_str(resource_address(f.tenant, e)), format_arg_int(r),
                 format_arg_str(button_label(account, f.tenant, e)), format_arg_int(r)}));
        }
    }
    return join_entries(resources) + join_entries(keys);
}

str polycom_adrbook(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        if (e.type != "speed") continue;
        entries.push_back(format_text("<item><sd>%d</sd><ct>%m</ct><lb>%m</lb></item>",
                                      {format_arg_int(int(entries.size()) + 1),
                                       format_arg_str(account_normalize_phone_number(f.tenant, e.parameter)),
                                       format_arg_str(button_label(account, f.tenant, e))}));
    }
    return join_entries(entries);
}

int count_lines(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    int lines = 0;
    for (const button_entry& e : f.layout)
        if (e.type == "private") lines++;
    return lines;
}
