#include "media/codec_registry.h"
#include "core/str.h"
#include "sip/call_port.h"
#include "sip/call_port_asks.h"
#include "util/text.h"
#include <algorithm>
#include <atomic>
#include <limits>
#include <map>

namespace {

std::map<str, int> names_by_text;   // lower-cased "name/rate" -> id
// id -> the text as registered. The RTP thread names codecs while the control
// thread may register a peer's new name: a slot is written before the count
// that makes it readable moves past it, and no slot is written twice.
str texts_by_id[codec_registry_most + 1];
std::atomic<int> next_id{1};
payload_type_map default_types;
std::vector<int> preference;

const char* const registered[] = {
    "telephone-event/8000", "telephone-event/16000", "telephone-event/24000", "telephone-event/48000",
    "PCMU/8000", "PCMA/8000", "GSM/8000", "G726-32/8000", "G722/8000", "G729/8000", "opus/48000",
    "CN/8000", "CN/16000", "CN/24000", "CN/48000", "L16/8000", "L16L/8000", "L16B/8000",
};

struct default_pair {
    int payload_type;
    int codec;
};
const default_pair default_pairs[] = {
    {0, codec_pcmu},
    {8, codec_pcma},
    {3, codec_gsm},
    {96, codec_g726_32},
    {97, codec_opus},
    {9, codec_g722},
    {101, codec_telephone_event_8000},
    {102, codec_telephone_event_16000},
    {103, codec_telephone_event_24000},
    {104, codec_telephone_event_48000},
    {18, codec_g729},
    {13, codec_cn_8000},
    {105, codec_cn_16000},
    {106, codec_cn_24000},
    {107, codec_cn_48000},
};

struct short_name {
    const char* name;
    int codec;
};
const short_name short_names[] = {
    {"ulaw", codec_pcmu}, {"alaw", codec_pcma},       {"gsm", codec_gsm},   {"g729", codec_g729},
    {"opus", codec_opus}, {"g726-32", codec_g726_32}, {"g722", codec_g722}, {"l16", codec_l16},
    {"l16l", codec_l16l}, {"l16b", codec_l16b},
};

}  // namespace

void codec_registry_init() {
    if (next_id.load(std::memory_order_relaxed) > 1) return;
    for (const char* text : registered) codec_register(str(text));
    for (const default_pair& p : default_pairs) default_types.add(p.payload_type, p.codec);
}

void codec_registry_reset() {
    names_by_text.clear();
    for (int id = 1; id < next_id.load(std::memory_order_relaxed); id++) texts_by_id[id].clear();
    next_id.store(1, std::memory_order_release);
    default_types = payload_type_map();
}

int codec_register(const str& rtpmap) {
    str key = rtpmap.to_lower();
    if (!key.field(2, '/').empty()) key = key.field(0, '/') + str("/") + key.field(1, '/');
    if (key == "g729a/8000") key = str("g729/8000");
    auto it = names_by_text.find(key);
    if (it != names_by_text.end()) return it->second;
    // Every rtpmap name a peer sends comes here: names beyond the known ones
    // are kept only up to a bound, so that offers full of made-up names cannot
    // grow the registry (and the name look-up's walk) without end. Such a
    // format is then left out of the port's map, as an unknown static one is.
    int id = next_id.load(std::memory_order_relaxed);
    if (id > int(codec_registry_most)) return -1;
    names_by_text[key] = id;
    texts_by_id[id] = rtpmap;
    next_id.store(id + 1, std::memory_order_release);
    return id;
}

int codec_from_name(const str& text) {
    if (text.is_integer()) return default_types.codec_of(text.to_int());
    str name = text.to_lower();
    if (name == "g729a") name = str("g729");
    for (const auto& [key, id] : names_by_text)
        if (key.field(0, '/') == name) return id;
    for (const short_name& s : short_names)
        if (name == s.name) return s.codec;
    return 0;
}

str codec_name(int codec) {
    if (codec < 1 || codec >= next_id.load(std::memory_order_acquire)) return str();
    return texts_by_id[codec];
}

int default_payload_type(int codec) { return default_types.payload_type_of(codec); }

int default_payload_codec(int payload_type) { return default_types.codec_of(payload_type); }

void append_telephone_events(std::vector<int>& codecs, bool other_than_opus, bool opus) {
    if (other_than_opus) codecs.push_back(codec_telephone_event_8000);
    if (opus) codecs.push_back(codec_telephone_event_48000);
}

std::vector<int> codec_list_complete(const std::vector<int>& named, int limit, codec_list_rule rule) {
    std::vector<int> list;
    bool other = false, opus = false;
    auto listed = [&list](int id) { return std::find(list.begin(), list.end(), id) != list.end(); };
    auto take = [&](int id) {
        list.push_back(id);
        if (id == codec_opus) opus = true;
        else if (!is_telephone_event_codec(id)) other = true;
    };
    for (int id : named) {
        if (int(list.size()) >= limit) break;
        if (!listed(id)) take(id);
    }
    if (rule == codec_list_rule::completed) {
        // The default preference's order ("0 8 opus 9 18"), then the coded
        // codecs it does not name: a preference naming G.722 alone still
        // offers Opus before GSM.
        static const int default_order[] = {codec_pcmu, codec_pcma,  codec_opus,   codec_g722,
                                            codec_g729, codec_gsm,   codec_g726_32};
        for (int id : default_order) {
            if (int(list.size()) >= limit) break;
            if (!listed(id)) take(id);
        }
    }
    // An event the list names itself is not added twice.
    std::vector<int> events;
    append_telephone_events(events, other, opus);
    for (int id : events)
        if (!listed(id)) list.push_back(id);
    return list;
}

void codec_preference_parse(const str& text) {
    std::vector<int> named;
    for (const str& piece : str_split(text.trim(str(" \t\r\n")), ' ', -1)) {
        int id = codec_from_name(piece);
        if (id > 0) named.push_back(id);
    }
    preference = codec_list_complete(named, std::numeric_limits<int>::max());
}

const payload_type_map& default_payload_types() { return default_types; }

const std::vector<int>& default_codec_preference() { return preference; }

bool is_telephone_event_codec(int codec) {
    return codec >= codec_telephone_event_8000 && codec <= codec_telephone_event_48000;
}

bool is_offered_voice_codec(int codec) { return codec >= codec_pcmu && codec <= codec_opus; }

bool is_voice_codec(int codec) {
    return codec == codec_internal || (codec >= codec_pcmu && codec <= codec_opus) ||
           (codec >= codec_l16 && codec <= codec_l16b);
}
