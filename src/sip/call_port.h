// A call port: the SIP dialog of one call leg, on the control thread, at the
// index its media port in the RTP thread shares; its offer (call_port_offer)
// is what the SIP side and the media engine both move. The media engine
// includes this header and never the table's (sip/call_ports.h): it reads a
// leg only as const and writes only its offer.
#pragma once
#include "core/clock.h"
#include "core/made_on_use.h"
#include "core/owned.h"
#include "core/registry.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/ip_port.h"
#include "sip/digest_auth.h"
#include "sip/message.h"
#include "sip/name_addr.h"
#include "sip/payload_type_map.h"
#include "sip/sdp.h"
#include "sip/uri.h"
#include <cstdint>
#include <map>
#include <set>
#include <vector>

struct log_limit_site;
struct log_limit_watch;
struct recording_metadata;
// How many refused calls of one caller outside a call get their own lines a
// minute (call_port::log_refusal); the rest are counted in one summary.
constexpr int refused_call_lines = 10;

// The route set of one dialog (or the initial one): the routes in the order
// requests visit them, then the remote target. A fixed entry changes only
// by a target refresh.
struct route_set_entry {
    bool fixed = false;
    std::vector<name_addr> routes;
};

// The SDES crypto of one media of a leg.
struct media_crypto {
    explicit media_crypto(const char* media_type = "") : media(media_type) {}
    str media;                   // "audio" or "video"
    str suite;
    str local_key;               // 30 bytes of master key and salt for sending
    str remote_key;              // the peer's decoded key
    int tag = 0;
    str profile;                 // transport profile of the media
    str mki;
    bool key_unchanged = false;
    // The peer's key that local_key answered: the same offer answered again
    // (the 200 after a 183 with SDP, a re-INVITE keeping its key) keeps the
    // own key, which the phone already decrypts with.
    str answered_key;
    // The key fields last handed to the media port; empty while it has none,
    // so an unchanged block is not sent again.
    str sent;
};

// A message a port keeps while its transaction runs. A port spends most of
// its life with none set, and an unset message still takes over a kilobyte,
// so the message lives on the heap only while set; unset it reads as an empty
// message.
class kept_message {
public:
    kept_message() = default;
    kept_message& operator=(const sip_message& message);
    operator const sip_message&() const { return held ? *held : unset(); }
    const sip_message* operator->() const { return held ? held.get() : &unset(); }
    // The message to change in place; an empty one is made when none is set.
    sip_message& edit();
    void clear() { held.reset(); }

private:
    owned<sip_message> held;
    static const sip_message& unset();
};

// Port settings for a media port not asked for yet, kept as values: most
// refused calls never need one, and encoding what is dropped unread cost
// both threads. Each waits at the length the held commands had when it came,
// so an opening media port still gets everything in the order posted.
struct held_port_settings {
    // remote_media is one medium's remote addresses, a command of its own.
    enum group : uint8_t { media_parameters = 1, domain = 2, dialog_state = 4, remote_media = 8, srtp = 16 };
    int after = 0;               // held_media_commands.length() when posted
    uint8_t given = 0;           // the groups set
    bool detect_tones = false;
    bool inband_dtmf_as_events = false;
    bool pass_through_allowed = false;
    bool symmetric_rtp = false;
    str bursts;
    int log_level = 0;
    int tenant = 0;
    int state_code = 0;
    bool srtp_required = false;
    const char* media_kind = "";
    ip_port remote_rtp;
    ip_port remote_rtcp;
    str direction;
};

// The groups of a port's members (made_on_use) hold what a plain call between
// registered phones never needs, or needs on one of its two legs only: a port
// would otherwise outgrow the pool's 2 KiB block. Once made, a group stays at
// its address until its port goes.

// A timer of a port, made at its first arming: a plain call arms few of a
// port's timers, and each takes over a hundred bytes. Unmade it reads as a
// timer never armed. Its callbacks carry the port's index, never its address.
class port_timer {
public:
    port_timer() = default;
    // As a timer's copy: armed at the source's fire time when the source is armed.
    port_timer& operator=(const port_timer& source) {
        if (this == &source) return *this;
        if (source.is_armed()) edit() = *source.held;
        else cancel();
        return *this;
    }
    port_timer(const port_timer&) = delete;
    timer& edit() {
        if (!held) held.make();
        return *held;
    }
    bool is_armed() const { return held && held->is_armed(); }
    void cancel() {
        if (held) held->cancel();
    }
    bool is_made() const { return held != nullptr; }
    // The armed timer's callback; only for a timer that is armed.
    const callback_argument& callback() const { return held->callback; }

private:
    owned<timer> held;
};

