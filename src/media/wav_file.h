// A stored WAV file of any of the system's formats streamed as 16-bit linear
// PCM at 8000 Hz: the header is read once, the exact length of the linear
// result is known before the first byte goes out, and the audio is handed out
// in pieces of about 8 KiB, GSM and mu-law decoded on the fly.
#pragma once
#include "core/owned.h"
#include "core/str.h"
#include "media/wav_format.h"
#include <cstdint>

class str_builder;

class wav_file {
public:
    wav_file() = default;
    ~wav_file() { close(); }
    wav_file(const wav_file&) = delete;
    wav_file& operator=(const wav_file&) = delete;

    // Closes first; stays closed when the file cannot be opened or is no
    // RIFF/WAVE file.
    void open(const str& path);
    bool is_open() const { return descriptor >= 0; }
    // The length of the linear WAV the stream gives: its 44-byte header plus
    // the converted audio.
    int64_t total_length() const { return int64_t(output_length) + 44; }
    int format() const { return format_code; }
    // The next piece (the header with the first one); closes after the last.
    str read_next();
    void close();

private:
    int32_t descriptor = -1;
    str path;
    int32_t remaining = 0;
    int32_t output_length = 0;
    int32_t format_code = 0;
    str header;
    owned<gsm_coder> gsm;   // a GSM file's decoder only

    bool read_exact(char* into, int count);
};

// A complete mono linear WAV file around the samples, appended to out.
void wav_linear_file(const str& samples, str_builder& out);
// The 44-byte linear header for that much audio (two channels when stereo).
str wav_linear_header(int32_t data_length, bool stereo);
