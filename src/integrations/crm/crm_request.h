// The CRM flow of a browser-phone user: the record of each account that a
// chain of Salesforce or SugarCRM requests carries between its answers, the
// "add-to-crm" entry, the two request senders and the answers' common frame.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <map>
#include <vector>

class http_headers;
class http_request;
class json_value;

struct crm_request {
    str domain;
    str account;
    str username;
    str password;
    str address;
    str session_id;
    str user_id;
    str number;
    str description;
    str direction;
    str duration;
    str call_id;
    str crm_account_id;
    str contact_id;
    str crm_account_name;
    str service;
    str instance_url;
    uint32_t marker = 0;
    bool update_call = false;
    bool fields_known = false;
    std::vector<str> phone_fields;

    void set_marker(uint32_t value) { marker = value; }
    bool is_valid() const { return marker == 123456; }
};

using crm_callback = void (*)(const str& key, const str& host, const str& path, int code, const str& body,
                              const http_headers& headers);

std::map<str, crm_request>& crm_objects();
str update_object(const crm_request& record);
crm_request get_crm_object(const str& key);

void crm_login(crm_request& record, const str& domain, const str& account, const str& username,
               const str& password, const str& address, const str& number, const str& description,
               const str& direction, const str& duration, const str& account_name, bool update_call,
               const str& service);
void crm_rest_call(crm_request& record, const str& method, const str& json, crm_callback callback);
// A login request goes without its body in the log (the password), and its
// answer (the session) likewise.
void crm_salesforce_request(crm_request& record, const str& method, bool login, const str& path, const str& body,
                            crm_callback callback);

void crm_on_login(const str& key, const str& host, const str& path, int code, const str& body,
                  const http_headers& headers);
void crm_on_phone_fields(const str& key, const str& host, const str& path, int code, const str& body,
                         const http_headers& headers);
void crm_on_contact_found(const str& key, const str& host, const str& path, int code, const str& body,
                          const http_headers& headers);
void crm_on_call_logged(const str& key, const str& host, const str& path, int code, const str& body,
                        const http_headers& headers);
void crm_on_contact_linked(const str& key, const str& host, const str& path, int code, const str& body,
                           const http_headers& headers);
void crm_on_account_found(const str& key, const str& host, const str& path, int code, const str& body,
                          const http_headers& headers);
void crm_on_account_linked(const str& key, const str& host, const str& path, int code, const str& body,
                           const http_headers& headers);
void crm_on_account_contacts(const str& key, const str& host, const str& path, int code, const str& body,
                             const http_headers& headers);

// "add-to-crm" {"id": call object, "sub": number, "des": description}: the
// connection's account logs that call in its CRM, the service chosen by the
// account setting "crm_type" ("sf" when empty).
void crm_add_to_crm(http_request& connection, const json_value& command);
void crm_start();
