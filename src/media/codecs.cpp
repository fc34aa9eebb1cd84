/*
 * Turns 10 ms blocks of 16-bit linear audio into codec payloads and back. codec_encode and
 * codec_decode pick a branch by codec id; G.711 and the byte-swapping formats are pure
 * conversions, while GSM, G.726, G.722, G.729 and Opus go through coder memory hanging off the
 * stream's codec_state. That memory is allocated at the first use of a codec, so an allocation
 * failure shows up as an empty result rather than an error. GSM and Opus frames last longer than a
 * block: input waits in a pending string until 20 ms are there, and decoded output waits in
 * decoded_pending until it is fetched. Since successive calls continue the same coder history, a
 * stream's blocks must arrive in order.
 */
#include "media/codecs.h"
#include "core/profile.h"
#include "media/codec_registry.h"
#include "media/g722.h"
#include "media/g726.h"
#include "media/g729a.h"
#include <array>
#include <cstdlib>
#include <cstring>
#include <gsm.h>
#include <new>
#include <opus/opus.h>

namespace {

// Mu-law bytes travel inverted, so the code is complemented first. The bias 0x84 is added before
// the shift and taken off after it, which makes the segments join up: 0xFF gives 0, and 0x80 gives
// (252 << 7) - 132 = 32124.
constexpr int ulaw_expand(unsigned char code) {
    int u = ~code & 0xFF;
    int exponent = (u >> 4) & 7;
    int t = (((u & 15) << 3) + 0x84) << exponent;
    t -= 0x84;
    return (u & 0x80) ? -t : t;
}

// XOR with 0x55 undoes the alternate bit inversion of A-law. Here a set top bit means positive,
// the reverse of the complemented mu-law byte. There is no zero output: 0xD5 gives 8 and 0x55
// gives -8; the largest, 0xAA, gives 504 << 6 = 32256.
constexpr int alaw_expand(unsigned char code) {
    int a = code ^ 0x55;
    int t = (a & 15) << 4;
    int seg = (a & 0x70) >> 4;
    // The added 8 puts the result in the middle of its 16-wide step. The other segments get the
    // same half step inside 0x108, together with the leading bit that segment 0 lacks.
    if (seg == 0) t += 8;
    else t = (t + 0x108) << (seg - 1);
    return (a & 0x80) ? t : -t;
}

// The compressors of the ITU-T G.191 reference: negative values go through
// their one's complement, which gives other codes at the negative step
// boundaries than compressors that negate the value.
constexpr unsigned char ulaw_compress(int r) {
    int m = r >= 0 ? r : -r - 1;
    int a = m + 33;
    // The bias can lift the magnitude to 8224. Without the cut, seg would reach 9 and the shift
    // below would get a negative operand.
    if (a > 8191) a = 8191;
    int seg = 1;
    // Counts how far the magnitude reaches above six bits, giving seg 1 to 8. For 8191, high
    // starts at 127 and is halved seven times, so seg is 8 and the segment bits become 0.
    for (int high = a >> 6; high; high >>= 1) seg++;
    int code = ((8 - seg) << 4) | (15 - ((a >> seg) & 15));
    if (r >= 0) code += 0x80;
    return static_cast<unsigned char>(code);
}

// Takes a 12-bit value, -2048 to 2047. Magnitudes up to 15 are their own code; larger ones are
// halved until they fit 16 to 31, and the count becomes the segment. Magnitude 100 goes to 50,
// then 25, with e = 3, which gives 25 - 16 + 48 = 57.
constexpr unsigned char alaw_compress(int r) {
    int m = r >= 0 ? r : -r - 1;
    if (m > 15) {
        int e = 1;
        while (m > 31) {
            m >>= 1;
            e++;
        }
        m = m - 16 + (e << 4);
    }
    if (r >= 0) m += 0x80;
    return static_cast<unsigned char>(m ^ 0x55);
}

// Expansion is indexed by the code byte itself. Compression is indexed by the sample already
// reduced to 14 bits (mu-law) or 12 bits (A-law), shifted up so that the most negative value lands
// at index 0.
struct g711_tables {
    std::array<short, 256> ulaw_linear{};
    std::array<short, 256> alaw_linear{};
    std::array<unsigned char, 16384> ulaw_code{};   // by rounded sample + 8192
    std::array<unsigned char, 4096> alaw_code{};    // by rounded sample + 2048
};

constexpr g711_tables make_tables() {
    g711_tables t;
    for (int c = 0; c < 256; c++) {
        t.ulaw_linear[size_t(c)] = short(ulaw_expand(static_cast<unsigned char>(c)));
        t.alaw_linear[size_t(c)] = short(alaw_expand(static_cast<unsigned char>(c)));
    }
    for (int r = -8192; r < 8192; r++) t.ulaw_code[size_t(r + 8192)] = ulaw_compress(r);
    for (int r = -2048; r < 2048; r++) t.alaw_code[size_t(r + 2048)] = alaw_compress(r);
    return t;
}

// Being constexpr, the tables are worked out at compile time and stay read-only, so lookups need
// no initialisation order and no locking.
constexpr g711_tables tables = make_tables();

constexpr int samples_per_10ms = 80;
constexpr int bytes_per_10ms = 2 * samples_per_10ms;
constexpr int gsm_frame_bytes = 33;
// Two GSM frames packed without padding: 33 bytes for the first and 32 for the second.
constexpr int gsm_pair_bytes = 65;
// 160 samples of two bytes, the input of one GSM or Opus frame.
constexpr int frame_20ms_bytes = 320;
constexpr int opus_max_packet = 512;
constexpr int opus_max_decode = 960;   // 120 ms at 8000 Hz

// The index counts samples, not bytes, and is not checked against the length. memcpy is used
// because the string's bytes need not be aligned for a short.
short sample_at(const str& s, int i) {
    short v;
    std::memcpy(&v, s.data() + 2 * i, 2);
    return v;
}

// One profiling counter per branch, registered on first use.
enum profile_branch : int {
    branch_internal, branch_l16, branch_l16l, branch_l16b, branch_gsm, branch_g729, branch_opus,
    branch_alaw, branch_g726, branch_g722, branch_cn, branch_ulaw, branch_count,
};
// Indexed by profile_branch, so the order must follow the enum. The three L16 variants have
// separate counters under one name.
const char* const branch_names[branch_count] = {"internal", "l16",  "l16",  "l16",  "gsm", "g729",
                                                "opus",     "alaw", "g726", "g722", "cn",  "ulaw"};
int decode_counters[branch_count];
int encode_counters[branch_count];
bool decode_registered[branch_count];
bool encode_registered[branch_count];

// Encoding and decoding keep separate ids and flags, so a branch used in one direction does not
// register a counter for the other.
int branch_counter(bool encode, int branch) {
    bool* done = encode ? encode_registered : decode_registered;
    int* ids = encode ? encode_counters : decode_counters;
    if (!done[branch]) {
        const char* name = branch_names[branch];
        // The decoder's name of the G.729 branch carries the annex letter.
        if (!encode && branch == branch_g729) name = "g729a";
        profile_counter_register(ids[branch], str(encode ? "encode" : "decode"), str(name));
        done[branch] = true;
    }
    return ids[branch];
}

// Writes the bytes by shifting, so the result does not depend on the host's byte order: 0x1234
// becomes 12 34 when big_endian is set and 34 12 otherwise. An odd trailing byte is dropped.
str linear_to_bytes(const str& samples, bool big_endian) {
    int n = samples.length() / 2;
    str out;
    char* w = out.writable(2 * n);
    for (int i = 0; i < n; i++) {
        // Unsigned, so that the shift brings down no copies of the sign bit.
        auto v = static_cast<unsigned short>(sample_at(samples, i));
        w[2 * i] = char(big_endian ? v >> 8 : v & 0xFF);
        w[2 * i + 1] = char(big_endian ? v & 0xFF : v >> 8);
    }
    return out;
}

// The inverse of linear_to_bytes, with the same treatment of an odd trailing byte.
str bytes_to_linear(const str& payload, bool big_endian) {
    int n = payload.length() / 2;
    str out;
    char* w = out.writable(2 * n);
    const unsigned char* p = payload.udata();
    for (int i = 0; i < n; i++) {
        int hi = big_endian ? p[2 * i] : p[2 * i + 1];
        int lo = big_endian ? p[2 * i + 1] : p[2 * i];
        auto v = static_cast<short>(static_cast<unsigned short>((hi << 8) | lo));
        std::memcpy(w + 2 * i, &v, 2);
    }
    return out;
}

// Collects input until at least one 20 ms frame is there. With 160-byte blocks the first call
// returns nothing and the second returns 33 bytes; a call may also code several frames at once.
str gsm_encode_pending(codec_state& state, const str& samples) {
    state.gsm_pending += samples;
    int frames = state.gsm_pending.length() / frame_20ms_bytes;
    if (frames == 0) return str();
    str out;
    unsigned char* w = reinterpret_cast<unsigned char*>(out.writable(frames * gsm_frame_bytes));
    if (!state.gsm_encoder) state.gsm_encoder = gsm_create();
    gsm_signal block[160];
    for (int f = 0; f < frames; f++) {
        std::memcpy(block, state.gsm_pending.data() + f * frame_20ms_bytes, frame_20ms_bytes);
        gsm_encode(state.gsm_encoder, block, w + f * gsm_frame_bytes);
    }
    // The rest that fills no frame stays for the next call: of 800 pending bytes two frames are
    // coded and 160 bytes remain.
    state.gsm_pending = state.gsm_pending.substr(frames * frame_20ms_bytes);
    return out;
}

// Plain 33-byte frames, or 65-byte WAV49 pairs when the length is no multiple
// of 33. One decoding state serves both layouts: the WAV49 option is switched
// per payload, and a pair always starts at frame index 0.
str gsm_decode_payload(codec_state& state, const str& payload) {
    int length = payload.length();
    bool plain = length % gsm_frame_bytes == 0;
    int one = 1, zero = 0;
    if (!state.gsm_decoder) state.gsm_decoder = gsm_create();
    // Set for every payload, because the decoder may still carry the option chosen for the
    // previous one.
    gsm_option(state.gsm_decoder, GSM_OPT_WAV49, plain ? &zero : &one);
    str out;
    gsm_signal block[160];
    const unsigned char* p = payload.udata();
    if (plain) {
        for (int at = 0; at + gsm_frame_bytes <= length; at += gsm_frame_bytes) {
            gsm_decode(state.gsm_decoder, const_cast<gsm_byte*>(p + at), block);
            out.append(reinterpret_cast<const char*>(block), sizeof block);
        }
        return out;
    }
    // An incomplete pair at the end is ignored: a 100-byte payload yields one pair, 320 samples,
    // and its last 35 bytes are not read.
    for (int at = 0; at + gsm_pair_bytes <= length; at += gsm_pair_bytes) {
        gsm_option(state.gsm_decoder, GSM_OPT_FRAME_INDEX, &zero);
        gsm_decode(state.gsm_decoder, const_cast<gsm_byte*>(p + at), block);
        out.append(reinterpret_cast<const char*>(block), sizeof block);
        gsm_decode(state.gsm_decoder, const_cast<gsm_byte*>(p + at + gsm_frame_bytes), block);
        out.append(reinterpret_cast<const char*>(block), sizeof block);
    }
    return out;
}

}  // namespace

