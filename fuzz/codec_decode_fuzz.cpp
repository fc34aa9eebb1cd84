// libFuzzer target: payloads as a hostile phone sends them, through every
// decoder of codec_decode cut into packets as the receive path hands them
// over, and the decoded samples and the raw input as samples back through
// the encoders (G.722, G.726-32, G.729A). Lengths follow each codec's frame, G.726 samples stay
// multiples of 4, and no state misbehaves under the sanitizers.
#include "core/str.h"
#include "fuzz_check.h"
#include "media/codec_registry.h"
#include "media/codecs.h"
#include <cstddef>
#include <cstdint>

namespace {

struct coded_frame {
    int codec;
    int bytes;     // of one coded frame
    int samples;   // in one coded frame
    int sample_multiple;
};
// One line per codec.
const coded_frame decoders[] = {
    {codec_g722, 1, 1, 1},
    {codec_g726_32, 1, 2, 4},
    {codec_g729, 10, 80, 1},
};

void check_samples(const coded_frame& c, const str& samples, int frames) {
    fuzz_require(samples.length() == 2 * c.samples * frames, "decoded samples fill whole frames");
    for (int i = 0; i + 1 < samples.length(); i += 2) {
        auto v = static_cast<int16_t>(static_cast<uint16_t>(samples.at(i) | (samples.at(i + 1) << 8)));
        fuzz_require(v % c.sample_multiple == 0, "decoded sample on the codec's step");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    // The first byte sets the packet length, the rest is the stream.
    int packet = 1 + data[0];
    str stream(data + 1, int(size - 1));
    for (const coded_frame& c : decoders) {
        codec_state state;
        str decoded;
        for (int at = 0; at < stream.length(); at += packet) {
            str payload = stream.substr(at, packet);
            str samples = codec_decode(state, c.codec, payload, false);
            check_samples(c, samples, payload.length() / c.bytes);
            decoded += samples;
        }
        codec_state encoder;
        for (const str& input : {decoded, stream}) {
            int usable = input.length() / 2 / c.samples * c.samples;
            str coded = codec_encode(encoder, c.codec, input.left(2 * usable));
            fuzz_require(coded.length() == usable / c.samples * c.bytes, "one frame per frame of samples");
        }
    }
    return 0;
}
