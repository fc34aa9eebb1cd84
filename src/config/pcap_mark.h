// The timed switch of packet capture, an extension's pcap setting and a
// trunk's pcap column: "true" is on for good, a timed value ("<expiry
// seconds>.<fraction> <seconds given>") is on until its expiry, anything else
// is off. The switch ends at the first read after expiry.
#pragma once

class str;

// True for "true" and for a timed mark whose expiry lies after the current wall
// clock. A fraction of more than five digits counts as microseconds, a shorter
// one as milliseconds; a first word without exactly one point, a zero or past
// expiry and a single word other than "true" are inactive.
bool timed_switch_is_on(const str& mark);
// For a decimal integer N: the wall-clock time N seconds from now ("%d.%06d"), a
// blank and the given text. Any other value comes back unchanged.
str timed_switch_from_duration(const str& value);