// Owns the coder states that codec_state reaches through its single blocks pointer. It stands
// outside the unnamed namespace because codecs.h declares it. Each member stays null until its
// codec is used, which the deletes below accept.
struct coder_blocks {
    g726_state* g726_encoder = nullptr;
    g726_state* g726_decoder = nullptr;
    // One object serves both g722_encode and g722_decode, whereas G.726 has a separate state for
    // each direction.
    g722_state* g722 = nullptr;
    g729a_state* g729a = nullptr;   // the encoding block, then the decoding one

    ~coder_blocks() {
        delete g726_encoder;
        delete g726_decoder;
        delete g722;
        // The array form must match the new g729a_state[2] in g729a_block.
        delete[] g729a;
    }
};

namespace {

// A state is made on first use and starts as the standard's reset leaves
// it; nullptr when the memory is not there.
template <class T>
T* made_block(codec_state& state, T* coder_blocks::*member) {
    if (!state.blocks && !(state.blocks = new (std::nothrow) coder_blocks)) return nullptr;
    // A reference into the holder, so the assignment below stores the new state there; init
    // therefore runs just once per state.
    T*& block = state.blocks->*member;
    if (!block && (block = new (std::nothrow) T)) block->init();
    return block;
}

// Two 4-bit codes per byte, the first sample's in the upper half (the order
// baresip's and spandsp's G726-32 peers send, the reverse of RFC 3551's). An
// odd last sample is not coded.
str g726_encode_payload(codec_state& state, const str& samples) {
    // Four input bytes are two samples and make one output byte, so 160 bytes become 40. With
    // nothing to code, no state is allocated.
    int n = samples.length() / 4;
    g726_state* coder = n ? made_block(state, &coder_blocks::g726_encoder) : nullptr;
    if (!coder) return str();
    str out;
    char* w = out.writable(n);
    for (int i = 0; i < n; i++) {
        // Two separate statements fix the order: the coder adapts with each sample, so the earlier
        // one must be coded first.
        int first = g726_encode(*coder, sample_at(samples, 2 * i));
        int second = g726_encode(*coder, sample_at(samples, 2 * i + 1));
        w[i] = char((first << 4) | second);
    }
    return out;
}

// Each byte gives two samples, upper half first to match g726_encode_payload, so 40 bytes become
// 160.
str g726_decode_payload(codec_state& state, const str& payload) {
    int n = payload.length();
    g726_state* coder = n ? made_block(state, &coder_blocks::g726_decoder) : nullptr;
    if (!coder) return str();
    str out;
    char* w = out.writable(4 * n);
    const unsigned char* p = payload.udata();
    for (int i = 0; i < n; i++) {
        auto first = static_cast<short>(g726_decode(*coder, p[i] >> 4));
        auto second = static_cast<short>(g726_decode(*coder, p[i] & 15));
        std::memcpy(w + 4 * i, &first, 2);
        std::memcpy(w + 4 * i + 2, &second, 2);
    }
    return out;
}

// One byte comes out per 8000 Hz sample: a 10 ms block of 80 samples gives 80 bytes. The decoder
// below turns each byte back into one sample.
str g722_encode_payload(codec_state& state, const str& samples) {
    int n = samples.length() / 2;
    g722_state* coder = n ? made_block(state, &coder_blocks::g722) : nullptr;
    if (!coder) return str();
    str out;
    g722_encode(*coder, n, samples.data(), reinterpret_cast<unsigned char*>(out.writable(n)));
    return out;
}

str g722_decode_payload(codec_state& state, const str& payload) {
    int n = payload.length();
    g722_state* coder = n ? made_block(state, &coder_blocks::g722) : nullptr;
    if (!coder) return str();
    str out;
    g722_decode(*coder, n, payload.udata(), out.writable(2 * n));
    return out;
}

}  // namespace

