/*
 * Builds the audio a media port sends, 10 ms at a time, and queues the frames that arrive for it.
 * add_audio and add_missing fill a port's input slots; get_10ms empties them, passing a frame on
 * in its own codec where nothing is mixed in, or else decoding, adding prompt and music, feeding
 * recorders and listeners, and encoding. Prompts and music files are read through media_source,
 * live music through receivers shared by UDP port number. In media_source::read an empty block
 * means the end, while full-length silence also stands for a source that is held or not loaded
 * yet.
 */
#include "media/media_sources.h"
#include <cstring>
#include "core/format.h"
#include "core/named_mutex.h"
#include "core/profile.h"
#include "fax/fax_modem.h"
#include "media/audio_cache.h"
#include "media/codec_registry.h"
#include "media/codecs.h"
#include "media/conference_mixer.h"
#include "media/media_engine.h"
#include "media/media_file_writer.h"
#include "media/media_port.h"
#include "media/media_protocol.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/udp_socket.h"
#include "util/text.h"
#include <atomic>
#include <cmath>
#include <map>
#include <memory>

namespace {

constexpr int block_bytes = 160;   // 10 ms of 16-bit linear audio at 8000 Hz
// Has to divide 65536: writer and reader are free-running 16-bit counters reduced by this size,
// and at their wrap the index would otherwise jump. 1024 samples are 128 ms at 8000 Hz.
constexpr int moh_ring_size = 1024;

usec_time real_now() { return scheduler_now(); }
usec_time (*sources_clock)() = real_now;
// The shared music clock counts from the first time any port asked for it.
usec_time process_start;

int16_t sample_at(const char* p) { return int16_t(uint16_t(uint8_t(p[0])) | uint16_t(uint8_t(p[1])) << 8); }

void put_sample(char* p, int v) {
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
}

int clamp16(int64_t v) { return v > 32767 ? 32767 : v < -32767 ? -32767 : int(v); }

str zeros(int n) { return n > 0 ? str('\0', n) : str(); }

// The decimal value of a text: leading blanks, an optional sign, digits.
int leading_int(const str& text, int from) {
    int i = from;
    while (i < text.length() && (text.at(i) == ' ' || text.at(i) == '\t')) i++;
    bool negative = false;
    if (i < text.length() && (text.at(i) == '-' || text.at(i) == '+')) negative = text.at(i++) == '-';
    int64_t v = 0;
    while (i < text.length() && text.at(i) >= '0' && text.at(i) <= '9' && v < 100000000) v = v * 10 + (text.at(i++) - '0');
    return int(negative ? -v : v);
}

int profile_id(int& id, const char* part) {
    if (id < 0) {
        if (part) profile_counter_register(id, str("get_10ms"), str(part));
        else profile_counter_register(id, str("get_10ms"));
    }
    return id;
}

// ---- DTMF tones ----

const int dtmf_low[12] = {941, 697, 697, 697, 770, 770, 770, 852, 852, 852, 941, 941};
// Indexed by key like the low tones: 0 to 9 are the digits, 10 is # and 11 is *, so key 5 sounds
// 770 and 1336 Hz together.
const int dtmf_high[12] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1336, 1477, 1477, 1209};
constexpr double tone_amplitude = 5000.0;

}  // namespace

// A null clock restores the scheduler's. Clearing process_start makes the next music file that
// joins the shared clock start it anew, at the file's beginning.
void media_sources_set_clock(usec_time (*now)()) {
    sources_clock = now ? now : real_now;
    process_start = usec_time();
}

// ---- sample operations ----

void add_signal(str& destination, const str& source) {
    int n = (destination.length() < source.length() ? destination.length() : source.length()) / 2;
    if (n == 0) return;
    char* d = destination.writable_data();
    // Taken once: writes through a char pointer may alias the text's own
    // fields, so the compiler would read them again for every sample.
    const char* s = source.data();
    for (int i = 0; i < n; i++) put_sample(d + 2 * i, clamp16(int(sample_at(d + 2 * i)) + sample_at(s + 2 * i)));
}

void set_signal(str& destination, const str& source) {
    int n = destination.length() < source.length() ? destination.length() : source.length();
    if (n == 0) return;
    char* d = destination.writable_data();
    memmove(d, source.data(), size_t(n));
}

// The left text sets the length: 160 bytes become 320, left and right samples alternating. Where
// the right text is shorter, or empty as when nothing was received, its samples are 0.
str stereo_signal(const str& left, const str& right) {
    int n = left.length() / 2;
    str out;
    if (n == 0) return out;
    char* p = out.writable(4 * n);
    for (int i = 0; i < n; i++) {
        put_sample(p + 4 * i, sample_at(left.data() + 2 * i));
        put_sample(p + 4 * i + 2, 2 * i + 1 < right.length() ? sample_at(right.data() + 2 * i) : 0);
    }
    return out;
}

