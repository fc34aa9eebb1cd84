// A tenant's money over REST: its billing information through the billing
// script (/rest/domain/{tenant}/billing), and the prepaid credit of the tenant
// and its accounts with the monthly readouts (/rest/domain/{tenant}/credit).
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_domain_billing(const rest_call& request, rest_reply& reply);
void rest_domain_credit(const rest_call& request, rest_reply& reply);
// Whether the text is a money amount a client may send: an optional "-",
// digits, and optionally a point and digits.
bool credit_value_valid(const str& text);
