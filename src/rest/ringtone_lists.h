// Read-only lists of the administration pages and the user portal: the ring
// tones phones can be given at system, tenant and account level, and the
// overview of every SIP trunk (/rest/system/trunks).
#pragma once
#include "core/registry.h"

struct rest_call;
class rest_reply;
class str;

// The JSON array of the ring tones of a tenant (0: the system) with texts in
// the language. Filled by the provisioning's ring tones.
extern provider<str(int tenant, const str& language)> ringtone_list_json;

void rest_system_ringtones(const rest_call& request, rest_reply& reply);
void rest_domain_ringtones(const rest_call& request, rest_reply& reply);
void rest_user_ringtones(const rest_call& request, rest_reply& reply);
void rest_system_trunks(const rest_call& request, rest_reply& reply);