// The gain is fixed point with 65536 as full volume, so a sample of 1000 at gain 32768 adds 500.
// Gain and step live in the port, which lets a fade run on from block to block.
void mix_moh(rtp_port& port, str& destination, const str& source) {
    int n = (destination.length() < source.length() ? destination.length() : source.length()) / 2;
    if (n == 0) return;
    rtp_port::music_playout& m = port.music();
    // A gain of 0 alone is no reason to leave: with a step set, the music is about to fade in.
    if (m.gain_step == 0 && m.music_gain <= 0) return;
    char* d = destination.writable_data();
    for (int i = 0; i < n; i++) {
        int64_t s = sample_at(source.data() + 2 * i);
        int64_t add;
        if (m.gain_step != 0) {
            // The sample takes the gain from before the step. A step beyond the limit is cut to it
            // and ends the fade: from 65536 by -20000 towards 0 the gains are 45536, 25536, 5536
            // and 0.
            int64_t old_gain = m.music_gain;
            m.music_gain += m.gain_step;
            if ((m.gain_step < 0 && m.music_gain < m.gain_limit) ||
                (m.gain_step > 0 && m.music_gain > m.gain_limit)) {
                m.music_gain = m.gain_limit;
                m.gain_step = 0;
            }
            add = s * old_gain / 65536;
        } else if (m.music_gain >= 65536) {
            add = s;
        } else if (m.music_gain > 0) {
            add = s * m.music_gain / 65536;
        } else {
            add = 0;
        }
        put_sample(d + 2 * i, clamp16(sample_at(d + 2 * i) + add));
    }
}

// ---- media_source ----

bool media_source::is_file() const {
    return !name.empty() && name != "space" && name != "dtmf" && name != "inline";
}

void media_source::reset() {
    name.clear();
    data.clear();
    decoded.clear();
    loaded = false;
    length = data_offset = position = 0;
    format = 0;
    key = 0;
    speed = 1;
    rate_factor = 1;
    tone_phase_low = tone_phase_high = 0;
}

void media_source::close() {
    if (is_file()) audio_cache_release(name);
    reset();
}

void media_source::open(const str& file, bool long_lived) {
    close();
    if (file.empty()) {
        post_port_text_to_main(1, str("Media: Trying to open file without filename"));
        return;
    }
    if (file.starts_with("space")) {
        // The number counts tenths of a second, at 1600 bytes of linear audio each: "space5" is
        // 8000 bytes, half a second.
        int tenths = leading_int(file, 5);
        if (tenths > 0) {
            name = str("space");
            length = tenths * 1600;
            format = source_format_pause;
            loaded = true;
            return;
        }
    }
    if (file.starts_with("dtmf:")) {
        // The form is dtmf:key:milliseconds at 16 bytes a millisecond: dtmf:#:200 gives key 10 and
        // 3200 bytes. Without a duration the tone lasts 16000 bytes, one second.
        std::vector<str> parts = str_split(file, ':', -1);
        name = str("dtmf");
        str k = parts.size() > 1 ? parts[1] : str();
        key = k == "#" ? 10 : k == "*" ? 11 : uint32_t(leading_int(k, 0));
        length = parts.size() > 2 ? leading_int(parts[2], 0) * 16 : 16000;
        format = source_format_tone;
        loaded = true;
        return;
    }
    // Nothing is read yet. loaded stays false, and read() tries load() at each call and returns
    // silence until the cache has the complete file.
    name = file;
    audio_cache_acquire(file, long_lived);
}

void media_source::set_inline(int codec, int rate, const str& bytes) {
    int factor = rate / 8000;
    // Bytes of the same codec and rate extend what is there and keep the position, so playing goes
    // on across pieces; anything else starts over.
    if (name == "inline" && format == uint32_t(codec) && rate_factor == factor) {
        data += bytes;
        length += bytes.length();
        return;
    }
    close();
    name = str("inline");
    data = bytes;
    length = bytes.length();
    format = uint32_t(codec);
    rate_factor = factor;
    loaded = true;
}

void media_source::copy_from(const media_source& other, bool long_lived) {
    if (&other == this) return;
    close();
    name = other.name;
    data = other.data;
    loaded = other.loaded;
    length = other.length;
    data_offset = other.data_offset;
    position = other.position;
    speed = other.speed;
    format = other.format;
    rate_factor = other.rate_factor;
    decoded = other.decoded;
    tone_phase_low = other.tone_phase_low;
    tone_phase_high = other.tone_phase_high;
    key = other.key;
    // The decoder state of the other source is its own; the copy starts a
    // fresh one at the same block.
    if (format == uint32_t(wav_tag_gsm)) gsm.fresh();
    // Each source releases its file on its own close(), so the copy needs a reference of its own.
    if (is_file()) audio_cache_acquire(name, long_lived);
}

void media_source::load() {
    str content;
    bool complete = false;
    if (!audio_cache_lookup(name, content, complete) || !complete) return;
    data = content;
    // Set before the chunks are looked at: a file that cannot be walked keeps length 0 and ends at
    // the first read, instead of being looked up again at every tick.
    loaded = true;
    std::vector<wav_chunk> chunks;
    // Bounded by the RIFF size; a chunk that claims more than the file holds
    // plays what is there.
    if (!wav_chunk_walk(data, true, chunks)) return;
    bool fmt = false, audio = false;
    for (const wav_chunk& c : chunks) {
        if (fmt && audio) break;
        if (c.id == "fmt ") {
            fmt = true;
            if (c.size <= 5) continue;
            format = uint32_t(c.bytes.at(0));
            if (format == uint32_t(wav_tag_gsm)) gsm.fresh();
            int channels = c.bytes.at(2);
            int rate = c.bytes.at(4) | (c.bytes.at(5) << 8);
            if (channels != 1)
                post_port_text_to_main(2, format_text("Media: File %s has %d channels (should be 1)",
                                                      {format_arg_str(name), format_arg_int(channels)}));
            if (rate != 8000)
                post_port_text_to_main(2, format_text("Media: File %s has a sampling rate of %d (should be 8000)",
                                                      {format_arg_str(name), format_arg_int(rate)}));
        } else if (c.id == "data") {
            audio = true;
            data_offset = c.offset + 8;
            length = c.bytes.length();
            speed = 1;
        }
    }
}

