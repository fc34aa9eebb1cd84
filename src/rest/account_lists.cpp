#include "rest/account_lists.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/lookup.h"
#include "config/mac_assign.h"
#include "config/password_policy.h"
#include "core/int_set.h"
#include "core/str.h"
#include "core/utf8.h"
#include "rest/rest_auth.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/table.h"
#include "web/http_connections.h"

namespace {

const str col_user("user"), col_number("number"), col_adr("adr"), col_domain("domain"), col_category("category"),
    col_resolution("resolution"), col_fuser("fuser"), col_event("event"), col_name("name");

bool contains(const str& haystack, const str& lower_needle) {
    return !haystack.empty() && utf8_to_lower(haystack).find(lower_needle) >= 0;
}

// Whether the extension matches the lower-cased filter, the fields tested in
// the order of the table's columns.
bool extension_matches(int account, const str& filter) {
    int row = users.get(account, users_id).to_int();
    for (const char* column : {"first_name", "display_name", "email_address", "position"})
        if (contains(extensions.get(row, str(column)), filter)) return true;
    for (const char* column : {"ani", "department", "building", "room"})
        if (contains(users.get(account, str(column)), filter)) return true;
    str id(account);
    for (int cell : cells.find_all(col_user, id))
        if (contains(cells.get(cell, col_number), filter)) return true;
    for (int phone : account_phone_ids(account))
        if (contains(macs.get(phone, col_adr), filter)) return true;
    for (int alias : user_alias.find_all(user_alias_user, id))
        if (contains(user_alias.get(alias, user_alias_name), filter)) return true;
    return false;
}

void member(str& out, const char* name, const str& value) {
    out += '"';
    out += name;
    out += "\":";
    rest_json_append(out, value);
}

void string_array(str& out, const std::vector<str>& values) {
    out += '[';
    for (size_t i = 0; i < values.size(); i++) {
        if (i) out += ',';
        rest_json_append(out, values[i]);
    }
    out += ']';
}

}  // namespace

bool account_list_page(const str& query, const int_set& accounts, std::map<str, int>& page_map, int& page_index,
                       int& page_size) {
    str page, size, account;
    query_args3(query, "page", page, "size", size, "account", account);
    if (size == "0") {
        page_index = 0;
        page_size = int(accounts.size());
        return true;
    }
    if (account.empty()) {
        // Ascending ids: of two accounts of one name the larger stays.
        for (int id : accounts) page_map[account_name(id)] = id;
        page_index = page.empty() ? 0 : page.to_int() - 1;
        page_size = size.empty() ? int(accounts.size()) : size.to_int();
        return false;
    }
    if (accounts.empty()) return false;
    int target = account_find_by_alias(account_domain_id(accounts.front()), account);
    if (target > 0 && accounts.contains(target)) page_map[account_name(target)] = target;
    page_index = 0;
    page_size = int(page_map.size());
    return false;
}

std::vector<int> account_list_slice(const std::map<str, int>& page_map, int page_index, int page_size) {
    std::vector<int> ids;
    int64_t start = int64_t(page_index) * int64_t(page_size);
    int64_t position = 0;
    for (const auto& [name, id] : page_map) {
        if (position++ < start) continue;
        if (ids.size() == size_t(unsigned(page_size))) break;
        ids.push_back(id);
    }
    return ids;
}

str extension_list_json(int tenant, int account, int default_dialplan) {
    int row = users.get(account, users_id).to_int();
    str id(account);
    auto ext = [row](const char* column) { return extensions.get(row, str(column)); };
    auto user = [account](const char* column) { return users.get(account, str(column)); };
    str out("{\"id\":");
    out += id;
    out += ',';
    member(out, "name", account_name(account));
    out += ',';
    for (const char* column : {"first_name", "display_name", "mb_enable", "prompts", "fax", "email_address", "tz"}) {
        member(out, column, ext(column));
        out += ',';
    }
    member(out, "pcap", account_setting(account, str("pcap")));
    out += ",\"alias\":";
    std::vector<str> names;
    for (int alias : user_alias.find_all(user_alias_user, id)) names.push_back(user_alias.get(alias, user_alias_name));
    string_array(out, names);
    out += ",\"cells\":";
    std::vector<str> numbers;
    for (int cell : cells.find_all(col_user, id)) numbers.push_back(cells.get(cell, col_number));
    string_array(out, numbers);
    out += ",\"macs\":";
    std::vector<str> addresses;
    for (int phone : account_phone_ids(account)) addresses.push_back(macs.get(phone, col_adr));
    string_array(out, addresses);
    out += ',';
    for (const char* column : {"credit", "acdani", "ani", "epid", "dial_plan"}) {
        member(out, column, user(column));
        out += ',';
    }
    bool icon = images.find(col_user, id, col_domain, str(tenant), col_category, str("picture"), col_resolution,
                            str("150x150")) > 0;
    out += icon ? "\"icon\":true," : "\"icon\":false,";
    member(out, "disabled", user("disabled"));
    out += ',';
    member(out, "position", ext("position"));
    for (const char* column : {"department", "building", "room"}) {
        out += ',';
        member(out, column, user(column));
    }
    str euse = ext("euse");
    out += ',';
    member(out, "euse", euse);
    if (euse == "hotel") {
        out += ',';
        member(out, "checkedin", ext("checked_in"));
        out += ',';
        member(out, "accesslevel", ext("access_level"));
    }
    int plan = user("dial_plan").to_int();
    if (plan != 0 && plan != default_dialplan) {
        out += ',';
        member(out, "dialplan", dial_plan.get(plan, col_name));
    }
    int regs = registrations.count(col_fuser, id, col_event, str()) + fcmregs.count(col_user, id);
    out += ",\"regs\":";
    out += str(regs);
    out += account_in_dnd(account, 0) ? ",\"dnd\":true," : ",\"dnd\":false,";
    member(out, "cfa", ext("cfa"));
    out += ',';
    member(out, "vm", ext("vm_indicator"));
    if (!password_meets_policy(ext("password"))) out += ",\"secure_sip_pass\":false";
    if (!password_meets_policy(ext("web_pass"))) out += ",\"secure_web_pass\":false";
    str pin = ext("mb_pin");
    if (!pin.empty() && !pin_meets_policy(pin)) out += ",\"secure_pin\":false";
    out += '}';
    return out;
}

void rest_domain_extensions(http_request& c, int tenant, const str& method, const str& query) {
    if (!rest_check_tenant_admin(c, tenant)) return rest_permission_denied(c);
    if (method != "GET") return rest_unsupported(c, str("domain admins"));
    int_set set = users.find_all(users_domain, str(tenant), users_type, extensions_table_name);
    str filter;
    query_args1(query, "filter", filter);
    if (!filter.empty()) {
        filter = utf8_to_lower(filter);
        int_set kept;
        for (int account : set)
            if (extension_matches(account, filter)) kept.insert(account);
        set = kept;
    }
    std::map<str, int> page_map;
    int page_index = 0, page_size = 0;
    if (account_list_page(query, set, page_map, page_index, page_size)) return c.send_json_ok(str(page_size));
    int default_dialplan = domains.get(tenant, str("default_dialplan")).to_int();
    str body("[");
    bool first = true;
    for (int account : account_list_slice(page_map, page_index, page_size)) {
        if (!first) body += ',';
        first = false;
        body += extension_list_json(tenant, account, default_dialplan);
    }
    body += ']';
    c.send_json_ok(body);
}