// The headers only some legs the system places send with their requests: the
// identities, the diversion and the ring tone a call object or trunk asks for.
struct call_port_headers {
    str asserted_identity, ppi, rpid, privacy, charging_vector, referred_by, diversion, x_group, identity;
    str spam_score, in_reply_to, geolocation, extra_headers, ring_tone, ring_tone_params;
    int64_t identity_date = 0;   // seconds since 1970; 0 none
    std::vector<str> history_info;
};

// The leg's encrypted media and its ICE: SDES or DTLS keys, ICE credentials
// and the DTLS peer; only secure and browser legs set any of it.
struct call_port_security {
    str remote_ice_ufrag, remote_ice_pwd;
    // The own ICE credentials of the leg's media; empty until ICE is offered.
    str ice_local_ufrag, ice_local_pwd;
    media_crypto remote_audio_crypto{"audio"};
    media_crypto remote_video_crypto{"video"};
    bool dtls_peer_known = false;
    ip_port dtls_address;        // where the call's DTLS datagrams come from
};

// The session in force on an established dialog, kept while a new offer
// runs: a refused re-offer leaves the session as it was (RFC 3261 14.1),
// ours and the peer's that the system passed on to the other leg alike.
struct call_port_reoffer {
    sdp local;                   // our SDP before our new offer
    int local_state = 0;         // offer_state then (2 or 4)
    bool local_kept = false;
    // The port whose peer's offer ours passes on; -1 for an offer of our own.
    int forwarded_from = -1;
    // The CSeq of our re-INVITE given up on; a late 2xx to it changes nothing.
    uint32_t refused_cseq = 0;
    // Our offer that met the peer's (491), sent again after the wait; the
    // session in force stands meanwhile, so the peer's offer is read as one.
    sdp retry;
    bool retry_kept = false;
    sdp remote;                  // the peer's SDP before its new offer
    int remote_state = 0;
    bool remote_kept = false;
    // The leg's answer left it without audio: an offer of its own codecs
    // went after it (the peer's offer it answered waits for that one's
    // answer), or the session kept went again. Each once per offer, so that
    // a leg that keeps answering so is not asked again and again.
    bool own_codecs_offered = false;
    bool session_offered_again = false;
    // The peer's UPDATE whose offer went on to the other leg: it is answered
    // once that leg answered (a request of the dialog meanwhile may take
    // last_request_received).
    kept_message update_offer;
};

// The media besides audio that the peer's SDP gave: video, and T.38 fax.
struct call_port_other_media {
    ip_port video_rtp, video_rtcp, image_address;
    // Fax: once started a port stays in fax mode; the peer's T.38 address last
    // given to the media port.
    bool fax_started = false;
    ip_port t38_remote;
    // Our T.38 re-INVITE waits for the ACK of our 200 to the peer's offer
    // (RFC 3261 14.1: no INVITE while one is pending).
    bool reinvite_after_ack = false;
    // Our switch of an audio call to T.38 waits for its answer: until the
    // peer takes it the fax is not started and the audio goes on, so that a
    // refusal leaves the call's audio working for the fax. The fax's start
    // fields wait with it, and whether T.38 takes over the audio port.
    bool t38_switch_pending = false;
    bool t38_on_audio_port = false;
    bool fax_sending = false;    // the fax sends pages (no file to receive into)
    str fax_start_fields;
    // The fax engine's answer to the peer's T.38 offer, while the SIP side
    // sends it (our own T.38 offer may stand in local_sdp meanwhile).
    sdp t38_answer;
};

// What the leg keeps after its own requests were challenged.
struct call_port_own_auth {
    stored_challenge challenge;
    str auth_header;             // Authorization or Proxy-Authorization; empty none
    str next_nonce;
};

