// Billing plans (/rest/system/billing): system administrators list, read,
// create, edit and delete the plans with their rate tables, and start the
// invoice run of one tenant.
#pragma once

class http_request;
class str;

void rest_system_billing(http_request& connection, const str& method, const str& body, const str& query);
