// Zone data in the notations of phones and scripts: the values of the "tz:"
// placeholders of provisioning templates (offsets, summer-time rules, the time
// server) and the zone record handed to the provisioning script hook.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <map>

// The time server a phone is told to use (phone_adr is raw address bytes); the
// network layer registers it, as it knows the address the phone sees.
extern provider<str(const str& phone_adr)> ntp_server_address;

// The value of the placeholder "tz:<name>" for the zone; empty for a zone that
// is not loaded or a name that is no placeholder and no extra value of the zone.
str timezone_placeholder(const str& zone, const str& name, const str& phone_adr);

// For a loaded zone: strings becomes the zone's extra values plus "server", and
// numbers receives the twelve rule fields ("gmt-offset", "start-month", ...).
// Both maps stay as they were for a zone that is not loaded.
void timezone_export(const str& zone, const str& phone_adr, std::map<str, str>& strings, std::map<str, int>& numbers);
