#include "integrations/crm/salesforce.h"
#include "config/account_hooks.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "integrations/crm/crm_request.h"
#include "media/media_event_handlers.h"
#include "util/json.h"
#include "util/xml.h"
#include <vector>

namespace {

const char* const query_path = "/services/data/v34.0/query?q=";

// A piece of the number inside a SOQL string literal, then in the URL.
str coded(const str& text) {
    return url_encode(text.replace_all(str("\\"), str("\\\\")).replace_all(str("'"), str("\\'")));
}

str second_field(const str& url) {
    int i = 0, n = url.length(), field = 0;
    str out;
    while (i < n) {
        while (i < n && url.at(i) == '/') i++;
        int start = i;
        while (i < n && url.at(i) != '/') i++;
        if (i > start && ++field == 2) return url.substr(start, i - start);
    }
    return out;
}

}  // namespace

str crm_login_envelope(const str& username, const str& password) {
    return format_text("<se:Envelope xmlns:se=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                       "<se:Header xmlns:sfns=\"urn:partner.soap.sforce.com\"/><se:Body>"
                       "<login xmlns=\"urn:partner.soap.sforce.com\" xmlns:ns1=\"sobject.partner.soap.sforce.com\">"
                       "<username>%m</username><password>%m</password></login></se:Body></se:Envelope>",
                       {format_arg_str(username), format_arg_str(password)});
}

void crm_salesforce_login(crm_request& record) {
    crm_salesforce_request(record, str("POST"), true, str("/services/Soap/u/34.0"),
                           crm_login_envelope(record.username, record.password), crm_on_login);
}

void crm_salesforce_login_response(crm_request& record, const str& body) {
    xml_element envelope(body, 1);
    str soap_body;
    envelope.child_contents_raw(str("soapenv:Body"), soap_body);
    xml_element response(soap_body, 0);
    str result;
    response.child_contents_raw(str("result"), result);
    if (result.empty()) return;
    while (!result.trim(str(" \t\r\n")).empty()) {
        xml_element child(xml_next_element(result), 0);
        if (child.tag_name().empty()) break;
        if (child.tag_name() == "serverUrl") record.instance_url = "https://" + second_field(child.content());
        else if (child.tag_name() == "sessionId") record.session_id = child.content();
    }
    LOG_AT(log_webclient, 5, 0,
           format_text("CRM: login response: sessionId=%s",
                       {format_arg_str(record.session_id.empty() ? str() : str("********"))}));
    if (record.update_call) return;
    if (record.fields_known) {
        crm_find_contact(record);
    } else {
        crm_salesforce_request(record, str("GET"), false,
                               str(query_path) + "SELECT+QualifiedApiName+FROM+FieldDefinition+WHERE+"
                                                 "EntityDefinition.QualifiedApiName+IN+('Contact')+and+DataType+in+"
                                                 "('Phone')",
                               str(), crm_on_phone_fields);
    }
}

void crm_salesforce_phone_fields(crm_request& record, const str& body) {
    record.fields_known = true;
    json_value json = json_value::from_text(body);
    if (json.has_array(str("records"))) {
        for (const json_value& item : json.get_array(str("records")).array_items())
            if (item.has_string(str("QualifiedApiName")) && record.phone_fields.size() <= 8)
                record.phone_fields.push_back(item.get_string(str("QualifiedApiName")) + "=");
    }
    crm_find_contact(record);
}

str crm_contact_condition(const crm_request& record, const str& n) {
    str condition;
    for (const str& f : record.phone_fields) {
        if (!condition.empty()) condition += "+OR+";
        condition += f + "'" + coded(n) + "'";
        bool one = n.starts_with("1"), plus_one = n.starts_with("+1");
        if (one || plus_one || n.length() == 10) {
            str m = one ? n.substr(1) : plus_one ? n.substr(2) : n;
            condition += "+OR+" + f + "'(" + coded(m.substr(0, 3)) + ")+" + coded(m.substr(3, 3)) + "-" +
                         coded(m.substr(6)) + "'";
        }
        if (one) condition += "+OR+" + f + "'" + coded("+" + n) + "'";
    }
    return condition;
}

void crm_find_contact(crm_request& record) {
    str n = account_normalize_phone_number(record.domain.to_int(), record.number);
    crm_salesforce_request(record, str("GET"), false,
                           str(query_path) + "SELECT+Name,Phone,Id,AccountId+FROM+Contact+WHERE+" +
                               crm_contact_condition(record, n),
                           str(), crm_on_contact_found);
}

void crm_salesforce_contact_found(crm_request& record, const str& body) {
    json_value json = json_value::from_text(body);
    if (json.has_array(str("records"))) {
        const json_value& records = json.get_array(str("records"));
        if (!records.array_items().empty()) {
            const json_value& first = records.array_items()[0];
            // The values are JSON-escaped: a name or direction with a quote
            // must not change the Task's other fields.
            str task = format_text("{\"WhoId\":%j, \"WhatId\":%j, \"Subject\":%j, \"CallType\":%j, \"Description\":%j}",
                                   {format_arg_str(first.get_string(str("Id"))),
                                    format_arg_str(first.get_string(str("AccountId"))),
                                    format_arg_str(record.direction + " Call"), format_arg_str(record.direction),
                                    format_arg_str(record.direction)});
            crm_salesforce_request(record, str("POST"), false, str("/services/data/v34.0/sobjects/Task"), task,
                                   crm_on_call_logged);
        }
    }
    account_websocket_send(record.account.to_int(),
                           format_text("{\"action\":\"crmcontact\",\"direction\":%j,\"serverurl\":%j,\"data\":%j}",
                                       {format_arg_str(record.direction), format_arg_str(record.instance_url),
                                        format_arg_str(body)}));
}
