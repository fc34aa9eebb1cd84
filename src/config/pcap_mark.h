// The packet-capture mark of an extension: "true" captures always, a timed mark
// ("<expiry seconds>.<fraction> <seconds given>") captures until its expiry,
// anything else not at all. The capture ends at the first read after expiry.
#pragma once

class str;

// True for "true" and for a timed mark whose expiry lies after the current wall
// clock. A fraction of more than five digits counts as microseconds, a shorter
// one as milliseconds; a first word without exactly one point, a zero or past
// expiry and a single word other than "true" are inactive.
bool pcap_active(const str& mark);
// For a decimal integer N: the wall-clock time N seconds from now ("%d.%06d"), a
// blank and the given text. Any other value comes back unchanged.
str pcap_timed_value(const str& value);
