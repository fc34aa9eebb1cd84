#include "integrations/crm/crm_request.h"
#include "clients/webclient.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/extensions.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "integrations/crm/salesforce.h"
#include "integrations/crm/sugarcrm.h"
#include "util/json.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/websocket.h"
#include "calls/call_records.h"

namespace {

void crm_log(const str& text) { LOG_AT(log_webclient, 5, 0, text); }

void queue(crm_request& record, const str& url, const str& method, const str& body, const str& header_text,
           crm_callback callback, bool log_body) {
    str key = update_object(record);
    str scheme, host, path;
    split_http_url(url, scheme, host, path);
    webclient_options options;
    options.attempts = 3;
    options.log_body = log_body;
    // The client's own lines name the resource: without the rest_data.
    int secret_query = path.find(str("rest_data="));
    if (secret_query >= 0) options.resource = path.left(secret_query + 10) + "********";
    webclient_request_full(record.domain.to_int(), key, scheme, host, path, method, body,
                           http_headers::from_text(header_text), callback, options);
}

// The common frame: the record when valid, after the response line.
bool answer_record(const str& key, int code, const str& body, bool login, crm_request& record) {
    if (log_enabled(log_webclient, 5))
        crm_log(format_text("CRM response: code=%d, body=%s",
                            {format_arg_int(code), format_arg_str(login ? str() : body)}));
    record = get_crm_object(key);
    if (record.is_valid()) return true;
    crm_log(str("CRM: Could not find valid response object for corresponding request."));
    return false;
}

}  // namespace

std::map<str, crm_request>& crm_objects() {
    static std::map<str, crm_request> objects;
    return objects;
}

str update_object(const crm_request& record) {
    str key = format_text("%s:%s", {format_arg_str(record.domain), format_arg_str(record.account)});
    crm_objects()[key] = record;
    return key;
}

crm_request get_crm_object(const str& key) { return crm_objects()[key]; }

void crm_login(crm_request& record, const str& domain, const str& account, const str& username,
               const str& password, const str& address, const str& number, const str& description,
               const str& direction, const str& duration, const str& account_name, bool update_call,
               const str& service) {
    record.domain = domain;
    record.account = account;
    record.username = username;
    record.password = password;
    record.address = address;
    record.number = number;
    record.description = description;
    record.direction = direction;
    record.duration = duration;
    record.crm_account_name = account_name;
    record.update_call = update_call;
    record.set_marker(123456);
    record.service = service.empty() ? str("sf") : service;
    if (record.service == "sf") crm_salesforce_login(record);
    else crm_sugarcrm_login(record);
}

void crm_rest_call(crm_request& record, const str& method, const str& json, crm_callback callback) {
    str head = record.address + format_text("?method=%s&input_type=json&response_type=json", {format_arg_str(method)});
    // The rest_data holds the password digest or the session id.
    crm_log(format_text("CRM send: %s", {format_arg_str(head)}));
    queue(record, head + "&rest_data=" + url_encode(json), str("POST"), str(), str(), callback, false);
}

void crm_salesforce_request(crm_request& record, const str& method, bool login, const str& path, const str& body,
                            crm_callback callback) {
    str url = (login ? record.address : record.instance_url) + path;
    str header_text = login ? str("SOAPAction: anything\r\nContent-Type: text/xml\r\n")
                            : "SOAPAction: anything\r\nAuthorization: Bearer " +
                                  record.session_id.replace_all(str("\r"), str()).replace_all(str("\n"), str()) +
                                  "\r\nContent-Type: application/json\r\n";
    crm_log(format_text("CRM send: %s", {format_arg_str(url)}));
    queue(record, url, method, body, header_text, callback, !login);
}

void crm_on_login(const str& key, const str&, const str&, int code, const str& body, const http_headers&) {
    crm_request record;
    if (!answer_record(key, code, body, true, record)) return;
    if (record.service == "sf") crm_salesforce_login_response(record, body);
    else crm_sugarcrm_login_response(record, body);
}

void crm_on_phone_fields(const str& key, const str&, const str&, int code, const str& body, const http_headers&) {
    crm_request record;
    if (answer_record(key, code, body, false, record)) crm_salesforce_phone_fields(record, body);
}

void crm_on_contact_found(const str& key, const str&, const str&, int code, const str& body, const http_headers&) {
    crm_request record;
    if (!answer_record(key, code, body, false, record)) return;
    if (record.service == "sf") crm_salesforce_contact_found(record, body);
    else crm_sugarcrm_contact_found(record, body);
}

void crm_on_call_logged(const str& key, const str&, const str&, int code, const str& body, const http_headers&) {
    crm_request record;
    if (answer_record(key, code, body, false, record) && record.service != "sf") crm_call_logged(record, body);
}

void crm_on_contact_linked(const str& key, const str&, const str&, int code, const str& body, const http_headers&) {
    crm_request record;
    answer_record(key, code, body, false, record);
}

void crm_on_account_found(const str& key, const str&, const str&, int code, const str& body, const http_headers&) {
    crm_request record;
    if (answer_record(key, code, body, false, record)) crm_account_found(record, body);
}

void crm_on_account_linked(const str& key, const str&, const str&, int code, const str& body, const http_headers&) {
    crm_request record;
    answer_record(key, code, body, false, record);
}

void crm_on_account_contacts(const str& key, const str&, const str&, int code, const str& body,
                             const http_headers&) {
    crm_request record;
    answer_record(key, code, body, false, record);
}

void crm_add_to_crm(http_request& connection, const json_value& command) {
    int tenant = connection.tcp.domain_id, account = connection.tcp.account_id;
    if (account <= 0) return;
    // The browser phone knows a call by the id that the call lists and feeds
    // show, the call object's "id" value, not by its row in the store.
    str id = command.has_number(str("id")) ? str(command.get_int(str("id"))) : command.get_string(str("id"));
    int call = 0;
    if (!id.empty())
        for (int candidate : cobjs.find_all(cobj_col::call_id, id))
            if (cobjs.get(candidate, cobj_col::domain) == tenant) call = candidate;
    if (call <= 0) return;
    bool own_leg = false;
    for (int leg : legs.find_all(leg_col::call, call))
        if (legs.get(leg, leg_col::account) == account) own_leg = true;
    if (!own_leg) return;
    str direction = cobjs.get(call, cobj_col::from) == account_name_addr(account, str()) ? str("Outbound")
                                                                                      : str("Inbound");
    str key = format_text("%d:%d", {format_arg_int(tenant), format_arg_int(account)});
    crm_request stored = get_crm_object(key);
    crm_request record = stored.is_valid() ? stored : crm_request();
    crm_login(record, str(tenant), str(account), account_setting(account, extensions::crm_username),
              account_setting(account, extensions::crm_password), account_setting(account, extensions::crm_address),
              command.get_string(str("sub")), command.get_string(str("des")), direction, cobjs.text(call, cobj_col::talking_ms),
              str(), false, account_setting(account, extensions::crm_type));
}

void crm_start() { websocket_command_register(str("add-to-crm"), crm_add_to_crm); }
