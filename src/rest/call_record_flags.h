// Apps mark call records: the calls between two parties as called back, and
// the records a user has looked at as seen.
#pragma once

class http_request;
class str;

// /rest/domain/{tenant}/account/{account}/update_cdrs.
void rest_account_update_cdrs(http_request& connection, int tenant, int account, const str& method, const str& body);
