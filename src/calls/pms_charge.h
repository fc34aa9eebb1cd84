// The charge of an outbound trunk call for the hotel's property-management
// system: posted over the tenant's PMS connection and offered to "pms.js".
#pragma once
#include "core/registry.h"
#include "core/str.h"

struct pms_charge {
    int tenant = 0;
    int account = 0;   // the charged account (the room)
    str number, from, to, start;
    int duration = 0;
    str cost, rate, description;
    int units = 0;
};

// The "system.pms charge" hook of "pms.js". Filled by the JavaScript hooks.
extern provider<void(const pms_charge& charge)> js_pms_charge;

// Only calls of type "extcall" are charged: posted to the tenant's PMS link
// (when it has one) and offered to the script hook.
void pms_charge_outbound_call(int call_object, int tenant, const str& type, const str& account, const str& remote,
                              const str& from, const str& to, const str& start, int duration, const str& cost,
                              const str& price, int units, const str& rate);
