// A tenant's account counts by kind and department against its limits, its
// registration count, and for system administrators the usage lists by kind
// and by label per department.
#pragma once

class http_request;
class str;

void rest_domain_status(http_request& connection, int tenant, const str& method, const str& word);
