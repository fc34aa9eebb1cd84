// A tenant's billing information over REST, through the billing script
// (/rest/domain/{tenant}/billing).
#pragma once

class http_request;
class str;

void rest_domain_billing(http_request& connection, int tenant, const str& method, const str& body, const str& query);