// With a negative speed a source plays backwards. On passing the beginning it is pinned there with
// speed 0, from which read() returns silence rather than an end.
void media_source::after_move() {
    if (position < 0) {
        position = 0;
        speed = 0;
    }
}

// A block holds 40 ms, that is 640 decoded bytes, so with 160-byte reads one decoding serves four
// calls and the rest waits in decoded.
str media_source::read_gsm(int n) {
    int end = data_offset + length;
    if (end > data.length()) end = data.length();
    while (decoded.length() < n) {
        int at = data_offset + position;
        if (at < data_offset || at + wav_gsm_block > end) return str();
        const unsigned char* block = data.udata() + at;
        position += speed * wav_gsm_block;
        decoded += gsm.decode_block(block);
        after_move();
        if (speed == 0) break;
    }
    // Short only when after_move() stopped backward play at the beginning: that is a hold, so
    // silence and not an end is returned.
    if (decoded.length() < n) return zeros(n);
    str out = decoded.left(n);
    decoded = decoded.substr(n);
    return out;
}

// The phases belong to the caller and carry over, so that successive blocks join without a click.
// A key outside 0 to 11 gives silence and leaves them alone.
str dtmf_tone_10ms(int key, double& phase_low, double& phase_high) {
    str out;
    char* p = out.writable(block_bytes);
    bool valid = key >= 0 && key < 12;
    double step_low = valid ? 2 * M_PI * dtmf_low[key] / 8000.0 : 0;
    double step_high = valid ? 2 * M_PI * dtmf_high[key] / 8000.0 : 0;
    for (int i = 0; i < block_bytes / 2; i++) {
        int v = 0;
        if (valid) {
            v = int(tone_amplitude * (std::sin(phase_low) + std::sin(phase_high)));
            phase_low = std::fmod(phase_low + step_low, 2 * M_PI);
            phase_high = std::fmod(phase_high + step_high, 2 * M_PI);
        }
        put_sample(p + 2 * i, v);
    }
    return out;
}


str media_source::read_tone(int n) {
    if (length < position + n) return str();
    position += n;
    // The phases advance by whole 160-byte blocks, so n should be a multiple of 160: cutting a
    // block short would make the next one start with a jump.
    str out;
    while (out.length() < n) out += dtmf_tone_10ms(int(key), tone_phase_low, tone_phase_high);
    return out.left(n);
}

namespace {

// A file's samples encoded in PCMU or PCMA as far as any port has played
// them: the ring-back and the other prompts that many ports play at once are
// encoded once per codec instead of once per port and packet. An entry is
// known by the audio cache's text it was made from, which it holds, so that
// the text's bytes are never those of another file while the entry lives.
struct encoded_audio {
    str source;
    int offset = 0;
    int codec = 0;
    str encoded;
    uint64_t used = 0;
};

// Files longer than this are encoded per packet as before: a message played
// once would fill the entries for nothing.
constexpr int encoded_audio_most_bytes = 1 << 20;
constexpr size_t encoded_audio_entries = 8;
// Encoded ahead of the first port's place, in samples: a second of audio.
constexpr int encoded_audio_ahead = 8000;

thread_local std::vector<encoded_audio> encoded_files;
thread_local uint64_t encoded_use = 0;

// The entry of the text's samples from offset on, encoded through at least
// samples of them; nullptr where none can be kept.
const str* encoded_samples(const str& source, int offset, int codec, int samples) {
    if (source.length() > encoded_audio_most_bytes) return nullptr;
    encoded_audio* entry = nullptr;
    for (encoded_audio& e : encoded_files)
        if (e.source.data() == source.data() && e.source.length() == source.length() && e.offset == offset &&
            e.codec == codec)
            entry = &e;
    if (!entry) {
        if (encoded_files.size() < encoded_audio_entries) {
            entry = &encoded_files.emplace_back();
        } else {
            entry = &encoded_files[0];
            for (encoded_audio& e : encoded_files)
                if (e.used < entry->used) entry = &e;
        }
        entry->source = source;
        entry->offset = offset;
        entry->codec = codec;
        entry->encoded = str();
    }
    entry->used = ++encoded_use;
    int have = entry->encoded.length();
    if (have < samples) {
        int all = (source.length() - offset) / 2;
        // The first read of 160 bytes needs 80 samples and encodes up to 8080, if the file has
        // them, so the next 100 reads find theirs ready.
        int upto = samples + encoded_audio_ahead < all ? samples + encoded_audio_ahead : all;
        str more = source.substr(offset + 2 * have, 2 * (upto - have));
        entry->encoded += codec == codec_pcma ? alaw_encode(more) : ulaw_encode(more);
    }
    return entry->encoded.length() >= samples ? &entry->encoded : nullptr;
}

}  // namespace

// Returns false with the position untouched whenever the short cut does not apply, so that the
// caller can take the same block through read().
bool media_source::read_encoded(int n, int codec, str& out) {
    if (codec != codec_pcmu && codec != codec_pcma) return false;
    if (speed != 1 || !loaded || name.empty() || n <= 0 || (n & 1) || (position & 1)) return false;
    // The formats that read(n) takes as they are, 16-bit linear at 8 kHz.
    if (format == uint32_t(wav_tag_gsm) || format == uint32_t(wav_ulaw_mono) || format == source_format_pause ||
        format == source_format_tone || rate_factor >= 2)
        return false;
    int at = data_offset + position;
    if (length < position + n || at < 0 || at + n > data.length() || data_offset < 0) return false;
    const str* encoded = encoded_samples(data, data_offset, codec, (position + n) / 2);
    if (!encoded) return false;
    // Byte positions of linear audio halve into encoded ones: position 320 with n 160 takes
    // encoded bytes 160 to 239.
    out = encoded->substr(position / 2, n / 2);
    position += n;
    after_move();
    return true;
}

