// The trunk's packet-capture switch, a timed switch as timed_switch_is_on
// (config/pcap_mark.h) reads it ("", "true", or "<expiry %d.%06d> <seconds>").
#pragma once

// True while the trunk's pcap switch is on; any other value that is not empty
// (run out, or no switch at all) is cleared in the row and saved, without
// the change notice that would reload the trunk.
bool trunk_capture_is_on(int trunk);
