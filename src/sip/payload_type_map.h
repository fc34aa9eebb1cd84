// The payload-type map of a leg: payload types to codecs and back, as the
// SIP side settles them and the leg's media port receives them.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <map>
#include <vector>

// The items of a payload-type map's type-length-value form; the map is the
// whole value of the media command that settles a leg's codecs.
enum class payload_map_item : uint8_t {
    payload_type = 0,
    codec = 1,
    send_codec = 10,
    preferred_codec = 28,
};

// A leg's table of payload type to codec id and back, its allowed codecs in
// preference order and the codec chosen for sending (-1: none). The two maps
// are filled together but need not be inverse: the codec map keeps the payload
// type added last for a codec.
struct payload_type_map {
    std::map<int, int> receive_map;   // payload type -> codec id
    std::map<int, int> send_map;      // codec id -> payload type
    std::vector<int> preference;
    int send_codec = -1;

    void add(int payload_type, int codec);
    int codec_of(int payload_type) const;      // -1 when not in the map
    int payload_type_of(int codec) const;      // -1 when not in the map
    // Pairs payload type then codec for the first map, codec then payload type
    // for the second, each preferred codec, and last the send codec.
    str to_tlv() const;
    bool operator==(const payload_type_map& o) const;
};