// Returns n bytes of 16-bit linear audio, silence while held or not loaded, or an empty text at
// the end. The end is tested before the position moves, and a remainder too short for n bytes is
// not played.
str media_source::read(int n) {
    if (speed == 0) return zeros(n);
    if (!loaded) load();
    if (!loaded) return zeros(n);
    int end = data.length();
    str out;
    if (format == uint32_t(wav_tag_gsm)) {
        if (name.empty()) return str();
        return read_gsm(n);
    }
    if (format == uint32_t(wav_ulaw_mono)) {
        int k = n / 2;
        int at = data_offset + position;
        if (name.empty() || n == 0 || length < position + k || at < 0 || at + k > end) return str();
        out = ulaw_decode(data.substr(at, k));
        position += speed * k;
    } else if (format == source_format_pause) {
        if (length < position + n) return str();
        position += n;
        return zeros(n);
    } else if (format == source_format_tone) {
        return read_tone(n);
    } else if (rate_factor < 2) {
        int at = data_offset + position;
        if (name.empty() || n == 0 || length < position + n || at < 0 || at + n > end) return str();
        out = data.substr(at, n);
        // A block itself is played forwards whatever the speed; the speed decides where the next
        // one starts. 2 leaves out every other block, -1 walks back block by block.
        position += speed * n;
    } else {
        // Higher rates are brought to 8000 Hz by averaging f neighbours, rounded: at 16000 Hz f is
        // 2, 320 bytes give 160, and the samples 100 and 103 become 102.
        int f = rate_factor;
        int at = data_offset + position;
        if (name.empty() || n == 0 || length < position + f * n || at < 0 || at + f * n > end) return str();
        int samples = n / 2;
        char* p = out.writable(2 * samples);
        const char* in = data.data() + at;
        for (int i = 0; i < samples; i++) {
            int64_t sum = 0;
            for (int k = 0; k < f; k++) sum += sample_at(in + 2 * (i * f + k));
            put_sample(p + 2 * i, clamp16((sum + f / 2) / f));
        }
        position += f * n * speed;
    }
    after_move();
    return out;
}

// Rounded down to whole blocks, so that the position stays where a block or sample starts: 130 ms
// moves linear audio by 2080 bytes but GSM by 195, which is 120 ms. Less than a block moves
// nothing.
void media_source::skip_ms(int ms) {
    if (name.empty()) return;
    int bytes = format == uint32_t(wav_tag_gsm) ? ms / 40 * 65 : format == uint32_t(wav_ulaw_mono) ? ms / 10 * 80 : ms / 10 * 160;
    if (bytes <= 0) return;
    int64_t p = int64_t(position) + bytes;
    position = int32_t(p < 0 ? 0 : p > length ? length : p);
}

// For GSM this counts blocks already decoded: after the first 10 ms read the position is 65 bytes
// and the answer 40 ms.
int media_source::position_ms() const {
    if (name.empty()) return 0;
    if (format == uint32_t(wav_tag_gsm)) return int(int64_t(position) * 40 / 65);
    if (format == uint32_t(wav_ulaw_mono)) return int(int64_t(position) * 10 / 80);
    return int(int64_t(position) * 10 / 160);
}

// Divided before multiplying, so an incomplete last block does not count: 500 linear bytes are 30
// ms. Before a file is loaded the result is 0.
int media_source::duration_ms() const {
    if (name.empty()) return 0;
    if (format == uint32_t(wav_tag_gsm)) return length / 65 * 40;
    if (format == uint32_t(wav_ulaw_mono)) return length / 80 * 10;
    return length / 160 * 10;
}

void media_source::rewind() {
    if (name.empty()) return;
    position = 0;
    if (format == uint32_t(wav_tag_gsm)) gsm.fresh();
}

// ---- live music streams ----

struct moh_rtp {
    udp_socket socket4;
    udp_socket socket6;
    int16_t ring[moh_ring_size] = {};
    uint16_t writer = 0;
    int32_t port = 0;
    int32_t codec = 0;
    codec_state coder;
    str source;
    usec_time last_packet;
};

namespace {

std::map<int, std::unique_ptr<moh_rtp>> moh_rtp_receivers;
// The resource statistics read the count from the control thread.
std::atomic<int> moh_rtp_total{0};
std::map<uint32_t, int> moh_positions;
named_mutex moh_ring_mutex;

void moh_rtp_open(moh_rtp& r, int port) {
    r.port = port;
    if (net_ipv6_in_use()) r.socket6.open(str("MoH"), port, str('\0', 16));
    if (net_ipv4_in_use()) r.socket4.open(str("MoH"), port, str());
}

}  // namespace

moh_rtp* moh_rtp_find(int port) {
    auto it = moh_rtp_receivers.find(port);
    return it == moh_rtp_receivers.end() ? nullptr : it->second.get();
}

moh_rtp* moh_rtp_get(int port) {
    std::unique_ptr<moh_rtp>& r = moh_rtp_receivers[port];
    if (!r) {
        r = std::make_unique<moh_rtp>();
        moh_rtp_total.store(int(moh_rtp_receivers.size()), std::memory_order_relaxed);
    }
    return r.get();
}

uint16_t moh_rtp_writer(const moh_rtp& r) { return r.writer; }
int moh_rtp_codec(const moh_rtp& r) { return r.codec; }
int moh_rtp_count() { return moh_rtp_total.load(std::memory_order_relaxed); }

