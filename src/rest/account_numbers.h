// An account's numbers over REST, for tenant administrators: list them, fetch
// and upload the recording of one, change one (text, comment, displayed form,
// primary), add one and delete one.
#pragma once

class http_request;
class str;

// /rest/account/{address}/alias[/{n}]; n is 0 when the path has none.
void rest_account_alias(http_request& connection, int account, const str& method, const str& body,
                        const str& content_type, int n, const str& query);
