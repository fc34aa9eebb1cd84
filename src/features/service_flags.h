// Service flags as the rest of the system reads and switches them: the
// effective state of a flag, its clock driven by the keep-alive tick, what a
// change of it sets off, whether an account may switch it, and which accounts
// depend on it.
#pragma once
#include "core/clock.h"
#include "core/int_set.h"
#include "core/str.h"
#include "util/timezone.h"
#include <cstdint>
#include <map>

class str;

// "true" or "false": a state of "true" or "false" decides (on a clock flag it
// is the override), else a clock flag follows its schedules at the current
// local time of its zone, else "false". An account that is no service flag
// answers "false" and logs "Account %s is not a service flag". Registered as
// service_flag_state_text.
str service_flag_state(int account);
// Runs every effect of a change of the flag to the text ("true" on, any other
// text off): the flag's lamps, its announcement, classroom DND, doors and
// cell-phone availability.
void service_flag_set_state(int tenant, int flag, const str& text);
// Brings the flag's "last" up to date with its clock (or its manual state)
// and applies a change; an override that opposes the clock is kept until the
// clock itself changes.
void service_flag_clock_update(usec_time now, int flag, bool verbose);
// Seconds to the next keep-alive tick: ticks fall on the quarter-minute marks
// or up to 9 s after them, 10 to 15 s apart.
int service_flag_tick_delay(int64_t unix_seconds);
// The clock step of every clock flag, then the specified-hours availability;
// the delay of the next tick.
int service_flag_clock_tick(bool verbose);
// The flag's announcement on its paging group: the audio file of the column
// ("audio1" or "audio2"), unless the control flag is off.
void service_flag_page(int tenant, int flag, const str& column);
// Classroom extensions ("euse" "class") whose DND rule names the flag follow it.
void service_flag_dnd(int flag, bool on);
// The tenant's active doors whose "flag" names the flag are held open while it
// is on and released when it goes off.
void service_flag_doors(int tenant, int flag, bool open);

// One current time and the local time of each zone, taken on first need and
// shared by every refresh of one change or tick.
struct availability_clock {
    int64_t seconds = -1;
    std::map<str, local_time_fields> zones;
    const local_time_fields& at(const str& zone);
};
// The cell-phone availability of extension accounts brought up to date at
// their local time: of these extensions rows; of every active extension of
// these tenants that follows the tenant's rule (own cell_night empty); and of
// both where the rule is "specify" (the tick's step).
void availability_refresh_extensions(const int_set& extension_rows, availability_clock& clock);
void availability_refresh_tenants(const int_set& tenants, availability_clock& clock);
void availability_refresh_specified_hours();
// The active accounts of the tenant whose settings name the flag: flag lists,
// queue conditions and announcements, attendant rules, forward schedules,
// cell-phone rules, hunt conditions, control flags and doors.
int_set service_flag_references(int tenant, int flag);
// False for an extension used as a hotel room, by a resident or for hot
// desking; otherwise whether the account's groups give it "flag" toward the flag.
bool service_flag_change_permitted(int flag, int account);

// Registers service_flag_state_text and service_flag_evaluate.
void service_flags_start();
