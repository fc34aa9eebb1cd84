/*
 * Defines the optional provider that is handed an inbound INVITE's collected facts.
 */
#include "sip/inbound_call_info.h"

provider<void(const inbound_call_info&)> inbound_call_authenticate("inbound_call_authenticate",
                                                                   provider_need::optional);
