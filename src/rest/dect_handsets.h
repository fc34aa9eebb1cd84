// A tenant's DECT handsets over REST: each known by its IPEI and optionally
// assigned to an extension, so that the base stations are provisioned with
// the right handset for the right user.
#pragma once
#include "core/str.h"

struct rest_call;
class rest_reply;

// The entry as the lists show it: the assigned user and the button template
// by name.
str ipei_entry_json(int row);
void rest_domain_ipeis(const rest_call& request, rest_reply& reply);
