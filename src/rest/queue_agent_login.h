// Call-queue agents logged into and out of queues over REST by themselves,
// their queue managers and tenant administrators, with the history of their
// logins, logouts and do-not-disturb changes.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/domain/{tenant}/account/{account}/acd_login: GET, POST and PUT.
void rest_acd_login(const rest_call& request, rest_reply& reply);
