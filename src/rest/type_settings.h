// The settings rows of auto attendants and IVR nodes over REST: read as one
// flat JSON object with the account's name as "primary", and written back
// column by column from one.
#pragma once
#include "core/str.h"

struct rest_call;
class rest_reply;

void rest_attendant_settings(const rest_call& request, rest_reply& reply);
void rest_ivrnode_settings(const rest_call& request, rest_reply& reply);
// A prompt value stays inside the tenant's audio folders: not absolute and
// without a ".." component.
bool prompt_path_allowed(const str& value);
