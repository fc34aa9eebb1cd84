// libFuzzer target: audio files as uploads and prompt files bring them. The
// input goes through the WAV tests, conversions and decoder, and is played
// by a media source from the audio file cache until it ends; every read must
// stay inside the file and hand out whole blocks.
#include "core/str.h"
#include "fuzz_check.h"
#include "media/audio_cache.h"
#include "media/media_engine.h"
#include "media/media_sources.h"
#include "media/wav_format.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    str text(reinterpret_cast<const char*>(data), int(size));
    std::vector<wav_chunk> chunks;
    if (wav_chunk_walk(text, true, chunks))
        for (const wav_chunk& c : chunks) fuzz_require(c.bytes.length() <= text.length(), "chunk inside the text");
    (void)wav_data_acceptable(text);
    (void)wav_is_linear_mono(text);
    (void)wav_is_ulaw_mono(text);
    (void)wav_is_linear_stereo(text);
    (void)wav_duration_seconds(text);
    wav_info info = wav_parse(text);
    fuzz_require(info.data.length() <= text.length(), "data inside the text");
    (void)wav_linear_to_ulaw(text);
    (void)wav_downsample_to_8k(text);
    bool truncated = false;
    str linear = wav_decode_to_linear(text, 100000, truncated);
    fuzz_require(linear.length() <= 100000, "decoded within its maximum");

    audio_cache_clear();
    audio_cache_store(str("f.wav"), text, str("sr"));
    media_source src;
    src.open(str("f.wav"), false);
    for (int i = 0; i < 4000; i++) {
        str block = src.read(160);
        if (block.empty()) break;
        fuzz_require(block.length() == 160, "whole blocks");
    }
    src.close();
    // The log lines of the source would queue for a pipe that is not there.
    close_thread_pipes();
    return 0;
}
