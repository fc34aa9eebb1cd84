// The trunk's packet-capture switch, a timed switch as config/pcap_mark.h
// reads it ("", "true", or "<expiry %d.%06d> <seconds>").
#pragma once

// True while the trunk's pcap switch is on; a switch that has run out is
// cleared in the row.
bool trunk_capture_is_on(int trunk);
