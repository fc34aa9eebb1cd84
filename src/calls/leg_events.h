// What the media side of a leg reports to the call: its port hung up (busy or
// hang-up tone, pre-emption, the end of the port), or a file playback on it
// ended. The leg is found by its live port, listen-ins that depend on it end,
// the call application hears of it and the leg goes.
#pragma once
#include "core/registry.h"
#include <vector>

class str;

void port_hung_up(const str& port_index, const str& detail, const str& quality_report);
// An end whose file list is not the last one the port was told to play is a
// late report of an earlier playback and is dropped.
void port_playback_ended(int port_index, const str& file_list);
// Each play list sent to a port (the expanded files), so that the end of an
// earlier list is told apart.
void port_play_list_sent(const str& port_key, const str& files);
// The port's listeners: add and remove are one port key each or empty.
void port_change_listeners(const str& port_key, const str& add, const str& remove);
// "connected", "holding" and "onhold".
bool state_is_connected(const str& state);

// ---- set by the scripts, the CSTA monitors and the call legs ----
// Filled by the per-call script contexts.
extern provider<void(int call, int leg)> script_call_playalert;
// Filled by CSTA.
extern provider<void(int call)> csta_report_stop;
// The ports (indexes as text) that start and stop receiving a copy of the
// port's media (call_port_set_listeners, set at start).
extern provider<void(const str& port_key, const std::vector<str>& add, const std::vector<str>& remove)>
    port_set_listeners;
