// A tenant's money over REST: its billing information through the billing
// script (/rest/domain/{tenant}/billing), and the prepaid credit of the tenant
// and its accounts with the monthly readouts (/rest/domain/{tenant}/credit).
#pragma once

class http_request;
struct rest_call;
class rest_reply;
class str;

void rest_domain_billing(http_request& connection, int tenant, const str& method, const str& body, const str& query);
void rest_domain_credit(const rest_call& request, rest_reply& reply);
// Whether the text is a money amount a client may send: an optional "-",
// digits, and optionally a point and digits.
bool credit_value_valid(const str& text);
