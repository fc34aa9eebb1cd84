#include "rest/account_lists.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/cells.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/fcmregs.h"
#include "config/columns/images.h"
#include "config/columns/macs.h"
#include "config/columns/registrations.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/mac_assign.h"
#include "config/password_policy.h"
#include "config/table_column.h"
#include "core/int_set.h"
#include "core/str.h"
#include "core/utf8.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/table.h"
#include <algorithm>
#include <cstdint>

namespace {


bool contains(const str& haystack, const str& lower_needle) {
    return !haystack.empty() && utf8_to_lower(haystack).find(lower_needle) >= 0;
}

// Whether the extension matches the lower-cased filter, the fields tested in
// the order of the table's columns.
bool extension_matches(int account, const str& filter) {
    int row = users::rows.get(account, users::id).to_int();
    for (column c : {extensions::first_name, extensions::display_name, extensions::email_address, extensions::position})
        if (contains(extensions::rows.get(row, c), filter)) return true;
    for (column c : {users::ani, users::department, users::building, users::room})
        if (contains(users::rows.get(account, c), filter)) return true;
    str id(account);
    for (int cell : cells::rows.find_all(cells::user, id))
        if (contains(cells::rows.get(cell, cells::number), filter)) return true;
    for (int phone : account_phone_ids(account))
        if (contains(macs::rows.get(phone, macs::adr), filter)) return true;
    for (int alias : user_alias::rows.find_all(user_alias::user, id))
        if (contains(user_alias::rows.get(alias, user_alias::name), filter)) return true;
    return false;
}

}  // namespace

namespace {

// An account of the page being ordered: its name's first eight bytes as one
// number (big-endian, zeros after a shorter name) order most pairs of names
// with one comparison; equal numbers fall back to the names themselves.
struct page_key {
    uint64_t prefix;
    const str* name;
    int id;
};

uint64_t name_prefix(const str& name) {
    uint64_t v = 0;
    const unsigned char* p = name.udata();
    int n = name.length() < 8 ? name.length() : 8;
    for (int i = 0; i < 8; i++) v = (v << 8) | (i < n ? p[i] : 0);
    return v;
}

bool key_before(const page_key& a, const page_key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    int c = a.name->compare(*b.name);
    return c != 0 ? c < 0 : a.id > b.id;   // of equal names the larger id first
}

const table_column users_alias_cell(users::rows, users::alias), alias_name_cell(user_alias::rows, user_alias::name);

// The account's primary name in place.
const str& primary_name(int account) { return alias_name_cell.of(users_alias_cell.of(account).to_int()); }

account_page_map ordered_by_name(const int_set& accounts) {
    std::vector<page_key> keys;
    keys.reserve(size_t(accounts.size()));
    for (int id : accounts) {
        const str& name = primary_name(id);
        keys.push_back(page_key{name_prefix(name), &name, id});
    }
    std::sort(keys.begin(), keys.end(), key_before);
    account_page_map order;
    order.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
        if (i > 0 && keys[i].prefix == keys[i - 1].prefix && *keys[i].name == *keys[i - 1].name) continue;
        order.push_back(account_page_entry{*keys[i].name, keys[i].id});
    }
    return order;
}

// The orders of the sets asked for lately: a list is paged page after page,
// and its names change far more rarely than they are read. An order is kept
// while the accounts and their names are as they were when it was made.
struct page_order {
    uint64_t users_changes = 0;
    uint64_t alias_changes = 0;
    int_set accounts;
    account_page_map order;
};

constexpr size_t page_orders_kept = 4;

std::vector<page_order>& page_orders() {
    static std::vector<page_order> orders;
    return orders;
}

const account_page_map& order_of(const int_set& accounts) {
    uint64_t u = users::rows.change_count(), a = user_alias::rows.change_count();
    std::vector<page_order>& orders = page_orders();
    for (const page_order& o : orders)
        if (o.users_changes == u && o.alias_changes == a && o.accounts == accounts) return o.order;
    std::erase_if(orders, [&](const page_order& o) { return o.users_changes != u || o.alias_changes != a; });
    if (orders.size() >= page_orders_kept) orders.erase(orders.begin());
    orders.push_back(page_order{u, a, accounts, ordered_by_name(accounts)});
    return orders.back().order;
}

}  // namespace

