// The two rows that bind a call port's SIP side to the areas above it: what
// the media engine does for a port (call_port_media), and what the call logic
// hears of a port and answers about it (call_port_events). Each is one row of
// function pointers, registered once from its area's start, next to the code
// its fields name; the start of the daemon is refused while either is missing
// or lacks a field it needs. A field a stand-in row leaves empty does nothing
// and answers the default value, so that a test fills only what it watches.
#pragma once
#include "config/codec_list_rule.h"
#include <cstdint>

class sdp;
class sip_message;
class str;
struct call_port;
struct call_port_offer;
struct incoming_call;
struct leg_response;
struct payload_type_map;
struct sdp_media;
enum class media_command : uint8_t;

// What the media engine made of an SDP a leg received (process_sdp).
enum class sdp_taken : uint8_t {
    leg,              // the leg took it: its addresses, keys, codecs and media
    fax,              // the fax engine took it: a T.38 answer, or an offer it leaves as it is
    fax_answer,       // the fax engine took a T.38 offer: its answer (the other media's
                      // t38_answer) goes in a 200 to the INVITE
    fax_answer_new,   // the same, the peer's T.38 address new to the media port: the
                      // call hears the fax's key "G"
};

// What the media engine makes of an offer or an answer on a leg's dialog, for
// the SIP side to act on: the media row judges the one leg it is handed and
// does the SDP work its verdict needs, and the SIP side sequences the call's
// legs and sends what goes (sip/call_port_offers.cpp).
enum class offer_verdict : uint8_t {
    take,      // the leg takes it: the exchange goes on as the legs stand
    refuse,    // 488 Not Acceptable Here: the peer's session before its offer is back
    fail,      // 415 Unsupported Media Type (a trunk's T.38 re-INVITE it does not carry)
    answer,    // the leg answers it from its own codecs: local_sdp holds the answer
    pass,      // the offer goes on to the other leg
    wait,      // local_sdp holds an offer of the leg's own codecs: the peer's offer
               // passed on waits for its answer
    offer,     // local_sdp holds the session in force offered again; the peer's offer
               // passed on is refused
    give_up,   // the leg can take no audio and nothing is left to offer it: the
               // peer's offer passed on is refused
    end,       // the leg cannot go on (a fax that cannot be sent): it hangs up
};

// Every field that names a leg takes it read-only, and its offer to change:
// what the media engine writes of a leg is that offer (sip/call_port.h) and
// its own state (media/port_media_state.h). Where the leg's dialog must
// change, a field returns its verdict and the SIP side acts; what the media
// engine tells the SIP side besides is what the media thread reported
// (sip/call_port_asks.h).
struct call_port_media {
    // A new call port orders its media port (with the port's generation) and
    // takes the system's codec preference.
    void (*media_setup)(const call_port& leg, call_port_offer& offer) = nullptr;
    // A new outbound leg: no prompt and no conference left from the index's
    // last use.
    void (*media_reset)(const call_port& leg, call_port_offer& offer) = nullptr;
    // The codecs an outbound leg may offer (an empty list: the system's), at
    // most limit of them, read by the rule.
    void (*offer_codecs)(const call_port& leg, call_port_offer& offer, const str& codecs, int limit,
                         codec_list_rule rule) = nullptr;
    // Multicast sending of the payload type to host and port (a paging leg).
    void (*multicast_start)(const call_port& leg, call_port_offer& offer, const str& host, int port_number,
                            const str& to, int payload_type) = nullptr;
    // The state code to the media port, with its call-state dependent settings.
    void (*post_state)(const call_port& leg, call_port_offer& offer) = nullptr;
    // The media parameters of the leg's trunk (none: the system's) to the media port.
    void (*post_media_parameters)(const call_port& leg, call_port_offer& offer) = nullptr;
    // One command for the port's media port, with its fields in their encoded
    // form (core/tlv.h).
    void (*post_command)(const call_port& leg, call_port_offer& offer, media_command command,
                         const str& fields) = nullptr;
    // The local SDP built as offer_state says (an offer or the answer).
    void (*build_local_sdp)(const call_port& leg, call_port_offer& offer) = nullptr;
    // The local SDP made as the answer to the peer's offer.
    void (*make_answer)(const call_port& leg, call_port_offer& offer, const sdp& peer_offer) = nullptr;
    // The local SDP made as an offer of ours, from a given SDP (the other
    // leg's answer, passed on).
    void (*make_offer)(const call_port& leg, call_port_offer& offer, const sdp& answer) = nullptr;
    // A received SDP taken: the peer's addresses, keys, codecs and media, or
    // the fax engine's T.38.
    sdp_taken (*process_sdp)(const call_port& leg, call_port_offer& offer, const sdp& description,
                             const sip_message& message) = nullptr;
    // The peer's new offer on the leg's established dialog: refuse when it
    // names no codec the leg could answer with, else take.
    offer_verdict (*judge_offer_codecs)(const call_port& leg, call_port_offer& offer) = nullptr;
    // The peer's new offer on the leg's connected dialog while the other leg
    // is settled: fail (a trunk's T.38 re-INVITE it does not carry), answer
    // (the leg answers it itself: hold, resume, a trunk's re-INVITE), or pass.
    offer_verdict (*judge_offer)(const call_port& leg, call_port_offer& offer, bool request) = nullptr;
    // The leg's answer to a re-offer of ours on its established dialog: take,
    // or, where it left the leg without audio, wait, offer or give_up.
    offer_verdict (*judge_answer)(const call_port& leg, call_port_offer& offer) = nullptr;
    // The payload types of an offered medium that map to codecs the media
    // engine codes.
    void (*match_codecs)(const sdp_media& media, payload_type_map& map) = nullptr;
    // The media ports of the SDP about to go out, opened first; a stream
    // besides the audio whose ports cannot be had is declined in it (port 0,
    // RFC 3264 6). True when the audio's cannot, or no stream is left, so
    // that no SDP of ours names a port that is not there (the media engine
    // logs the range).
    bool (*media_ports_unavailable)(const call_port& leg, call_port_offer& offer, sdp& body) = nullptr;
    // The leg's audio ports opened ahead of any SDP of its own (a caller's,
    // before the callee's leg is placed); true when they cannot be had.
    bool (*audio_ports_unavailable)(const call_port& leg, call_port_offer& offer) = nullptr;
    // An offer of ours was refused with the code (408: no answer) and the
    // session in force is back in local_sdp: the media engine takes it again
    // (the payload types, a fax switching to T.38 goes on in the audio):
    // take, offer (after our offer of the leg's own codecs) or end.
    offer_verdict (*offer_refused)(const call_port& leg, call_port_offer& offer, int code) = nullptr;
    // The peer's offer on the established dialog is refused (by us, or by
    // the other leg it was passed on to): the peer's SDP in force before it
    // comes back with its addresses, offer state and payload types; false
    // when none was kept.
    bool (*peer_offer_refused)(const call_port& leg, call_port_offer& offer) = nullptr;
    // The media time-out of an established call: the connected one, or the
    // hold one while the remote does not send and receive.
    void (*media_timeout)(const call_port& leg, call_port_offer& offer) = nullptr;
    // The media state of one port copied into another (transfers).
    void (*copy_state)(const call_port& target, call_port_offer& offer, const call_port& source) = nullptr;
    // The leg's media starts going out.
    void (*start_sending)(const call_port& leg, call_port_offer& offer) = nullptr;
    // The leg's packet capture starts: the path prefix and the capture id.
    void (*capture_start)(const call_port& leg, call_port_offer& offer, const str& path, int capture_id) = nullptr;
    // The media port closes with the reason word.
    void (*close_media)(const call_port& leg, call_port_offer& offer, const str& reason) = nullptr;
    // The erase pass takes the port: what the leg's call row keeps of it (its
    // SIP packet log) goes there before the call lets the leg go.
    void (*unpack_leg_log)(const call_port& leg, call_port_offer& offer) = nullptr;
    // The erase pass takes the port out of every index: the stream audio it
    // holds goes on and its media port is deleted, before the index is free.
    void (*erase_media)(const call_port& leg, call_port_offer& offer) = nullptr;
    // The media engine's part of a port's teardown: its packet capture and
    // the DTLS session of its Call-ID.
    void (*media_teardown)(const call_port& leg, call_port_offer& offer) = nullptr;
    // The port goes once none of its holds is left.
    void (*release)(int index) = nullptr;
};

