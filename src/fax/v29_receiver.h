// The 9600 bit/s V.29 demodulator of the audio fax modem: it finds the
// training sequence of each transmission, learns the line's gain, phase and
// echo-free timing from it, and hands on the descrambled data bits and the
// carrier and training changes. The line is a G.711 call: no clock drift.
#pragma once
#include <cstdint>

enum class v29_status : int {
    carrier_down = -1,
    carrier_up = -2,
    training_in_progress = -3,
    training_succeeded = -4,
    training_failed = -5,
};

class v29_demodulator {
public:
    using bit_handler = void (*)(void* user, int bit);
    using status_handler = void (*)(void* user, int status);

    v29_demodulator();
    void set_handlers(bit_handler bits, status_handler status, void* user);
    // Back to waiting for a carrier.
    void restart();
    // 16-bit linear samples at 8000 Hz.
    void receive(const int16_t* samples, int count);
    bool trained() const { return phase == stage::data; }

    static constexpr int taps = 20;   // each side of the receive filter, in samples
    static constexpr int phases = 30; // sub-sample steps of the symbol clock

private:
    enum class stage { idle, settle, timing, reference, segment2, segment3, data, failed };
    struct cplx {
        float re = 0, im = 0;
    };
    cplx filtered(int64_t at_unit) const;
    void symbol(cplx y);
    void emit_bit(int bit);
    void status(v29_status s);
    void carrier_off();

    bit_handler on_bit = nullptr;
    status_handler on_status = nullptr;
    void* user = nullptr;

    stage phase = stage::idle;
    cplx history[64];       // baseband by sample number mod 64
    int64_t samples = 0;    // samples received since the restart
    float power = 0;
    int64_t stage_start = 0;
    int64_t next_symbol = 0;  // symbol clock, in 1/phases of a sample
    int symbols = 0;        // symbols in the current stage
    // Timing and reference estimates.
    cplx mean, cos_sum, sin_sum;
    int sums = 0;
    cplx even_sum, odd_sum;
    cplx gain;              // multiplies a filtered sample into constellation units
    float error_sum = 0;
    // Equalizer (symbol-spaced) and phase tracking of the data.
    int last_phase = 0;     // of the previous symbol, in 45 degree steps
    uint32_t scramble = 0;  // the last 23 received line bits
    bool reported_trained = false;
};