// The admission of an incoming leg: the policy its requests are checked
// against, set up by the inbound call association; the requests held while
// the admission runs, and those that wait for the dialog to be active.
struct call_port_admission {
    str allowed_addresses;
    str realm;
    nonce_table nonces;
    std::vector<sip_message> held_requests;       // held while the admission runs
    std::vector<sip_message> deferred_requests;   // held while dialog_active is false
};

// What the leg's end sets: the why and who of the hang-up, and what the media
// thread returned when its port was deleted.
struct call_port_end {
    str reason;                  // Reason header text for the hang-up
    str end_reason;
    str disconnect_side;         // "AN" or "OR"
    str returned_text;           // what the media thread answered when deleting its port
    str vq_report;
    // Why the call's INVITE is refused, for the line that names its caller;
    // empty: the answer's reason phrase says it.
    str refusal;
    // No media ports could be had for our SDP: the refusal's Warning says so.
    bool no_media_ports = false;
};

struct call_port;

// The offer and answer of a leg and its media link: what the SIP side and the
// media engine both move, the one part of a call port the media engine
// writes. Its media row (sip/call_port_rows.h) hands it the leg read-only and
// this struct to change (and so does call_port_leg_offer for the port an
// event of the media thread names); the rest of the leg, its dialog, its end
// and its timers, it only reads. Where the dialog must change, a field of
// the row returns its verdict and the SIP side acts; the media engine tells
// the SIP side only what the media thread reported (sip/call_port_asks.h).
// The build holds it to that: the media engine never includes the call port
// table's header, casts no constness off a leg, and builds and sends no SIP
// message.
// - sip writes, media reads: peer_update and sdes_refused (what the peer's
//   requests and answers told), and the session in force that reoffer keeps
//   over a re-offer, which media takes back when the offer is refused (media
//   marks there the offers it sends after an answer that left the leg
//   without audio);
// - media writes, sip reads and sends: local_sdp (our offer or answer, in
//   sip's requests and responses; sip puts the session in force back when a
//   re-offer of ours is refused), remote_sdp and provisional_sdp (the peer's
//   SDP taken), codecs, the keys and ICE credentials of security, the other
//   media of other_media (and the fax's T.38 state, which fax moves beside
//   it), and media_ports;
// - both move offer_state (sip as its messages go and come, media as it
//   takes and builds an SDP), the range port_begin to port_end (media sets
//   the system's, sip a trunk's), the held settings of a media port not open
//   yet (media_port_open, held_media_commands, held_settings), and the media
//   link: linked_ports and peer_port (call control links the legs, media
//   unlinks a port that takes over another's state or goes), sending_media,
//   the RTP time-out (rtp_hangup, rtp_timeout_seconds),
//   media_conference_joined, and report_missing, the hold that waits for the
//   media port's closing report.
struct call_port_offer {
    // 0 none, 1 offer received, 2 answer received, 3 offer sent, 4 answer sent.
    int offer_state = 0;
    int peer_port = -1;
    sdp local_sdp, remote_sdp;
    payload_type_map codecs;
    std::set<int> linked_ports;      // ports whose media this one is connected to
    bool peer_update = false;    // the peer listed UPDATE in Allow
    // The phone refused our SDES offer: this leg's offers carry no keys since.
    bool sdes_refused = false;
    bool provisional_sdp = false;
    bool sending_media = false;
    // The media port is asked of the media thread only once the call needs
    // media (an SDP of ours, a prompt, a leg of a call object); a call refused
    // before then never takes one. Until then the port's media settings wait,
    // in order, in held_media_commands and held_settings. They change under
    // the posting functions, which take the port as read-only.
    mutable bool media_port_open = false;
    // A conference was given to the media port (or its state copied from
    // another): only then does an answer without a conference need to take
    // it out of one.
    bool media_conference_joined = false;
    // The port is not released before the media port's closing report came.
    bool report_missing = true;
    int rtp_timeout_seconds = 0;
    port_timer rtp_hangup;
    mutable str held_media_commands;
    mutable std::vector<held_port_settings> held_settings;
    // Media set-up: the local port of each medium ("audio", "video", "image")
    // and the range they come from (a trunk leg takes its trunk's).
    std::map<str, int> media_ports;
    int port_begin = 0, port_end = 0;
    made_on_use<call_port_other_media> other_media;
    made_on_use<call_port_security> security;
    made_on_use<call_port_reoffer> reoffer;

