// The call ports: the one call port table hands out the lowest free index;
// call_port_index finds the ports of a Call-ID; erase_call_port only queues an
// index, and the control loop's pre-poll pass (erase_pending_call_ports) tears
// the queued ports down. What a port is, and what the media engine may read
// and write of one, is sip/call_port.h.
#pragma once
#include "sip/call_port.h"
#include "sip/call_port_asks.h"
#include "core/clock.h"
#include "core/registry.h"
#include "core/str.h"
#include <cstdint>
#include <map>
#include <set>
#include <vector>

// The call ports by index: a new port takes the lowest free index, the slots
// grow by 100 and never shrink.
class call_port_table {
public:
    call_port_table() = default;
    ~call_port_table();
    call_port_table(const call_port_table&) = delete;
    call_port_table& operator=(const call_port_table&) = delete;
    // Constructs a call port at the lowest free index.
    call_port& allocate();
    void grow();
    // Destroys the port and frees its index; nothing for a free index.
    void remove(int index);
    bool is_free(int index) const;
    bool exists(int index) const { return !is_free(index); }
    call_port& at(int index) const { return *slots[size_t(index)]; }
    const std::set<int>& used() const { return used_indices; }
    int slot_count() const { return int(slots.size()); }
    // Every port goes and the table is empty again, without slots.
    void clear();

private:
    std::vector<owned<call_port>> slots;
    std::set<int> used_indices;
    std::set<int> free_indices;
};

extern call_port_table call_ports;
// SIP Call-ID -> index; several ports may share one Call-ID.
extern std::multimap<str, int> call_port_index;

// Allocates a call port for the Call-ID, enters it in call_port_index and draws
// its CSeq; the index.
int allocate_call_port(const str& call_id);
// Call ports of callers not proven, at most: a port admitted for a new
// INVITE that nobody vouched for (no authenticated transport, no trunk found
// by its connection, line or address; a registered phone's address and port
// are no proof, anybody can send from them), while its caller has not passed
// its credentials, has no leg and has not been answered 200. Such a port lives
// from the challenge to its ACK, a round trip of a real caller, or 10 s
// when the ACK never comes. Each new one enters a window of this many; the
// one it pushes out, when still unproven, ends at once, as if its 10 s were
// over, its challenge no longer repeated (a caller that repeats its INVITE
// gets a new port and a new challenge).
constexpr int unproven_call_ports_most = 2048;
// The bytes the ports in that window were charged together, at most: past
// it the oldest still unproven ends the same way. A port keeps its INVITE
// whole (its texts are pieces of it) while its challenge waits, and its
// packet log a copy of each message of its dialog; a sender may make each as
// large as a datagram, or larger over TCP. An ordinary INVITE of a KiB or
// two, with its challenge and ACK, stays under the 8 KiB a port that the
// count leaves it, so the count ends it first.
constexpr size_t unproven_call_port_bytes_most = size_t(16) << 20;
// The port enters the window of unproven ports (see above), charged the
// bytes of its INVITE; its charge leaves the window's total with its entry
// (whether the port is still unproven then or proven since) or with the
// port, whichever goes first.
void call_port_enter_unproven(call_port& port, size_t bytes);
// A message its packet log takes (received or sent) adds to the charge of a
// port still unproven in the window; the next port to enter ends the oldest
// when the total is past its bound.
void call_port_charge_unproven(call_port& port, size_t bytes);
// Whether the port still counts as unproven.
bool call_port_unproven(const call_port& port);
// The bytes the window's entries were charged together.
size_t unproven_call_port_bytes();
// The statistics' "unproven_call_ports_shed": the ports ended so.
uint64_t unproven_call_ports_shed();
// The window empties (tests).
void unproven_call_ports_clear();
// The port of a dialog by Call-ID and tags, -1 when none fits; tags the port
// does not know yet are filled in. Without the exact flag a single port of the
// Call-ID is taken even when no tag matched, but only while one of its tags is
// still unknown: a port whose two tags are both known and differ is another
// dialog (RFC 3261 12.2.2).
int find_call_port(const str& call_id, const str& local_tag, const str& remote_tag, bool exact);
int call_port_index_size();
// The port with that index, nullptr when there is none.
call_port* call_port_find(int index);
// Pre-poll hook of the control loop: every queued call port, in ascending
// order, ends its call and its monitoring legs, leaves the Call-ID index,
// has its media torn down (the media row's erase_media) and frees its index;
// with no port left, a WebSocket call map still holding entries is emptied.
void erase_pending_call_ports();
// The indices waiting for the erase pass, ascending.
const std::set<int>& call_port_erase_queue();
// SIP Call-ID -> id of the WebSocket connection that carries the call's
// signalling; the WebRTC signalling fills it, the erase pass empties it.
extern std::map<str, int> websocket_call_map;
// Ends the call of the port's leg unless the leg is terminated already
// (registered by the call logic).
extern provider<void(int port_index)> terminate_port_call;
// At the stop (and the reload) of the server: every leg is hung up with
// "bye" and its port erased; the Call-ID map, the erase queue, the
// registrations and the trunks are emptied.
void call_ports_shutdown();

