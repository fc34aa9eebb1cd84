#include "rest/csta_request_post.h"
#include "core/str.h"

provider<void(const rest_call&, rest_reply&)> rest_system_csta("rest_system_csta", provider_need::required);

void rest_system_csta_request(const rest_call& request, rest_reply& reply) { rest_system_csta(request, reply); }