// An unknown or missing name means l16b. The receiver is shared, so the latest name given applies
// to the other listeners of the stream too.
void moh_rtp_set_codec(moh_rtp& r, const str& name) {
    r.codec = name == "l16l" ? codec_l16l : name == "pcmu" ? codec_pcmu : name == "pcma" ? codec_pcma : codec_l16b;
}

void moh_rtp_on_rtp(moh_rtp& r, const str& packet, usec_time now) {
    int n = packet.length();
    if (n <= 11) return;
    int first = packet.at(0);
    if (first == 0 || first == 1 || (first & 0xC0) != 0x80) return;
    int header = 12 + 4 * (first & 0x0F);
    if (first & 0x10) {
        // The extension's length word must lie inside the packet.
        if (header + 4 > n) return;
        // The length word counts 32-bit words after the extension's own four bytes, hence the + 1:
        // a length of 1 adds 8 bytes.
        header += 4 * (((packet.at(header + 2) << 8) | packet.at(header + 3)) + 1);
    }
    // A header that runs past the packet's end carries no audio.
    if (header > n) return;
    str ssrc = packet.substr(8, 4);
    if (r.source.empty()) {
        r.source = ssrc;
    } else if (ssrc != r.source) {
        // Another sender takes over only once the current one has been silent for 100 ms; two at a
        // time would be interleaved in the ring.
        if (usec_time::diff_us(now, r.last_packet) < 100000) return;
        r.source = ssrc;
    }
    r.last_packet = now;
    str samples = codec_decode(r.coder, r.codec, packet.substr(header), true);
    int count = samples.length() / 2;
    if (count == 0) return;
    moh_ring_mutex.lock("on_rtp", 1);
    // Samples are stored in order of arrival, without a look at sequence number or timestamp, and
    // overwrite the oldest ones whether or not they were read.
    for (int i = 0; i < count; i++) {
        r.ring[r.writer % moh_ring_size] = sample_at(samples.data() + 2 * i);
        r.writer++;
    }
    moh_ring_mutex.unlock("on_rtp", 2);
}

str moh_rtp_get_samples(moh_rtp& r, uint16_t& reader, int count, bool restart) {
    str out;
    if (count < 1) return out;
    char* p = out.writable(2 * count);
    moh_ring_mutex.lock("get_samples", 1);
    // Starts in mid-ring to leave room for jitter both ways: for 80 samples that is 512 + 40 = 552
    // behind the writer, 69 ms.
    if (restart) reader = uint16_t(r.writer - 512 - count / 2);
    for (int i = 0; i < count; i++) {
        put_sample(p + 2 * i, r.ring[reader % moh_ring_size]);
        reader++;
        // The distance is taken modulo 65536, so a writer at 10 is 16 ahead of a reader at 65530.
        // A reader that catches up is held on the newest sample, which repeats until packets come;
        // one left behind by more than the ring moves up to the oldest sample kept.
        uint16_t behind = uint16_t(r.writer - reader);
        // behind 0 means the reader reached the writer; above 32767 it ran ahead.
        if (behind == 0 || behind > 32767) reader = uint16_t(r.writer - 1);
        else if (behind > moh_ring_size) reader = uint16_t(r.writer - moh_ring_size);
    }
    moh_ring_mutex.unlock("get_samples", 2);
    return out;
}

void moh_rtp_descriptors(std::vector<int>& fds) {
    for (auto& [port, r] : moh_rtp_receivers) {
        if (r->socket4.is_open()) fds.push_back(r->socket4.descriptor());
        if (r->socket6.is_open()) fds.push_back(r->socket6.descriptor());
    }
}

void moh_rtp_receive(int fd, usec_time now) {
    static char buffer[65536];
    for (auto& [port, r] : moh_rtp_receivers) {
        udp_socket* s = r->socket4.descriptor() == fd ? &r->socket4 : r->socket6.descriptor() == fd ? &r->socket6 : nullptr;
        if (!s) continue;
        str data;
        ip_port source;
        if (s->receive_into(data, source, buffer, int(sizeof buffer))) moh_rtp_on_rtp(*r, data, now);
        return;
    }
}

void moh_reset() {
    // Slots keep the stream's port number and look it up at each read, so they get silence
    // afterwards and hold no stale pointer.
    moh_rtp_receivers.clear();
    moh_rtp_total.store(0, std::memory_order_relaxed);
    moh_positions.clear();
}

void moh_forget_position(uint32_t key) { moh_positions.erase(key); }

bool moh_position_kept(uint32_t key) { return moh_positions.count(key) != 0; }

// ---- music on hold slot ----

void moh_source::open(uint32_t slot_key, const str& text, const str& start_mode) {
    key = slot_key;
    name = text;
    mode = start_mode;
    file_source.close();
    if (text.field(0, ':') == "rtp" && text.contains(':')) {
        kind = 2;
        stream_port = leading_int(text.field(1, ':'), 0);
        if (stream_port < 1) return;
        moh_rtp* r = moh_rtp_get(stream_port);
        if (!r->socket4.is_open() && !r->socket6.is_open()) {
            moh_rtp_open(*r, stream_port);
            // Set only when this call opens the sockets. In a stream that already runs, an empty
            // mode makes the first read place the reader.
            reader = r->writer;
        }
        moh_rtp_set_codec(*r, text.field(2, ':'));
        return;
    }
    kind = 0;
    file_source.open(text, true);
}

void moh_source::copy_from(const moh_source& other, uint32_t slot_key) {
    if (&other == this) return;
    kind = other.kind;
    name = other.name;
    reader = other.reader;
    mode = other.mode;
    stream_port = other.stream_port;
    key = slot_key;
    file_source.copy_from(other.file_source, true);
}

