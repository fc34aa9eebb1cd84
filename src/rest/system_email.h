// /rest/system/testemail: the SMTP clients' state, a test e-mail to the
// report addresses or the performance report; /rest/domain/<t>/email: the
// tenant's call-record report of the day sent at once.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_system_testemail(const rest_call& request, rest_reply& reply);
void rest_domain_email(const rest_call& request, rest_reply& reply);
