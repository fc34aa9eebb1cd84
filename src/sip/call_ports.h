// The call ports: the media side of a SIP call leg, in a table by media port
// index and by SIP Call-ID, with the holds that keep a port alive, its log and
// its clean-up. The SIP call legs fill the table; until then it stays empty.
// The media engine reads and steps the ports; the call logic above writes the
// call's own log.
#pragma once
#include "core/clock.h"
#include "config/call_objects.h"
#include "core/registry.h"
#include "core/str.h"
#include "core/timer.h"
#include "sip/name_addr.h"
#include <map>

struct call_port {
    int index = -1;              // the media port index it shares with its media port
    str call_id;
    name_addr from;
    name_addr to;
    int domain = 0;              // tenant id
    usec_time start_time;        // scheduler clock; zero while not started
    bool sending_media = false;
    bool detail_log_suppressed = false;
    bool sip_metrics_on = true;
    str sip_metrics;             // "SVA=.. SRD=.. SFC=.." as far as known
    str sip_termination;         // "SDC=.." and its companions
    str remote_user_agent;
    str vq_report;
    str returned_text;           // what the media thread answered when deleting its port
    str reason;                  // Reason header text for the hang-up
    str cleanup_reason;          // set by forced_cleanup
    // The holds: the port is released only when all three are cleared.
    bool media_port_alive = true;
    bool bye_answer_awaited = false;
    bool ack_awaited = false;
    int rtp_timeout_seconds = 0;
    timer rtp_hangup;
    bool dtls_peer_known = false;
    str transcription;           // "ts" stream audio not yet handed over
    usec_time transcription_start;   // wall clock; zero while unset
};

// The port with that index, nullptr when there is none.
call_port* call_port_find(int index);
// Creates the port (replacing one of the same index) and enters it by Call-ID.
call_port& call_port_add(int index, const str& call_id);
// Removes the port from both views; nothing when there is none.
void call_port_erase(int index);
int call_port_count();
// Call-ID -> index, in Call-ID order.
const std::multimap<str, int>& call_ports_by_call_id();
// Every port goes; the registrar's maps and the trunk table with them.
void call_ports_drop_all();

// Detail lines (level 6 and up) go into the call's log while the port has no
// start time or for the first 9 seconds after it; the first refusal marks the
// port and says so in the call's log.
bool call_port_detail_log_allowed(call_port& port, usec_time now);
// The call log of the port's call (through its leg), else the system log.
void call_port_log(const call_port& port, int category, int level, const str& text);
// The call object of the port's leg; 0 when none.
int call_port_call_object(int index);

// Hangs up the call leg with the reason text.
void forced_cleanup(call_port& port, const str& reason);
// The media overload guard's drop of one port.
void call_port_resource_hangup(int index, int load_percent, const str& limit, int port_count);
str make_user_agent_text();