int ulaw_to_linear(unsigned char code) { return tables.ulaw_linear[code]; }
int alaw_to_linear(unsigned char code) { return tables.alaw_linear[code]; }

// Rounds to 14 bits and clamps, so a mixed sum beyond the 16-bit range saturates. The upper clamp
// is needed even for a plain short: 32767 + 2, shifted right by 2, is 8192, one past the table.
unsigned char linear_to_ulaw(int sample) {
    int r = (sample + 2) >> 2;
    if (r > 8191) r = 8191;
    if (r < -8192) r = -8192;
    return tables.ulaw_code[size_t(r + 8192)];
}

// The same with 12 bits: 32767 + 8, shifted right by 4, is 2048 and is held at 2047.
unsigned char linear_to_alaw(int sample) {
    int r = (sample + 8) >> 4;
    if (r > 2047) r = 2047;
    if (r < -2048) r = -2048;
    return tables.alaw_code[size_t(r + 2048)];
}

str ulaw_decode(const str& bytes) {
    int n = bytes.length();
    str out;
    // A short text's bytes need not be aligned for a short.
    char* w = out.writable(2 * n);
    const unsigned char* p = bytes.udata();
    for (int i = 0; i < n; i++) memcpy(w + 2 * i, &tables.ulaw_linear[p[i]], 2);
    return out;
}

