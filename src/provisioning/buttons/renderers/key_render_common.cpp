#include "provisioning/buttons/renderers/key_render_common.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/hoots.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "provisioning/buttons/button_layouts.h"
#include "storage/table.h"

key_frame key_frame_for(int account, const str& mac) {
    key_frame f;
    f.tenant = account_domain_id(account);
    device_button_layout(f.tenant, account, mac, f.layout);
    return f;
}

str tenant_code(int tenant, column field) { return domains::rows.get(tenant, field); }

str feature_code_target(int tenant, const button_entry& e) {
    const str& t = e.type;
    if (t == "intercom") return tenant_code(tenant, domains::code_intercom) + e.parameter;
    if (t == "vm") return tenant_code(tenant, domains::code_govm) + e.parameter;
    if (t == "login") return tenant_code(tenant, domains::code_agent_toggle) + e.parameter;
    if (t == "outbound") return tenant_code(tenant, domains::code_ob) + e.parameter;
    if (t == "group") return tenant_code(tenant, domains::code_pickup);
    return e.parameter;
}

bool is_account_type(const str& t) {
    return t == "attendant" || t == "hunt" || t == "queue" || t == "extension" || t == "conference" || t == "flag" ||
           t == "park" || t == "ivrnode" || t == "coline";
}

paging_target paging_lookup(int tenant, const str& parameter) {
    paging_target p;
    p.account = account_find_by_alias(tenant, parameter);
    if (p.account <= 0) {
        p.account = 0;
        return p;
    }
    int row = users::rows.get(p.account, users::id).to_int();
    if (users::rows.get(p.account, users::type) == "hoots" && hoots::rows.get(row, hoots::p2p) == "true") {
        p.multicast = true;
        p.ip = hoots::rows.get(row, hoots::ip);
    }
    return p;
}

std::vector<std::pair<str, str>> raw_vendor_items(const str& parameter) {
    std::vector<std::pair<str, str>> items;
    int from = 0, n = parameter.length();
    while (from <= n) {
        int end = parameter.find(str(";"), from);
        if (end < 0) end = n;
        str item = parameter.substr(from, end - from);
        int eq = item.find('=');
        if (eq > 0) items.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        from = end + 1;
    }
    return items;
}

str raw_item(const std::vector<std::pair<str, str>>& items, const char* name) {
    str value;
    for (const auto& [n, v] : items)
        if (n == name) value = v;
    return value;
}

str join_entries(const std::vector<str>& entries) {
    str out;
    for (size_t i = 0; i < entries.size(); i++) {
        if (i > 0) out += '\n';
        out += entries[i];
    }
    return out;
}

str line_field(const str& text) {
    if (text.find('\r') < 0 && text.find('\n') < 0 && text.find('\0') < 0) return text;
    str out;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c != '\r' && c != '\n' && c != 0) out += char(c);
    }
    return out;
}

int number_of(const str& text) { return text.to_int(); }
