// Packet capture of calls: whether a leg's call is captured (its extension's or
// trunk's pcap mark), the base path all legs of one call share, and the start
// of the capture on a port.
#pragma once
#include "core/registry.h"
#include "core/str.h"

// The call port's start of a capture for a call object into files below the
// base path (the call ports register it). A call object of 0 or below only
// ends a running capture.
extern provider<void(const str& port_key, int call, const str& base)> call_port_start_capture;

// "pcap/YYYYMMDD/hhmm" of the current time in the system time zone.
str capture_base_path();
bool leg_capture_wanted(int leg);
// The call's base path, allocated (and started on the call's other legs) when
// it has none yet.
str cobj_capture_base(int call, const str& port_key, bool by_call_id);
void port_start_capture(const str& port_key, int call);
// Registers call_port_start_capture: the media engine's capture of the port.
void call_capture_register();
