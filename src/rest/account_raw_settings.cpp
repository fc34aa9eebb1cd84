#include "rest/account_raw_settings.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_control.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_numbers.h"
#include "config/account_refs.h"
#include "config/adrbook_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/locations.h"
#include "config/columns/macs.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/mac_assign.h"
#include "config/queue_settings.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/str.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_login.h"
#include "features/service_flags.h"
#include "rest/rest_body.h"
#include "rest/rest_replies.h"
#include "rest/tenant_settings.h"
#include "rest/user_settings.h"
#include "script/js_hooks.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/json.h"
#include "util/text.h"
#include "web/web_log.h"
#include <map>
#include <set>
#include <vector>

namespace {

const str col_location("location");
const str col_acturl_settings("acturl_settings");
const str white(" \t\r\n");

bool is_agent_list(const str& name) {
    return name == "all_agents" || name == "pool1" || name == "pool2" || name == "pool3" || name == "pool4" ||
           name == "pool5";
}

// acturl_settings of a paging group or an IVR node holds a password too.
bool type_has_action_url(const str& type) { return type == "hoots" || type == "ivrnodes"; }

// What a queue's manager may not write: the columns that carry dialling
// rights or cost, and the names.
bool needs_tenant_admin(const str& type, const str& name, bool users_column) {
    if (name == "alias" || name == "dial_plan") return true;
    if (users_column && name == "credit") return true;
    return type == acds_table_name && name == "callback_dialplan";
}

void add_entry(str& out, const str& name, const str& value) {
    if (out.length() > 1) out += ',';
    out += format_text("\"%s\":%j", {format_arg_str(name), format_arg_str(value)});
}

void send_settings(const rest_call& call, rest_reply& reply, int account) {
    str type = users::rows.get(account, users::type);
    table& rows = table_by_name(type);
    int type_row = users::rows.get(account, users::id).to_int();
    bool show_secrets =
        setting_value(setting_rest_show_passwords) == "true" && call.system_admin();
    str out("{");
    std::map<str, str> cells;
    rows.get_row(type_row, cells);
    for (const auto& [name, value] : cells) {
        if (rows.is_encrypted(column_named(rows, name)) && !show_secrets) continue;
        if (name == col_acturl_settings && type_has_action_url(type)) add_entry(out, name, json_mask_password(value));
        else add_entry(out, name, value);
    }
    cells.clear();
    users::rows.get_row(account, cells);
    for (const auto& [name, value] : cells) {
        if (name == users_alias || name == users_domain || name == users_type || name == users_id) continue;
        add_entry(out, name, users_column_is_action_url(name) ? json_mask_password(value) : value);
    }
    str names;
    for (const str& name : account_alias_names(account)) {
        if (!names.empty()) names += ',';
        rest_json_append(names, name);
    }
    if (out.length() > 1) out += ',';
    out += format_text("\"alias\":[%s]", {format_arg_str(names)});
    if (type == extensions_table_name) {
        str addresses;
        for (int phone : account_phone_ids(account)) {
            if (!addresses.empty()) addresses += ' ';
            addresses += macs::rows.get(phone, macs::adr);
        }
        add_entry(out, str("mac"), addresses);
    } else if (type == srvflags_table_name) {
        add_entry(out, str("time"), format_time_numeric_weekday(int64_t(usec_time::now().seconds()), timezone_of_user_account(account)));
    }
    out += '}';
    reply.json_ok(out);
}

struct write_context {
    int tenant;
    int account;
    str type;
    int type_row;
    bool tenant_admin;
    event_origin origin;
    bool changed = false;   // the tenant's merged address books show this account
};

void log_change(write_context& w, const table& rows, const str& name, const str& from, const str& to) {
    w.changed = true;
    extlog_add_for_account(w.account, w.origin,
                           format_text("Change %j from %j to %j",
                                       {format_arg_str(name), format_arg_str(rows.masked_value(column_named(rows, name), from)),
                                        format_arg_str(rows.masked_value(column_named(rows, name), to))}));
}

void write_names(write_context& w, const json_value& member) {
    // An empty or malformed list changes nothing: an account never loses its
    // primary name.
    if (member.type() != json_type_array) return;
    std::vector<str> names;
    for (const json_value& item : member.array_items()) {
        str name = item.type() == json_type_string ? item.text_value().trim(white).to_lower() : str();
        if (!name.empty()) names.push_back(name);
    }
    if (names.empty() || account_names_check(names) != "ok") return;
    // The lists that name the account must be pruned while the old names still resolve.
    std::vector<str> before = account_alias_names(w.account);
    if (before == names) return;
    account_references_update(w.tenant, w.account, names);
    if (!account_set_aliases(w.tenant, w.account, names)) return;
    w.changed = true;
    group_cache_rebuild(w.tenant);
    mailbox_group_cache_clear(w.tenant);
    str joined;
    for (const str& name : names) {
        if (!joined.empty()) joined += ' ';
        joined += name;
    }
    extlog_add_for_account(w.account, w.origin, format_text("Change alias: %s", {format_arg_str(joined)}));
    account_sync_epid(w.origin, w.tenant, w.account);
}

void write_agent_list(write_context& w, const str& name, const str& value) {
    str stored = acds::rows.get(w.type_row, column_named(acds::rows, name));
    if (stored == value) return;
    int_set old_agents = acd_parse_agent_list(w.tenant, w.account, stored, false);
    std::set<int> old_ids(old_agents.begin(), old_agents.end());
    std::set<int> new_ids;
    for (const str& agent_name : str_split(value, ' ', -1)) {
        if (agent_name.empty()) continue;
        int agent = account_find_by_alias(w.tenant, agent_name);
        if (agent <= 0) continue;
        new_ids.insert(agent);
        if (account_is_extension(agent) && !old_ids.count(agent)) acd_agent_login(agent, w.account, str("admin"));
    }
    log_change(w, acds::rows, name, stored, value);
    acds::rows.set(w.type_row, column_named(acds::rows, name), value, true, true);
    account_sync_epid(w.origin, w.tenant, w.account);
    // Who joined or left the list: its cached queues are out of date.
    std::set<int> old_named;
    for (const str& agent_name : str_split(stored, ' ', -1)) {
        int agent = agent_name.empty() ? 0 : account_find_by_alias(w.tenant, agent_name);
        if (agent > 0) old_named.insert(agent);
    }
    for (int agent : old_named)
        if (!new_ids.count(agent)) acd_agent_login_set_build(agent);
    for (int agent : new_ids)
        if (!old_named.count(agent)) acd_agent_login_set_build(agent);
}

void write_location(write_context& w, const str& value) {
    int wanted = value.to_int();
    if (wanted == users::rows.get(w.account, users::location).to_int()) return;
    bool own = wanted > 0 && locations::rows.get(wanted, locations::domain) == str(w.tenant);
    users::rows.set(w.account, users::location, own ? str(wanted) : str(), false, false);
    account_sync_epid(w.origin, w.tenant, w.account);
}

void write_member(write_context& w, const str& name, const json_value& member, std::map<str, str>& dnd) {
    str value = member.type() == json_type_string ? member.text_value() : str();
    table& rows = table_by_name(w.type);
    bool is_extension = w.type == extensions_table_name;
    bool type_column = rows.column_index(name) >= 0;
    bool users_column = !type_column && users::rows.column_index(column_named(users::rows, name)) >= 0;
    if (!w.tenant_admin && needs_tenant_admin(w.type, name, users_column)) return;
    if (name == "alias") return write_names(w, member);
    if (name == "mac") {
        if (!is_extension) return;
        std::set<str> macs = str_split_set(value, ' ');
        if (!account_set_macs(w.account, w.tenant, macs)) return;
        str joined;
        for (const str& mac : macs) {
            if (!joined.empty()) joined += ' ';
            joined += mac;
        }
        extlog_add_for_account(w.account, w.origin, format_text("Change MAC: %s", {format_arg_str(joined)}));
        return;
    }
    if (name == "dnd" || name == "dnd_reason" || name == "dnd_duration" || name == "dnd_forward") {
        if (is_extension) dnd[name] = value;
        return;
    }
    if (w.type == acds_table_name && is_agent_list(name)) return write_agent_list(w, name, value);
    if (name == col_location) return write_location(w, value);
    if (users_column_is_action_url(name) || (name == col_acturl_settings && type_has_action_url(w.type)))
        return account_set_setting(w.account, name, value);
    if (type_column) {
        if (is_extension) {
            str current = account_setting(w.account, name);
            if (current != value) log_change(w, rows, name, current, value);
            account_set_setting(w.account, name, value);
            account_sync_epid(w.origin, w.tenant, w.account);
            if (name == "counterpath" || name == "zoiper") js_emit_softphone_setting(name, w.account, w.tenant, value);
        } else {
            str current = rows.get(w.type_row, column_named(rows, name));
            if (current != value) {
                log_change(w, rows, name, current, value);
                rows.set(w.type_row, column_named(rows, name), value, true, true);
            }
            // The dependants follow the stored state even when it did not change.
            if (w.type == srvflags_table_name && name == "state") service_flag_set_state(w.tenant, w.account, value);
        }
        return;
    }
    if (users_column && name != users_domain && name != users_type && name != users_id && name != users_disabled) {
        str current = users::rows.get(w.account, column_named(users::rows, name));
        if (current != value) log_change(w, users::rows, name, current, value);
        users::rows.set(w.account, column_named(users::rows, name), value, true, true);
        account_sync_epid(w.origin, w.tenant, w.account);
        if (name == "ani" && is_extension) js_eani_change(w.tenant, w.account, value, false);
        return;
    }
    // Ignored like the other columns this resource does not write; the line
    // tells a mistyped name from one that was set.
    if (!users_column)
        LOG_WEB(log_webserver, 4, w.tenant,
                format_text("REST: Ignored unknown setting %s of account %s",
                            {format_arg_str(name), format_arg_str(account_name(w.account))}));
}

void write_settings(const rest_call& request, rest_reply& reply, int account, bool tenant_admin) {
    write_context w{request.tenant, account, users::rows.get(account, users::type),
                    users::rows.get(account, users::id).to_int(), tenant_admin, request.origin()};
    std::map<str, str> dnd;
    json_value object;
    rest_body_error error;
    // A broken text or a value of another type is no request: read as empty
    // it would clear the setting.
    if (!rest_body_read(request.body, rest_body_shape::object, {}, object, error)) return reply.body_refused(error);
    for (const auto& [name, member] : object.object_members()) {
        bool names = name == "alias";
        if (!rest_value_check(member, names ? rest_field_type::string_array : rest_field_type::string,
                              names ? field_limit::account_name : field_limit_of_column(name), name, error))
            return reply.body_refused(error);
    }
    for (const auto& [name, member] : object.object_members()) write_member(w, name, member, dnd);
    users::rows.save_row(account, true);
    table_by_name(w.type).save_row(w.type_row, true);
    if (w.type == srvflags_table_name) service_flag_clock_update(usec_time::now(), account, true);
    if (w.changed) adrbook_cache_invalidate_domain(w.tenant);
    if (!dnd[str("dnd")].empty()) {
        str initiator = request.signed_in_account() == account ? str() : str("admin");
        account_set_dnd_simple(account, initiator, dnd[str("dnd")]);
    }
    reply.json_ok(str("{}"));
}

}  // namespace

void rest_domain_user_settings(const rest_call& request, rest_reply& reply) {
    const str& name = request.segment(4);
    int account = user_alias::rows.find(user_alias::domain, str(request.tenant), user_alias::name, name.to_lower());
    account = account > 0 ? user_alias::rows.get(account, user_alias::user).to_int() : 0;
    bool tenant_admin = request.tenant_admin();
    if (!tenant_admin) {
        bool manager = account > 0 && (account_is_acd(account) || account_is_hunt_group(account)) &&
                       request.signed_in_account() > 0 &&
                       group_permission_for(request.tenant, request.signed_in_account(), account, str("acd")) &&
                       account_domain_id(request.signed_in_account()) == account_domain_id(account);
        if (!manager) return reply.permission_denied();
    }
    if (account == 0 || (request.method != "GET" && request.method != "POST" && request.method != "PUT"))
        return reply.unsupported_text(str("REST: Unsupported call for domain settings"));
    if (request.method == "GET") return send_settings(request, reply, account);
    write_settings(request, reply, account, tenant_admin);
}
