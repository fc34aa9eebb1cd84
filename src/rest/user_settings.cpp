#include "rest/user_settings.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_control.h"
#include "clients/admin_notifications.h"
#include "config/account_hooks.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/locations.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/password_policy.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "rest/setting_permission.h"
#include "script/js_hooks.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include <cstring>

provider<void(int, int, const str&)> carddav_authcode_entry("carddav_authcode_entry", provider_need::required);
provider<void(int, const str&)> carddav_logout_entry("carddav_logout_entry", provider_need::required);
provider<void(int, int)> activesync_settings_entry("activesync_settings_entry", provider_need::required);
provider<void(int, int, const location_record&)> account_set_location("account_set_location",
                                                                         provider_need::required);

namespace {

// A setting the catalogue shows is a cell; its column's own name is the
// answer's key and "name".

// Shown twice: the system setting and the tenant cell of the same name.
const column fallback_settings[] = {
    domains::max_ring_duration, domains::appdisabled, domains::appremotedial, domains::apphomescreen,
};

const column account_columns[] = {
    users::department, users::building, users::room, users::location, users::ani, users::fani, users::acdani,
    users::view_settings,
};

const column extension_columns[] = {
    extensions::first_name, extensions::display_name, extensions::position, extensions::cell_dis, extensions::cell_in,
    extensions::no_vpa, extensions::cell_time, extensions::cell_night, extensions::cell_hunt, extensions::cell_acd,
    extensions::cell_conn, extensions::cell_c2d, extensions::cell_never, extensions::cell_always, extensions::hours_mon,
    extensions::hours_tue, extensions::hours_wed, extensions::hours_thu, extensions::hours_fri, extensions::hours_sat,
    extensions::hours_sun, extensions::hours_holiday, extensions::tz, extensions::lang_web, extensions::lang_audio,
    extensions::melody, extensions::melodyt, extensions::moh, extensions::fax, extensions::faxname,
    extensions::adrbook_pref, extensions::include_local, extensions::lync_username, extensions::lync_authname,
    extensions::pickups, extensions::orbits, extensions::hotline, extensions::block_cid, extensions::cw,
    extensions::wakeup, extensions::bob, extensions::callback, extensions::cell_callback,
    extensions::cell_callback_dest, extensions::cfa, extensions::cfa_times, extensions::cfa_numbers, extensions::cfb,
    extensions::cfb_times, extensions::cfb_numbers, extensions::cfn, extensions::cfn_timeout, extensions::cfn_times,
    extensions::cfn_numbers, extensions::cfd, extensions::anonymous, extensions::cfr, extensions::dnd,
    extensions::dnd_expiry, extensions::dnd_reason, extensions::email_address, extensions::email_vmail,
    extensions::vmail_option, extensions::email_missed, extensions::email_recadr, extensions::email_mb_full,
    extensions::email_all, extensions::email_status, extensions::email_black_call, extensions::hunt,
    extensions::hunt_condition, extensions::wakeup_fail_email, extensions::mb_enable, extensions::mb_timeout,
    extensions::mb_policy, extensions::mb_size, extensions::mb_warn, extensions::prompts, extensions::mailbox_access,
    extensions::cell_mwi, extensions::cell_retries, extensions::cell_pause, extensions::super_mwi,
    extensions::super_number, extensions::super_number2, extensions::super_number3, extensions::super_number4,
    extensions::super_number5, extensions::super_retries, extensions::super_retries2, extensions::super_retries3,
    extensions::super_retries4, extensions::super_retries5, extensions::super_pause, extensions::super_pause2,
    extensions::super_pause3, extensions::super_pause4, extensions::super_pause5, extensions::mailbox_escape,
    extensions::mailbox_escape9, extensions::mailbox_group, extensions::mb_play_env, extensions::mb_offer_cell,
    extensions::actsync_username, extensions::actsync_address, extensions::actsync_cert, extensions::actsync_calendar,
    extensions::actsync_room, extensions::actsync_timer, extensions::carddav_email, extensions::wrtc_register,
    extensions::crm_username, extensions::crm_address, extensions::crm_type, extensions::intpub, extensions::ui_data,
    extensions::record_annoucement, extensions::delcopies, extensions::xmpp_adr, extensions::appdisabled,
    extensions::appremotedial, extensions::apphomescreen, extensions::disable_cell, extensions::disable_app,
    extensions::disable_voip,
};

// An account's user may set its own credentials although the catalogue never
// shows them.
const char* const own_credentials[] = {"password",        "web_pass",     "mb_pin",
                                       "actsync_password", "crm_password", "lync_password"};

const char* const protected_columns[] = {"alias", "domain", "type", "id", "disabled"};

const char* const actsync_settings[] = {"actsync_username", "actsync_password", "actsync_address", "actsync_cert",
                                        "actsync_calendar", "actsync_room",     "actsync_timer"};

template <size_t n>
bool listed(const char* const (&names)[n], const str& name) {
    for (const char* entry : names)
        if (name == entry) return true;
    return false;
}

template <size_t n>
bool listed(const column (&cells)[n], const str& name) {
    for (const column& entry : cells)
        if (name == entry.text) return true;
    return false;
}

str entry(const str& key, const str& name, const str& value) {
    return format_text("\"%s\":{\"name\":\"%s\",\"value\":%j}",
                       {format_arg_str(key), format_arg_str(name), format_arg_str(value)});
}

str entry_with_domain(const str& key, const str& name, const str& value, const str& domain_value) {
    return format_text("\"%s\":{\"name\":\"%s\",\"value\":%j,\"domain\":%j}",
                       {format_arg_str(key), format_arg_str(name), format_arg_str(value), format_arg_str(domain_value)});
}

struct catalogue_writer {
    const str& wanted;
    str out;
    void add(const str& name, const str& text) {
        if (!wanted.empty() && name != wanted) return;
        if (!out.empty()) out += ',';
        out += text;
    }
};

str oauth_members(const str& cell) {
    json_value list = json_value::from_text(cell);
    str out;
    if (list.type() != json_type_array) return out;
    for (const json_value& item : list.array_items()) {
        if (!out.empty()) out += ',';
        bool connected = !item.get_string(str("access_token")).empty();
        out += format_text("\"%s\":%j",
                           {format_arg_str(item.get_string(str("vendor")).to_lower()), format_arg_bool(connected)});
    }
    return out;
}

str acd_manager_list(int tenant, int account) {
    str out = "[";
    bool first = true;
    for (int queue : group_permission_targets(tenant, account, str("acd"), str(acds_table_name))) {
        if (!account_is_acd(queue)) continue;
        if (!first) out += ',';
        first = false;
        rest_json_append(out, account_name(queue));
    }
    return out + "]";
}

// ---- writes ----

bool is_column(const table& t, const str& name) { return t.column_index(name) >= 0; }

void change_line(int target, const event_origin& origin, const table& t, const str& name, const str& old_value,
                 const str& value) {
    extlog_add_for_account(target, origin,
                           format_text("Change %j from %j to %j",
                                       {format_arg_str(name), format_arg_str(t.masked_value(column_named(t, name), old_value)),
                                        format_arg_str(t.masked_value(column_named(t, name), value))}));
}

struct write_state {
    str dnd, dnd_reason;
    bool dnd_given = false;
    std::map<str, str> location;
    bool actsync_due = false;
};

// Whether the caller may write this setting of the target. An account's own
// user (no administrator) writes only what its catalogue shows and its own
// credentials: its dial plan, credit, call limits and recording rules are the
// administrators' to set.
bool user_may_write(bool administrator, const str& name) {
    if (administrator) return true;
    if (!is_column(users::rows, name) && !is_column(extensions::rows, name)) return true;
    return user_setting_in_catalogue(name) || listed(own_credentials, name);
}

void write_extension_setting(int tenant, int target, const str& name, const str& value,
                             const event_origin& origin) {
    int row = users::rows.get(target, users::id).to_int();
    if (name == "password" && password_history_contains(row, str("sip_hist"), value)) {
        LOG_AT_WITH_DOMAIN(log_general, 3, tenant,
                           format_text("SIP password for user %s was used before, please choose another password",
                                       {format_arg_str(account_name(target))}));
        return;
    }
    if (name == "web_pass") {
        if (password_history_contains(row, str("web_hist"), value)) {
            LOG_AT_WITH_DOMAIN(log_general, 3, tenant,
                               format_text("Web password for user %s was used before, please choose another password",
                                           {format_arg_str(account_name(target))}));
            return;
        }
        str notice = format_text("Extension %s in tenant %s (%s) has changed the password for the account",
                                 {format_arg_str(account_name(target)), format_arg_str(domain_display_name(tenant)),
                                  format_arg_str(domain_name(tenant))});
        LOG_AT_WITH_DOMAIN(log_general, 6, tenant, notice);
        send_admin_notification(tenant, setting_email_chg_pass, str("Password change"), text_wrap_lines(notice, 72),
                                str(), true, true);
    }
    str old_value = account_setting(target, name);
    if (old_value != value) change_line(target, origin, extensions::rows, name, old_value, value);
    account_set_setting(target, name, value);
    account_sync_epid(origin, tenant, target);
}

void follow_up(int tenant, int target, const str& name, const str& value, write_state& state) {
    if (name == "carddav_authcode") {
        carddav_authcode_entry(tenant, target, value);
    } else if (name == "carddav_logout") {
        carddav_logout_entry(target, value);
    } else if (name == "zoho_oauth_code" || name == "google_oauth_code" || name == "google_calendar_code") {
        const char* event = name == "zoho_oauth_code"     ? "zoho-oauth-code"
                            : name == "google_oauth_code" ? "google-oauth-code"
                                                          : "google-calendar-code";
        js_hook_oauth_code(str(event), target, tenant, value);
    } else if (listed(actsync_settings, name)) {
        state.actsync_due = true;
    }
}

void restart_activesync(int tenant, int target) {
    if (account_setting(target, extensions::actsync_username).empty() ||
        account_setting(target, extensions::actsync_password).empty())
        return;
    activesync_settings_entry(tenant, target);
}

// Every setting of the list is checked before any is written: a value that
// is no text would read as empty and clear the setting.
bool read_settings_body(const str& body, json_value& json, rest_body_error& error) {
    if (!rest_body_read(body, rest_body_shape::object,
                        {{"table", rest_field_type::string, field_limit::free_text, rest_field_need::required},
                         {"settings", rest_field_type::array, field_limit::free_text, rest_field_need::required}},
                        json, error))
        return false;
    const str name_key("name"), value_key("value");
    for (const json_value& item : json.get_array(str("settings")).array_items()) {
        if (item.type() != json_type_object || !item.has_string(name_key))
            return rest_body_fail(error, "wrong_type", str("settings"));
        str name = item.get_string(name_key);
        auto value = item.object_members().find(value_key);
        if (value == item.object_members().end()) return rest_body_fail(error, "missing_field", name);
        if (!rest_value_check(value->second, rest_field_type::string, field_limit_of_column(name), name, error))
            return false;
    }
    return true;
}

void write_settings(const rest_call& call, rest_reply& reply) {
    str user;
    query_args1(call.query, "user", user);
    int target = user.empty() ? call.account : account_find_by_alias(call.tenant, user);
    bool administrator = call.tenant_admin();   // system administrators administer every tenant
    event_origin origin = call.origin();
    write_state state;
    json_value json;
    rest_body_error error;
    if (!read_settings_body(call.body, json, error)) return reply.body_refused(error);
    if (json.has_string(str("table")) && json.has_array(str("settings"))) {
        str table_name = json.get_string(str("table"));
        for (const json_value& item : json.get_array(str("settings")).array_items()) {
            str name = item.get_string(str("name"));
            if (target != call.account &&
                !(name == "wakeup" && account_setting(call.account, extensions::euse) == "agent" && target > 0 &&
                  account_setting(target, extensions::euse) == "hotel")) {
                reply.permission_denied();
                return;
            }
            str value = item.get_string(str("value")).trim(str(" \t\r\n"));
            if (name.empty() || table_name != "users") continue;
            if (!users::rows.exists(target) || !user_setting_permitted(call.tenant, target, name, value)) continue;
            if (!user_may_write(administrator, name)) continue;
            if (is_column(users::rows, name)) {
                if (listed(protected_columns, name)) continue;
                str old_value = users::rows.get(target, column_named(users::rows, name));
                if (old_value != value) change_line(target, origin, users::rows, name, old_value, value);
                users::rows.set(target, column_named(users::rows, name), value, true, true);
                if (name == "ani") js_eani_change(call.tenant, target, value, false);
                account_sync_epid(origin, call.tenant, target);
            } else if (name == "dnd") {
                state.dnd = value;
                state.dnd_given = true;
            } else if (name == "dnd_reason") {
                state.dnd_reason = value;
            } else if (is_column(extensions::rows, name)) {
                write_extension_setting(call.tenant, target, name, value, origin);
            } else if (is_column(locations::rows, name)) {
                state.location[name] = value;
            }
            follow_up(call.tenant, target, name, value, state);
        }
    }
    if (state.actsync_due) restart_activesync(call.tenant, target);
    if (!state.dnd.empty()) {
        // The extension's do-not-disturb takes the state and its source; the
        // reason rides with the state once the stored reason exists.
        str initiator;
        if (call.signed_in_account() != call.account)
            initiator = call.tenant_admin() ? str("admin") : "user:" + account_name(call.signed_in_account());
        account_set_dnd_simple(call.account, initiator, state.dnd);
    }
    if (!state.location.empty()) {
        location_record fields;
        for (int i = 0; i < location_record::field_count; i++) {
            auto found = state.location.find(str(location_record::field_names[i]));
            if (found != state.location.end()) fields.field(i) = found->second;
        }
        account_set_location(call.tenant, call.account, fields);
    }
    reply.json_ok(str("{}"));
}

}  // namespace

