// The statistics resource of a tenant, /rest/domain/{tenant}/stats: the
// registration offline history of the last day. The counter series, MOS
// pictures and the exposition text are not served here yet.
#pragma once

class http_request;
class str;

void rest_domain_statistics(http_request& connection, int tenant, const str& method, const str& query);