    // Before an offer of ours replaces local_sdp, and before the peer's new
    // offer replaces remote_sdp: the session in force is kept when an
    // exchange of the leg's established dialog completed. A forwarded offer
    // names the port whose peer made it.
    void keep_session_before_offer(const call_port& leg, int forwarded_from = -1);
    void keep_session_before_peer_offer(const call_port& leg);
};

// A call port holds the SIP dialog of a leg; what the media engine alone
// keeps of a port is its own (media/port_media_state.h), and what the two
// share is the port's offer (call_port_offer above).
struct call_port {
    int index = -1;              // the media port index it shares with its media port
    // Numbers each use of an index: the media port echoes it in its events, so
    // a late event of a port deleted before the index was reused is told apart.
    uint32_t generation = 0;
    str call_id;
    int cseq = 0;                // CSeq number of the next request
    int domain_id = 0;           // tenant id
    name_addr local_party;       // From of the port's own requests, with our tag
    name_addr remote_party;      // their To
    int state_code = 0;          // 0 before any response, else the leg's last SIP status
    str trunk_id;                // empty for a leg to a registered device
    // The offer and answer and the media link, shared with the media engine.
    call_port_offer offer;
    kept_message last_invite_sent;   // empty when no INVITE of this port is in progress
    made_on_use<std::set<int>> monitoring_ports;  // ports that monitor this one (recording legs)
    port_timer cancel_timer;     // the ring time-out
    usec_time start_time;        // scheduler clock; zero while not started
    // The dialog as the SIP transport sees it: the parties (whose tags are the
    // dialog's local and remote tag), the way back and the leg's trunk.
    str connection_key, outbound_proxy;
    bool use_outbound_proxy = false, inbound = false;
    bool trying_sent = false;    // a 100 Trying went out for the current INVITE
    int final_status = 0;        // of the last final response sent
    // The trunk was found by its connection, line or address; a match by the
    // domain alone never exempts the leg from digest authentication.
    bool trunk_identified = false;
    // The call took its place in its tenant's new-call budget, once it came
    // vouched for or its credentials passed (a leg not made by a new INVITE
    // takes none).
    bool new_call_counted = true;
    bool webrtc = false;         // a browser leg
    // Digest authentication of requests on the dialog, set up by the inbound
    // call association (the admission); and the leg's own requests with their
    // kept challenge.
    bool own_invite = false;     // the leg sent an INVITE of its own on the dialog
    uint32_t invite_cseq = 0;
    int failed_requests = 0;     // requests since the last 180 to 299 response
    made_on_use<call_port_admission> admission;
    credential_pairs credentials;
    made_on_use<call_port_own_auth> own_auth;
    bool detail_log_suppressed = false;
    // The port has not ended yet: its media port is still to be deleted.
    bool active = true;
    // What the signalling items of the quality report read (sip/vq_report.h).
    int post_dial_delay = -1;    // ms from ring_start to the first 180-299 response
    int trunk_unanswered = -1;   // the trunk's unanswered attempts at that response
    int disconnect_delay = -1;   // ms from our BYE to its response
    usec_time bye_time;          // the clock of ring_start; zero until a BYE was sent
    void reset_quality();
    void note_bye_response();
    str remote_user_agent;
    made_on_use<call_port_end> ending;
    // The holds: the port is released only when these two and the offer's
    // report_missing are cleared. The first is also the wait for the final
    // answer to the leg's INVITE, CANCEL or BYE after the leg decided to end.
    bool response_missing = false, ack_missing = false;
    usec_time connect_time;      // zero until the call was answered
    // The last 10 response texts received, newest last. A vector, not a
    // deque: a deque takes half a kilobyte before its first element.
    std::vector<str> responses_seen;