void moh_source::close() {
    name.clear();
    file_source.close();
}

str moh_source::read(int n) {
    if (kind == 2) {
        moh_rtp* r = stream_port >= 1 ? moh_rtp_find(stream_port) : nullptr;
        if (!r) return zeros(n);
        str out = moh_rtp_get_samples(*r, reader, n / 2, mode.empty());
        mode = str("false");
        return out;
    }
    // mode says how the first block is chosen: empty joins the clock shared by the ports, "begin"
    // starts at the top, "last" resumes the place stored under the key. These wait unchanged while
    // the file is not loaded and then become "false", which means playing on.
    if (mode != "false") {
        // The first read of the file loads it when it has arrived.
        if (!file_source.is_loaded()) {
            str probe = file_source.read(0);
            (void)probe;
        }
        if (mode.empty()) {
            if (file_source.is_loaded()) {
                int d = file_source.duration_ms() / 10;
                if (d <= 0) return zeros(n);
                if (process_start.is_zero()) process_start = sources_clock();
                int64_t units = usec_time::diff_us(sources_clock(), process_start) / 10000;
                // Ports that join at different times hear the same place: 25 s after the clock
                // started, a 10 s file gives 2500 % 1000 = 500 units, so 5 s are skipped.
                file_source.skip_ms(int(units % d) * 10);
                mode = str("false");
            }
        } else if (mode == "begin") {
            if (file_source.is_loaded()) {
                file_source.rewind();
                mode = str("false");
            }
        } else if (mode == "last") {
            if (file_source.is_loaded()) {
                auto it = moh_positions.find(key);
                if (it != moh_positions.end()) file_source.skip_ms(it->second);
                mode = str("false");
            }
        } else {
            mode = str("false");
        }
    }
    // A short block is the end of the file: it starts over within the same call, so the loop has
    // no gap. If even the first block is short, the result is silence.
    str block = file_source.read(n);
    if (block.length() == n) {
        if (file_source.is_loaded()) moh_positions[key] = file_source.position_ms();
        return block;
    }
    file_source.rewind();
    moh_positions[key] = 0;
    block = file_source.read(n);
    return block.length() == n ? block : zeros(n);
}

// ---- playout ----

namespace {

int single_input_slot(const rtp_port& port) {
    bool a = port.inputs[0].source >= 0, b = port.inputs[1].source >= 0;
    return a == b ? -1 : a ? 0 : 1;
}

bool slot_has_entry(const media_input_slot& s) { return s.read_pos != s.write_pos; }

void consume(media_input_slot& s) { s.read_pos = s.read_pos >= media_input_frames - 1 ? 0 : s.read_pos + 1; }


// Opens the next name of the play list; a full block is added to the signal.
void open_next_and_add(rtp_port::prompt_playout& p, str& signal) {
    // The caller makes sure that the list is not empty. A file still loading yields a block of
    // silence here; one shorter than a block adds nothing and is closed at the next tick.
    str next = p.play_list.front();
    p.play_list.erase(p.play_list.begin());
    p.prompt.open(next, p.prompt_cache);
    str block = p.prompt.read(block_bytes);
    if (block.length() == block_bytes) add_signal(signal, block);
}

std::vector<str> split_blanks(const str& text) {
    std::vector<str> out;
    for (const str& w : str_split(text, ' ', -1))
        if (!w.empty()) out.push_back(w);
    return out;
}

void play_prompt(rtp_port& port, str& signal) {
    static int play_id = -1, loop_id = -1, read_id = -1;
    profile_scope scope(profile_id(play_id, "play"));
    if (!port.playback_started) {
        // Before the answer (state below 200) the prompt is free to start; after it, more than 50
        // packets must have come in. The call that sets the flag adds nothing yet, so playing
        // begins with the next.
        if (port.call_state < 200 || port.packets_received > 50) port.playback_started = true;
        return;
    }
    rtp_port::prompt_playout& p = port.playout();
    str block = p.prompt.read(block_bytes);
    if (block.length() == block_bytes) {
        add_signal(signal, block);
        return;
    }
    // Fewer bytes than a block mean the prompt is over. The next name is opened in the same tick,
    // so no silence falls between two files.
    p.prompt.close();
    if (!p.play_list.empty()) {
        profile_scope read_scope(profile_id(read_id, "read file"));
        open_next_and_add(p, signal);
        return;
    }
    if (port.report_prompt_end) port.post_field_to_main(media_event::playback_ended, int(media_field::file_name), p.play_text);
    if (port.prompt_loop) {
        profile_scope loop_scope(profile_id(loop_id, "play loop"));
        p.play_list = split_blanks(p.play_text);
        if (!p.play_list.empty()) open_next_and_add(p, signal);
    } else {
        p.play_text.clear();
        p.play_list.clear();
    }
}

void record_and_listen(rtp_port& port, const str& signal) {
    static int rec_id = -1;
    profile_scope scope(profile_id(rec_id, "rec"));
    // Listeners and plain recorders get sent and received audio mixed, stereo recorders get them
    // side by side, sent on the left. Each form is made only when someone takes it.
    bool mono = !port.listeners.empty(), stereo = false;
    const rtp_port::recording_state& recording = port.recording_view();
    for (auto& [key, t] : recording.recorders) {
        if (t.format_code == wav_linear_stereo) stereo = true;
        else mono = true;
    }
    // Taken whether or not recording is paused, so that no old audio is waiting when it resumes.
    str received = get_recording(port);
    str mono_block, stereo_block;
    if (mono) {
        mono_block = zeros(block_bytes);
        set_signal(mono_block, signal);
        if (!received.empty()) add_signal(mono_block, received);
    }
    if (stereo) {
        str sent = zeros(block_bytes);
        set_signal(sent, signal);
        stereo_block = stereo_signal(sent, received);
    }
    if (port.recording_store && !port.recording_store->paused)
        for (auto& [key, t] : port.recording_store->recorders)
            if (!t.name.empty() && t.writer.is_open())
                t.writer.feed(t.format_code == wav_linear_stereo ? stereo_block : mono_block);
    if (!port.listeners.empty()) send_to_listeners(port, mono_block);
}

// The one input slot whose frames are the port's whole audio: nothing else
// is mixed in and no decoded rest is pending; -1 otherwise.
int unmixed_slot(const rtp_port& port) {
    bool others = port.prompt_playing() || port.music_playing() || port.has_recorders() || !port.listeners.empty() ||
                  !port.play_codec.decoded_pending.empty();
    return others ? -1 : single_input_slot(port);
}

}  // namespace

