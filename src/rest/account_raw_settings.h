// One account's raw settings for its tenant's administrators (and for the
// managers of a queue or hunt group): every column of its type row and users
// row, its names and phones, read and written with one activity-log line per
// changed value.
#pragma once

class http_request;
class str;

// /rest/domain/{tenant}/user_settings/{account}: GET the columns, "alias",
// "mac" (extensions) and "time" (service flags); POST or PUT changes them.
void rest_domain_user_settings(http_request& connection, int tenant, const str& method, const str& body,
                               const str& account_name);
