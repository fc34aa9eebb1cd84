// A tenant's DECT handsets over REST: each known by its IPEI and optionally
// assigned to an extension, so that the base stations are provisioned with
// the right handset for the right user.
#pragma once
#include "core/str.h"

class http_request;

// The entry as the lists show it: the assigned user and the button template
// by name.
str ipei_entry_json(int row);
void rest_domain_ipeis(http_request& connection, int tenant, const str& method, const str& body, const str& query);
