#include "rest/room_commands.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_control.h"
#include "calls/money_amount.h"
#include "clients/action_url.h"
#include "config/account_change.h"
#include "config/account_delete.h"
#include "config/accounts.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "config/phone_control.h"
#include "core/format.h"
#include "core/log.h"
#include "rest/rest_body.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"

namespace {

// The tenant's action URLs in the order of the reply; only the last is kept
// in the clear.
const column actionurl_setting_columns[] = {
    domains::acturl_call,      domains::acturl_wakeupcall, domains::acturl_clearwakeup, domains::acturl_missedwakeup,
    domains::acturl_dnd,       domains::acturl_cleardnd,   domains::acturl_roomcleaned, domains::acturl_emergency,
    domains::acturl_newcall,   domains::acturl_connect,    domains::acturl_mailbox,     domains::trunkchange,
    domains::notification_url,
};
bool is_plain(const column& c) { return c.text == domains::notification_url.text; }

// get_object gives null for a member of another type: the item's own member.
const json_value& member_of(const json_value& item, const char* name) {
    static const json_value none;
    auto it = item.object_members().find(str(name));
    return it == item.object_members().end() ? none : it->second;
}

// Every item an object whose "name" and "value" are texts, so that a refused
// list changes nothing.
bool items_check(const json_value& list, const char* field, rest_body_error& error) {
    for (const json_value& item : list.array_items()) {
        if (item.type() != json_type_object) return rest_body_fail(error, "wrong_type", str(field));
        const json_value& name = member_of(item, "name");
        const json_value& value = member_of(item, "value");
        if (name.type() != json_type_null &&
            !rest_value_check(name, rest_field_type::string, field_limit::account_name, str("name"), error))
            return false;
        if (value.type() != json_type_null &&
            !rest_value_check(value, rest_field_type::string, field_limit::json_document, str("value"), error))
            return false;
    }
    return true;
}

void actionurl_list(rest_reply& reply, int tenant) {
    str out;
    for (const column& col : actionurl_setting_columns) {
        str cell = domains::rows.get(tenant, col);
        if (!out.empty()) out += ',';
        out += format_text("{\"name\":\"%s\",\"value\":%j}",
                           {format_arg_cstr(col.text), format_arg_str(is_plain(col) ? cell : action_url_mask_password(cell))});
    }
    reply.json_ok("{\"table\":\"domains\",\"settings\":[" + out + "]}");
}

void actionurl_write(const rest_call& request, rest_reply& reply) {
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"table", rest_field_type::string, field_limit::account_name},
                         {"settings", rest_field_type::array, field_limit::json_document}},
                        json, error) ||
        !rest_members_check(json,
                            {{"table", rest_field_type::string, field_limit::account_name},
                             {"settings", rest_field_type::array, field_limit::json_document}},
                            error))
        return reply.body_refused(error);
    bool applies = json.get_string(str("table")) == "domains" && json.has_array(str("settings"));
    if (applies && !items_check(json.get_array(str("settings")), "settings", error)) return reply.body_refused(error);
    if (applies) {
        for (const json_value& item : json.get_array(str("settings")).array_items()) {
            str name = item.get_string(str("name")), value = item.get_string(str("value"));
            for (const column& col : actionurl_setting_columns) {
                if (!(name == col.text)) continue;
                str stored = domains::rows.get(request.tenant, col);
                domains::rows.set(request.tenant, col, is_plain(col) ? value : action_url_keep_password(stored, value),
                                  true, true);
                extlog_add_for_domain(
                    request.tenant, request.origin(),
                    format_text("Set %j to %j",
                                {format_arg_cstr(col.text), format_arg_str(domains::rows.masked_value(col, value))}));
            }
        }
    }
    reply.json_ok(str("true"));
}

void room_reply(rest_reply& reply, const str& json) { reply.json_ok(json); }
void room_failed(rest_reply& reply, const char* reason) {
    room_reply(reply, format_text("{\"status\":\"failed\",\"errors\":[{\"reason\":%j}]}", {format_arg_cstr(reason)}));
}

void append_error(str& errors, const char* reason) {
    if (!errors.empty()) errors += ',';
    errors += format_text("{\"reason\":%j}", {format_arg_cstr(reason)});
}

// A text is a money amount when it is an optional "-", digits and optionally
// a point with digits.
bool is_money_text(const str& text) {
    const char* d = text.data();
    int n = text.length(), i = 0;
    if (i < n && d[i] == '-') i++;
    int digits = 0;
    while (i < n && d[i] >= '0' && d[i] <= '9') i++, digits++;
    if (digits == 0) return false;
    if (i < n && d[i] == '.') {
        i++;
        int decimals = 0;
        while (i < n && d[i] >= '0' && d[i] <= '9') i++, decimals++;
        if (decimals == 0) return false;
    }
    return i == n;
}

