// The Maxwell family: each function key as parameter lines of the phone's XML
// configuration, a type number, display name and connection, then what the
// type needs.
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/lookup.h"
#include "core/format.h"
#include "provisioning/buttons/key_labels.h"
#include "provisioning/buttons/renderers/key_render_common.h"
#include "provisioning/buttons/renderers/key_renderers.h"
#include <utility>

namespace {

// The key number is written escaped: it stands in an attribute value.
str maxwell_key_param(const button_entry& e, const char* name, const str& value) {
    return format_text("<param name=\"PhoneUI.Keys.FunctionKeys.%m.%s\" value=\"%m\"/>",
                       {format_arg_str(e.number), format_arg_cstr(name), format_arg_str(value)});
}

using param_list = std::vector<std::pair<const char*, str>>;

// The Type and further lines of the key; false for a key that writes nothing.
bool maxwell_key_of(int tenant, const button_entry& e, str& type, param_list& further) {
    const str& t = e.type;
    const str& p = e.parameter;
    bool watched = is_account_type(t) || t == "page";
    bool needs_target = watched || t == "intercom" || t == "vm";
    str name;
    if (needs_target) {
        int target = account_find_by_alias(tenant, p);
        if (target <= 0) return false;
        name = account_name(target);
    }
    str pickup = tenant_code(tenant, domains::code_pickup);
    type = str("4");
    if (t == "private") {
        type = str("0");
    } else if (t == "park") {
        further = {{"PhoneNumber", name}, {"CallPickupCode", pickup}};
    } else if (watched) {
        further = {{"PhoneNumber", name}, {"CallPickupCode", pickup + str("|")}};
    } else if (t == "group") {
        further = {{"PhoneNumber", pickup}};
    } else if (t == "speed") {
        type = str("3");
        further = {{"PhoneNumber", p}};
    } else if (t == "intercom") {
        further = {{"PhoneNumber", tenant_code(tenant, domains::code_intercom) + name}};
    } else if (t == "vm") {
        further = {{"PhoneNumber", tenant_code(tenant, domains::code_govm) + name}};
    } else if (t == "login" || t == "outbound") {
        further = {{"PhoneNumber", feature_code_target(tenant, e)}};
    } else if (t == "cell") {
        further = {{"PhoneNumber", tenant_code(tenant, domains::code_c3)}};
    } else if (t == "url") {
        type = str("8");
        further = {{"URL", p}};
    } else if (t == "dtmf") {
        type = str("7");
        further = {{"DTMFCode", p}};
    } else if (t == "redirect") {
        further = {{"PhoneNumber", tenant_code(tenant, domains::code_cfat) + p}};
    } else {
        return false;
    }
    return true;
}

}  // namespace

str maxwell_buttons(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        if (e.type == "local") continue;
        str type;
        param_list further;
        if (!maxwell_key_of(f.tenant, e, type, further)) continue;
        int connection = number_of(e.identity) - 1;
        if (connection < 0) connection = 0;
        entries.push_back(maxwell_key_param(e, "Type", type));
        entries.push_back(maxwell_key_param(e, "DisplayName", button_label(account, f.tenant, e)));
        entries.push_back(maxwell_key_param(e, "Connection", str(connection)));
        for (const auto& [name, value] : further) entries.push_back(maxwell_key_param(e, name, value));
    }
    return join_entries(entries);
}
