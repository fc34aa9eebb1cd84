// SDP offer and answer of a call leg on the control thread: the local SDP a
// call port sends (offer or answer), what a received SDP gives the port
// (remote media addresses, rtcp-mux and BUNDLE, SDES keys, packet time, ICE),
// and the payload maps with the send codec derived from both.
#pragma once
#include <cstdint>

class str;
class sdp;
struct sdp_media;
class sip_message;
class ip_port;
struct call_port;
struct call_port_offer;
struct payload_type_map;
struct media_crypto;

// Fills both maps from the formats and rtpmap lines of the media, for the
// codecs the system supports (static payload types by their default codec).
void sdp_match_codecs(const sdp_media& media, payload_type_map& map);
// Applies a received SDP to the port (or the fax engine takes its T.38); the
// message tells its kind and transport.
enum class sdp_taken : uint8_t;
enum class offer_verdict : uint8_t;
sdp_taken process_sdp(const call_port& port, call_port_offer& offer, const sdp& description,
                      const sip_message& message);
// What a received SDP gives the port (remote addresses, keys over secure
// signalling, packet time, ICE) and its media port, the offer state left as
// it is.
void take_remote_sdp(const call_port& port, call_port_offer& offer, const sdp& description, bool secure);
// The media row's offer_refused and peer_offer_refused.
offer_verdict offer_refused(const call_port& port, call_port_offer& offer, int code);
bool peer_offer_refused(const call_port& port, call_port_offer& offer);
// The media row's verdicts on the peer's new offer and on the leg's answer
// (sip/call_port_rows.h): each judges the leg handed, does the SDP work the
// verdict needs, and leaves the sending to the SIP side.
offer_verdict judge_offer_codecs(const call_port& port, call_port_offer& offer);
offer_verdict judge_offer(const call_port& port, call_port_offer& offer, bool request);
offer_verdict judge_answer(const call_port& port, call_port_offer& offer);
// The payload maps and send codec from both SDPs, posted to the media port.
void select_send_codec(const call_port& port, call_port_offer& offer);
// The providers of the same name: the local SDP (an answer while a remote
// offer waits, else an offer), an answer to a given offer, an offer from a
// given SDP.
void build_local_sdp(const call_port& port, call_port_offer& offer);
void make_answer(const call_port& port, call_port_offer& offer, const sdp& peer_offer);
void make_offer(const call_port& port, call_port_offer& offer, const sdp& other);
// One medium's SRTP keys (SDES or DTLS) to the media port, whose contexts
// take them: sent only when suite, keys or MKI changed since the last time.
void call_port_set_srtp(const call_port& port, media_crypto& crypto);
// One medium's remote addresses ("audio", "video" or "image", a text that
// lives as long as the program) and the audio direction to the media port,
// held as values while it is not open.
void post_remote_media(const call_port& port, const char* kind, const ip_port& rtp, const ip_port& rtcp,
                       const str& direction);
// The fields of its command.
str remote_media_fields(const char* kind, const ip_port& rtp, const ip_port& rtcp, const str& direction);
// The media row's post_state: the state code to the media port.
void post_port_state(const call_port& port, call_port_offer& offer);
// The media row's close_media.
void close_port_media(const call_port& port, call_port_offer& offer, const str& reason);
// Whether the system answers a re-INVITE of the leg's trunk with that offer itself.
bool trunk_answers_reinvite(const call_port& port, const sdp& offer);