str alaw_decode(const str& bytes) {
    int n = bytes.length();
    str out;
    // A short text's bytes need not be aligned for a short.
    char* w = out.writable(2 * n);
    const unsigned char* p = bytes.udata();
    for (int i = 0; i < n; i++) memcpy(w + 2 * i, &tables.alaw_linear[p[i]], 2);
    return out;
}

str ulaw_encode(const str& samples) {
    int n = samples.length() / 2;
    str out;
    char* w = out.writable(n);
    const char* p = samples.data();
    for (int i = 0; i < n; i++) {
        short v;
        std::memcpy(&v, p + 2 * i, 2);
        w[i] = char(linear_to_ulaw(v));
    }
    return out;
}

str alaw_encode(const str& samples) {
    int n = samples.length() / 2;
    str out;
    char* w = out.writable(n);
    const char* p = samples.data();
    for (int i = 0; i < n; i++) {
        short v;
        std::memcpy(&v, p + 2 * i, 2);
        w[i] = char(linear_to_alaw(v));
    }
    return out;
}

namespace {

constexpr int g729_frame_bytes = 10;

// Direction 0 encodes, 1 decodes; the two blocks are made together. nullptr
// when the memory is not there.
g729a_state* g729a_block(codec_state& state, int direction) {
    if (!state.blocks && !(state.blocks = new (std::nothrow) coder_blocks)) return nullptr;
    g729a_state*& pair = state.blocks->g729a;
    if (!pair) {
        // Both blocks are initialised before either is handed out, so a non-null pair is ready in
        // both directions.
        if (!(pair = new (std::nothrow) g729a_state[2])) return nullptr;
        pair[0].init();
        pair[1].init();
    }
    return &pair[direction];
}

// Codes whole 10 ms frames, 160 bytes into 10. Unlike GSM and Opus there is no pending string, so
// a remainder shorter than a frame is dropped.
str g729_encode(codec_state& state, const str& samples) {
    int frames = samples.length() / bytes_per_10ms;
    str out;
    if (frames == 0) return out;
    g729a_state* block = g729a_block(state, 0);
    if (!block) return out;
    auto* w = reinterpret_cast<unsigned char*>(out.writable(frames * g729_frame_bytes));
    for (int f = 0; f < frames; f++) {
        // The G.729 routines take no state argument and find their stream through this pointer. It
        // must be set before they run, or they would work on the block of whichever stream was
        // coded last.
        g729a_current_state = block;
        std::memcpy(block->new_speech, samples.data() + f * bytes_per_10ms, bytes_per_10ms);
        g729a_preprocess(block->new_speech, samples_per_10ms);
        g729a_encode_frame(block->encoder_parameters);
        g729a_pack_frame(block->encoder_parameters, w + f * g729_frame_bytes);
    }
    return out;
}

// Each 10 bytes give 160 bytes of samples; a shorter tail is ignored.
str g729_decode(codec_state& state, const str& payload) {
    int frames = payload.length() / g729_frame_bytes;
    str out;
    if (frames == 0) return out;
    g729a_state* block = g729a_block(state, 1);
    if (!block) return out;
    char* w = out.writable(frames * bytes_per_10ms);
    for (int f = 0; f < frames; f++) {
        g729a_unpack_frame(payload.udata() + f * g729_frame_bytes, block->parameters + 1);
        // Lost and damaged frames are not detected on this path.
        block->parameters[0] = 0;
        // Cleared after the unpacking, so nothing it may have written to this slot reaches the
        // decoder.
        block->parameters[4] = 0;
        g729a_current_state = block;
        // Decoding, postfilter and postprocessing run in this order on the same stretch of the
        // synthesis buffer, and the samples are copied out only after the last stage.
        g729a_decode_frame(block->parameters, block->synthesis + 10, block->lp_filters, block->pitch_delays);
        g729a_postfilter(block->synthesis + 10, block->lp_filters, block->pitch_delays);
        g729a_postprocess(block->synthesis + 10, samples_per_10ms);
        std::memcpy(w + f * bytes_per_10ms, block->synthesis + 10, bytes_per_10ms);
    }
    return out;
}

}  // namespace


