#include "features/codes/codes_start.h"
#include "features/call_forwarding.h"
#include "features/codes/scheduled_calls.h"
#include "features/codes/service_flag_call.h"
#include "features/codes/service_flag_schedule.h"
#include "features/codes/starcode_call.h"

void codes_start() {
    starcode_start();
    working_hours_match.provide(hours_match);
    scheduled_calls_start();
    service_flag_call_start();
}
