// Service flags as the rest of the system reads and switches them: the
// effective state of a flag, what a change of it sets off, whether an account
// may switch it, and which accounts depend on it.
#pragma once
#include "core/clock.h"
#include "core/int_set.h"

class str;

// "true" or "false": a state of "true" or "false" set by hand decides, else
// "false"; an account that is no service flag answers "false" and logs
// "Account %s is not a service flag". Registered as service_flag_state_text.
// Least form for a clock flag without a state: its last clock value until the schedules are evaluated.
str service_flag_state(int account);
// Makes what follows the flag follow the text ("true" on, any other text off).
// Least form until the flag's paging, DND, door and availability effects exist: queues its lamps' update.
void service_flag_set_state(int tenant, int flag, const str& text);
// Least form until the flag clock exists: does nothing.
void service_flag_clock_update(usec_time now, int flag, bool force);
// Least form until the flag references are searched: the empty set.
int_set service_flag_references(int tenant, int flag);
// False for an extension used as a hotel room, by a resident or for hot
// desking; otherwise whether the account's groups give it "flag" toward the flag.
bool service_flag_change_permitted(int flag, int account);

// Registers service_flag_state_text.
void service_flags_start();
