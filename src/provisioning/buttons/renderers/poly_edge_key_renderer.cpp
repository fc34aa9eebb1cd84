// The Poly Edge family: one configuration object per line key, each taking
// the account of its own line from the device's account list.
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/hoots.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "provisioning/buttons/key_labels.h"
#include "provisioning/buttons/renderers/key_render_common.h"
#include "provisioning/buttons/renderers/key_renderers.h"
#include "provisioning/buttons/button_layouts.h"

namespace {

enum edge_param { p_function, p_service, p_number, p_name, p_group, p_maxcalls, p_status, edge_param_count };
const char* const edge_param_names[edge_param_count] = {"Function", "Service", "Number", "Name",
                                                        "Group",    "MaxCalls", "Status"};

struct edge_key {
    str value[edge_param_count];
    bool present[edge_param_count] = {};
    void set(edge_param p, const str& v) {
        value[p] = v;
        present[p] = true;
    }
    bool empty() const {
        for (bool p : present)
            if (p) return false;
        return true;
    }
};

// The count of the target among the tenant's active multicast paging groups;
// 0 when it is none of them.
int page_group_number(int tenant, const str& parameter) {
    int target = account_find_by_alias(tenant, parameter);
    if (target <= 0 || !account_is_hoot(target) || account_setting(target, hoots::p2p) != "true") return 0;
    int count = 0;
    for (int group : accounts_find_active(str("domain"), str(tenant), str("type"), str("hoots")).to_ordered_set()) {
        if (account_setting(group, hoots::mode) != "multicast") continue;
        count++;
        if (group == target) return count;
    }
    return 0;
}

void edge_key_of(int tenant, const button_entry& e, const str& service, const str& label, edge_key& k) {
    const str& t = e.type;
    auto watched = [&](const str& number) {
        k.set(p_function, str("Busy Lamp Field"));
        k.set(p_service, service);
        k.set(p_number, number);
        k.set(p_name, label);
    };
    auto plain = [&](const char* function) {
        k.set(p_function, str(function));
        k.set(p_service, service);
    };
    if (t == "private") {
        plain("Call Appearance");
    } else if (is_account_type(t)) {
        watched(e.parameter);
    } else if (t == "speed") {
        watched(e.parameter);
        k.set(p_function, str("Speed Dial"));
    } else if (t == "page") {
        watched(e.parameter);
        if (int n = page_group_number(tenant, e.parameter)) {
            k.set(p_function, format_text("Page Group %d", {format_arg_int(n)}));
            k.present[p_number] = false;
        }
    } else if (t == "dnd") {
        plain("Do Not Disturb");
    } else if (t == "vm" && e.parameter.empty()) {
        plain("Message Status");
    } else if (t == "vm" || t == "intercom" || t == "login" || t == "outbound") {
        watched(feature_code_target(tenant, e));
    } else if (t == "cell") {
        watched(tenant_code(tenant, domains::code_c3));
    } else if (t == "group") {
        watched(tenant_code(tenant, domains::code_pickup));
    } else if (t == "poly-edge") {
        for (const auto& [name, value] : raw_vendor_items(e.parameter)) {
            str n = name.to_lower();
            for (int p = 0; p < edge_param_count; p++)
                if (n == str(edge_param_names[p]).to_lower()) k.set(edge_param(p), value);
        }
    }
}

}  // namespace

int account_for_line(int line, const std::vector<int>& accounts) {
    if (accounts.empty()) return 0;
    if (line <= 1) return accounts.front();
    if (size_t(line) > accounts.size()) return accounts.back();
    return accounts[size_t(line - 1)];
}

str poly_edge_buttons(const std::vector<int>& accounts, const str& mac) {
    int first = accounts.empty() ? 0 : accounts.front();
    int tenant = first > 0 ? account_domain_id(first) : 0;
    button_layout layout;
    device_button_layout(tenant, first, mac, layout);
    std::vector<str> entries;
    for (const button_entry& e : layout) {
        int line = e.identity.empty() ? 1 : number_of(e.identity);
        str service = format_text("SP%d", {format_arg_int(line)});
        edge_key k;
        edge_key_of(tenant, e, service, button_label(account_for_line(line, accounts), tenant, e), k);
        if (k.empty()) continue;
        str out = format_text("<O>\n  <N>VoiceService.1.Phone.%m.</N>\n", {format_arg_str(e.number)});
        for (int p = 0; p < edge_param_count; p++)
            if (k.present[p])
                out += format_text("  <P><N>%s</N><V>%m</V></P>\n",
                                   {format_arg_cstr(edge_param_names[p]), format_arg_str(k.value[p])});
        out += str("</O>\n");
        entries.push_back(out);
    }
    return join_entries(entries);
}