// Detail lines (level 6 and up) go into the call's log while the port has no
// start time or for the first 9 seconds after it; the first refusal marks the
// port and says so in the call's log.
bool call_port_detail_log_allowed(call_port& port, usec_time now);


// Supported and Allow by the leg's trunk: its type "options", its prack off, or neither.
void add_allow_supported(const call_port& port, sip_message& message);
// The header the ring tone gives a device with that User-Agent; the
// parameters are the blank-separated http address, https address and "https".
void add_ring_tone_header(sip_message& message, const str& name, const str& user_agent, const str& parameters);
// The caller-ID update word for a user agent by the setting no_cid_update:
// "update", "none" or another word (INFO).
str cid_update_method(const str& user_agent);
// The identity sent as P-Asserted-Identity from now on; with notify a change
// is told to the peer by UPDATE or INFO as its user agent allows.
void send_cid(call_port& port, const str& identity, bool notify);

// ---- the dialog state (the call legs) ----
// The port of the index while it is still the use of the index the generation
// numbers; nullptr for a port erased since (its index may carry another port).
call_port* call_port_find_generation(int index, uint32_t generation);
// Arms one of the port's timers (made by its first arming) with a callback of
// the index and generation.
void call_port_arm_timer(call_port& port, port_timer& which, int64_t delay_us, void (*fn)(const str&, int));
// The timer callbacks: the generation as text, the index.
void call_port_cleanup_hangup(const str& generation, int index);
void call_port_cancel_timeout(const str& generation, int index);
void call_port_abs_hangup(const str& generation, int index);
// Our re-INVITE or UPDATE that met a 491 goes again.
void call_port_glare_retry(const str& generation, int index);
// The outbound INVITE that could not go for want of media ports fails as
// one answered 503 locally.
void call_port_unsent_invite_failed(const str& generation, int index);
// Arms the port's maximum-duration timer that many seconds from now (a later
// call replaces the time); call_port::limit_duration decides whether.
void set_abs_timeout(call_port& port, int seconds);
// ---- what the SIP transaction layer asks of a call leg ----
// A BYE's answer sets the disconnect delay the leg's quality report gives as
// SDD; and a leg whose final answer got no ACK ends by time-out.
void call_port_bye_answered(call_port& port);
// The port must still be the use of the index the generation numbers (0: any).
void call_port_ack_no_ok_timeout(int index, uint32_t generation);
// A leg became a browser leg: its call gets its DTLS session (the one whose
// fingerprint the SDP offers) and, when the connection key names a WebSocket,
// the entry of the call's signalling connection. Filled by the web server.
extern provider<void(const str& call_id, const str& connection_key, int tenant)> webrtc_call_open;

// The admission's decision on an incoming leg: its policy, then the held
// requests in arrival order.
void call_port_admit(int tenant, const str& addresses, const str& key, const str& realm,
                     const credential_pairs& credentials, bool challenge_cancel, bool challenge_bye,
                     bool challenge_reinvite, bool keep_trunk, int max_call_duration);
void call_port_set_domain(call_port& port, int tenant);
