// The codec registry: every audio format the media path knows has a small
// id (0 the internal 16-bit linear format, 1 to 18 the registered formats, -1
// none), its rtpmap name and its default payload type; and the system's codec
// preference list. Filled on the control thread (the known formats before the
// RTP thread starts, a peer's new names as its offers bring them); the RTP
// thread reads only the names of ids.
#pragma once
#include "config/codec_list_rule.h"
#include <cstddef>
#include <vector>

class str;
struct payload_type_map;

// The ids in the order codec_registry_init registers them.
enum codec_id : int {
    codec_none = -1,
    codec_internal = 0,
    codec_telephone_event_8000 = 1,
    codec_telephone_event_16000 = 2,
    codec_telephone_event_24000 = 3,
    codec_telephone_event_48000 = 4,
    codec_pcmu = 5,
    codec_pcma = 6,
    codec_gsm = 7,
    codec_g726_32 = 8,
    codec_g722 = 9,
    codec_g729 = 10,
    codec_opus = 11,
    codec_cn_8000 = 12,
    codec_cn_16000 = 13,
    codec_cn_24000 = 14,
    codec_cn_48000 = 15,
    codec_l16 = 16,
    codec_l16l = 17,
    codec_l16b = 18,
};

// Registers the 18 formats in id order and fills default_payload_types.
// Calling it again changes nothing.
void codec_registry_init();
// Every registration goes, dynamic ones included (tests start afresh).
void codec_registry_reset();
// The id of an rtpmap text (lower-cased, cut to name and rate; "g729a" is
// "g729"), registering it under the next id when it is new; -1 for a new one
// once codec_registry_most names are registered.
constexpr size_t codec_registry_most = 512;
int codec_register(const str& rtpmap);
// A number is a default payload type (its codec, -1 for none); a name is
// matched against the encoding names, then the short names; 0 when unknown.
int codec_from_name(const str& text);
// The registered rtpmap text; empty for an unregistered id.
str codec_name(int codec);
int default_payload_type(int codec);        // -1 when it has none
int default_payload_codec(int payload_type); // -1 when none
// Replaces default_codec_preference by the codecs of the text, completed
// by codec_list_complete.
void codec_preference_parse(const str& text);
// A call's codec list from the codecs a preference names (in its order, each
// once, at most limit of them); with the rule completed the other voice
// codecs the engine codes follow while the list is shorter than limit, in
// the order of the default preference (PCMU, PCMA, Opus, G.722, G.729, then
// GSM and G.726-32), so that a phone offering only codecs the preference
// leaves out is still answered in one of its own; then the telephone events
// the list calls for.
std::vector<int> codec_list_complete(const std::vector<int>& named, int limit,
                                     codec_list_rule rule = codec_list_rule::completed);

const payload_type_map& default_payload_types();
// The system's codec preference; each new call port copies it.
const std::vector<int>& default_codec_preference();

bool is_telephone_event_codec(int codec);
// The voice codecs and the internal format; not comfort noise, not events.
bool is_voice_codec(int codec);
// The voice codecs the engine codes that SDP names with a payload type of
// their own (the linear formats have none): those a call may carry.
bool is_offered_voice_codec(int codec);

// Appends the telephone event codecs that the codecs call for: telephone-event/8000
// after any codec but Opus, telephone-event/48000 after Opus.
void append_telephone_events(std::vector<int>& codecs, bool other_than_opus, bool opus);
