// /rest/system/testemail: the SMTP clients' state, a test e-mail to the
// report addresses or the performance report; /rest/domain/<t>/email: the
// tenant's call-record report of the day sent at once.
#pragma once

class http_request;
class str;

void rest_system_testemail(http_request& connection, const str& method, const str& body);
void rest_domain_email(http_request& connection, int tenant, const str& method, const str& body);