    // ---- the dialog ----
    str state_reason;
    bool completed_elsewhere = false, dialog_active = false, ringing_sent = false, invite_pending = false;
    bool reinvite_done = false, repeat_ringing = false, early_dialog = false, peer_100rel = false;
    int max_forwards = 70;
    int max_ring_duration = 0;   // seconds; setting max_ring_duration at construction
    usec_time ring_start;        // wall clock; zero until an outgoing leg rings
    str ring_state;              // "NR", then "RG"
    port_timer cleanup_timer, abs_timer;
    // ---- what the port sends (failed_requests stands with invite_cseq) ----
    std::map<str, route_set_entry> route_sets;   // by remote tag; "" the initial one
    str registration;            // Call-ID of the registration an outgoing leg reaches
    sip_uri contact_uri;
    made_on_use<std::set<str>> pracked;   // "<to tag> <RAck>" of each provisional response acknowledged
    made_on_use<call_port_headers> sent_headers;
    made_on_use<recording_metadata> siprec;   // a recording leg's session, sent with its INVITE
    kept_message last_request_sent, last_invite_received, last_request_received;
    int last_final_code = 0;
    uint32_t last_final_cseq = 0;
    // RSeq of the reliable provisional responses of the INVITE being answered
    // (RFC 3262 7.1: a random start, then one up per response); 0 before the first.
    uint32_t rseq = 0;
    uint32_t rseq_cseq = 0;      // the INVITE CSeq that rseq counts for
    uint32_t first_invite_cseq = 0;   // CSeq of the leg's own first INVITE; 0 none
    // ---- the SDP taken from the peer ----
    bool srtp_required = false;
    // The INVITE's offer has none of the codecs of the leg's own list: its
    // 488 names the incompatible format (RFC 3261 20.43, warning 305).
    bool codecs_refused = false;
    // ---- requests received and the incoming call's admission ----
    bool authentication_started = false, authenticated = false;
    // The caller proved who it is (its credentials or its transport passed):
    // a refusal of its call is logged naming it, never folded with other
    // senders' lines, as is one of a trunk found by its address or of a
    // sender at the binding of its registration (knows_caller).
    // refusal_logged: that line went out.
    bool caller_known = false, refusal_logged = false;
    // Admitted as a new INVITE nobody vouched for (a registered phone's
    // binding is no proof): counted against unproven_call_ports_most while
    // call_port_unproven holds.
    bool unproven = false;
    // While its entry is in that window (unproven_windowed), what the port
    // was charged there: its INVITE and what its packet log took since.
    bool unproven_windowed = false;
    size_t unproven_charge = 0;
    // The INVITE's registration was looked up (caller_checked), once per port
    // as the lookup can log: whether one was found, and its tenant.
    bool caller_checked = false, caller_registered = false;
    int caller_registration_tenant = 0;
    bool call_offered = false, challenge_cancel = false, challenge_bye = false, challenge_reinvite = false;
    bool peer_telephone_event = false, dtmf_to_app = true;
    str refer_sub;                       // Refer-Sub of the last REFER received
    ip_port last_source;
    int last_transport = 0;
    // ---- hang-up ----
    bool hangup_pending = false;
    // ---- responses received ----
    bool audit_pending = false, follow_redirect = false;
    // The last response of each server transaction ("<CSeq> <method>"), kept
    // while the port lives: a retransmitted request gets it again and is not
    // handled twice. Bounded: the oldest CSeq goes first. Each answer lives
    // on the heap, in the pool's 1 KiB class, and the map's node stays small.
    std::map<str, kept_message> answers;
    str p_early_media;
    // Our re-INVITE met a 491: it goes again after the RFC 3261 14.1 wait.
    port_timer glare_timer;

    // The dialog state moves as a SIP status code: never back from an answer
    // or failure, never again once ended; above 1000 it was completed elsewhere.
    void set_state_code(int code, const str& reason);
    // Ends the port once: its media port closes and the cleanup timer runs.
    void end_port(const str& reason);
    // The port goes when nothing it waits for is missing any more.
    void erase_when_complete();
    // The leg's end, asked by call control or forced by our own clean-up: the
    // peer learns of it (BYE once answered, the final answer when inbound,
    // CANCEL while our INVITE rings) before the port ends. A second call only
    // marks the end as forced, so the peer is not told twice.
    void hangup(const str& reason);

