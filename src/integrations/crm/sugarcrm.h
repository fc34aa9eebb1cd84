// The SugarCRM form of the CRM flow: login with the password's digest, a
// Calls record of the call, the contact found by work phone, and the link of
// the two; and the account lookup and contacts list no flow starts.
#pragma once
#include "core/str.h"

struct crm_request;

void crm_sugarcrm_login(crm_request& record);
void crm_sugarcrm_login_response(crm_request& record, const str& body);
void crm_log_call(crm_request& record);
void crm_call_logged(crm_request& record, const str& body);
void crm_sugarcrm_find_contact(crm_request& record);
void crm_sugarcrm_contact_found(crm_request& record, const str& body);
void crm_link_contact_call(crm_request& record);
// Started by no step of the call-logging flow.
void crm_find_account(crm_request& record);
void crm_account_found(crm_request& record, const str& body);
void crm_link_account_call(crm_request& record);
void crm_get_account_contacts(crm_request& record);
// A value inside a quoted SQL literal of a query, inside its JSON string.
str crm_query_literal(const str& value);