struct call_port_events {
    // The admission of a new inbound call; its decision comes back through
    // call_port_admit.
    void (*inbound_call_authentication)(const incoming_call& info) = nullptr;
    // The first INVITE of a dialog; the screening may change the facts given,
    // which the port drops afterwards.
    void (*raise_new_call)(incoming_call& info) = nullptr;
    // A response to one of the leg's own requests.
    void (*report_leg_response)(int index, const leg_response& response) = nullptr;
    // The peer's re-offer put the call on hold ("sendonly", "inactive") or
    // took it off ("sendrecv").
    void (*report_hold_direction)(int index, const str& direction) = nullptr;
    // A REFER received, with its CSeq for the answer call control sends later.
    void (*report_refer)(int index, const str& refer_to, const str& referred_by, const str& user_agent,
                         uint32_t cseq) = nullptr;
    // The X-ClientCode of an INFO: the call's client code.
    void (*set_client_code)(int index, const str& code) = nullptr;
    // The Record header of an INFO; true when the request took effect, and
    // only then the answer repeats it.
    bool (*recording_control)(int index, const str& value) = nullptr;
    // One DTMF key of the port's call. The one field a row may leave out: a
    // daemon without it drops the keys.
    void (*dtmf_process)(int port_index, char key) = nullptr;
    // The call object of the port's leg, and the leg; 0 when none.
    int (*call_object)(int index) = nullptr;
    int (*leg)(int index) = nullptr;
    // The registration of the leg whose port key is given (its "reg"); empty
    // when there is no such leg.
    str (*leg_registration)(const str& port_key) = nullptr;
};

// The row; false (and a log line) when one is registered already, which
// stays. Empty fields are filled with ones that do nothing.
bool call_port_media_register(const call_port_media& row);
bool call_port_events_register(const call_port_events& row);
// The row taken back, so that another may be registered, and whether one
// is (tests).
void call_port_media_withdraw();
void call_port_events_withdraw();
bool call_port_media_registered();
bool call_port_events_registered();

// The rows in force; read on every call path, so inline.
namespace call_port_rows_detail {
extern call_port_media media;
extern call_port_events events;
}  // namespace call_port_rows_detail
inline const call_port_media& port_media() { return call_port_rows_detail::media; }
inline const call_port_events& port_events() { return call_port_rows_detail::events; }
