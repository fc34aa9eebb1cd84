// Call-queue agents logged into and out of queues over REST by themselves,
// their queue managers and tenant administrators, with the history of their
// logins, logouts and do-not-disturb changes.
#pragma once

class http_request;
class str;

// /rest/domain/{tenant}/account/{account}/acd_login: GET, POST and PUT.
void rest_acd_login(http_request& connection, int tenant, int account, const str& method, const str& body,
                    const str& query);