bool user_setting_in_catalogue(const str& column) {
    return listed(account_columns, column) || listed(extension_columns, column);
}

str user_settings_catalogue(int tenant, int account, const str& name) {
    catalogue_writer w{name, str()};
    for (const column& setting : fallback_settings) {
        str n(setting.text);
        w.add(n, entry("system." + n, n, setting_value_by_name(n)));
    }
    int account_tenant = account_domain_id(account);
    for (const column& setting : fallback_settings) {
        str n(setting.text);
        w.add(n, entry("domain." + n, n, domains::rows.get(account_tenant, setting)));
    }
    if (users::rows.exists(account)) {
        for (const column& setting : account_columns) {
            str n(setting.text);
            if (setting.number == users::fani.number)
                w.add(n, entry_with_domain(n, n, users::rows.get(account, setting),
                                           domains::rows.get(account_tenant, domains::fani)));
            else w.add(n, entry(n, n, users::rows.get(account, setting)));
        }
    }
    if (account_is_extension(account)) {
        int row = users::rows.get(account, users::id).to_int();
        for (const column& setting : extension_columns) {
            str n(setting.text);
            if (setting.number == extensions::faxname.number)
                w.add(n, entry_with_domain(n, n, extensions::rows.get(row, setting),
                                           domains::rows.get(account_tenant, domains::faxname)));
            else w.add(n, entry(n, n, extensions::rows.get(row, setting)));
        }
        w.add(str("dnd_cust_reason"), str("\"dnd_cust_reason\":{\"name\":\"dnd_cust_reason\",\"value\":\"\"}"));
        w.add(str("acd_manager"), format_text("\"acd_manager\":{\"name\":\"acd_manager\",\"value\":%s}",
                                              {format_arg_str(acd_manager_list(account_tenant, account))}));
        bool app = group_permission(account_tenant, account, str("app"));
        w.add(str("use_app"), entry(str("use_app"), str("use_app"), str(app ? "true" : "false")));
    }
    w.add(str("oauthlist"), format_text("\"oauthlist\":{\"name\":\"oauthlist\",\"value\":{%s}}",
                                        {format_arg_str(oauth_members(users::rows.get(account, users::oauth_list)))}));
    w.add(str("emergency_numbers"),
          entry(str("emergency_numbers"), str("emergency_numbers"), domains::rows.get(tenant, domains::e911)));
    return "{\"table\":\"users\",\"settings\":{" + w.out + "}}";
}

void rest_user_settings(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    if (request.method == "GET") {
        str name;
        query_args1(request.query, "name", name);
        return reply.json_ok(user_settings_catalogue(request.tenant, request.account, name));
    }
    if (request.method == "POST" || request.method == "PUT") return write_settings(request, reply);
    reply.unsupported(str("domain admins"));
}
