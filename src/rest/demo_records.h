// Demonstration call records for a tenant (/rest/domain/<t>/demo/cdr): one
// main record from a JSON description with its extension, IVR, trunk and
// recording records, all tied to the main record's call id.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_domain_demo(const rest_call& request, rest_reply& reply);
