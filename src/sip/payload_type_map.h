// The payload-type map of a leg: payload types to codecs and back, as the
// SIP side settles them and the leg's media port receives them.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

// The items of a payload-type map's type-length-value form; the map is the
// whole value of the media command that settles a leg's codecs.
enum class payload_map_item : uint8_t {
    payload_type = 0,
    codec = 1,
    send_codec = 10,
    preferred_codec = 28,
};

// A few int keys to int values, in ascending key order: a leg has a handful
// of payload types, where a tree would take a pool block of 64 bytes per
// entry; here the entries of a map share one small block.
class small_int_map {
public:
    using entry = std::pair<int, int>;
    using const_iterator = std::vector<entry>::const_iterator;

    small_int_map() = default;
    small_int_map(std::initializer_list<entry> entries);

    // The value of the key, made 0 when the key is new.
    int& operator[](int key);
    const_iterator find(int key) const;
    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }
    size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    void clear() { entries.clear(); }
    bool operator==(const small_int_map& o) const { return entries == o.entries; }

private:
    std::vector<entry> entries;   // ascending keys
};

// A leg's table of payload type to codec id and back, its allowed codecs in
// preference order and the codec chosen for sending (-1: none). The two maps
// are filled together but need not be inverse: the codec map keeps the payload
// type added last for a codec.
struct payload_type_map {
    small_int_map receive_map;   // payload type -> codec id
    small_int_map send_map;      // codec id -> payload type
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
