// The rows of audiofiles that administrators keep for the system to play:
// listed, created, described and deleted by system and tenant administrators.
// The files' bytes come and go through the wave resources.
#pragma once

class http_request;
class str;

// /rest/system/audio[/<x>]: every row; a new row may name any tenant.
void rest_system_audio(http_request& connection, const str& method, const str& body, const str& x);
// /rest/domain/<d>/audio[/<x>]: the tenant's rows and the system's; changes
// reach only the tenant's own rows.
void rest_domain_audio(http_request& connection, int tenant, const str& method, const str& body, const str& x);
