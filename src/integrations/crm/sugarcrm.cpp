#include "integrations/crm/sugarcrm.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "integrations/crm/crm_request.h"
#include "util/json.h"

namespace {

str first_entry_value(const json_value& json, const char* member, str& id) {
    id = str();
    if (!json.has_array(str("entry_list"))) return str();
    const json_value& list = json.get_array(str("entry_list"));
    if (list.array_items().empty()) return str();
    const json_value& entry = list.array_items()[0];
    id = entry.get_string(str("id"));
    if (!entry.has_object(str("name_value_list"))) return str();
    const json_value& values = entry.get_object(str("name_value_list"));
    if (!values.has_object(str(member))) return str();
    return values.get_object(str(member)).get_string(str("value"));
}

void link(crm_request& record, const char* module, const str& id, crm_callback callback) {
    if (id.empty()) return;
    crm_rest_call(record, str("set_relationship"),
                  format_text("{\"session\":%j,\"module_name\":%j,\"module_id\":%j,\"link_field_name\":%j,"
                              "\"related_ids\":[%j]}",
                              {format_arg_str(record.session_id), format_arg_cstr(module), format_arg_str(id),
                               format_arg_cstr("calls"), format_arg_str(record.call_id)}),
                  callback);
}

}  // namespace

str crm_query_literal(const str& value) {
    return json_escape_utf8(value.replace_all(str("\\"), str("\\\\")).replace_all(str("'"), str("''")));
}

void crm_sugarcrm_login(crm_request& record) {
    crm_rest_call(record, str("login"),
                  format_text("{\"user_auth\":{\"user_name\":%j,\"password\":%j}}",
                              {format_arg_str(record.username), format_arg_str(md5_hex(record.password))}),
                  crm_on_login);
}

void crm_sugarcrm_login_response(crm_request& record, const str& body) {
    json_value json = json_value::from_text(body);
    record.session_id = json.get_string(str("id"));
    record.user_id = str();
    if (json.has_object(str("name_value_list"))) {
        const json_value& values = json.get_object(str("name_value_list"));
        if (values.has_object(str("user_id"))) record.user_id = values.get_object(str("user_id")).get_string(str("value"));
    }
    if (log_enabled(log_webclient, 5))
        log_message(log_webclient, 5, 0,
                    format_text("CRM: login response: sessionId=%s userId=%s",
                                {format_arg_str(record.session_id.empty() ? str() : str("********")),
                                 format_arg_str(record.user_id)}));
    crm_log_call(record);
}

void crm_log_call(crm_request& record) {
    int duration = record.duration.to_int();
    str hours(duration / 3600000), minutes(duration / 60000 % 60);
    bool update = record.update_call && !record.call_id.empty() && duration > 0;
    if (!update) record.call_id = str();
    str id_entry = update ? format_text("\"id\":{\"name\":\"id\",\"value\":%j},", {format_arg_str(record.call_id)})
                          : str();
    crm_rest_call(record, str("set_entry"),
                  format_text("{\"session\":%j,\"module_name\":%j,\"name_value_list\":{\"name\":{\"name\":\"name\","
                              "\"value\":%j},\"description\":{\"name\":\"description\",\"value\":%j},\"direction\":{"
                              "\"name\":\"direction\",\"value\":%j},\"duration_hours\":{\"name\":\"duration_hours\","
                              "\"value\":%j},\"duration_minutes\":{\"name\":\"duration_minutes\",\"value\":%j},%s"
                              "\"assigned_user_id\":{\"name\":\"assigned_user_id\",\"value\":%j}}}",
                              {format_arg_str(record.session_id), format_arg_cstr("Calls"), format_arg_str(record.number),
                               format_arg_str(record.description), format_arg_str(record.direction),
                               format_arg_str(hours), format_arg_str(minutes), format_arg_str(id_entry),
                               format_arg_str(record.user_id)}),
                  crm_on_call_logged);
}

void crm_call_logged(crm_request& record, const str& body) {
    record.call_id = json_value::from_text(body).get_string(str("id"));
    update_object(record);
    if (!record.number.empty()) crm_sugarcrm_find_contact(record);
}

void crm_sugarcrm_find_contact(crm_request& record) {
    if (record.number.empty()) return;
    crm_rest_call(record, str("get_entry_list"),
                  format_text("{\"session\":%j,\"module_name\":%j,\"query\":\"contacts.phone_work='%s'\",\"order_by\":"
                              "\"first_name\",\"offset\":\"0\",\"select_fields\":[\"first_name\",\"last_name\","
                              "\"phone_work\",\"phone_home\",\"phone_mobile\",\"phone_other\"]}",
                              {format_arg_str(record.session_id), format_arg_cstr("Contacts"),
                               format_arg_str(crm_query_literal(record.number))}),
                  crm_on_contact_found);
}

void crm_sugarcrm_contact_found(crm_request& record, const str& body) {
    str id;
    str work = first_entry_value(json_value::from_text(body), "phone_work", id);
    if (!record.number.empty() && record.number == work) {
        record.contact_id = id;
        update_object(record);
        crm_link_contact_call(record);
    } else {
        record.contact_id = str();
        update_object(record);
    }
}

void crm_link_contact_call(crm_request& record) { link(record, "Contacts", record.contact_id, crm_on_contact_linked); }

void crm_find_account(crm_request& record) {
    if (record.crm_account_name.empty()) return;
    crm_rest_call(record, str("get_entry_list"),
                  format_text("{\"session\":%j,\"module_name\":%j,\"query\":\"accounts.name='%s'\",\"order_by\":"
                              "\"name\",\"offset\":\"0\",\"select_fields\":[\"name\"]}",
                              {format_arg_str(record.session_id), format_arg_cstr("Accounts"),
                               format_arg_str(crm_query_literal(record.crm_account_name))}),
                  crm_on_account_found);
}

void crm_account_found(crm_request& record, const str& body) {
    str id;
    str name = first_entry_value(json_value::from_text(body), "name", id);
    if (!record.crm_account_name.empty() && record.crm_account_name == name) {
        record.crm_account_id = id;
        update_object(record);
        crm_link_account_call(record);
    } else {
        record.crm_account_id = str();
        update_object(record);
    }
}

void crm_link_account_call(crm_request& record) {
    link(record, "Accounts", record.crm_account_id, crm_on_account_linked);
}

void crm_get_account_contacts(crm_request& record) {
    // The id goes in as a quoted literal like every other query value.
    crm_rest_call(record, str("get_entry_list"),
                  format_text("{\"session\":%j, \"module_name\":%j, \"query\":\"contacts.account_id='%s'\","
                              "\"order_by\":\"name\", \"offset\":0, \"select_fields\":[\"name\"],\"max_results\":5, "
                              "\"deleted\":false}",
                              {format_arg_str(record.session_id), format_arg_cstr("Contacts"),
                               format_arg_str(crm_query_literal(record.user_id))}),
                  crm_on_account_contacts);
}
