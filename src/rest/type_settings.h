// The settings rows of auto attendants and IVR nodes over REST: read as one
// flat JSON object with the account's name as "primary", and written back
// column by column from one.
#pragma once
#include "core/str.h"

class http_request;

void rest_attendant_settings(http_request& connection, int account, const str& method, const str& body);
void rest_ivrnode_settings(http_request& connection, int account, const str& method, const str& body);
// A prompt value stays inside the tenant's audio folders: not absolute and
// without a ".." component.
bool prompt_path_allowed(const str& value);
