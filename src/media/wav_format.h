// The RIFF/WAVE files of the system: the four formats it writes (16-bit linear
// mono and stereo, mu-law, GSM 06.10 in 65-byte blocks), their header
// templates, the bounded chunk walk every reader uses, and the file-level
// conversions and size corrections.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <vector>

struct gsm_state;

constexpr int wav_linear_mono = 1;
constexpr int wav_linear_stereo = 2;
constexpr int wav_ulaw_mono = 7;
constexpr int wav_gsm_mono = 49;
constexpr int wav_tag_gsm = 0x31;
constexpr int wav_gsm_block = 65;
constexpr int wav_gsm_block_pcm = 640;   // bytes of linear audio in one block

// A GSM 06.10 coder in WAV49 mode: one 65-byte block holds two frames.
class gsm_coder {
public:
    gsm_coder() = default;
    ~gsm_coder();
    gsm_coder(const gsm_coder&) = delete;
    gsm_coder& operator=(const gsm_coder&) = delete;
    gsm_coder(gsm_coder&& o) noexcept : state(o.state) { o.state = nullptr; }
    // A fresh state (dropping the old one).
    void fresh();
    // 65 bytes to 640 bytes of samples; 640 bytes to 65.
    str decode_block(const unsigned char* block);
    str encode_block(const unsigned char* samples);

private:
    gsm_state* state = nullptr;
};

// G.711 conversions are the codecs' (media/codecs.h).

str le32_bytes(uint32_t value);
uint32_t le32_value(const str& bytes);

// The header a recording of the format code starts with, size fields 0;
// empty for an unknown code.
str wav_header_template(int code);

// One chunk of a walk.
struct wav_chunk {
    str id;
    int offset = 0;        // of the chunk header
    int size = 0;          // as written in the file
    str bytes;             // clipped to the text
};
// The chunks from offset 12; stops at the end of the text, at a negative size
// and, with bounded, at the RIFF size + 8. False when it is no RIFF/WAVE text.
bool wav_chunk_walk(const str& text, bool bounded, std::vector<wav_chunk>& chunks);

bool wav_data_acceptable(const str& text);
bool wav_is_linear_mono(const str& text);
bool wav_is_ulaw_mono(const str& text);
bool wav_is_linear_stereo(const str& text);
int wav_duration_seconds(const str& text);

struct wav_info {
    int tag = 0;
    int channels = 0;
    str data;
};
wav_info wav_parse(const str& text);

str wav_linear_to_ulaw(const str& text);
str wav_downsample_to_8k(const str& text);
// The samples without header; truncated is set when maximum cut them.
str wav_decode_to_linear(const str& text, int maximum, bool& truncated);

// Size fields of a finished recording on disk (below the root) or in memory.
void wav_fix_sizes(const str& path);
void wav_chunks_fix_header(std::vector<str>& pieces);
// Joins the two files' audio into the destination when their formats match.
bool wav_append_files(const str& destination, const str& first, const str& second);
