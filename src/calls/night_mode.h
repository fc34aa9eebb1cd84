// Night mode of a tenant: conditions (always, an extension's call-forward-all,
// a service flag set or not) paired by position with destinations.
#pragma once

class str;

// The destination of the first condition that holds, normalised for the
// tenant; empty when none holds.
str night_mode_destination(int tenant, const str& conditions, const str& destinations);
