// The account-specific members of the "user-state" notice that browser phones
// and wallboards receive for a watched account: an extension's best call
// state, registration and do-not-disturb, a group's calls, an orbit's parked
// calls. Reads the call stores and tables only.
#pragma once
#include "core/str.h"

// JSON members, each led by a comma, for the account's type; empty when there
// is nothing to report.
str account_state_fields(int account);
// The call list of a group-like account of that type ("acds", "hunts", ...).
str account_calls_state(int account, const str& type);
// The parked calls of a park orbit.
str orbit_calls_state(int account);
