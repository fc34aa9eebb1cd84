#include "rest/csta_request_post.h"
#include "core/str.h"

provider<void(http_request&, const str&, const str&, const str&)> rest_system_csta("rest_system_csta",
                                                                                   provider_need::required);