str take_whole_packet(rtp_port& port, int codec, int packet_ms) {
    if (codec != codec_opus) return str();
    int single = unmixed_slot(port);
    if (single < 0) return str();
    media_input_slot& s = port.inputs[single];
    if (!slot_has_entry(s) || s.frame_codec(s.read_pos) != codec) return str();
    str payload = s.frame(s.read_pos);
    // 8000 samples a second are 8 a millisecond, so 20 ms must be 160. Up to here nothing was
    // consumed, and an empty result leaves the frame to get_10ms.
    if (opus_coder::packet_samples(payload) != packet_ms * 8) return str();
    consume(s);
    return payload;
}

str get_10ms(rtp_port& port, int codec) {
    static int id = -1, buffer_id = -1, moh_id = -1;
    profile_scope scope(profile_id(id, nullptr));
    // A fax on the audio: the modem's tones and silence replace every source.
    if (fax_modem* modem = port.audio_fax(); modem && modem->active())
        return codec_encode(port.play_codec, codec, modem->get_audio(block_bytes / 2));
    // A lone input skips the mixer. If its slot is empty, encoded silence keeps the stream going
    // and the tick counts as an underrun, unless cn_blocks_pass_through is set.
    int single = unmixed_slot(port);
    if (single >= 0) {
        media_input_slot& s = port.inputs[single];
        if (!slot_has_entry(s)) {
            if (!port.cn_blocks_pass_through) port.underrun_ticks++;
            return codec_encode(port.play_codec, codec, zeros(block_bytes));
        }
        int entry_codec = s.frame_codec(s.read_pos);
        // An Opus payload is a whole packet of the peer, not 10 ms: handed on
        // piece by piece, two of them (or one and the encoder's own frame)
        // would be joined into one payload that no decoder reads. Unless the
        // packet passes whole (take_whole_packet), it is decoded and encoded.
        if (entry_codec == codec && codec != codec_opus) {
            str payload = s.frame(s.read_pos);
            consume(s);
            if (payload.empty()) return codec_encode(port.play_codec, codec, codec_conceal_10ms(port.play_codec, entry_codec));
            return payload;
        }
    }
    // A prompt alone (the ring-back, most often): its block as the file's
    // audio encoded once, where mixed onto silence and encoded here it would
    // come out the same.
    if (port.prompt_playing() && port.playback_started && port.play_codec.decoded_pending.empty() &&
        !port.music_playing() && !port.has_recorders() && port.listeners.empty() &&
        !slot_has_entry(port.inputs[0]) && !slot_has_entry(port.inputs[1])) {
        str encoded;
        if (port.playout().prompt.read_encoded(block_bytes, codec, encoded)) {
            // This block bypasses codec_encode(), so what gsm_pending holds from earlier blocks is
            // dropped rather than joined to later audio.
            port.play_codec.gsm_pending.clear();
            return encoded;
        }
    }
    str signal;
    // The rest of a longer frame goes first; new frames are taken from the slots only when it is
    // used up.
    if (!port.play_codec.decoded_pending.empty()) {
        signal = port.play_codec.next_10ms();
        if (signal.length() < block_bytes) signal += zeros(block_bytes - signal.length());
    } else {
        profile_scope buffer_scope(profile_id(buffer_id, "buffer"));
        signal = zeros(block_bytes);
        for (media_input_slot& s : port.inputs) {
            if (!slot_has_entry(s)) continue;
            int entry_codec = s.frame_codec(s.read_pos);
            str payload = s.frame(s.read_pos);
            consume(s);
            // Longer frames leave the rest in the coder for the next ticks.
            str block = payload.empty() ? codec_conceal_10ms(port.play_codec, entry_codec)
                                        : codec_decode(port.play_codec, entry_codec, payload, false);
            add_signal(signal, block);
        }
    }
    // The order matters: recorders and listeners come after prompt and music so that they get the
    // full mix.
    if (port.prompt_playing()) play_prompt(port, signal);
    if (port.music_playing()) {
        profile_scope moh_scope(profile_id(moh_id, "moh"));
        str block = port.music_state->moh.read(block_bytes);
        if (block.length() == block_bytes) mix_moh(port, signal, block);
    }
    if (port.has_recorders() || !port.listeners.empty()) record_and_listen(port, signal);
    return codec_encode(port.play_codec, codec, signal);
}

// ---- input slots and the recording queue ----

namespace {

media_input_slot* slot_of(rtp_port& port, int source, int kind) {
    int i = port.find_input_slot(source, kind);
    return i < 0 ? nullptr : &port.inputs[i];
}

int previous(int pos) { return pos == 0 ? media_input_frames - 1 : pos - 1; }
int next(int pos) { return pos >= media_input_frames - 1 ? 0 : pos + 1; }

int add_audio_counter = -1;

}  // namespace

