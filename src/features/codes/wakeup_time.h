// Wake-up times dialled on the keypad: when the digits typed so far form a
// whole time of day (hours and two digits of minutes). The service-flag
// change call uses the same test for its start and end of day.
#pragma once

class str;

// Three or four characters, the tens of the minutes "0" to "5"; three are
// complete when terminated by "#" or when no fourth digit can follow (a first
// digit of 3 to 9); four need hours from 0 to 23.
bool wakeup_time_complete(const str& digits, bool terminated);