    // ---- requests (the one way out is send_request) ----
    void send_request(sip_message& request);
    // The completion alone; false when the request is not to be sent.
    bool complete_request(sip_message& request);
    sip_message make_request(const str& method) const;
    void send_bye(const str& remote_tag);
    void send_cancel();
    void send_ack(const str& tag);
    void send_failure_ack(const str& tag);
    void send_prack(const str& tag, const str& rack);
    void send_info(const str& content_type, const str& content);
    void send_notify(const str& event, const str& content_type, const str& content, const str& subscription_state);
    void set_contact(sip_message& message, const str& user);
    void set_default_contact();
    // ---- route set and target ----
    void record_route_set(const sip_message& message);
    void set_target(const std::vector<name_addr>& routes, const str& proxy, const str& registration_call_id);
    void set_trunk(const str& trunk_key);
    void mark_webrtc(const str& word);
    void log_route_set(const str& tag);
    // ---- INVITE and responses ----
    void send_invite();
    void send_invite_response(int code, const str& reason, sdp* body);
    void send_provisional();
    void answer();
    void respond(int code, const str& reason, uint32_t cseq_number, const str& method, const str& header_name,
                 const str& header_value, sdp* body);
    void set_response_contact(sip_message& response, const sip_message& request);
    bool is_repeated_final(int code);
    // The final status sent for the INVITE of the CSeq number; 0 while none.
    int invite_final_sent(uint32_t cseq_number) const;
    // Before an SDP of ours goes out, the media ports it names are opened:
    // a stream besides the audio whose ports cannot be had is declined in it
    // (port 0); where the audio's cannot be had the message does not go (true
    // then) and the leg ends, never answered or offered with media that
    // carries nothing.
    // A call not answered yet is refused 503 (an outbound leg's first
    // INVITE, the carrier "invite", fails as one answered so), an answered
    // one ends.
    enum class sdp_carrier : uint8_t { message, invite };
    bool lacks_media_ports(sdp& body, sdp_carrier carrier = sdp_carrier::message);
    // The refusal lacks_media_ports makes, for a leg whose SDP, or whose
    // caller's, cannot have its media ports.
    void refuse_for_media_ports(sdp_carrier carrier);
    // ---- mid-call updates ----
    void send_media_update();
    // The peer's offer on the dialog that waits for its answer (in the
    // INVITE's final response or the UPDATE's) is refused with the code.
    void refuse_pending_offer(int code, const str& reason);
    // The peer's UPDATE whose offer is not answered yet; nullptr when none.
    const sip_message* update_offer_waiting() const;
    // A re-INVITE in the dialog with the port's local SDP as it stands.
    void send_reinvite();
    // ---- requests received ----
    void receive_request(sip_message& request, bool replay);
    // The one 100 Trying of an INVITE (none for any other request, RFC 4320
    // 4.1), sent as it comes, before its offer goes anywhere.
    void send_trying(const sip_message& request);
    void learn_capabilities(const sip_message& message);
    // Whether the INVITE's caller is known (caller_known, or a trunk found by
    // its address), or calls from the binding of its own registration, which
    // names it for a refusal's line but proves nothing.
    bool knows_caller(const sip_message& invite);
    // The one line of a refused call: the port's first final answer to an
    // inbound INVITE, from 400 on but 487, to a caller it knows. It names the
    // caller, its address, the callee and why (ending's refusal, else the
    // answer's code and reason), at the default levels, once per port.
    // Outside a call it keeps its own line and time within the budget of
    // refused_call_lines a minute (core/log.h's limited lines), counted by
    // the address the INVITE came from and by the caller's account both.
    void log_refusal(const sip_message& invite, int code, const str& reason_text);
    void refer_response(int code, uint32_t cseq_number, const str& reason_text);
    void notify_refer_progress(const str& sipfrag);
    void send_refer(const str& refer_to);
    // Every response of the port leaves here: stamped with the port and kept
    // as its transaction's answer; the response itself is sent on (moved from).
    void send_response(sip_message& response);
    // ---- responses received ----
    // True when exactly this response text was received before (one of the
    // last 10); otherwise the text is remembered, the oldest forgotten beyond 10.
    bool is_repeated_response(const sip_message& response);
    // The ACK of a 2xx to that tag's dialog; the leg's remote tag stays.
    void send_ack_to(const str& tag);
    void receive_response(const sip_message& response);
    // ---- the leg's media as call control sees it ----
    // The call's maximum duration: above 0 it ends the leg that many seconds
    // from now; 0 or less leaves it unlimited.
    void limit_duration(int seconds);
    // An RFC 4733 event code (or its character) on to the call as its key:
    // 0-9, "*" (10), "#" (11), "R" (16, flash), "S" (31) and the fax tone
    // "F"; any other code is dropped.
    void deliver_dtmf(int code);
    // The media thread heard a busy or hang-up tone, or ends the leg with a
    // reason word (a failed fax): the leg hangs up.
    void busy_tone();
    void hangup_tone(const str& word);