void add_audio(rtp_port& port, int source, int kind, int codec, uint32_t timestamp, const str& frame) {
    if (add_audio_counter < 0) profile_counter_register(add_audio_counter, str("add_audio"));
    profile_scope scope(add_audio_counter);
    media_input_slot* s = slot_of(port, source, kind);
    if (!s) return;
    // Reported once per overflow: the report is armed again by the next frame that finds room. The
    // new frame is dropped, the queued ones stay.
    if (s->fill_level() > 48) {
        if (port.overflow_report_armed) {
            port.log_enabled(0);
            port.log(str("Media buffer overflow"));
            port.overflow_report_armed = false;
        }
        return;
    }
    port.overflow_report_armed = true;
    int n = s->fill_level();
    // A queued timestamp is replaced where it lies, before anything moves:
    // replacing after the shift would lose the newest frame.
    for (int i = 0, at = s->read_pos; i < n; i++, at = next(at))
        if (uint32_t(s->frame_timestamp(at)) == timestamp) {
            // A late packet also takes the place of the empty frame that add_missing() queued
            // under its timestamp.
            s->frame(at) = frame;
            s->frame_codec(at) = codec;
            return;
        }
    // Walks back from the newest frame, moving later ones up by one: with 80, 160, 320 queued, 240
    // moves 320 and takes its place. With n at 0 the new frame is the oldest.
    int p = s->write_pos;
    for (;;) {
        int q = previous(p);
        // The signed difference keeps the order across the wrap of timestamps: 0xFFFFFFB0 counts
        // as 80 before 0.
        if (n == 0 || int32_t(uint32_t(s->frame_timestamp(q)) - timestamp) < 0) {
            s->frame(p) = frame;
            s->frame_codec(p) = codec;
            s->frame_timestamp(p) = int(timestamp);
            s->write_pos = next(s->write_pos);
            s->frames_added++;
            return;
        }
        s->frame(p) = s->frame(q);
        s->frame_codec(p) = s->frame_codec(q);
        s->frame_timestamp(p) = s->frame_timestamp(q);
        p = q;
        n--;
    }
}

void add_audio(rtp_port& port, int source, int kind, int codec, const str& frame) {
    if (add_audio_counter < 0) profile_counter_register(add_audio_counter, str("add_audio"));
    profile_scope scope(add_audio_counter);
    media_input_slot* s = slot_of(port, source, kind);
    if (!s || s->fill_level() > 48) return;
    int w = s->write_pos;
    s->frame(w) = frame;
    s->frame_codec(w) = codec;
    // 10 ms at 8000 Hz after the frame queued last, whose timestamp stays in its place even after
    // it has been consumed.
    s->frame_timestamp(w) = int(uint32_t(s->frame_timestamp(previous(w))) + 80u);
    s->write_pos = next(w);
    s->frames_added++;
}

void add_missing(rtp_port& port, int source, uint32_t timestamp, int step) {
    media_input_slot* s = slot_of(port, source, 0);
    if (!s || s->frames_added == 0 || step <= 0) return;
    // Gaps of two to four steps are filled; a larger jump is a new stream
    // position, not lost packets.
    for (int i = 0; i < 10; i++) {
        int last = previous(s->write_pos);
        int32_t gap = int32_t(timestamp - uint32_t(s->frame_timestamp(last)));
        // With step 80, last frame 800 and a packet at 1040, the gap of 240 queues 880 and 960;
        // then it is 80 and the loop ends, leaving 1040 to the packet.
        if (gap <= step || gap > 4 * step) break;
        if (s->fill_level() > 48) s->read_pos = next(s->read_pos);
        int w = s->write_pos;
        s->frame(w) = str();
        s->frame_codec(w) = s->frame_codec(last);
        s->frame_timestamp(w) = int(uint32_t(s->frame_timestamp(last)) + uint32_t(step));
        s->write_pos = next(w);
        port.inserted_silence_ms += 10;
        s->frames_added++;
    }
    if (port.inserted_silence_ms > 500 && port.log_enabled(8)) {
        port.log(format_text("Inserted %d ms of silence", {format_arg_int(port.inserted_silence_ms)}));
        port.inserted_silence_ms = 0;
    }
}

void add_recording(rtp_port& port, const str& piece) {
    rtp_port::recording_state& r = port.recording();
    // A full queue drops the new piece. The queue itself is made with the first piece, and write
    // moves only after that, so get_recording() finds it wherever read and write differ.
    if (port.queue_fill_level() > 48 || r.write < 0 || r.write >= media_input_frames) return;
    if (!r.queue) r.queue = std::make_unique<str[]>(media_input_frames);
    r.queue[r.write] = piece;
    r.write = next(r.write);
}

str get_recording(rtp_port& port) {
    // Nothing was ever queued while the port has no recording state.
    if (!port.recording_store) return str();
    rtp_port::recording_state& r = *port.recording_store;
    if (r.read == r.write) return str();
    str piece = r.queue[r.read];
    r.queue[r.read].clear();
    r.read = next(r.read);
    return piece;
}

int energy(const str& signal) {
    int n = signal.length() / 2;
    if (n == 0) return 0;
    // Squares reach 1073741824, so the sum needs 64 bits while their mean still fits an int. The
    // mean is rounded: samples 3 and 4 give (25 + 1) / 2 = 13.
    int64_t sum = 0;
    for (int i = 0; i < n; i++) {
        int64_t s = sample_at(signal.data() + 2 * i);
        sum += s * s;
    }
    return int((sum + n / 2) / n);
}
