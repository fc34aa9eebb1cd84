// The Salesforce form of the CRM flow: partner SOAP login, the Contact phone
// fields once per account, the contact found by number, a Task for it, and
// the query's answer to the user's browser phones as "crmcontact".
#pragma once
#include "core/str.h"

struct crm_request;

void crm_salesforce_login(crm_request& record);
void crm_salesforce_login_response(crm_request& record, const str& body);
void crm_salesforce_phone_fields(crm_request& record, const str& body);
void crm_find_contact(crm_request& record);
void crm_salesforce_contact_found(crm_request& record, const str& body);
// The WHERE condition of the contact query for a normalised number.
str crm_contact_condition(const crm_request& record, const str& number);
str crm_login_envelope(const str& username, const str& password);
