/*
 * Keeps payload types and codecs in two sorted vectors searched by bisection, and writes them out
 * as type-length-value items. Lookups by payload type and by codec each use their own map, which
 * add fills together.
 */
#include "sip/payload_type_map.h"
#include "core/tlv.h"
#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

int map_lookup(const small_int_map& m, int key) {
    auto it = m.find(key);
    return it == m.end() ? -1 : it->second;
}

bool key_below(const small_int_map::entry& e, int key) { return e.first < key; }

}  // namespace

// Inserting one by one sorts the list whatever its order; for a duplicate key the last value wins.
small_int_map::small_int_map(std::initializer_list<entry> list) {
    for (const entry& e : list) (*this)[e.first] = e.second;
}

// The returned reference lasts only until the next insertion, which may move the entries.
int& small_int_map::operator[](int key) {
    auto it = std::lower_bound(entries.begin(), entries.end(), key, key_below);
    if (it != entries.end() && it->first == key) return it->second;
    // Room for the usual few at once, instead of growing one by one.
    if (entries.capacity() == 0) {
        entries.reserve(4);
        // Reserving invalidates the iterator; with no entries yet, the start is the right place to
        // insert.
        it = entries.begin();
    }
    return entries.insert(it, entry{key, 0})->second;
}

small_int_map::const_iterator small_int_map::find(int key) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), key, key_below);
    return it != entries.end() && it->first == key ? it : entries.end();
}

// After add(0, 5) and add(8, 5), both payload types give codec 5, but codec 5 gives payload type
// 8.
void payload_type_map::add(int payload_type, int codec) {
    receive_map[payload_type] = codec;
    send_map[codec] = payload_type;
}

int payload_type_map::codec_of(int payload_type) const { return map_lookup(receive_map, payload_type); }

int payload_type_map::payload_type_of(int codec) const { return map_lookup(send_map, codec); }

str payload_type_map::to_tlv() const {
    // Two items per map entry, one per preferred codec and one for the send codec: 3 and 3 entries
    // with 2 preferences make 6 + 6 + 2 + 1 = 15, within the 32 that fit on the stack.
    size_t items = 2 * receive_map.size() + 2 * send_map.size() + preference.size() + 1;
    // A map of the usual few codecs fits on the stack.
    char local[32 * tlv_int_item_room];
    std::vector<char> heap;
    if (items > 32) heap.resize(items * tlv_int_item_room);
    char* start = items > 32 ? heap.data() : local;
    char* at = start;
    for (const auto& [payload_type, codec] : receive_map) {
        at += tlv_put_int(at, int(payload_map_item::payload_type), payload_type);
        at += tlv_put_int(at, int(payload_map_item::codec), codec);
    }
    for (const auto& [codec, payload_type] : send_map) {
        at += tlv_put_int(at, int(payload_map_item::codec), codec);
        at += tlv_put_int(at, int(payload_map_item::payload_type), payload_type);
    }
    for (int codec : preference) at += tlv_put_int(at, int(payload_map_item::preferred_codec), codec);
    // Written even when it is -1, so the form always ends with this item.
    at += tlv_put_int(at, int(payload_map_item::send_codec), send_codec);
    return str(start, int(at - start));
}

bool payload_type_map::operator==(const payload_type_map& o) const {
    return receive_map == o.receive_map && send_map == o.send_map && preference == o.preference &&
           send_codec == o.send_codec;
}