// Shared by all copies of an opus_coder, so they also share coder history and pending input. The
// count is a plain int, so copies of one coder must not be made or dropped on two threads at once.
struct opus_coder::body {
    int refs = 1;
    str pending;
    OpusEncoder* encoder = nullptr;
    OpusDecoder* decoder = nullptr;
    // Scratch for concealment: the samples are copied out at once, so copies
    // sharing the body may share it too.
    int conceal_capacity = 0;
    // Grows to the largest count asked for and is kept until the body goes.
    short* conceal_buffer = nullptr;
};

// The coders are made on first use: most streams never carry Opus, and a call
// refused before it connects must not pay for setting them up.
opus_coder::opus_coder() { shared = new body; }

namespace {

// Used both on fresh memory and to reset an encoder in place. The complexity has to be set each
// time because the init call puts back the library's default; the low value saves processor time.
void init_encoder(OpusEncoder* encoder) {
    opus_encoder_init(encoder, 8000, 1, OPUS_APPLICATION_VOIP);
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(1));
}

void init_decoder(OpusDecoder* decoder) { opus_decoder_init(decoder, 8000, 1); }

// Each coder is made on its own first use: a stream that only decodes never
// builds an encoder, and a failed allocation leaves the other coder working.
// nullptr when the memory is not there.
OpusEncoder* made_encoder(OpusEncoder*& encoder) {
    if (encoder) return encoder;
    encoder = static_cast<OpusEncoder*>(std::malloc(size_t(opus_encoder_get_size(1))));
    if (encoder) init_encoder(encoder);
    return encoder;
}