bool account_list_page(const str& query, const int_set& accounts, account_page_map& page_map, int& page_index,
                       int& page_size) {
    str page, size, account;
    query_args3(query, "page", page, "size", size, "account", account);
    if (size == "0") {
        page_index = 0;
        page_size = int(accounts.size());
        return true;
    }
    if (account.empty()) {
        page_map = order_of(accounts);
        page_index = page.empty() ? 0 : page.to_int() - 1;
        page_size = size.empty() ? int(accounts.size()) : size.to_int();
        return false;
    }
    if (accounts.empty()) return false;
    int target = account_find_by_alias(account_domain_id(accounts.front()), account);
    if (target > 0 && accounts.contains(target)) page_map.push_back(account_page_entry{account_name(target), target});
    page_index = 0;
    page_size = int(page_map.size());
    return false;
}

std::vector<int> account_list_slice(const account_page_map& page_map, int page_index, int page_size) {
    std::vector<int> ids;
    int64_t start = int64_t(page_index) * int64_t(page_size);
    if (start < 0) start = 0;
    for (size_t position = size_t(start); position < page_map.size(); position++) {
        if (ids.size() == size_t(unsigned(page_size))) break;
        ids.push_back(page_map[position].id);
    }
    return ids;
}

namespace {

// The columns the list reads, by their numbers: a list of a thousand
// extensions reads each forty times.
const table_column ext_first_name(extensions::rows, extensions::first_name), ext_display_name(extensions::rows, extensions::display_name),
    ext_mb_enable(extensions::rows, extensions::mb_enable), ext_prompts(extensions::rows, extensions::prompts), ext_fax(extensions::rows, extensions::fax),
    ext_email(extensions::rows, extensions::email_address), ext_tz(extensions::rows, extensions::tz), ext_position(extensions::rows, extensions::position),
    ext_euse(extensions::rows, extensions::euse), ext_checked_in(extensions::rows, extensions::checked_in),
    ext_access_level(extensions::rows, extensions::access_level), ext_cfa(extensions::rows, extensions::cfa), ext_vm(extensions::rows, extensions::vm_indicator),
    ext_password(extensions::rows, extensions::password), ext_web_pass(extensions::rows, extensions::web_pass), ext_mb_pin(extensions::rows, extensions::mb_pin);
const table_column user_id(users::rows, users::id), user_credit(users::rows, users::credit),
    user_acdani(users::rows, users::acdani), user_ani(users::rows, users::ani), user_epid(users::rows, users::epid), user_dial_plan(users::rows, users::dial_plan),
    user_disabled(users::rows, users::disabled), user_department(users::rows, users::department), user_building(users::rows, users::building),
    user_room(users::rows, users::room);
const table_column cell_number(cells::rows, cells::number), mac_adr(macs::rows, macs::adr), plan_name(dial_plan::rows, dial_plan::name),
    image_user(images::rows, images::user), image_domain(images::rows, images::domain), image_category(images::rows, images::category),
    image_resolution(images::rows, images::resolution), registration_fuser(registrations::rows, registrations::fuser),
    registration_event(registrations::rows, registrations::event), fcm_user(fcmregs::rows, fcmregs::user);
const str picture("picture"), resolution_150("150x150");

// The account's 150x150 picture of the tenant exists.
bool has_icon(const str& id, const str& tenant) {
    int columns[] = {image_user.number_of(), image_domain.number_of(), image_category.number_of(),
                     image_resolution.number_of()};
    const str* values[] = {&id, &tenant, &picture, &resolution_150};
    return images::rows.find_at(4, columns, values) > 0;
}

void key_value(str& out, const char* key_and_colon, const str& value) {
    out += key_and_colon;
    rest_json_append(out, value);
}

const str pcap_setting("pcap");

// The object of one extension, appended to the list being written.
void extension_list_append(str& out, const str& tenant_id, int account, int default_dialplan) {
    const table_row& u = users::rows.row_or_empty(account);
    const table_row& e = extensions::rows.row_or_empty(user_id.of(u).to_int());
    str id(account);
    out += "{\"id\":";
    out += id;
    key_value(out, ",\"name\":", alias_name_cell.of(users_alias_cell.of(u).to_int()));
    key_value(out, ",\"first_name\":", ext_first_name.of(e));
    key_value(out, ",\"display_name\":", ext_display_name.of(e));
    key_value(out, ",\"mb_enable\":", ext_mb_enable.of(e));
    key_value(out, ",\"prompts\":", ext_prompts.of(e));
    key_value(out, ",\"fax\":", ext_fax.of(e));
    key_value(out, ",\"email_address\":", ext_email.of(e));
    key_value(out, ",\"tz\":", ext_tz.of(e));
    key_value(out, ",\"pcap\":", account_setting(account, pcap_setting));
    out += ",\"alias\":[";
    bool first = true;
    for (int alias : user_alias::rows.find_all(user_alias::user, id)) {
        if (!first) out += ',';
        first = false;
        rest_json_append(out, alias_name_cell.of(alias));
    }
    out += "],\"cells\":[";
    first = true;
    for (int cell : cells::rows.find_all(cells::user, id)) {
        if (!first) out += ',';
        first = false;
        rest_json_append(out, cell_number.of(cell));
    }
    out += "],\"macs\":[";
    first = true;
    for (int phone : account_phone_ids(account)) {
        if (!first) out += ',';
        first = false;
        rest_json_append(out, mac_adr.of(phone));
    }
    out += ']';
    key_value(out, ",\"credit\":", user_credit.of(u));
    key_value(out, ",\"acdani\":", user_acdani.of(u));
    key_value(out, ",\"ani\":", user_ani.of(u));
    key_value(out, ",\"epid\":", user_epid.of(u));
    const str& plan_text = user_dial_plan.of(u);
    key_value(out, ",\"dial_plan\":", plan_text);
    out += has_icon(id, tenant_id) ? ",\"icon\":true" : ",\"icon\":false";
    key_value(out, ",\"disabled\":", user_disabled.of(u));
    key_value(out, ",\"position\":", ext_position.of(e));
    key_value(out, ",\"department\":", user_department.of(u));
    key_value(out, ",\"building\":", user_building.of(u));
    key_value(out, ",\"room\":", user_room.of(u));
    const str& euse = ext_euse.of(e);
    key_value(out, ",\"euse\":", euse);
    if (euse == "hotel") {
        key_value(out, ",\"checkedin\":", ext_checked_in.of(e));
        key_value(out, ",\"accesslevel\":", ext_access_level.of(e));
    }
    int plan = plan_text.to_int();
    if (plan != 0 && plan != default_dialplan) key_value(out, ",\"dialplan\":", plan_name.of(plan));
    int regs = registrations::rows.count_at(registration_fuser.number_of(), id, registration_event.number_of(), empty_str) +
               fcmregs::rows.count_at(fcm_user.number_of(), id);
    out += ",\"regs\":";
    out += str(regs);
    out += account_in_dnd(account, 0) ? ",\"dnd\":true" : ",\"dnd\":false";
    key_value(out, ",\"cfa\":", ext_cfa.of(e));
    key_value(out, ",\"vm\":", ext_vm.of(e));
    if (!password_meets_policy(ext_password.of(e))) out += ",\"secure_sip_pass\":false";
    if (!password_meets_policy(ext_web_pass.of(e))) out += ",\"secure_web_pass\":false";
    const str& pin = ext_mb_pin.of(e);
    if (!pin.empty() && !pin_meets_policy(pin)) out += ",\"secure_pin\":false";
    out += '}';
}

}  // namespace

str extension_list_json(int tenant, int account, int default_dialplan) {
    str out;
    extension_list_append(out, str(tenant), account, default_dialplan);
    return out;
}

void rest_domain_extensions(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported(str("domain admins"));
    int_set set = users::rows.find_all(users::domain, str(request.tenant), users::type, extensions_table_name);
    str filter;
    query_args1(request.query, "filter", filter);
    if (!filter.empty()) {
        filter = utf8_to_lower(filter);
        int_set kept;
        for (int account : set)
            if (extension_matches(account, filter)) kept.insert(account);
        set = kept;
    }
    account_page_map page_map;
    int page_index = 0, page_size = 0;
    if (account_list_page(request.query, set, page_map, page_index, page_size)) return reply.json_ok(str(page_size));
    int default_dialplan = domains::rows.get(request.tenant, domains::default_dialplan).to_int();
    std::vector<int> page = account_list_slice(page_map, page_index, page_size);
    str tenant_id(request.tenant);
    str body;
    body.reserve(int(page.size()) * 512 + 2);
    body += '[';
    bool first = true;
    for (int account : page) {
        if (!first) body += ',';
        first = false;
        extension_list_append(body, tenant_id, account, default_dialplan);
    }
    body += ']';
    reply.json_ok(body);
}