void room_command(const rest_call& request, rest_reply& reply, const str& room, const str& command) {
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"parameters", rest_field_type::array, field_limit::json_document},
                         {"wakeuptime", rest_field_type::string, field_limit::account_name}},
                        json, error) ||
        !rest_members_check(json,
                            {{"parameters", rest_field_type::array, field_limit::json_document},
                             {"wakeuptime", rest_field_type::string, field_limit::account_name}},
                            error))
        return reply.body_refused(error);
    if (json.has_array(str("parameters")) && !items_check(json.get_array(str("parameters")), "parameters", error))
        return reply.body_refused(error);
    int account = account_find_by_alias(request.tenant, room);
    if (account <= 0) return room_failed(reply, "User not found.");
    if (!account_is_extension(account)) return room_failed(reply, "User is not extension.");
    event_origin origin = request.origin();
    str errors;
    if (command == "checkin") {
        room_apply_parameters(account, origin, json, errors);
        account_resync_phones(account);
    } else if (command == "checkout") {
        extension_reset(account, origin, true, true);
        room_apply_parameters(account, origin, json, errors);
        account_resync_phones(account);
    } else if (command == "setdnd" || command == "cleardnd") {
        bool on = command == "setdnd";
        str originator = request.signed_in_account() == account ? str() : str("admin");
        extlog_add_for_account(account, origin, str(on ? "Set DND to true" : "Set DND to false"));
        account_set_dnd_simple(account, originator, str(on ? "true" : "false"));
    } else if (command == "setwakeup") {
        if (!json.has_string(str("wakeuptime"))) return room_failed(reply, "Could not find wakeuptime.");
        str wakeup = json.get_string(str("wakeuptime"));
        extlog_add_for_account(account, origin, format_text("Set wakeup time to %s", {format_arg_str(wakeup)}));
        account_set_setting(account, extensions::wakeup, wakeup);
    } else if (command == "clearwakeup") {
        extlog_add_for_account(account, origin, str("Clear wakeup time"));
        account_set_setting(account, extensions::wakeup, str());
    } else {
        return room_failed(reply, "Command not found.");
    }
    if (errors.empty()) return room_reply(reply, str("{\"status\":\"ok\"}"));
    room_reply(reply, "{\"status\":\"failed\",\"errors\":[" + errors + "]}");
}

}  // namespace

void room_apply_parameters(int account, const event_origin& origin, const json_value& body, str& errors) {
    if (!body.has_array(str("parameters"))) return;
    for (const json_value& item : body.get_array(str("parameters")).array_items()) {
        str name = item.get_string(str("name")), value = item.get_string(str("value"));
        if (name.empty() || value.empty()) continue;
        if (name == "name") {
            extlog_add_for_account(account, origin, str("Setting name from ActionURL"));
            account_set_setting(account, extensions::display_name, value.field(0, ','));
            account_set_setting(account, extensions::first_name, value.field(1, ','));
        } else if (name == "email") {
            extlog_add_for_account(account, origin, str("Setting email from ActionURL"));
            account_set_setting(account, extensions::email_address, value);
        } else if (name == "dialplan") {
            int tenant = account_domain_id(account);
            int plan = dial_plan::rows.find(dial_plan::name, value, dial_plan::domain, str(tenant));
            if (plan > 0) {
                extlog_add_for_account(account, origin, str("Setting dialplan from ActionURL"));
                users::rows.set(account, users::dial_plan, str(plan), true, true);
            } else {
                LOG_AT(log_soap, 4, 0,
                       format_text("Command checkin: Dial plan %s not found in domain %s",
                                   {format_arg_str(value), format_arg_str(domain_name(tenant))}));
                append_error(errors, "Requested dial plan not found.");
            }
        } else if (name == "credit") {
            // A value that is no amount would read as 0 and hide the mistake.
            if (!is_money_text(value)) {
                append_error(errors, "Invalid credit.");
                continue;
            }
            extlog_add_for_account(account, origin, str("Add credit from ActionURL"));
            money_amount sum = money_amount::parse(users::rows.get(account, users::credit)) + money_amount::parse(value);
            users::rows.set(account, users::credit, sum.to_text(), true, true);
        } else if (name.starts_with("check-sync")) {
            LOG_AT(log_general, 1, 0, str("Anybody still set check-sync here?"));
        }
    }
}

void rest_domain_actionurl_settings(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method == "GET") return actionurl_list(reply, request.tenant);
    if (request.method == "POST" || request.method == "PUT") return actionurl_write(request, reply);
    reply.unsupported_text(str("REST: Unsupported call for domain actionurl"));
}

void rest_domain_room(const rest_call& request, rest_reply& reply) {
    const str& room = request.segment(4);
    const str& command = request.segment(5);
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method == "GET") return room_reply(reply, str("{}"));
    if (request.method == "POST" || request.method == "PUT") return room_command(request, reply, room, command);
    reply.unsupported(str("domain admins"));
}