OpusDecoder* made_decoder(OpusDecoder*& decoder) {
    if (decoder) return decoder;
    decoder = static_cast<OpusDecoder*>(std::malloc(size_t(opus_decoder_get_size(1))));
    if (decoder) init_decoder(decoder);
    return decoder;
}

}  // namespace

opus_coder::~opus_coder() { release(); }

opus_coder::opus_coder(const opus_coder& o) : shared(o.shared) {
    if (shared) shared->refs++;
}

opus_coder& opus_coder::operator=(const opus_coder& o) {
    // Two objects already sharing a body need no change of the count; this also covers the case
    // where both are null.
    if (this == &o || shared == o.shared) return *this;
    release();
    shared = o.shared;
    if (shared) shared->refs++;
    return *this;
}

// The last holder frees the coders, the scratch buffer and the body. Clearing the pointer makes a
// second call harmless.
void opus_coder::release() {
    if (!shared) return;
    if (--shared->refs == 0) {
        std::free(shared->encoder);
        std::free(shared->decoder);
        std::free(shared->conceal_buffer);
        delete shared;
    }
    shared = nullptr;
}

// Acts on the shared body, so every copy sees the restart. Input waiting in pending is kept.
void opus_coder::reset() {
    // Coders not made yet start fresh when they are.
    if (!shared) return;
    if (shared->encoder) init_encoder(shared->encoder);
    if (shared->decoder) init_decoder(shared->decoder);
}

// Clears the decoding history but leaves the settings and the encoder alone.
void opus_coder::reset_decoder() {
    if (shared && shared->decoder) opus_decoder_ctl(shared->decoder, OPUS_RESET_STATE);
}

// Makes at most one packet per call. With 160-byte blocks every second call returns one; a call
// that brings more than 20 ms leaves the excess pending.
str opus_coder::encode(const str& samples) {
    if (!shared) return str();
    if (!made_encoder(shared->encoder)) return str();
    shared->pending += samples;
    if (shared->pending.length() < frame_20ms_bytes) return str();
    opus_int16 frame[160];
    std::memcpy(frame, shared->pending.data(), frame_20ms_bytes);
    shared->pending = shared->pending.substr(frame_20ms_bytes);
    unsigned char packet[opus_max_packet];
    int n = opus_encode(shared->encoder, frame, 160, packet, opus_max_packet);
    // Covers libopus's negative error codes as well as tiny packets. The frame has already been
    // taken from pending, so it is not tried again.
    if (n < 3) return str();
    return str(packet, n);
}

