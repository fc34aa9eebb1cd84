#include "media/codec_registry.h"
#include "core/str.h"
#include "sip/call_ports.h"
#include "util/text.h"
#include <map>

namespace {

std::map<str, int> names_by_text;   // lower-cased "name/rate" -> id
std::map<int, str> texts_by_id;     // id -> the text as registered
int next_id = 1;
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
    if (!texts_by_id.empty()) return;
    for (const char* text : registered) codec_register(str(text));
    for (const default_pair& p : default_pairs) default_types.add(p.payload_type, p.codec);
}

void codec_registry_reset() {
    names_by_text.clear();
    texts_by_id.clear();
    next_id = 1;
    default_types = payload_type_map();
}

int codec_register(const str& rtpmap) {
    str key = rtpmap.to_lower();
    if (!key.field(2, '/').empty()) key = key.field(0, '/') + str("/") + key.field(1, '/');
    if (key == "g729a/8000") key = str("g729/8000");
    auto it = names_by_text.find(key);
    if (it != names_by_text.end()) return it->second;
    int id = next_id++;
    names_by_text[key] = id;
    texts_by_id[id] = rtpmap;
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
    auto it = texts_by_id.find(codec);
    return it == texts_by_id.end() ? str() : it->second;
}

int default_payload_type(int codec) { return default_types.payload_type_of(codec); }

int default_payload_codec(int payload_type) { return default_types.codec_of(payload_type); }

void append_telephone_events(std::vector<int>& codecs, bool other_than_opus, bool opus) {
    if (other_than_opus) codecs.push_back(codec_telephone_event_8000);
    if (opus) codecs.push_back(codec_telephone_event_48000);
}

void codec_preference_parse(const str& text) {
    preference.clear();
    bool other = false, opus = false;
    for (const str& piece : str_split(text.trim(str(" \t\r\n")), ' ', -1)) {
        int id = codec_from_name(piece);
        if (id <= 0) continue;
        preference.push_back(id);
        if (id == codec_opus) opus = true;
        else other = true;
    }
    append_telephone_events(preference, other, opus);
}

const payload_type_map& default_payload_types() { return default_types; }

const std::vector<int>& default_codec_preference() { return preference; }

bool is_telephone_event_codec(int codec) {
    return codec >= codec_telephone_event_8000 && codec <= codec_telephone_event_48000;
}

bool is_voice_codec(int codec) {
    return codec == codec_internal || (codec >= codec_pcmu && codec <= codec_opus) ||
           (codec >= codec_l16 && codec <= codec_l16b);
}
