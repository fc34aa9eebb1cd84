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
#include "sip/digest_auth.h"
#include "sip/name_addr.h"
#include <deque>
#include <map>

class sip_message;

struct call_port {
    int index = -1;              // the media port index it shares with its media port
    str call_id;
    name_addr from;
    name_addr to;
    int domain = 0;              // tenant id
    usec_time start_time;        // scheduler clock; zero while not started
    // The dialog as the SIP transport sees it: the parties (whose tags are the
    // dialog's local and remote tag), the way back and the leg's trunk.
    name_addr local_party;
    name_addr remote_party;
    str connection_key;
    str outbound_proxy;
    bool use_outbound_proxy = false;
    bool inbound = false;
    bool trying_sent = false;    // a 100 Trying went out for the current INVITE
    int final_status = 0;        // of the last final response sent
    str trunk;                   // empty when the leg belongs to no trunk
    // The trunk was found by its connection, line or address; a match by the
    // domain alone never exempts the leg from digest authentication.
    bool trunk_identified = false;
    bool webrtc = false;         // a browser leg
    // Digest authentication of requests on the dialog, set up by the inbound
    // call association; and the leg's own requests with their kept challenge.
    str allowed_addresses;
    str realm;
    credential_pairs credentials;
    nonce_table nonces;
    bool own_invite = false;     // the leg sent an INVITE of its own on the dialog
    uint32_t local_cseq = 1;     // the CSeq of the leg's next request
    uint32_t invite_cseq = 0;
    stored_challenge challenge;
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
    // The holds: the port is released only when all three are cleared. The
    // second is also the wait for the final answer to the leg's INVITE, CANCEL
    // or BYE after the leg decided to end.
    bool media_port_alive = true;
    bool bye_answer_awaited = false;
    bool ack_awaited = false;
    usec_time connect_time;      // zero until the call was answered
    std::deque<str> responses_seen;   // the last 10 response texts received, newest last
    int rtp_timeout_seconds = 0;
    timer rtp_hangup;
    bool dtls_peer_known = false;
    str transcription;           // "ts" stream audio not yet handed over
    usec_time transcription_start;   // wall clock; zero while unset

    // A cleared slot keeps its record with a negative index.
    bool is_vacant() const { return index < 0; }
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

// ---- what the SIP transaction layer asks of a call leg ----
// True when exactly this response text was received before (one of the last
// 10); otherwise the text is remembered, the oldest forgotten beyond 10.
bool call_port_response_seen(call_port& port, const str& response_text);
void call_port_mark_webrtc(call_port& port);
// Do nothing until the SIP call legs exist: their answer handling, the ACK sent
// again for a repeated final answer, the time a BYE took to be answered, and
// the end of a leg whose final answer got no ACK.
void call_port_handle_response(call_port& port, const sip_message& response);
void call_port_ack_2xx_again(call_port& port, const str& to_tag);
void call_port_ack_error_again(call_port& port, const str& to_tag);
void call_port_bye_answered(call_port& port);
void call_port_ack_no_ok_timeout(int index);
// ---- what the SIP request routing asks of the call ports ----
// The port of the Call-ID whose local tag is the non-empty local tag or whose
// remote tag is the non-empty remote tag, filling its empty tag from the given
// one; when none matches, the Call-ID has one port and exact is 0, that port;
// -1 otherwise.
int call_port_by_dialog(const str& call_id, const str& local_tag, const str& remote_tag, int exact);
// A new port at the lowest free index, entered under the Call-ID.
int call_port_allocate(const str& call_id);
// The port's handling of a request of its dialog. Until the SIP call legs
// exist no leg carries the dialog, so the port goes again at once.
void call_port_handle_request(call_port& port, sip_message& request);
// Records the dialog's route set. Does nothing until the call legs exist.
void call_port_take_request(call_port& port, const sip_message& request);
// Sets the trunk; its media settings follow with the call legs.
void call_port_set_trunk(call_port& port, const str& trunk_name);
// Ends the port's media ("bye" or "reject"). Does nothing until the call legs
// open media.
void call_port_end_media(call_port& port, const str& reason);
// "Port %d: %s" into the call's log and the system log; SIP detail above level
// 7 only while log_sip_routing is "true".
void port_log(int index, int category, int level, int log_domain, const str& text, const str& extra);
// The port goes once none of its holds is left; the media side registers it.
extern provider<void(int index)> release_call_port;

