// Keypad tones inside the audio itself: a detector that finds the digits (and
// the 1100 Hz calling tone of a fax) in decoded 8 kHz audio when a peer sends
// them as sound instead of telephone events, and a generator of the dual tones
// of the keys 0 to 9, * and # for sending digits in-band. Both run on the media
// thread over signed 16-bit samples in host byte order.
#pragma once
#include "core/str.h"
#include <cstdint>

constexpr int dtmf_block_samples = 160;   // 20 ms at 8000 samples per second
constexpr int dtmf_filter_count = 9;
constexpr int dtmf_tone_samples = 80;     // 10 ms per generated piece

class dtmf_detector {
public:
    dtmf_detector() { reset(); }
    // The history becomes "???", the block empties and the text is cleared.
    void reset();
    // Samples: signed 16-bit values in host byte order; an odd last byte is
    // ignored. Every full block of 160 is evaluated; a result equal to the one
    // before and different from the one before that is appended to the text,
    // so a steady tone is reported once, after 40 ms.
    void feed(const str& samples);
    // The detected characters since the last call; the text is cleared.
    str take_digits();
    // The oldest history character when all three are equal, else '?'.
    char steady_tone() const;
    int history_count(char c) const;

    // The character of the block held: a key, 'F' for 1100 Hz alone, ' ' for
    // silence, '?' for anything else.
    char evaluate_block();
    void compute_energies();

    // Readable for the tests.
    int64_t energy(int filter) const { return energies[filter]; }
    int held_samples() const { return count; }
    const str& detected() const { return text; }

private:
    int32_t samples[dtmf_block_samples];
    int count = 0;
    str text;
    int64_t energies[dtmf_filter_count];
    char history[3];
};

struct dtmf_tone_generator {
    int32_t row_position = 0;
    int32_t column_position = 0;
    int32_t key = 0;
    void restart() { row_position = column_position = 0; }
};

// 10 ms (80 samples, 160 bytes) of the key's dual tone continuing the
// generator's phase; silence for a key outside 0..11 (10 is *, 11 is #). A
// changed key starts both tones from the beginning. The peak stays below 4000.
str dtmf_tone_generate(dtmf_tone_generator& generator, int key);
// The same into a buffer of 80 samples, for callers that mix without a text.
void dtmf_tone_generate_into(dtmf_tone_generator& generator, int key, int16_t* out);

// The detector's gain (the setting dtmf_gain) is read once and kept while it
// is not 0; this forgets it, so the next feed reads the setting again (tests).
void dtmf_gain_forget();
