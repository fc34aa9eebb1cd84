// The rows of audiofiles that administrators keep for the system to play:
// listed, created, described and deleted by system and tenant administrators.
// The files' bytes come and go through the wave resources.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/system/audio[/<x>]: every row; a new row may name any tenant.
void rest_system_audio(const rest_call& request, rest_reply& reply);
// /rest/domain/<d>/audio[/<x>]: the tenant's rows and the system's; changes
// reach only the tenant's own rows.
void rest_domain_audio(const rest_call& request, rest_reply& reply);