str opus_coder::decode(const str& packet) {
    if (!shared) return str();
    if (!made_decoder(shared->decoder)) return str();
    // Room for 120 ms, the longest an Opus packet can last; with less, libopus would refuse long
    // packets.
    opus_int16 out[opus_max_decode];
    int n = opus_decode(shared->decoder, packet.udata(), packet.length(), out, opus_max_decode, 0);
    if (n <= 0) return str();
    return str(reinterpret_cast<const char*>(out), 2 * n);
}

// The count must be a multiple of 20 samples (2.5 ms at 8000 Hz), or libopus returns an error and
// the result is empty. The decoder's history moves on with the concealed stretch, so the next
// packet follows on smoothly.
str opus_coder::conceal(int count) {
    if (!shared || count <= 0) return str();
    if (!made_decoder(shared->decoder)) return str();
    int& conceal_capacity = shared->conceal_capacity;
    short*& conceal_buffer = shared->conceal_buffer;
    if (conceal_capacity < count) {
        std::free(conceal_buffer);
        conceal_buffer = static_cast<short*>(std::malloc(sizeof(short) * size_t(count)));
        // Old contents are never needed, so the buffer is freed and not resized. After a failure
        // the capacity is 0 and the pointer null, which lets a later call try again.
        conceal_capacity = conceal_buffer ? count : 0;
        if (!conceal_buffer) return str();
    }
    // A null packet tells libopus that one was lost.
    int n = opus_decode(shared->decoder, nullptr, 0, conceal_buffer, count, 1);
    if (n <= 0) return str();
    return str(reinterpret_cast<const char*>(conceal_buffer), 2 * n);
}

int opus_coder::frame_samples(const str& packet) {
    // The library call reads the first byte without being given a length, so an empty packet must
    // be stopped here.
    if (packet.empty()) return 0;
    int n = opus_packet_get_samples_per_frame(packet.udata(), 8000);
    return n > 0 ? n : 0;
}

int codec_state::opus_frame_samples(const str& packet) {
    int n = opus_coder::frame_samples(packet);
    return n > 0 ? n : 0;
}

// Counts all frames: a packet of two 20 ms frames gives 320 here, while frame_samples gives 160.
int opus_coder::packet_samples(const str& packet) {
    if (packet.empty()) return 0;
    int n = opus_packet_get_nb_samples(packet.udata(), opus_int32(packet.length()), 8000);
    return n > 0 ? n : 0;
}

// The GSM coders (some 650 bytes each) are made on first use, like Opus's:
// every port holds two codec states and few streams carry GSM.
codec_state::codec_state() = default;

// The opus member drops its own share of its body, so it is not mentioned here.
codec_state::~codec_state() {
    if (gsm_decoder) gsm_destroy(gsm_decoder);
    if (gsm_encoder) gsm_destroy(gsm_encoder);
    delete blocks;
}

void codec_state::reset_codec(int codec) {
    if (codec == codec_gsm) {
        // A fresh decoder is made at the next packet.
        if (gsm_decoder) gsm_destroy(gsm_decoder);
        gsm_decoder = nullptr;
    } else if (codec == codec_opus) {
        opus.reset_decoder();
    } else if (codec == codec_g729 && blocks && blocks->g729a) {
        blocks->g729a[0].init();
    }
}

// A decoded 20 ms frame of 320 bytes is handed out as 160, then 160, then an empty string.
str codec_state::next_10ms() {
    str out = decoded_pending.left(bytes_per_10ms);
    decoded_pending = decoded_pending.length() > bytes_per_10ms ? decoded_pending.substr(bytes_per_10ms) : str();
    return out;
}

