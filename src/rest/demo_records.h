// Demonstration call records for a tenant (/rest/domain/<t>/demo/cdr): one
// main record from a JSON description with its extension, IVR, trunk and
// recording records, all tied to the main record's call id.
#pragma once

class http_request;
class str;

void rest_domain_demo(http_request& connection, int tenant, const str& method, const str& body, const str& word);
