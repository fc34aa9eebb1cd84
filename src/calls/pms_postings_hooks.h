// What the call handling and the star codes tell the hotel's property-management
// system. Each does nothing until the PMS link registers it, and nothing for a
// tenant without a link.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <cstdint>

// Filled by the PMS link.
extern provider<void(int tenant, const str& number, const str& charge, const str& room, int64_t start_seconds,
                     int duration)>
    pms_call_charge_post;
// Filled by the PMS link.
extern provider<void(int tenant, const str& room, const str& status)> pms_wakeup_result_post;
// Filled by the PMS link.
extern provider<void(int tenant, const str& room, const str& code)> pms_room_status_post;
// Filled by the PMS link. The time is "HH:MM", or empty when cleared.
extern provider<void(int tenant, const str& room, const str& time)> pms_wakeup_request_post;