// Runs in two steps: GSM, Opus and G.722 return from the first switch, before the line that clears
// gsm_pending; the remaining codecs pass through it.
str codec_encode(codec_state& state, int codec, const str& samples) {
    switch (codec) {
    case codec_gsm: {
        profile_scope p(branch_counter(true, branch_gsm));
        return gsm_encode_pending(state, samples);
    }
    case codec_opus: {
        profile_scope p(branch_counter(true, branch_opus));
        return state.opus.encode(samples);
    }
    case codec_g722: {
        profile_scope p(branch_counter(true, branch_g722));
        return g722_encode_payload(state, samples);
    }
    default: break;
    }
    bool linear = codec == codec_l16 || codec == codec_l16l || codec == codec_l16b;
    // When the stream has moved to another codec, a leftover half frame must not be put in front
    // of later GSM audio. An empty block in one of the L16 formats leaves it in place.
    if (!linear || !samples.empty()) state.gsm_pending.clear();
    switch (codec) {
    case codec_internal: {
        profile_scope p(branch_counter(true, branch_internal));
        return samples;
    }
    case codec_l16:
    case codec_l16b: {
        profile_scope p(branch_counter(true, codec == codec_l16 ? branch_l16 : branch_l16b));
        return linear_to_bytes(samples, true);
    }
    case codec_l16l: {
        profile_scope p(branch_counter(true, branch_l16l));
        return linear_to_bytes(samples, false);
    }
    case codec_pcma: {
        profile_scope p(branch_counter(true, branch_alaw));
        return alaw_encode(samples);
    }
    case codec_g726_32: {
        profile_scope p(branch_counter(true, branch_g726));
        return g726_encode_payload(state, samples);
    }
    case codec_g729: {
        profile_scope p(branch_counter(true, branch_g729));
        return g729_encode(state, samples);
    }
    case codec_cn_8000:
    case codec_cn_16000:
    case codec_cn_24000:
    case codec_cn_48000: {
        profile_scope p(branch_counter(true, branch_cn));
        return str();
    }
    // PCMU has no case of its own: it lands here, as does any id not listed above, such as a
    // telephone event.
    default: {
        profile_scope p(branch_counter(true, branch_ulaw));
        return ulaw_encode(samples);
    }
    }
}

// The whole flag matters for GSM and Opus alone; the other codecs always return everything the
// payload holds.
str codec_decode(codec_state& state, int codec, const str& payload, bool whole) {
    switch (codec) {
    case codec_internal: {
        profile_scope p(branch_counter(false, branch_internal));
        return payload;
    }
    case codec_l16:
    case codec_l16b: {
        profile_scope p(branch_counter(false, codec == codec_l16 ? branch_l16 : branch_l16b));
        return bytes_to_linear(payload, true);
    }
    case codec_l16l: {
        profile_scope p(branch_counter(false, branch_l16l));
        return bytes_to_linear(payload, false);
    }
    case codec_gsm:
    case codec_opus: {
        profile_scope p(branch_counter(false, codec == codec_gsm ? branch_gsm : branch_opus));
        // An empty payload asks for more of what is already decoded. A new payload replaces
        // decoded_pending, so output not fetched by then is lost: after a 20 ms packet, call once
        // more with an empty payload before passing the next one.
        if (!payload.empty())
            state.decoded_pending =
                codec == codec_gsm ? gsm_decode_payload(state, payload) : state.opus.decode(payload);
        if (whole) {
            str out = state.decoded_pending;
            state.decoded_pending.clear();
            return out;
        }
        return state.next_10ms();
    }
    case codec_pcma: {
        profile_scope p(branch_counter(false, branch_alaw));
        return alaw_decode(payload);
    }
    case codec_g726_32: {
        profile_scope p(branch_counter(false, branch_g726));
        return g726_decode_payload(state, payload);
    }
    case codec_g722: {
        profile_scope p(branch_counter(false, branch_g722));
        return g722_decode_payload(state, payload);
    }
    case codec_g729: {
        profile_scope p(branch_counter(false, branch_g729));
        return g729_decode(state, payload);
    }
    case codec_cn_8000:
    case codec_cn_16000:
    case codec_cn_24000:
    case codec_cn_48000: {
        profile_scope p(branch_counter(false, branch_cn));
        return str();
    }
    // Mu-law for PCMU and for any id without a case, mirroring codec_encode.
    default: {
        profile_scope p(branch_counter(false, branch_ulaw));
        return ulaw_decode(payload);
    }
    }
}

// Opus extrapolates from its decoder history and may return an empty string when that fails. The
// other codecs get 80 zero samples, and their decoder state is not touched.
str codec_conceal_10ms(codec_state& state, int codec) {
    if (codec == codec_opus) return state.opus.conceal(samples_per_10ms);
    return str('\0', bytes_per_10ms);
}
