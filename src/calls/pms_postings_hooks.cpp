/*
 * Defines the hooks that join call handling to the PMS link. All are declared optional, so
 * pms_charge_outbound_call can invoke its hook without first asking whether a link is there.
 */
#include "calls/pms_postings_hooks.h"

provider<void(int, const str&, const str&, const str&, int64_t, int)> pms_call_charge_post("pms_call_charge_post",
                                                                                           provider_need::optional);
provider<void(int, const str&, const str&)> pms_wakeup_result_post("pms_wakeup_result_post", provider_need::optional);
provider<void(int, const str&, const str&)> pms_room_status_post("pms_room_status_post", provider_need::optional);
provider<void(int, const str&, const str&)> pms_wakeup_request_post("pms_wakeup_request_post",
                                                                    provider_need::optional);
