// The SDP a call port sends: its own offer or answer from its codec
// preference, or the peer leg's received offer or answer relayed with every
// medium rewritten onto the system's own ports. Addresses and ports are
// placeholders that the SIP printer fills in when it sends the message.
#pragma once
#include <utility>
#include <vector>

class str;
struct call_port;
struct call_port_offer;
struct payload_type_map;
struct sdp_media;

// The remote's payload types of a received audio description.
void read_remote_payload_types(const sdp_media& media, payload_type_map& map);
// The payload types of an offered audio description whose voice codec the
// media engine codes and every call's codec list holds: a format it only
// knows by name does not make a call, nor one no answer would carry.
void match_codable_codecs(const sdp_media& media, payload_type_map& map);
// (codec, payload type) pairs the system answers an audio description with.
std::vector<std::pair<int, int>> choose_audio_codecs(const sdp_media& media, const std::vector<int>& codecs);
void add_codec_lines(sdp_media& media, int codec, int payload_type, bool skip_format = false);
bool has_voice_codec_at_rate(const std::vector<std::pair<int, int>>& list, int rate);

// The "a=rtcp-xr" tokens the port offers, and those of them the peer's
// attribute names too (with the peer's values): the blocks its media port sends.
str rtcp_xr_tokens(const call_port& port);
str rtcp_xr_agreed(const call_port& port);
// Whether the port's own answer to the offer stays within it: the offer has
// no audio in use, or its audio names a voice codec of the port's list (of
// the codecs the media engine codes, for a port without a list); an answer
// built from the list alone would name codecs the offerer never sent.
bool offer_answerable(const call_port& port, const class sdp& offer);
// The next offer or answer of the call port, relayed when the peer leg holds
// one that can be passed on; nothing while one is already out.
void make_local_sdp(const call_port& port, call_port_offer& offer);
// The system's own offer from the codec preference, and its own answer to an
// offer, into local_sdp (reset first by the caller).
void local_offer(const call_port& port, call_port_offer& offer);
void local_answer(const call_port& port, call_port_offer& offer, const class sdp& peer_offer);
void add_bundle_group(call_port_offer& offer);
void relay_sdp_offer(const call_port& port, call_port_offer& offer, const class sdp& peer_offer);
void relay_sdp_answer(const call_port& port, call_port_offer& offer, const class sdp& peer_answer);
// The formats of a video description sent: the media port's video payload types.
void post_video_formats(const call_port& port, const sdp_media& media);
// Session part: same id, version one up.
void reset_local_sdp(call_port_offer& offer);
