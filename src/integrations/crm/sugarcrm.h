// The SugarCRM form of the CRM flow.
#pragma once

struct crm_request;

// Forward reference: logs that the SugarCRM client is not built and sends nothing.
void crm_sugarcrm_login(crm_request& record);