    // Orders the media port of the index from the RTP thread.
    explicit call_port(int port_index);
    // The leg's teardown: its line in the log, its pending transactions, its
    // packet capture and its DTLS session go; its media port went before.
    ~call_port();
    call_port(const call_port&) = delete;
    call_port& operator=(const call_port&) = delete;

    // Queues the index for the next erase pass; whether it was not queued yet.
    static bool erase_call_port(int port_index);
};
// Every object made with new takes a pool block of a power-of-two size: a port
// must fit the 2 KiB class, a held call having two of them.
static_assert(sizeof(call_port) <= 2048, "call_port outgrew the pool's 2 KiB block");

// The call log of the port's call (through its leg), else the system log.
void call_port_log(const call_port& port, int category, int level, const str& text);
// Whether call_port_log would take a line of the port's: the log admits the
// level, or a leg names a call object for the index. Lines every call makes
// are formatted only then.
bool call_port_log_wanted(const call_port& port, int category, int level);

// The media overload guard's drop of one port: the usage in per cent, the
// limit setting and the number of calls go into its log line.
void resource_hangup(int index, int load_percent, const str& limit, int port_count);
str make_user_agent_text();

bool is_ringing_code(int code);   // 180 to 199
bool is_success_code(int code);   // 200 to 299
bool is_failure_code(int code);   // 300 and above
// A request with a method, or a response with a status.
bool sip_message_is_set(const sip_message& message);

// ---- what the SIP request routing asks of the call ports ----
// "Port %d: %s" into the call's log and the system log; SIP detail above level
// 7 only while log_sip_routing is "true".
void port_log(int index, int category, int level, int log_domain, const str& text, const str& extra);
// port_log for a line that a peer can cause with any message: outside a call
// it is limited per site and source address (core/log.h).
void port_log_limited(const log_limit_site& site, const str& source, int index, int category, int level,
                      int log_domain, const str& text, const str& extra);
// port_log_limited under several watches at once (log_limited_message_watched).
void port_log_watched(const log_limit_watch* watches, int count, int index, int category, int level,
                      int log_domain, const str& text, const str& extra);
// Whether port_log would keep a line at all, so that hot paths make no text
// for a line nobody takes.
bool port_log_wanted(int category, int level, int log_domain);
// port_log under the port's own index and tenant, and whether it would keep the line.
void call_port_line(const call_port& port, int category, int level, const str& text);
// call_port_line for a line that any peer's INVITE can cause (a refused offer,
// a leg that ended without its answers): limited per site and the address the
// port's last message came from.
void call_port_line_limited(const log_limit_site& site, const call_port& port, int category, int level,
                            const str& text);
// The source of such limited lines: the address the port's last message came
// from, empty before any.
str call_port_peer_source(const call_port& port);
bool call_port_line_wanted(const call_port& port, int category, int level);

// ---- the offers of received messages ----
// Whether the port's transport carries the medium's profile: the secure
// profiles (RTP/SAVP, RTP/SAVPF) only over encrypted signalling or a browser.
bool call_port_carries_profile(const call_port& port, const sdp_media& media);
// The Warning of a 488 to an INVITE whose offer has no format the leg can take.
str incompatible_media_warning(const sip_message& invite);
// The character a DTMF event code stands for ("0"-"9", "*", "#", "R", "S",
// "F"); 0 for codes without one.
char dtmf_code_character(int code);
// The SDP of a message (its first SDP body part); nullptr without one.
const sdp* sip_message_sdp(const sip_message& message);
// Whether the fax engine, not the leg, takes a T.38 SDP: the leg bridges no
// other.
bool fax_engine_takes(const call_port& port, const sdp& description);
